/*
 * Loads GGUF models through llama.cpp and runs text completions and image descriptions on them.
 * The open functions set the runtime up once, probe the files, load the model, its context and for
 * images a projector, and hand them to a session that owns them. A session formats a prompt,
 * clears the context's memory, evaluates the prompt and then samples one token at a time. The
 * caller's stop token can end both phases, through throwIfStopped and DecodeStop. A session uses
 * its one context without a lock, so calls on the same session must not overlap.
 */
#include "llama_runtime.h"

#include "common/current_stop.h"
#include "foundation/logger.h"

#include <QFile>
#include <QFileInfo>

#include <gguf.h>
#include <llama-cpp.h>
#include <llama.h>
#include <mtmd-helper.h>
#include <mtmd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <mutex>
#include <stop_token>
#include <unistd.h>
#include <vector>

namespace zev {

// The kind is fixed to OSError, while the error number and the file name are stored beside the
// text, so they need not be parsed out of it.
RuntimeSystemError::RuntimeSystemError(QString text, int errnoValue, std::optional<quint32> windowsCode, QString fileName)
    : Error(QStringLiteral("OSError"), std::move(text))
    , m_errno(errnoValue)
    , m_windowsCode(windowsCode)
    , m_fileName(std::move(fileName))
{
}

namespace {

// The runtime's error lines written on the current thread while a load runs, so that the failure message
// can name the runtime's own reason. Only the loading thread reads and writes its copy.
thread_local bool t_capturing = false;
// Filled by routeRuntimeLog() and read through ErrorCapture. The pieces are kept raw, line ends
// included, so that a message written in several parts joins up correctly.
thread_local std::string t_capturedErrors;
// The level of the last piece that had one of its own; continuation pieces take it over.
thread_local ggml_log_level t_lastLevel = GGML_LOG_LEVEL_NONE;

// The runtime talks a lot; only its warnings and errors reach the program's log, at debug level.
void routeRuntimeLog(ggml_log_level level, const char* text, void*)
{
    if (!text)
        return;
    // The runtime may write one message in pieces, the later ones marked as continuations. An
    // error "failed to " followed by a continuation "open" must count as an error twice, or the
    // captured reason would lose its second half.
    if (level == GGML_LOG_LEVEL_CONT)
        level = t_lastLevel;
    else
        t_lastLevel = level;
    if (level == GGML_LOG_LEVEL_ERROR && t_capturing)
        t_capturedErrors += text;
    if (level != GGML_LOG_LEVEL_WARN && level != GGML_LOG_LEVEL_ERROR)
        return;
    const QString line = QString::fromUtf8(text).trimmed();
    if (!line.isEmpty())
        logger().debug(QStringLiteral("[llama.cpp] ") + line);
}

// The log hooks are set before the backend starts, so that what it writes while starting is
// already routed. Each entry point that needs the runtime calls this first, and later calls do
// nothing.
void initialiseRuntimeOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        llama_log_set(&routeRuntimeLog, nullptr);
        mtmd_log_set(&routeRuntimeLog, nullptr);
        mtmd_helper_log_set(&routeRuntimeLog, nullptr);
        llama_backend_init();
    });
}

// Collects the runtime's error lines for as long as it lives, and stops when a load throws, too.
// Captures on one thread must not be nested: the inner one would clear the outer one's text and
// end its capturing.
class ErrorCapture {
public:
    ErrorCapture()
    {
        t_capturing = true;
        t_capturedErrors.clear();
    }
    ~ErrorCapture()
    {
        t_capturing = false;
        t_capturedErrors.clear();
    }
    QString text() const { return QString::fromUtf8(t_capturedErrors).trimmed(); }
};

// Must be called while the capture still lives, since its end clears the text. Two captured lines
// "a" and "b" turn "Failed" into "Failed (a b)"; with nothing captured the text stays as it is.
QString withRuntimeReason(QString text, const ErrorCapture& capture)
{
    const QString reason = capture.text();
    if (!reason.isEmpty())
        text += QStringLiteral(" (") + reason.simplified() + QLatin1Char(')');
    return text;
}

// The steps of a generation, as a stopped one names them.
constexpr const char* kPromptStep = "本地模型的提示词处理";
constexpr const char* kGenerationStep = "本地模型的生成";

