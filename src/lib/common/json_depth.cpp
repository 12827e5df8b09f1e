/*
 * Walks the bytes once, tracking bracket depth and whether the position is inside a string, and
 * stops at the first bracket beyond the limit.
 */
#include "json_depth.h"

namespace zev {

bool jsonNestingWithin(std::string_view text, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            // In "a\"[" the escaped quote does not end the string, so the bracket after it stays
            // uncounted.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > maxDepth)
                return false;
            break;
        case ']':
        case '}':
            // A stray closer at depth 0 is ignored; a negative depth would let later openers
            // exceed the limit.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return true;
}

} // namespace zev
