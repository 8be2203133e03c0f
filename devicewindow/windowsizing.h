#ifndef WINDOWSIZING_H
#define WINDOWSIZING_H

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

// The device window's geometry as pure functions of the picture size the unit reports,
// the screen's work area and what the window adds around the picture. All sizes are in
// the screen's logical pixels except the picture, which is in the unit's pixels; a
// scale is logical pixels per unit pixel. Every window size these return fits the work
// area, whatever picture size comes in, so a size from the unit never reaches a widget
// unchecked.
class WindowSizing
{
public:
    // What the window puts around its picture area.
    struct Extents {
        QMargins frame;        // the window manager's frame outside the client area
        QSize controls;        // the window's own rows and columns beside the picture area
        QSize controlsMinimum; // the smallest client size that shows every control
    };

    // Larger sides than this are no picture size but a broken information block.
    static constexpr int maximumPictureSide = 16384;
    // The picture area never gets smaller than this by the minimum size.
    static constexpr int minimumPictureSide = 96;

    // A size a picture can have: both sides between 1 and maximumPictureSide.
    static bool isUsablePicture(const QSize &picture);

    // Where a picture is drawn inside an area: as large as fits, aspect ratio kept,
    // centred, with bars on two sides (letterbox). Empty for an empty area or an
    // unusable picture.
    static QRect pictureRect(const QSize &area, const QSize &picture);

    // The scale at which an area shows a picture (0 when it shows none).
    static double shownScale(const QSize &area, const QSize &picture);

    // The client size that shows the picture at `scale`, or smaller where that does not
    // fit the work area; never below the controls' minimum unless the work area is
    // smaller still.
    static QSize sizeForScale(const QSize &picture, double scale, const QRect &workArea, const Extents &extents);

    // The window's first size: the picture at one logical pixel per unit pixel, scaled
    // down to fit.
    static QSize initialSize(const QSize &picture, const QRect &workArea, const Extents &extents);

    // "1:1": one screen pixel per unit pixel (so the device-pixel ratio divides), scaled
    // down where that does not fit.
    static QSize actualSize(const QSize &picture, double devicePixelRatio, const QRect &workArea,
                            const Extents &extents);

    // The smallest client size a user may give: every control and a small picture,
    // bounded by the work area.
    static QSize minimumSize(const QRect &workArea, const Extents &extents);

    // The largest client size that fits the work area with the frame.
    static QSize largestSize(const QRect &workArea, const Extents &extents);

    // The frame's top-left corner that centres a window of this client size on the
    // work area.
    static QPoint centredPosition(const QSize &clientSize, const QRect &workArea, const Extents &extents);

    // The frame's top-left corner for a window of this client size whose frame centre
    // was at `centre`, moved as little as needed to lie inside the work area.
    static QPoint positionInside(const QPoint &centre, const QSize &clientSize, const QRect &workArea,
                                 const Extents &extents);
};

#endif // WINDOWSIZING_H