// A generation whose work was told to stop (its caller gave up on it) ends before its next token, and its
// prompt evaluation at the next step of llama.cpp's computation.
void throwIfStopped(const std::stop_token& stop, const char* step = kGenerationStep)
{
    if (stop.stop_requested())
        throw stoppedForCaller(QString::fromUtf8(step));
}

// Lets llama.cpp's own computation hear the stop request of the work it runs for: llama_decode asks the abort
// callback between the steps of its graph, so a long prompt evaluation ends within a step of the stop instead
// of running to its end first. One per context, which must outlive it; a generation sets the stop token it
// runs under before it decodes. The callback is read by the decoding threads only while a decode runs, and
// the token is set only between decodes.
class DecodeStop final {
public:
    explicit DecodeStop(llama_context* context) { llama_set_abort_callback(context, &DecodeStop::requested, this); }
    // llama.cpp holds this object's address as the callback's argument, so a copy would not be the
    // one it asks.
    DecodeStop(const DecodeStop&) = delete;
    DecodeStop& operator=(const DecodeStop&) = delete;

    void watch(std::stop_token stop) { m_stop = std::move(stop); }
    const std::stop_token& token() const { return m_stop; }

private:
    static bool requested(void* self) { return static_cast<const DecodeStop*>(self)->m_stop.stop_requested(); }

    // Empty until the first watch(); an empty token never reports a stop.
    std::stop_token m_stop;
};

// Drops an unfinished UTF-8 sequence at the end (an answer cut by the token limit mid-character).
void dropIncompleteUtf8Tail(std::string& text)
{
    size_t i = text.size();
    int continuation = 0;
    // Steps back over the continuation bytes (10xxxxxx) to the byte that should lead them. The cap
    // of 4 is enough, as a UTF-8 character has at most 3 of them.
    while (i > 0 && continuation < 4 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) {
        --i;
        ++continuation;
    }
    // The text is empty or holds nothing but continuation bytes, so there is no lead byte to judge
    // by.
    if (i == 0)
        return;
    const auto lead = static_cast<unsigned char>(text[i - 1]);
    int expected = 1;
    if ((lead & 0xE0) == 0xC0)
        expected = 2;
    else if ((lead & 0xF0) == 0xE0)
        expected = 3;
    else if ((lead & 0xF8) == 0xF0)
        expected = 4;
    // A three-byte character E4 B8 AD cut after B8 has one continuation byte: 1 + 1 is less than
    // 3, so E4 and B8 both go. Complete, it has two, and 2 + 1 = 3 leaves it alone.
    if (expected > 1 && continuation + 1 < expected)
        text.resize(i - 1);
}

std::vector<llama_token> tokenize(const llama_vocab* vocab, const std::string& text)
{
    // A first guess at the size: a token usually covers at least one byte, and the 8 leave room
    // for special tokens. A negative answer is the needed count negated, so -20 leads to a second
    // call with room for 20.
    std::vector<llama_token> tokens(text.size() + 8);
    // The two flags add the special tokens the model expects and read the role markers written by
    // a chat template as control tokens instead of plain text.
    int32_t n = llama_tokenize(vocab, text.data(), int32_t(text.size()), tokens.data(), int32_t(tokens.size()), true, true);
    // INT32_MIN means that the count itself overflowed. It names no size to retry with, and
    // negating it would overflow as well.
    if (n < 0 && n != INT32_MIN) {
        tokens.resize(size_t(-n));
        n = llama_tokenize(vocab, text.data(), int32_t(text.size()), tokens.data(), int32_t(tokens.size()), true, true);
    }
    if (n < 0)
        throw Error(QStringLiteral("ValueError"), QStringLiteral("Failed to tokenize the prompt"));
    tokens.resize(size_t(n));
    return tokens;
}

// The bytes one token stands for, which can be just part of a UTF-8 character; the sessions
// therefore join pieces as bytes and convert the answer at the end. Special tokens are not written
// out. As in tokenize(), a negative answer gives the size for a second call.
std::string piece(const llama_vocab* vocab, llama_token token)
{
    std::string out(64, '\0');
    int32_t n = llama_token_to_piece(vocab, token, out.data(), int32_t(out.size()), 0, false);
    if (n < 0) {
        out.resize(size_t(-n));
        n = llama_token_to_piece(vocab, token, out.data(), int32_t(out.size()), 0, false);
    }
    out.resize(size_t(std::max(0, n)));
    return out;
}

