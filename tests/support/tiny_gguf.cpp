#include "tiny_gguf.h"

#include <ggml.h>
#include <gguf.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace zev::test {

namespace {

// The embedding holds one slot per scripted state.
constexpr int kHeads = 2;
// The width of a text model made with the recipe's default size, which the projector's output must match.
constexpr int kEmbedding = 32;
constexpr int kUnknown = 0;
constexpr int kBegin = 1;
constexpr int kEnd = 2;
constexpr int kFirstByte = 3;
constexpr int kFirstPiece = kFirstByte + 256;

struct Vocabulary {
    std::vector<std::string> tokens;
    std::vector<float> scores;
    std::vector<int32_t> types; // 1 normal, 2 unknown, 3 control, 6 byte
};

Vocabulary buildVocabulary(const std::vector<std::string>& pieces)
{
    Vocabulary v;
    auto add = [&](std::string text, float score, int32_t type) {
        v.tokens.push_back(std::move(text));
        v.scores.push_back(score);
        v.types.push_back(type);
    };
    add("<unk>", 0.0f, 2);
    add("<s>", 0.0f, 3);
    add("</s>", 0.0f, 3);
    for (int b = 0; b < 256; ++b) {
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", b);
        add(name, 0.0f, 6);
    }
    for (const std::string& piece : pieces) {
        // Sentencepiece stores a space as U+2581.
        std::string stored;
        for (char c : piece) {
            if (c == ' ')
                stored += "\xE2\x96\x81";
            else
                stored += c;
        }
        add(stored, -1.0f, 1);
    }
    return v;
}

using ContextPtr = std::unique_ptr<ggml_context, decltype(&ggml_free)>;
using GgufPtr = std::unique_ptr<gguf_context, decltype(&gguf_free)>;

ggml_tensor* addTensor(ggml_context* ctx, gguf_context* gguf, const char* name, int64_t ne0, int64_t ne1 = 0)
{
    ggml_tensor* t = ne1 > 0 ? ggml_new_tensor_2d(ctx, GGML_TYPE_F32, ne0, ne1) : ggml_new_tensor_1d(ctx, GGML_TYPE_F32, ne0);
    ggml_set_name(t, name);
    float* data = static_cast<float*>(t->data);
    for (int64_t i = 0; i < ggml_nelements(t); ++i)
        data[i] = 0.0f;
    gguf_add_tensor(gguf, t);
    return t;
}

void setRow(ggml_tensor* matrix, int64_t row, int slot, float value)
{
    static_cast<float*>(matrix->data)[row * matrix->ne[0] + slot] = value;
}

} // namespace

