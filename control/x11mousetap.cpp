/*
 * Turns a widget's area into pointer barriers on the X root window and takes them down again.
 * setConfined picks between release and confineTo, and confineTo opens the display connection when
 * first needed. The barrier list is the shared state: it is non-empty only while confined, and
 * release empties it.
 */
#include "x11mousetap.h"

#include <QGuiApplication>
#include <QWidget>

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

X11MouseTap::X11MouseTap() = default;

// The barriers go before the connection that made them.
X11MouseTap::~X11MouseTap()
{
    release();
}

void X11MouseTap::closeDisplay(_XDisplay *display)
{
    XCloseDisplay(display);
}

bool X11MouseTap::openDisplay()
{
    // One attempt serves the object's lifetime: after a failure, later calls return false without
    // trying again.
    if (display || displayTried) {
        return display != nullptr;
    }
    displayTried = true;
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return false;
    }
    decltype(display) opened(XOpenDisplay(nullptr));
    if (!opened) {
        return false;
    }
    int eventBase = 0;
    int errorBase = 0;
    int major = 5;
    int minor = 0;
    // Pointer barriers came with XFixes 5.
    if (!XFixesQueryExtension(opened.get(), &eventBase, &errorBase) ||
        !XFixesQueryVersion(opened.get(), &major, &minor) || major < 5) {
        return false;
    }
    // Stored only after the version check, so a non-null display can make barriers.
    display = std::move(opened);
    return true;
}

void X11MouseTap::setConfined(QWidget *widget, bool confined)
{
    if (!widget) {
        return;
    }
    if (!confined) {
        release();
        return;
    }
    // The area is computed once per call; the barriers do not follow a widget that moves later.
    confineTo(confinementRect(widget));
}

void X11MouseTap::confineTo(const QRect &area)
{
    // Old barriers go first, so sets never pile up, and an empty area simply leaves the pointer
    // free.
    release();
    if (!openDisplay() || area.isEmpty()) {
        return;
    }
    Display *x = display.get();
    const Window root = DefaultRootWindow(x);
    // Each barrier lets the pointer cross only inwards.
    const int left = area.left();
    const int top = area.top();
    // QRect::right() is the last column inside: left 100 and width 800 give 899, so the barrier
    // stands at 900.
    const int right = area.right() + 1;
    const int bottom = area.bottom() + 1;
    barriers << XFixesCreatePointerBarrier(x, root, left, top, left, bottom, BarrierPositiveX, 0, nullptr)
             << XFixesCreatePointerBarrier(x, root, right, top, right, bottom, BarrierNegativeX, 0, nullptr)
             << XFixesCreatePointerBarrier(x, root, left, top, right, top, BarrierPositiveY, 0, nullptr)
             << XFixesCreatePointerBarrier(x, root, left, bottom, right, bottom, BarrierNegativeY, 0, nullptr);
    XSync(x, False); // in force before anything that follows
}

void X11MouseTap::release()
{
    if (!display || barriers.isEmpty()) {
        barriers.clear();
        return;
    }
    Display *x = display.get();
    for (unsigned long barrier : barriers) {
        XFixesDestroyPointerBarrier(x, barrier);
    }
    barriers.clear();
    XSync(x, False); // in force before anything that follows
}