llama_sampler_ptr makeSampler(double temperature)
{
    llama_sampler_chain_params chainParams = llama_sampler_chain_default_params();
    chainParams.no_perf = true;
    llama_sampler_ptr chain(llama_sampler_chain_init(chainParams));
    // A temperature of 0 or less takes the most likely token each time, with no random draw.
    if (temperature <= 0.0) {
        llama_sampler_chain_add(chain.get(), llama_sampler_init_greedy());
    } else {
        // The order matters: the three filters narrow the candidates by the model's own
        // probabilities, then the temperature reshapes what is left, and the last sampler draws
        // the token. LLAMA_DEFAULT_SEED asks for a random seed, so the same prompt can get
        // different answers. The chain owns the samplers added to it.
        llama_sampler_chain_add(chain.get(), llama_sampler_init_top_k(40));
        llama_sampler_chain_add(chain.get(), llama_sampler_init_top_p(0.95f, 1));
        llama_sampler_chain_add(chain.get(), llama_sampler_init_min_p(0.05f, 1));
        llama_sampler_chain_add(chain.get(), llama_sampler_init_temp(float(temperature)));
        llama_sampler_chain_add(chain.get(), llama_sampler_init_dist(LLAMA_DEFAULT_SEED));
    }
    return chain;
}


// A session without a history: each complete() evaluates its whole conversation anew, so earlier
// turns have to be passed in again. What stays between calls is the loaded model, its context, the
// template and the warning flag.
class LlamaTextSession final : public TextModelSession {
public:
    LlamaTextSession(llama_model_ptr model, llama_context_ptr context)
        : m_model(std::move(model))
        , m_context(std::move(context))
        , m_decodeStop(m_context.get())
    {
        // A null name asks for the model's default template.
        if (const char* tmpl = llama_model_chat_template(m_model.get(), nullptr))
            m_template = tmpl;
    }

    // Throws when the prompt does not fit, when the work is stopped or when a decode fails; the
    // partial answer is then lost. Reaching the token limit is no error and returns what was
    // produced.
    QString complete(const ChatMessages& messages, const CompletionParams& params) override
    {
        const llama_vocab* vocab = llama_model_get_vocab(m_model.get());
        const std::vector<llama_token> prompt = tokenize(vocab, formatPrompt(messages));
        const int contextSize = int(llama_n_ctx(m_context.get()));
        // A prompt that exactly fills the context is refused too, because no room would be left
        // for an answer token.
        if (int(prompt.size()) >= contextSize)
            throw Error(QStringLiteral("ValueError"), QStringLiteral("Requested tokens (%1) exceed context window of %2")
                                                          .arg(prompt.size())
                                                          .arg(contextSize));

        const std::stop_token stop = currentStopToken();
        // Must come before the first decode, or the abort callback would still ask the token of
        // the previous call.
        m_decodeStop.watch(stop);
        // Without this the new prompt would be placed after the previous conversation and be
        // answered with that in view.
        llama_memory_clear(llama_get_memory(m_context.get()), true);
        const int batch = std::max(1, int(llama_n_batch(m_context.get())));
        // llama_decode takes at most n_batch tokens at a time: with a batch of 512, a prompt of
        // 1200 tokens goes in as 512, 512 and 176.
        for (size_t start = 0; start < prompt.size(); start += size_t(batch)) {
            const int count = int(std::min(prompt.size() - start, size_t(batch)));
            decode(const_cast<llama_token*>(prompt.data()) + start, count, kPromptStep);
        }

        llama_sampler_ptr sampler = makeSampler(params.temperature);
        std::vector<std::string> stops;
        size_t longestStop = 0;
        for (const QString& stop : params.stop) {
            // An empty stop string would match everywhere. The longest one's length in bytes is
            // needed for the search window below.
            if (!stop.isEmpty()) {
                stops.push_back(stop.toStdString());
                longestStop = std::max(longestStop, stops.back().size());
            }
        }

        std::string answer;
        // With a context of 4096, a prompt of 4000 and max_tokens 512 the limit is 96. A
        // max_tokens of 0 or less gives an empty answer.
        const int limit = std::min(params.max_tokens, contextSize - int(prompt.size()));
        for (int produced = 0; produced < limit; ++produced) {
            throwIfStopped(stop);
            // The index -1 picks the scores of the last token decoded, which is the prompt's last
            // one in the first round.
            llama_token token = llama_sampler_sample(sampler.get(), m_context.get(), -1);
            if (llama_vocab_is_eog(vocab, token))
                break;
            const size_t before = answer.size();
            answer += piece(vocab, token);
            // A stop string can begin in older pieces and end in the new one. With 10 bytes before
            // and a longest stop of 4, the search starts at 7, the first place from which a match
            // can reach the new bytes. Anything earlier was searched in previous rounds.
            const size_t searchFrom = before >= longestStop ? before - longestStop + 1 : 0;
            if (cutAtStopString(answer, stops, searchFrom))
                break;
            // The last token allowed is not decoded, since no sampling would use its result.
            if (produced + 1 < limit)
                decode(&token, 1, kGenerationStep);
        }
        dropIncompleteUtf8Tail(answer);
        return QString::fromStdString(answer);
    }

private:
    std::string formatPrompt(const ChatMessages& messages)
    {
        if (!m_template.empty()) {
            if (auto formatted = formatChatPrompt(m_template, messages))
                return *formatted;
            // The flag belongs to the session, so a model with an unknown template is logged once
            // and not for each request.
            if (!m_warnedTemplate) {
                m_warnedTemplate = true;
                logger().warning(QStringLiteral("⚠️ 模型自带的对话模板无法识别，改用 ChatML 格式"));
            }
        }
        if (auto formatted = formatChatPrompt("chatml", messages))
            return *formatted;
        throw Error(QStringLiteral("RuntimeError"), QStringLiteral("Failed to format the chat messages"));
    }