bool writeTinyGguf(const QString& path, const TinyGgufRecipe& recipe)
{
    // Each piece gets a token of its own; a piece given twice would need two successors.
    std::vector<std::string> distinct;
    std::map<std::string, int> tokenOf;
    for (const std::string& piece : recipe.answer_pieces) {
        if (tokenOf.count(piece))
            return false;
        tokenOf[piece] = kFirstPiece + int(distinct.size());
        distinct.push_back(piece);
    }
    const int embedding = recipe.embedding;
    const int feedForward = recipe.feed_forward;
    const int layers = recipe.layers;
    if (int(distinct.size()) + 1 > embedding || embedding % kHeads != 0 || feedForward <= 0 || layers <= 0)
        return false;
    const Vocabulary vocab = buildVocabulary(distinct);
    const int64_t nVocab = int64_t(vocab.tokens.size());

    GgufPtr gguf(gguf_init_empty(), &gguf_free);
    gguf_context* g = gguf.get();
    gguf_set_val_str(g, "general.architecture", "llama");
    gguf_set_val_str(g, "general.name", "tiny test model");
    gguf_set_val_u32(g, "llama.context_length", 4096);
    gguf_set_val_u32(g, "llama.embedding_length", embedding);
    gguf_set_val_u32(g, "llama.block_count", uint32_t(layers));
    gguf_set_val_u32(g, "llama.feed_forward_length", feedForward);
    gguf_set_val_u32(g, "llama.attention.head_count", kHeads);
    gguf_set_val_u32(g, "llama.attention.head_count_kv", kHeads);
    gguf_set_val_u32(g, "llama.rope.dimension_count", embedding / kHeads);
    gguf_set_val_f32(g, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
    gguf_set_val_u32(g, "general.file_type", 0);
    gguf_set_val_str(g, "tokenizer.ggml.model", "llama");
    std::vector<const char*> texts;
    for (const std::string& t : vocab.tokens)
        texts.push_back(t.c_str());
    gguf_set_arr_str(g, "tokenizer.ggml.tokens", texts.data(), texts.size());
    gguf_set_arr_data(g, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, vocab.scores.data(), vocab.scores.size());
    gguf_set_arr_data(g, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, vocab.types.data(), vocab.types.size());
    gguf_set_val_u32(g, "tokenizer.ggml.unknown_token_id", kUnknown);
    gguf_set_val_u32(g, "tokenizer.ggml.bos_token_id", kBegin);
    gguf_set_val_u32(g, "tokenizer.ggml.eos_token_id", kEnd);
    gguf_set_val_bool(g, "tokenizer.ggml.add_bos_token", true);
    gguf_set_val_bool(g, "tokenizer.ggml.add_eos_token", false);
    if (!recipe.chat_template.empty())
        gguf_set_val_str(g, "tokenizer.chat_template", recipe.chat_template.c_str());

    const size_t bytes = size_t(4)
            * (2 * size_t(nVocab) * embedding
                + size_t(layers) * (4 * size_t(embedding) * embedding + 3 * size_t(embedding) * feedForward + 2 * embedding)
                + embedding)
        + size_t(16 + 16 * layers) * ggml_tensor_overhead() + (1 << 16);
    ggml_init_params params{bytes, nullptr, false};
    ContextPtr ctx(ggml_init(params), &ggml_free);
    if (!ctx)
        return false;
    ggml_context* c = ctx.get();

    // With every attention and feed-forward output weight zero, each position's hidden state is its own
    // token's embedding, so the next token depends on the current token alone: a table of successors.
    // Slot 0 stands for every token outside the script (the prompt's last token), slot i for piece i.
    ggml_tensor* tokenEmbedding = addTensor(c, g, "token_embd.weight", embedding, nVocab);
    ggml_tensor* outputNorm = addTensor(c, g, "output_norm.weight", embedding);
    ggml_tensor* output = addTensor(c, g, "output.weight", embedding, nVocab);
    for (int layer = 0; layer < layers; ++layer) {
        const std::string prefix = "blk." + std::to_string(layer) + ".";
        addTensor(c, g, (prefix + "attn_norm.weight").c_str(), embedding);
        addTensor(c, g, (prefix + "attn_q.weight").c_str(), embedding, embedding);
        addTensor(c, g, (prefix + "attn_k.weight").c_str(), embedding, embedding);
        addTensor(c, g, (prefix + "attn_v.weight").c_str(), embedding, embedding);
        addTensor(c, g, (prefix + "attn_output.weight").c_str(), embedding, embedding);
        addTensor(c, g, (prefix + "ffn_norm.weight").c_str(), embedding);
        addTensor(c, g, (prefix + "ffn_gate.weight").c_str(), embedding, feedForward);
        addTensor(c, g, (prefix + "ffn_down.weight").c_str(), feedForward, embedding);
        addTensor(c, g, (prefix + "ffn_up.weight").c_str(), embedding, feedForward);
    }

    for (int i = 0; i < embedding; ++i)
        static_cast<float*>(outputNorm->data)[i] = 1.0f;
    for (int64_t token = 0; token < nVocab; ++token) {
        const bool scripted = token >= kFirstPiece;
        setRow(tokenEmbedding, token, scripted ? int(token - kFirstPiece) + 1 : 0, 1.0f);
    }
    // The strength of the preferred successor: far above every other logit even at temperature 1.
    const float strength = 8.0f;
    auto follow = [&](int slot, int64_t nextToken) { setRow(output, nextToken, slot, strength); };
    const auto& pieces = recipe.answer_pieces;
    if (pieces.empty()) {
        follow(0, kEnd);
    } else {
        follow(0, tokenOf[pieces.front()]);
        for (size_t i = 0; i + 1 < pieces.size(); ++i)
            follow(tokenOf[pieces[i]] - kFirstPiece + 1, tokenOf[pieces[i + 1]]);
        const int lastSlot = tokenOf[pieces.back()] - kFirstPiece + 1;
        follow(lastSlot, recipe.repeat_last_piece ? tokenOf[pieces.back()] : kEnd);
    }
    return gguf_write_to_file(g, path.toLocal8Bit().constData(), false);
}

} // namespace zev::test

