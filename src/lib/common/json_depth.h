#pragma once

#include <string_view>

namespace zev {

// How deep a model's answer may nest arrays and objects before it is refused unparsed: real answers stay
// within a few levels, while a hostile one of millions of "[" makes the parser build millions of values.
inline constexpr int kMaxJsonDepth = 64;

// True when `text` nests arrays and objects no deeper than `maxDepth` (brackets inside strings do not
// count). A quick scan of the bytes that never builds anything; it does not check that the text is JSON.
bool jsonNestingWithin(std::string_view text, int maxDepth = kMaxJsonDepth);

} // namespace zev