    void decode(llama_token* tokens, int count, const char* step)
    {
        throwIfStopped(m_decodeStop.token(), step);
        const int32_t rc = llama_decode(m_context.get(), llama_batch_get_one(tokens, count));
        // Must stand before the check of rc, or a stop would surface as a RuntimeError about code
        // 2.
        throwIfStopped(m_decodeStop.token(), step); // an aborted decode answers 2
        if (rc != 0)
            throw Error(QStringLiteral("RuntimeError"), QStringLiteral("llama_decode returned %1").arg(rc));
    }

    // The context goes before the model it was made from.
    llama_model_ptr m_model;
    llama_context_ptr m_context;
    // Declared after m_context, because members are built in this order and its constructor needs
    // the context.
    DecodeStop m_decodeStop;
    std::string m_template; // empty when the file carries none
    bool m_warnedTemplate = false;
};

// Formats one chat with a template the runtime knows by name or by its text; nothing when it does not.
std::optional<std::string> applyChatTemplate(const char* tmpl, const std::vector<std::pair<std::string, std::string>>& turns)
{
    std::vector<llama_chat_message> chat;
    size_t total = 0;
    for (const auto& [role, content] : turns) {
        // Only pointers are stored, so the strings in turns must stay alive and unchanged until
        // the template has been applied.
        chat.push_back({role.c_str(), content.c_str()});
        total += content.size();
    }
    // Room for twice the content plus 256 bytes of role markers, so 100 bytes of content get 456.
    // If that is too little, the call returns the full length and is repeated with a buffer of
    // that size.
    std::vector<char> buffer(2 * total + 256);
    // The flag asks for the opening of the assistant's turn at the end, so that the model goes on
    // with an answer.
    int32_t n = llama_chat_apply_template(tmpl, chat.data(), chat.size(), true, buffer.data(), int32_t(buffer.size()));
    if (n > int32_t(buffer.size())) {
        buffer.resize(size_t(n));
        n = llama_chat_apply_template(tmpl, chat.data(), chat.size(), true, buffer.data(), int32_t(buffer.size()));
    }
    if (n < 0)
        return std::nullopt;
    return std::string(buffer.data(), size_t(n));
}

// Answers one prompt about one image per call. The projector turns the image into input for the
// text model, and from there the generation works as in LlamaTextSession.
class LlamaVisionSession final : public VisionModelSession {
public:
    LlamaVisionSession(llama_model_ptr model, llama_context_ptr context, mtmd::context_ptr projector, VisionPromptForm form)
        : m_model(std::move(model))
        , m_context(std::move(context))
        , m_decodeStop(m_context.get())
        , m_projector(std::move(projector))
        , m_form(form)
    {
        if (const char* tmpl = llama_model_chat_template(m_model.get(), nullptr))
            m_template = tmpl;
    }

