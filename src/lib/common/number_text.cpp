/*
 * Gets the shortest digits that read back to the same double in exponent form, then moves the
 * decimal point to lay them out as plain text when the exponent is from -4 to 15. Other exponents
 * keep the first form.
 */
#include "common/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace zev {

QString shortestFloatText(double value)
{
    // NaN and infinities must leave here, since their text has no 'e' for the search below to
    // find.
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");

    // The shortest digits in exponent form, e.g. "-1.2345e+02", then laid out as fixed text where the
    // exponent is small.
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (ec != std::errc())
        return QString::number(value, 'g', 17);
    const std::string scientific(buffer, end);
    const std::size_t e = scientific.find('e');
    const int exponent = std::atoi(scientific.c_str() + e + 1);
    if (exponent < -4 || exponent >= 16)
        return QString::fromStdString(scientific);

    const bool negative = scientific.front() == '-';
    std::string digits;
    for (std::size_t i = negative ? 1 : 0; i < e; ++i)
        if (scientific[i] != '.')
            digits += scientific[i];
    std::string text;
    if (exponent < 0) {
        // 0.00012 arrives as "1.2e-04": three zeros and the digits "12" give "0.00012".
        text = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    } else {
        const std::size_t integerDigits = static_cast<std::size_t>(exponent) + 1;
        // 1200 has digits "12" and four integer places, so it is padded to "1200.0"; 123.45 has
        // digits "12345" and three places, so it is split into "123.45".
        if (digits.size() <= integerDigits)
            text = digits + std::string(integerDigits - digits.size(), '0') + ".0";
        else
            text = digits.substr(0, integerDigits) + "." + digits.substr(integerDigits);
    }
    return QString::fromStdString((negative ? "-" : "") + text);
}

} // namespace zev