namespace zev::test {

bool writeTinyMmprojGguf(const QString& path)
{
    constexpr int kImage = 32;
    constexpr int kPatch = 16;
    constexpr int kVisionEmbedding = 48;
    constexpr int kVisionHeads = 2;
    constexpr int kVisionFeedForward = 48;
    constexpr int kPositions = (kImage / kPatch) * (kImage / kPatch) + 1; // the patches and the class token

    GgufPtr gguf(gguf_init_empty(), &gguf_free);
    gguf_context* g = gguf.get();
    gguf_set_val_str(g, "general.architecture", "clip");
    gguf_set_val_str(g, "general.name", "tiny test projector");
    gguf_set_val_u32(g, "general.file_type", 0);
    gguf_set_val_bool(g, "clip.has_vision_encoder", true);
    gguf_set_val_str(g, "clip.projector_type", "mlp");
    gguf_set_val_bool(g, "clip.use_gelu", true);
    gguf_set_val_u32(g, "clip.vision.image_size", kImage);
    gguf_set_val_u32(g, "clip.vision.patch_size", kPatch);
    gguf_set_val_u32(g, "clip.vision.embedding_length", kVisionEmbedding);
    gguf_set_val_u32(g, "clip.vision.feed_forward_length", kVisionFeedForward);
    gguf_set_val_u32(g, "clip.vision.projection_dim", kEmbedding);
    gguf_set_val_u32(g, "clip.vision.attention.head_count", kVisionHeads);
    gguf_set_val_f32(g, "clip.vision.attention.layer_norm_epsilon", 1e-5f);
    gguf_set_val_u32(g, "clip.vision.block_count", 1);
    const float mean[3] = {0.5f, 0.5f, 0.5f};
    const float stddev[3] = {0.5f, 0.5f, 0.5f};
    gguf_set_arr_data(g, "clip.vision.image_mean", GGUF_TYPE_FLOAT32, mean, 3);
    gguf_set_arr_data(g, "clip.vision.image_std", GGUF_TYPE_FLOAT32, stddev, 3);

    const size_t bytes = size_t(4) * (kPatch * kPatch * 3 * kVisionEmbedding + kPositions * kVisionEmbedding
                                      + 6 * kVisionEmbedding * kVisionEmbedding + 2 * kEmbedding * kEmbedding
                                      + 32 * kVisionEmbedding)
        + 64 * ggml_tensor_overhead() + (1 << 16);
    ggml_init_params params{bytes, nullptr, false};
    ContextPtr ctx(ggml_init(params), &ggml_free);
    if (!ctx)
        return false;
    ggml_context* c = ctx.get();

    auto add = [&](const char* name, std::vector<int64_t> shape, float value) {
        ggml_tensor* t = nullptr;
        switch (shape.size()) {
        case 1: t = ggml_new_tensor_1d(c, GGML_TYPE_F32, shape[0]); break;
        case 2: t = ggml_new_tensor_2d(c, GGML_TYPE_F32, shape[0], shape[1]); break;
        default: t = ggml_new_tensor_4d(c, GGML_TYPE_F32, shape[0], shape[1], shape[2], shape[3]); break;
        }
        ggml_set_name(t, name);
        float* data = static_cast<float*>(t->data);
        for (int64_t i = 0; i < ggml_nelements(t); ++i)
            data[i] = value;
        gguf_add_tensor(g, t);
    };
    add("v.patch_embd.weight", {kPatch, kPatch, 3, kVisionEmbedding}, 0.001f);
    add("v.class_embd", {kVisionEmbedding}, 0.0f);
    add("v.position_embd.weight", {kVisionEmbedding, kPositions}, 0.0f);
    add("v.pre_ln.weight", {kVisionEmbedding}, 1.0f);
    add("v.pre_ln.bias", {kVisionEmbedding}, 0.0f);
    const char* const matrices[] = {"v.blk.0.attn_q.weight", "v.blk.0.attn_k.weight", "v.blk.0.attn_v.weight",
                                    "v.blk.0.attn_out.weight"};
    for (const char* name : matrices)
        add(name, {kVisionEmbedding, kVisionEmbedding}, 0.0f);
    const char* const vectors[] = {"v.blk.0.attn_q.bias", "v.blk.0.attn_k.bias", "v.blk.0.attn_v.bias",
                                   "v.blk.0.attn_out.bias", "v.blk.0.ln1.bias", "v.blk.0.ln2.bias",
                                   "v.blk.0.ffn_up.bias", "v.blk.0.ffn_down.bias"};
    for (const char* name : vectors)
        add(name, {kVisionEmbedding}, 0.0f);
    add("v.blk.0.ln1.weight", {kVisionEmbedding}, 1.0f);
    add("v.blk.0.ln2.weight", {kVisionEmbedding}, 1.0f);
    add("v.blk.0.ffn_up.weight", {kVisionEmbedding, kVisionFeedForward}, 0.0f);
    add("v.blk.0.ffn_down.weight", {kVisionFeedForward, kVisionEmbedding}, 0.0f);
    add("mm.0.weight", {kVisionEmbedding, kEmbedding}, 0.01f);
    add("mm.0.bias", {kEmbedding}, 0.0f);
    add("mm.2.weight", {kEmbedding, kEmbedding}, 0.01f);
    add("mm.2.bias", {kEmbedding}, 0.0f);
    return gguf_write_to_file(g, path.toLocal8Bit().constData(), false);
}

} // namespace zev::test