    ~LlamaVisionSession() override
    {
        // The projector's context refers to the text model: it goes first.
        m_projector.reset();
        // The context holds the address of m_decodeStop, which still exists here. The model is
        // freed last, as the first member declared.
        m_context.reset();
    }

    QString describe(const RgbImage& image, const QString& prompt, const CompletionParams& params) override
    {
        // The pixels must be three bytes each with no padding between rows: 640 x 480 needs
        // exactly 921600 bytes. The product is computed as qsizetype, so large sizes do not
        // overflow an int.
        if (image.width <= 0 || image.height <= 0 || image.pixels.size() != qsizetype(image.width) * image.height * 3)
            throw Error(QStringLiteral("ValueError"), QStringLiteral("The image has no pixels"));
        mtmd::bitmap bitmap(uint32_t(image.width), uint32_t(image.height),
                            reinterpret_cast<const unsigned char*>(image.pixels.constData()));
        if (!bitmap.ptr)
            throw Error(QStringLiteral("RuntimeError"), QStringLiteral("Failed to create the image bitmap"));

        const std::string text = formatPrompt(prompt.toStdString());
        mtmd::input_chunks chunks(mtmd_input_chunks_init());
        // Holds a pointer into text, which therefore has to outlive the mtmd_tokenize call.
        const mtmd_input_text input{text.c_str(), text.size(), true, true};
        const mtmd_bitmap* bitmaps[] = {bitmap.ptr.get()};
        // Splits the text at the image marker into chunks of text and image. The number of markers
        // must match the number of bitmaps, here one, which formatPrompt() puts in.
        int32_t rc = mtmd_tokenize(m_projector.get(), chunks.ptr.get(), &input, bitmaps, 1);
        if (rc != 0)
            throw Error(QStringLiteral("RuntimeError"), QStringLiteral("mtmd_tokenize returned %1").arg(rc));

        const int contextSize = int(llama_n_ctx(m_context.get()));
        // Counted in positions, the same unit as past after the evaluation, so this check and the
        // token limit below fit together.
        const llama_pos positions = mtmd_helper_get_n_pos(chunks.ptr.get());
        if (positions >= contextSize)
            throw Error(QStringLiteral("ValueError"), QStringLiteral("Requested tokens (%1) exceed context window of %2")
                                                          .arg(positions)
                                                          .arg(contextSize));

        const std::stop_token stop = currentStopToken();
        m_decodeStop.watch(stop);
        // The abort callback is set on the text context only. A stop during the projector's own
        // work is therefore noticed at the next decode or by the check after the evaluation, and
        // this check avoids starting that work for nothing.
        throwIfStopped(stop, kPromptStep);
        llama_memory_clear(llama_get_memory(m_context.get()), true);
        llama_pos past = 0;
        // Evaluates the chunks in order from position 0 and leaves the next free position in past.
        // The true asks for the scores of the last token, which the first sampling reads.
        rc = mtmd_helper_eval_chunks(m_projector.get(), m_context.get(), chunks.ptr.get(), 0, 0,
                                     std::max(1, int(llama_n_batch(m_context.get()))), true, &past);
        throwIfStopped(stop, kPromptStep); // its text steps ended at the stop
        if (rc != 0)
            throw Error(QStringLiteral("RuntimeError"), QStringLiteral("Failed to evaluate the image prompt (%1)").arg(rc));

        const llama_vocab* vocab = llama_model_get_vocab(m_model.get());
        llama_sampler_ptr sampler = makeSampler(params.temperature);
        std::string answer;
        // The image's positions are part of past, so a larger image can leave less room for the
        // answer.
        const int limit = std::min(params.max_tokens, contextSize - int(past));
        for (int produced = 0; produced < limit; ++produced) {
            throwIfStopped(stop);
            llama_token token = llama_sampler_sample(sampler.get(), m_context.get(), -1);
            if (llama_vocab_is_eog(vocab, token))
                break;
            answer += piece(vocab, token);
            // As in the text session, the last token allowed is not decoded. The stop is checked
            // before the result, so that an aborted decode is not reported as a failure.
            if (produced + 1 < limit) {
                const int32_t decoded = llama_decode(m_context.get(), llama_batch_get_one(&token, 1));
                throwIfStopped(stop); // an aborted decode answers 2
                if (decoded != 0)
                    throw Error(QStringLiteral("RuntimeError"), QStringLiteral("llama_decode returned %1").arg(decoded));
            }
        }
        dropIncompleteUtf8Tail(answer);
        return QString::fromStdString(answer);
    }

private:
    std::string formatPrompt(const std::string& prompt) const
    {
        // The marker shows where the image goes; each form below puts it ahead of the prompt's
        // text.
        const std::string marker = mtmd_default_marker();
        switch (m_form) {
        case VisionPromptForm::Vicuna:
            return "A chat between a curious human and an artificial intelligence assistant. The assistant gives "
                   "helpful, detailed, and polite answers to the human's questions.\nUSER: "
                + marker + "\n" + prompt + "\nASSISTANT:";
        case VisionPromptForm::QuestionAnswer:
            return marker + "\n\nQuestion: " + prompt + "\n\nAnswer:";
        // Leaves the switch for the template code below, which tries the model's own template and
        // then ChatML.
        case VisionPromptForm::ModelTemplate:
            break;
        }
        const std::vector<std::pair<std::string, std::string>> turns{{"user", marker + "\n" + prompt}};
        if (!m_template.empty()) {
            if (auto formatted = applyChatTemplate(m_template.c_str(), turns))
                return *formatted;
        }
        if (auto formatted = applyChatTemplate("chatml", turns))
            return *formatted;
        throw Error(QStringLiteral("RuntimeError"), QStringLiteral("Failed to format the chat messages"));
    }

