#pragma once

#include <QString>

#include <string>
#include <vector>

namespace zev::test {

// A tiny "llama" model written in the GGUF format, for tests of the built-in runtime. Its weights make it a
// fixed script: whatever the prompt, it answers with `answer_pieces` in order (one token each), then the
// end-of-sequence token, or, with `repeat_last_piece`, the last piece again and again until the caller's
// token limit. The vocabulary is a sentencepiece one (unknown, begin, end, the 256 byte tokens, then the
// pieces), so any prompt tokenizes. The script starts from the prompt's last token, so that token must not be
// a piece: the chat template's closing line break is a byte token unless a piece is exactly "\n".
// The pieces must be distinct. The file holds a few hundred kilobytes and loads in milliseconds.
struct TinyGgufRecipe {
    std::vector<std::string> answer_pieces = {"Hello", " there"};
    bool repeat_last_piece = false;
    // Stored as the model's chat template; empty stores none.
    std::string chat_template = "{% for message in messages %}<|im_start|>{{ message['role'] }}\n"
                                "{{ message['content'] }}<|im_end|>\n{% endfor %}<|im_start|>assistant\n";
    // The model's size. The script works at any size; a benchmark makes it larger so that the arithmetic of
    // each token, not the call around it, sets the speed.
    int embedding = 32; // at least the number of pieces + 1, and even
    int feed_forward = 32;
    int layers = 1;
};

// Writes the model to `path`; returns false when the file cannot be written.
bool writeTinyGguf(const QString& path, const TinyGgufRecipe& recipe = {});

// A tiny LLaVA-style vision projector ("mlp": image 32 px, patch 16, one block) whose output is as wide as
// the tiny text model's embedding, so it pairs with any model of writeTinyGguf. Its weights are small
// constants: the image's embeddings do not change the text model's scripted answer. About 160 KB.
bool writeTinyMmprojGguf(const QString& path);

} // namespace zev::test
