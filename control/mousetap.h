#ifndef MOUSETAP_H
#define MOUSETAP_H

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// Confines the mouse cursor to a widget's area on screen, or releases it. One process-wide
// instance for the platform: X11 on Linux desktops, the Win32 cursor clip on Windows, and
// nothing elsewhere.
class MouseTap
{
public:
    static MouseTap *instance();
    virtual ~MouseTap();

    virtual void setConfined(QWidget *widget, bool confined) = 0;

    // The area, in physical screen pixels, that a widget covers: its top-left corner mapped to
    // the screen through its parent, its size, both scaled by the device pixel ratio. right()
    // and bottom() are the last pixels inside.
    static QRect confinementRect(const QWidget *widget);
    static QRect confinementRect(const QPoint &globalTopLeft, const QSize &size, int devicePixelRatio);
};

#endif // MOUSETAP_H