    llama_model_ptr m_model;
    llama_context_ptr m_context;
    DecodeStop m_decodeStop;
    // Made from m_model, which must outlive it.
    mtmd::context_ptr m_projector;
    VisionPromptForm m_form;
    std::string m_template; // empty when the file carries none
};

// Opens and reads the first bytes of the file, so that a refusal of the operating system is told apart
// from a file the runtime rejects.
void probeFile(const QString& path)
{
    const QByteArray local = QFile::encodeName(path);
    const int fd = ::open(local.constData(), O_RDONLY | O_CLOEXEC);
    // errno is saved at once, since a later call such as close may change it.
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        char head[4];
        ssize_t got;
        do {
            // Opening a directory for reading succeeds on Linux and only the read fails, so both
            // steps are needed. An interrupted read is repeated. The bytes are not looked at, and
            // an empty file passes here and is left to the runtime to reject.
            got = ::read(fd, head, sizeof head);
        } while (got < 0 && errno == EINTR);
        if (got < 0)
            error = errno;
        ::close(fd);
    }
    if (error != 0)
        throw RuntimeSystemError(QString::fromLocal8Bit(std::strerror(error)), error, std::nullopt, path);
}

} // namespace

// Throws RuntimeSystemError when the file cannot be opened or read, and a ValueError when the
// runtime rejects it or cannot make a context. What was already loaded is freed by its smart
// pointer in that case.
std::shared_ptr<TextModelSession> openLlamaTextModel(const TextModelLoadParams& params)
{
    initialiseRuntimeOnce();
    probeFile(params.model_path);

    const QByteArray local = QFile::encodeName(params.model_path);
    // Has to exist before the load starts, as error lines written earlier are not collected.
    ErrorCapture capture;
    llama_model_params modelParams = llama_model_default_params();
    modelParams.n_gpu_layers = params.n_gpu_layers;
    modelParams.load_mode = LLAMA_LOAD_MODE_MMAP;
    llama_model_ptr model(llama_model_load_from_file(local.constData(), modelParams));
    if (!model)
        throw Error(QStringLiteral("ValueError"),
                    withRuntimeReason(QStringLiteral("Failed to load model from file: ") + params.model_path, capture));

    llama_context_params contextParams = llama_context_default_params();
    // Raised to at least 1 before the cast: -1 would otherwise become 4294967295 as an unsigned
    // number.
    contextParams.n_ctx = uint32_t(std::max(1, params.n_ctx));
    contextParams.n_batch = uint32_t(std::max(1, params.n_batch));
    // The physical batch must not exceed the logical one: a batch of 2048 gives 512 here, one of
    // 256 stays 256.
    contextParams.n_ubatch = std::min<uint32_t>(512, contextParams.n_batch);
    contextParams.n_threads = std::max(1, params.n_threads);
    // Prompt evaluation and generation use the same number of threads.
    contextParams.n_threads_batch = contextParams.n_threads;
    contextParams.no_perf = true;
    llama_context_ptr context(llama_init_from_model(model.get(), contextParams));
    if (!context)
        throw Error(QStringLiteral("ValueError"), withRuntimeReason(QStringLiteral("Failed to create llama_context"), capture));
    return std::make_shared<LlamaTextSession>(std::move(model), std::move(context));
}

