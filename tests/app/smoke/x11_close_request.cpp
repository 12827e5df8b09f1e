#include "x11_close_request.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <dlfcn.h>

#include <cstring>

namespace zev::test {

struct X11CloseRequest::Impl {
    void* library = nullptr;
    Display* display = nullptr;

    decltype(&XOpenDisplay) openDisplay = nullptr;
    decltype(&XCloseDisplay) closeDisplay = nullptr;
    decltype(&XInternAtom) internAtom = nullptr;
    decltype(&XQueryTree) queryTree = nullptr;
    decltype(&XGetWindowProperty) getWindowProperty = nullptr;
    decltype(&XFree) free = nullptr;
    decltype(&XSendEvent) sendEvent = nullptr;
    decltype(&XSync) sync = nullptr;
    decltype(&XGetWindowAttributes) getWindowAttributes = nullptr;
    decltype(&XSetErrorHandler) setErrorHandler = nullptr;

    template <typename F>
    bool load(F& target, const char* name)
    {
        target = reinterpret_cast<F>(dlsym(library, name));
        return target != nullptr;
    }

    QString title(Window window)
    {
        const Atom netWmName = internAtom(display, "_NET_WM_NAME", False);
        const Atom utf8 = internAtom(display, "UTF8_STRING", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        QString result;
        if (getWindowProperty(display, window, netWmName, 0, 1024, False, utf8, &type, &format, &count, &after, &data)
                == Success
            && data) {
            result = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(count));
        }
        if (data)
            free(data);
        return result;
    }

    Window find(Window parent, const QString& wanted, int depth)
    {
        if (title(parent) == wanted)
            return parent;
        if (depth > 3)
            return 0;
        Window root = 0, ignored = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!queryTree(display, parent, &root, &ignored, &children, &count))
            return 0;
        Window found = 0;
        for (unsigned int i = 0; i < count && !found; ++i)
            found = find(children[i], wanted, depth + 1);
        if (children)
            free(children);
        return found;
    }
};

X11CloseRequest::X11CloseRequest(const QString& displayName)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!m_impl->library)
        return;
    const bool loaded = m_impl->load(m_impl->openDisplay, "XOpenDisplay") && m_impl->load(m_impl->closeDisplay, "XCloseDisplay")
        && m_impl->load(m_impl->internAtom, "XInternAtom") && m_impl->load(m_impl->queryTree, "XQueryTree")
        && m_impl->load(m_impl->getWindowProperty, "XGetWindowProperty") && m_impl->load(m_impl->free, "XFree")
        && m_impl->load(m_impl->sendEvent, "XSendEvent") && m_impl->load(m_impl->sync, "XSync")
        && m_impl->load(m_impl->getWindowAttributes, "XGetWindowAttributes")
        && m_impl->load(m_impl->setErrorHandler, "XSetErrorHandler");
    if (!loaded)
        return;
    // A window that closes while the tree is walked answers BadWindow; Xlib's default handler would end
    // the test program, so such a request simply fails.
    m_impl->setErrorHandler([](Display*, XErrorEvent*) { return 0; });
    m_impl->display = m_impl->openDisplay(displayName.toLocal8Bit().constData());
}

X11CloseRequest::~X11CloseRequest()
{
    if (m_impl->display)
        m_impl->closeDisplay(m_impl->display);
    if (m_impl->library)
        dlclose(m_impl->library);
}

bool X11CloseRequest::available() const
{
    return m_impl->display != nullptr;
}

bool X11CloseRequest::hasWindow(const QString& title)
{
    return available() && m_impl->find(DefaultRootWindow(m_impl->display), title, 0) != 0;
}

QSize X11CloseRequest::windowSize(const QString& title)
{
    if (!available())
        return {};
    const Window window = m_impl->find(DefaultRootWindow(m_impl->display), title, 0);
    XWindowAttributes attributes;
    if (!window || !m_impl->getWindowAttributes(m_impl->display, window, &attributes))
        return {};
    return QSize(attributes.width, attributes.height);
}

bool X11CloseRequest::requestClose(const QString& title)
{
    if (!available())
        return false;
    const Window window = m_impl->find(DefaultRootWindow(m_impl->display), title, 0);
    if (!window)
        return false;
    XEvent event;
    std::memset(&event, 0, sizeof(event));
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = m_impl->internAtom(m_impl->display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(m_impl->internAtom(m_impl->display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    m_impl->sendEvent(m_impl->display, window, False, NoEventMask, &event);
    m_impl->sync(m_impl->display, False);
    return true;
}

} // namespace zev::test
