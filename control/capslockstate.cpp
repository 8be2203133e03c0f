#include "control/capslockstate.h"

#include "app/cptr.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QString>

#if defined(Q_OS_WIN)
#include <windows.h>
#elif defined(Q_OS_LINUX)
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#endif

CapsLockState::Override CapsLockState::override = CapsLockState::UsePlatform;

bool CapsLockState::isOn()
{
    switch (override) {
    case ForceOff:
        return false;
    case ForceOn:
        return true;
    case UsePlatform:
        break;
    }
    return platformIsOn();
}

void CapsLockState::setOverride(Override value)
{
    override = value;
}

#if defined(Q_OS_WIN)

bool CapsLockState::platformIsOn()
{
    // The low bit is the toggle and the high bit means pressed, so a held key gives a negative
    // value and fails the comparison.
    return GetKeyState(VK_CAPITAL) == 1;
}

#elif defined(Q_OS_LINUX)

namespace {
Display *openDisplay()
{
    const QByteArray name = qgetenv("DISPLAY");
    return name.isEmpty() ? nullptr : XOpenDisplay(name.constData());
}
}

bool CapsLockState::platformIsOn()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        return false;
    }
    // A connection of our own to the application's X display, opened on first use and kept:
    // the keyboard state belongs to the server, so any connection reads the same state.
    static const CPtr<Display, XCloseDisplay> display(openDisplay());
    if (!display) {
        return false;
    }
    XkbStateRec state{};
    if (XkbGetState(display.get(), XkbUseCoreKbd, &state) != 0) {
        return false;
    }
    const bool locked = (state.locked_mods & LockMask) != 0;
    const bool held = (state.base_mods & LockMask) != 0;
    return locked && !held;
}

#else

bool CapsLockState::platformIsOn()
{
    return false;
}

#endif
