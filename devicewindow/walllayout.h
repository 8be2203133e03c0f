#ifndef WALLLAYOUT_H
#define WALLLAYOUT_H

#include <QList>
#include <QRect>
#include <QSize>

// Where the wall puts its tiles, as a pure function of the units' picture sizes and the
// window's size. Every tile has the same height and its unit's aspect ratio, so portrait and
// landscape units stand side by side; the tiles fill rows in the order given, and the height
// is the largest at which all rows fit. Each tile's caption strip lies below its picture.
class WallLayout
{
public:
    // A picture size that is not usable (WindowSizing::isUsablePicture) is laid out as this.
    static constexpr int defaultWidth = 1280;
    static constexpr int defaultHeight = 720;
    // Aspect ratios beyond this (either way) are laid out at it: a unit's odd report never
    // makes a tile a line.
    static constexpr double maximumAspect = 8.0;

    // The pictures' rectangles in the area (0,0,area), one per picture in the same order;
    // `spacing` pixels between tiles and rows, `captionHeight` below each picture. All empty
    // when not even one pixel of picture fits. Rows are centred, and so is the block of rows.
    static QList<QRect> arrange(const QList<QSize> &pictures, const QSize &area, int spacing = 0,
                                int captionHeight = 0);
};

#endif // WALLLAYOUT_H
