#pragma once

#include <QString>

namespace zev {

// A number in the shortest form that reads back to the same value, always with a decimal point or an
// exponent: 2.0 -> "2.0", 0.1 -> "0.1", 1e-05 -> "1e-05", 1e16 -> "1e+16" (the exponent form below 1e-4
// and from 1e16). Texts that a model or a user reads show sizes and scores so.
QString shortestFloatText(double value);

} // namespace zev
