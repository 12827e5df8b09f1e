#pragma once

#include "chat_message.h"
#include "common/rgb_image.h"

#include "common/error.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>

namespace zev {

// The one place the program talks to llama.cpp (its header is included only in llama_runtime.cpp).

// The runtime's name in progress texts and log lines.
inline constexpr const char* kLlamaRuntimeName = "llama.cpp";

// How a text model is opened. The model file is always memory-mapped.
struct TextModelLoadParams {
    QString model_path;
    int n_ctx = 4096;
    int n_gpu_layers = 0; // -1 all layers, 0 none, n that many
    int n_threads = 2;
    int n_batch = 2048;
};

// One chat completion.
struct CompletionParams {
    int max_tokens = 200;
    double temperature = 0.1; // 0 or less: always the most likely token
    QStringList stop;         // the answer ends before the first of these
};

// A failure of the operating system while the model file is opened or mapped: the errno value and, where
// the platform has one, the Windows error code (an NTSTATUS value such as 0xC000001D).
class RuntimeSystemError : public Error {
public:
    RuntimeSystemError(QString text, int errnoValue, std::optional<quint32> windowsCode, QString fileName);

    int errnoValue() const noexcept { return m_errno; }
    std::optional<quint32> windowsCode() const noexcept { return m_windowsCode; }
    const QString& fileName() const noexcept { return m_fileName; }

private:
    int m_errno = 0;
    std::optional<quint32> m_windowsCode;
    QString m_fileName;
};

// A loaded text model with its one context. Not thread-safe: the owner serialises every call and the
// destruction (LocalModel does so with its inference lock).
class TextModelSession {
public:
    virtual ~TextModelSession() = default;
    // Formats the messages with the model's own chat template (ChatML when the file carries none) and
    // generates the answer, untrimmed. Throws zev::Error on a runtime failure or a prompt longer than the
    // context.
    virtual QString complete(const ChatMessages& messages, const CompletionParams& params) = 0;
};

// Opens a GGUF text model through llama.cpp. Throws RuntimeSystemError when the operating system refuses
// the file, zev::Error (kind "ValueError", the runtime's own reason in the text) when the runtime rejects it.
std::shared_ptr<TextModelSession> openLlamaTextModel(const TextModelLoadParams& params);

// How the prompt is laid out around the image for a vision model family.
enum class VisionPromptForm {
    ModelTemplate, // the model's own chat template, ChatML when the file carries none (MiniCPM-V 2.6)
    Vicuna,        // "USER: <image>\n... ASSISTANT:" (LLaVA 1.5 and 1.6)
    QuestionAnswer // "<image>\n\nQuestion: ...\n\nAnswer:" (Moondream 2)
};

// How a vision model is opened: the text model and its projector file.
struct VisionModelLoadParams {
    QString model_path;
    QString mmproj_path;
    VisionPromptForm form = VisionPromptForm::Vicuna;
    int n_ctx = 4096;
    int n_gpu_layers = 0;
    std::optional<int> n_threads; // absent: the runtime's default
};

// A loaded vision model: the text model, its context and the projector's context. Not thread-safe: the
// owner serialises every call and the destruction (LocalVisionModel does so with its inference lock).
class VisionModelSession {
public:
    virtual ~VisionModelSession() = default;
    // One user turn holding the image and then the prompt; generates the answer, untrimmed. Throws
    // zev::Error on a runtime failure or a prompt (image included) longer than the context.
    virtual QString describe(const RgbImage& image, const QString& prompt, const CompletionParams& params) = 0;
};

// True when the projector file can be read and holds a vision encoder. Never throws.
bool projectorReadsImages(const QString& mmproj_path);

// Opens the text model, then its projector. Throws as openLlamaTextModel does for the text model, and
// zev::Error (kind "ValueError", the runtime's reason in the text) when the projector is refused.
std::shared_ptr<VisionModelSession> openLlamaVisionModel(const VisionModelLoadParams& params);

// True when the linked runtime initialises and offers at least one compute device; otherwise writes a
// warning naming the failure. The runtime is initialised once per process, its log routed to ours.
bool is_llama_cpp_available();

// The folder holding the runtime's shared library, empty when it cannot be told.
QString llamaRuntimeLibraryFolder();

// The prompt for `messages` in the format of `chatTemplate` (a template text a model carries, or the name
// of a format llama.cpp knows, such as "chatml" or "llama3"), ending with the opening of the assistant's
// turn; nothing when llama.cpp does not recognise the template. For a template that supports thinking the
// turn opens with an empty think block, which is how such a template turns thinking off.
std::optional<std::string> formatChatPrompt(const std::string& chatTemplate, const ChatMessages& messages);

// Whether the file is a GGUF file whose header parses and whose tensor data all lies within the file: true
// for a whole model file, false for one cut short or not GGUF at all. Never throws.
bool isCompleteGgufFile(const QString& path);

// Cuts `text` before the earliest occurrence of any stop string that begins at or after `searchFrom`
// (bytes). Returns true when it cut. Used while an answer streams in, piece by piece.
bool cutAtStopString(std::string& text, const std::vector<std::string>& stops, size_t searchFrom);

} // namespace zev
