/*
 * Works out the screen area a widget covers and picks the process's one object that holds the
 * cursor there. A caller takes it from instance() and calls setConfined(); the platform's subclass
 * gets the area from confinementRect() and applies it.
 */
#include "mousetap.h"

#include "control/x11mousetap.h"

#include <QWidget>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

#ifdef Q_OS_WIN
class WinMouseTap : public MouseTap
{
public:
    void setConfined(QWidget *widget, bool confined) override
    {
        // Tested before confined, so releasing needs a widget too.
        if (!widget) {
            return;
        }
        if (!confined) {
            // A null rectangle lifts the clip.
            ClipCursor(nullptr);
            return;
        }
        const QRect area = confinementRect(widget);
        RECT rect{area.left(), area.top(), area.right(), area.bottom()};
        ClipCursor(&rect);
    }
};
#endif

} // namespace

MouseTap::~MouseTap() = default;

MouseTap *MouseTap::instance()
{
    // Created on first use and kept until the process ends.
#ifdef Q_OS_WIN
    static MouseTap *tap = new WinMouseTap;
#else
    static MouseTap *tap = new X11MouseTap;
#endif
    return tap;
}

QRect MouseTap::confinementRect(const QPoint &globalTopLeft, const QSize &size, int devicePixelRatio)
{
    const QRect logical(globalTopLeft, size);
    return QRect(logical.topLeft() * devicePixelRatio, logical.bottomRight() * devicePixelRatio);
}

QRect MouseTap::confinementRect(const QWidget *widget)
{
    // pos() is relative to the parent, so the parent maps it; a top-level widget maps its own
    // origin, which leaves out the window frame.
    const QPoint topLeft =
        widget->parentWidget() ? widget->parentWidget()->mapToGlobal(widget->pos()) : widget->mapToGlobal(QPoint(0, 0));
    return confinementRect(topLeft, widget->size(), static_cast<int>(widget->devicePixelRatio()));
}
