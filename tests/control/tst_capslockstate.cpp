/*
 * Checks both sources of the Caps Lock answer: the override, which decides by itself, and the X11
 * lock modifier, which the second test switches through a display connection of its own. The
 * override is static state, so cleanup hands control back to the platform after each test.
 */
#include <QGuiApplication>
#include <QtTest>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include "common/testenvironment.h"
#include "control/capslockstate.h"

class tst_CapsLockState : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void overrideWins();
    void followsTheX11LockModifier();
};

void tst_CapsLockState::cleanup()
{
    CapsLockState::setOverride(CapsLockState::UsePlatform);
}

void tst_CapsLockState::overrideWins()
{
    CapsLockState::setOverride(CapsLockState::ForceOn);
    QVERIFY(CapsLockState::isOn());
    CapsLockState::setOverride(CapsLockState::ForceOff);
    QVERIFY(!CapsLockState::isOn());
}

void tst_CapsLockState::followsTheX11LockModifier()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        QSKIP("needs an X11 display");
    }
    Display *display = XOpenDisplay(nullptr);
    QVERIFY(display);
    XkbStateRec before{};
    QCOMPARE(XkbGetState(display, XkbUseCoreKbd, &before), Status(Success));
    // Remembered so that a Caps Lock that was on before the test is on again afterwards.
    const unsigned int wasLocked = before.locked_mods & LockMask;

    // Lock, read, and restore at once: the display is shared with other tests.
    XkbLockModifiers(display, XkbUseCoreKbd, LockMask, LockMask);
    // XSync waits until the server has processed the request; without it isOn() could still read
    // the old state.
    XSync(display, False);
    const bool onWhenLocked = CapsLockState::isOn();
    XkbLockModifiers(display, XkbUseCoreKbd, LockMask, 0);
    XSync(display, False);
    const bool onWhenUnlocked = CapsLockState::isOn();
    XkbLockModifiers(display, XkbUseCoreKbd, LockMask, wasLocked);
    XSync(display, False);
    XCloseDisplay(display);

    // Checked after the restore, because a failing QVERIFY returns at once and would leave the
    // lock changed.
    QVERIFY(onWhenLocked);
    QVERIFY(!onWhenUnlocked);
}

TESKRA_TEST_MAIN(tst_CapsLockState)
#include "tst_capslockstate.moc"
