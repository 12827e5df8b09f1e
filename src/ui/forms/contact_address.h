#pragma once

#include <QString>

namespace zev {

// The maker's contact page: shown as the contact button's text and opened by it. There is no stored
// default; an empty address means the program has no contact page to show.
inline QString contactPageAddress()
{
    return QString();
}

} // namespace zev