// Asks the projector file alone, without loading a text model. An exception on the way counts as a
// no, so callers need no handler.
bool projectorReadsImages(const QString& mmproj_path)
{
    try {
        initialiseRuntimeOnce();
        if (mmproj_path.isEmpty())
            return false;
        const QByteArray local = QFile::encodeName(mmproj_path);
        return mtmd_get_cap_from_file(local.constData()).inp_vision;
    } catch (...) {
        return false;
    }
}

std::shared_ptr<VisionModelSession> openLlamaVisionModel(const VisionModelLoadParams& params)
{
    initialiseRuntimeOnce();
    probeFile(params.model_path);
    // Both files are probed before the long model load, so a missing projector is reported early
    // and under its own name.
    probeFile(params.mmproj_path);

    const QByteArray local = QFile::encodeName(params.model_path);
    ErrorCapture capture;
    llama_model_params modelParams = llama_model_default_params();
    modelParams.n_gpu_layers = params.n_gpu_layers;
    llama_model_ptr model(llama_model_load_from_file(local.constData(), modelParams));
    if (!model)
        throw Error(QStringLiteral("ValueError"),
                    withRuntimeReason(QStringLiteral("Failed to load model from file: ") + params.model_path, capture));

    llama_context_params contextParams = llama_context_default_params();
    contextParams.n_ctx = uint32_t(std::max(1, params.n_ctx));
    // Without a positive count the runtime's own default stays in place, here and for the
    // projector below.
    if (params.n_threads && *params.n_threads > 0) {
        contextParams.n_threads = *params.n_threads;
        contextParams.n_threads_batch = *params.n_threads;
    }
    contextParams.no_perf = true;
    llama_context_ptr context(llama_init_from_model(model.get(), contextParams));
    if (!context)
        throw Error(QStringLiteral("ValueError"), withRuntimeReason(QStringLiteral("Failed to create llama_context"), capture));

    mtmd_context_params projectorParams = mtmd_context_params_default();
    // Zero GPU layers keeps the projector on the CPU as well; any other value lets it use the GPU.
    projectorParams.use_gpu = params.n_gpu_layers != 0;
    projectorParams.print_timings = false;
    projectorParams.warmup = false;
    if (params.n_threads && *params.n_threads > 0)
        projectorParams.n_threads = *params.n_threads;
    const QByteArray projectorPath = QFile::encodeName(params.mmproj_path);
    mtmd::context_ptr projector(mtmd_init_from_file(projectorPath.constData(), model.get(), projectorParams));
    if (!projector)
        throw Error(QStringLiteral("ValueError"),
                    withRuntimeReason(QStringLiteral("Failed to load the vision projector: ") + params.mmproj_path, capture));
    // A projector can load correctly and still serve only audio. The runtime reported no failure
    // then, so no reason is added to the text.
    if (!mtmd_support_vision(projector.get()))
        throw Error(QStringLiteral("ValueError"),
                    QStringLiteral("The projector reads no images: ") + params.mmproj_path);
    // Moving the smart pointers does not move the objects they own, so the projector's reference
    // to the model stays valid.
    return std::make_shared<LlamaVisionSession>(std::move(model), std::move(context), std::move(projector), params.form);
}

bool is_llama_cpp_available()
{
    try {
        initialiseRuntimeOnce();
        // The CPU counts as a device when its backend is present, so a machine without a GPU still
        // passes. No model is loaded for this test.
        if (ggml_backend_dev_count() == 0) {
            logger().warning(QStringLiteral("⚠️ llama.cpp 运行时不可用: 没有可用的计算设备"));
            return false;
        }
        return true;
    } catch (...) {
        logger().warning(QStringLiteral("⚠️ llama.cpp 运行时不可用: ") + Error::fromCurrentException().text());
        return false;
    }
}

