#pragma once

#include <QSize>
#include <QString>

#include <memory>

namespace zev::test {

// A small X11 client for the program's smoke test: finds a top-level window by its title and sends it the
// window manager's close request (WM_DELETE_WINDOW), as a desktop would. libX11 is loaded at run time, so
// the tests link no X library; `available()` is false when it cannot be loaded.
class X11CloseRequest {
public:
    explicit X11CloseRequest(const QString& display);
    ~X11CloseRequest();
    X11CloseRequest(const X11CloseRequest&) = delete;
    X11CloseRequest& operator=(const X11CloseRequest&) = delete;

    bool available() const;
    // True when a window titled `title` (its _NET_WM_NAME) exists now.
    bool hasWindow(const QString& title);
    // The size in device pixels of the window titled `title`; an empty size when there is none.
    QSize windowSize(const QString& title);
    // Sends WM_DELETE_WINDOW to it; false when there is no such window.
    bool requestClose(const QString& title);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zev::test
