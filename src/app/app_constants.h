#pragma once

#include <QString>

namespace zev {

// The program's version text, shown after the product name in the window's title label.
inline const QString VERSION = QStringLiteral("3.0.35");

// The style sheet of the selected navigation button.
inline const QString home_btns_clicked =
    QStringLiteral("QPushButton{color:#EBEBEB;background-color: rgb(18, 20, 18);border-radius:8px;}");

// The path of a resource file shipped beside the program ("logo.ico", "images/shouye.png"): the program's
// resource folder joined with `relative_path`. A build tree and an installed program both keep the
// resource files beside the executable; an installed layout with "share/zevorurud" next to "bin" is
// preferred when it holds the file.
QString get_resource_path(const QString& relative_path);

} // namespace zev
