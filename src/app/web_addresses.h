#pragma once

#include <QString>

namespace zev {

// The web addresses the window opens, kept in one place in the code (config.ini saves would drop them).
// The contact page's address is the form's (ui/forms/contact_address.h). A button whose address is empty
// is hidden.
struct WebAddresses {
    // The user guide, per language (`guideurl` for Chinese, `enguideurl` for English). No page ships yet.
    static QString guideurl() { return QString(); }
    static QString enguideurl() { return QString(); }

    // Where the old-Windows runtime components are downloaded.
    static QString vcRedistDownload() { return QStringLiteral("https://aka.ms/vs/17/release/vc_redist.x64.exe"); }
    static QString kb2999226Download()
    {
        return QStringLiteral("https://www.microsoft.com/zh-cn/download/details.aspx?id=49984");
    }
};

} // namespace zev
