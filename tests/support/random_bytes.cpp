#include "support/random_bytes.h"

#include <random>

namespace zev::test {

QByteArray randomBytes(qsizetype size, unsigned seed)
{
    std::mt19937 generate(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = char(generate() & 0xFF);
    return bytes;
}

} // namespace zev::test
