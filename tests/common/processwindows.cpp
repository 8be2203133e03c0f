/*
 * Looks at another process's windows through an Xlib connection of its own, opened in the
 * constructor and closed in the destructor. shown() walks the root window's children and keeps
 * those whose pid property matches and which are viewable; describe() formats that list, and
 * close() takes an entry from it. If the display cannot be opened, shown() is empty and close()
 * does nothing.
 */
#include "common/processwindows.h"

#include <QStringList>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {
// A property of `window` as bytes (8-bit) or as longs, or empty.
QByteArray property(Display *display, ::Window window, Atom name, Atom type)
{
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char *data = nullptr;
    // The length counts 32-bit units, so at most 4096 bytes are read; a longer title is cut there.
    if (XGetWindowProperty(display, window, name, 0, 1024, False, type, &actualType, &format, &count, &remaining,
                           &data) != Success ||
        !data) {
        return QByteArray();
    }
    // Xlib hands out format 32 items as C longs, whatever their size: where long has 8 bytes, one
    // pid gives 8 bytes, not 4.
    const int itemSize = format == 32 ? int(sizeof(long)) : format / 8;
    QByteArray bytes(reinterpret_cast<const char *>(data), int(count) * itemSize);
    XFree(data);
    return actualType == type ? bytes : QByteArray();
}
} // namespace

ProcessWindows::ProcessWindows(qint64 processId)
    : pid(processId)
    , display(XOpenDisplay(nullptr))
{ }

ProcessWindows::~ProcessWindows()
{
    if (display) {
        XCloseDisplay(display);
    }
}

QList<ProcessWindows::Window> ProcessWindows::shown() const
{
    QList<Window> result;
    if (!display) {
        return result;
    }
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const Atom nameAtom = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    ::Window root = 0;
    ::Window parent = 0;
    ::Window *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        return result;
    }
    for (unsigned int i = 0; i < count; ++i) {
        const QByteArray owner = property(display, children[i], pidAtom, XA_CARDINAL);
        // A window without the property gives an empty array, so the size is checked before the
        // bytes are read as a long.
        if (owner.size() < int(sizeof(long)) || *reinterpret_cast<const long *>(owner.constData()) != pid) {
            continue;
        }
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) {
            continue;
        }
        result << Window{children[i], QString::fromUtf8(property(display, children[i], nameAtom, utf8))};
    }
    if (children) {
        XFree(children);
    }
    return result;
}

QString ProcessWindows::describe() const
{
    QStringList titles;
    for (const Window &window : shown()) {
        titles << '"' + window.title + '"';
    }
    return titles.isEmpty() ? QStringLiteral("no window") : titles.join(", ");
}

void ProcessWindows::close(const Window &window) const
{
    if (!display) {
        return;
    }
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window.id;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server delivers the event to the client that created the
    // window.
    XSendEvent(display, window.id, False, NoEventMask, &event);
    // XSendEvent only fills the output buffer, and no call that waits for a reply follows here to
    // send it.
    XFlush(display);
}
