#ifndef X11MOUSETAP_H
#define X11MOUSETAP_H

#include "app/cptr.h"
#include "control/mousetap.h"

#include <QVector>

// Xlib's Display, whose header stays out of here (its macros clash with Qt's); the reserved
// name is Xlib's own.
struct _XDisplay; // NOLINT(bugprone-reserved-identifier)

// Confines the pointer on an X11 display with four XFixes pointer barriers around the
// area, on a display connection of its own; without an X11 display it does nothing.
class X11MouseTap : public MouseTap
{
public:
    X11MouseTap();
    ~X11MouseTap() override;

    void setConfined(QWidget *widget, bool confined) override;
    // Confines to an area in physical screen pixels (what setConfined computes).
    void confineTo(const QRect &area);
    void release();
    bool isConfined() const { return !barriers.isEmpty(); }

private:
    bool openDisplay();
    // XCloseDisplay, for the owner below.
    static void closeDisplay(_XDisplay *display);

    CPtr<_XDisplay, closeDisplay> display; // opened on first use
    bool displayTried = false;
    QVector<unsigned long> barriers; // PointerBarrier ids
};

#endif // X11MOUSETAP_H