QString llamaRuntimeLibraryFolder()
{
    Dl_info info{};
    // Finds the binary that contains llama_backend_init: "/opt/app/lib/libllama.so" gives
    // "/opt/app/lib". Linked statically, it would give the program's own folder. The result is
    // empty when the lookup fails.
    if (dladdr(reinterpret_cast<void*>(&llama_backend_init), &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
}

// The template may be given as its full text or as a name such as "chatml". Nothing is returned
// when the runtime does not recognise it, and the caller then chooses the fallback.
std::optional<std::string> formatChatPrompt(const std::string& chatTemplate, const ChatMessages& messages)
{
    std::vector<std::string> texts;
    // Role and content of message i stand at 2i and 2i + 1, so message 1 uses entries 2 and 3.
    texts.reserve(messages.size() * 2);
    for (const ChatMessage& m : messages) {
        texts.push_back(m.role.toStdString());
        texts.push_back(m.content.toStdString());
    }
    // Built in a second pass, once texts has stopped growing, because it points into those strings
    // and a reallocation would leave the pointers dangling.
    std::vector<llama_chat_message> chat;
    size_t total = 0;
    for (size_t i = 0; i < messages.size(); ++i) {
        chat.push_back({texts[2 * i].c_str(), texts[2 * i + 1].c_str()});
        total += texts[2 * i + 1].size();
    }
    std::vector<char> buffer(2 * total + 256);
    int32_t n = llama_chat_apply_template(chatTemplate.c_str(), chat.data(), chat.size(), true, buffer.data(), int32_t(buffer.size()));
    if (n > int32_t(buffer.size())) {
        buffer.resize(size_t(n));
        n = llama_chat_apply_template(chatTemplate.c_str(), chat.data(), chat.size(), true, buffer.data(), int32_t(buffer.size()));
    }
    if (n < 0)
        return std::nullopt;
    // Built from the returned length, not by looking for a terminating zero.
    std::string prompt(buffer.data(), size_t(n));
    // A template that can think reads `enable_thinking` and, when it is false, opens the assistant's turn
    // with an empty think block. The answers are wanted without reasoning (a reasoning answer is cut at
    // its first blank line), so the prompt ends the way that template ends it with thinking off.
    if (chatTemplate.find("enable_thinking") != std::string::npos && chatTemplate.find("<think>") != std::string::npos)
        prompt += "<think>\n\n</think>\n\n";
    // A template given by name contains neither of the two texts searched for, so the ChatML
    // fallback gets no think block.
    return prompt;
}

bool isCompleteGgufFile(const QString& path)
{
    initialiseRuntimeOnce(); // routes the parser's complaints into our log
    gguf_init_params params {};
    // Only the header and the tensor list are read, not the tensors' data, so the check stays
    // cheap for files of many gigabytes.
    params.no_alloc = true;
    params.ctx = nullptr;
    gguf_context* context = gguf_init_from_file(QFile::encodeName(path).constData(), params);
    if (!context)
        return false;
    // Every tensor's data must lie inside the file: a body cut short still has a header that parses.
    size_t end = gguf_get_data_offset(context);
    // With the data starting at 1000, a tensor at offset 4096 of size 500 needs 5596 bytes, so a
    // file of 5000 is incomplete. The maximum is taken over the tensors, which makes their order
    // irrelevant.
    for (int64_t i = 0; i < gguf_get_n_tensors(context); ++i)
        end = std::max(end, gguf_get_data_offset(context) + gguf_get_tensor_offset(context, i) + gguf_get_tensor_size(context, i));
    gguf_free(context);
    return qint64(end) <= QFileInfo(path).size();
}

// Cuts the text before the stop string that begins first, whatever the order of the list:
// "Hi###User" with the stops "User" and "###" has matches at 5 and 2 and becomes "Hi". Matches
// that begin before searchFrom are not found, so the caller must have searched that part already.
// Without a match the text is left as it is.
bool cutAtStopString(std::string& text, const std::vector<std::string>& stops, size_t searchFrom)
{
    size_t earliest = std::string::npos;
    for (const std::string& stop : stops) {
        if (stop.empty())
            continue;
        const size_t at = text.find(stop, searchFrom);
        if (at != std::string::npos && at < earliest)
            earliest = at;
    }
    if (earliest == std::string::npos)
        return false;
    text.resize(earliest);
    return true;
}

} // namespace zev
