/*
 * Computes the window's sizes and positions from the picture, the work area and the space taken by
 * frame and controls, without keeping any state. The client sizes come from sizeForScale or
 * minimumSize, both capped by largestSize, and the positions from positionInside. Unusable
 * pictures are sorted out before any division by their sides.
 */
#include "devicewindow/windowsizing.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace {

QSize frameSize(const QMargins &frame)
{
    return QSize(frame.left() + frame.right(), frame.top() + frame.bottom());
}

// Rounds to the nearest pixel but never to 0, so a very thin picture stays visible.
int roundedSide(double side)
{
    return std::max(1, static_cast<int>(std::lround(side)));
}

} // namespace

bool WindowSizing::isUsablePicture(const QSize &picture)
{
    return picture.width() >= 1 && picture.height() >= 1 && picture.width() <= maximumPictureSide &&
        picture.height() <= maximumPictureSide;
}

QRect WindowSizing::pictureRect(const QSize &area, const QSize &picture)
{
    if (area.isEmpty() || !isUsablePicture(picture)) {
        return QRect();
    }
    // Compare the ratios in integers (exact): the limiting side fills the area.
    const qint64 byWidth = qint64(area.width()) * picture.height();
    const qint64 byHeight = qint64(area.height()) * picture.width();
    QSize shown;
    // The products compare the aspect ratios without division. For a 1920x1080 picture in an
    // 800x600 area they are 864000 and 1152000, so the width limits: 864000 / 1920 gives 800x450,
    // placed at (0, 75).
    if (byWidth <= byHeight) {
        shown = QSize(area.width(), roundedSide(double(byWidth) / picture.width()));
    } else {
        shown = QSize(roundedSide(double(byHeight) / picture.height()), area.height());
    }
    shown = shown.boundedTo(area);
    return QRect(QPoint((area.width() - shown.width()) / 2, (area.height() - shown.height()) / 2), shown);
}

double WindowSizing::shownScale(const QSize &area, const QSize &picture)
{
    const QRect shown = pictureRect(area, picture);
    if (shown.isEmpty()) {
        return 0.0;
    }
    // Rounding can make the two ratios differ slightly; the smaller one is taken.
    return std::min(double(shown.width()) / picture.width(), double(shown.height()) / picture.height());
}

QSize WindowSizing::largestSize(const QRect &workArea, const Extents &extents)
{
    return (workArea.size() - frameSize(extents.frame)).expandedTo(QSize(1, 1));
}

QSize WindowSizing::sizeForScale(const QSize &picture, double scale, const QRect &workArea, const Extents &extents)
{
    const QSize largest = largestSize(workArea, extents);
    // Written as a negation so that NaN is caught along with zero and negative scales.
    if (!isUsablePicture(picture) || !(scale > 0.0)) {
        return extents.controlsMinimum.expandedTo(QSize(1, 1)).boundedTo(largest);
    }
    const QSize room = (largest - extents.controls).expandedTo(QSize(1, 1));
    // With 1904x875 of room, a 1920x1080 picture at scale 1 is limited by its height: 875 / 1080
    // is about 0.81, which gives an area of 1556x875.
    const double fitted =
        std::min({scale, double(room.width()) / picture.width(), double(room.height()) / picture.height()});
    const QSize area(std::min(room.width(), roundedSide(picture.width() * fitted)),
                     std::min(room.height(), roundedSide(picture.height() * fitted)));
    // The order matters: the cap comes last, so the work area wins over the controls' minimum.
    return (area + extents.controls).expandedTo(extents.controlsMinimum).boundedTo(largest);
}

QSize WindowSizing::initialSize(const QSize &picture, const QRect &workArea, const Extents &extents)
{
    return sizeForScale(picture, 1.0, workArea, extents);
}

QSize WindowSizing::actualSize(const QSize &picture, double devicePixelRatio, const QRect &workArea,
                               const Extents &extents)
{
    // At a ratio of 1.5, 1920 unit pixels become 1280 logical pixels; a ratio that is not positive
    // counts as 1.
    const double ratio = devicePixelRatio > 0.0 ? devicePixelRatio : 1.0;
    return sizeForScale(picture, 1.0 / ratio, workArea, extents);
}

QSize WindowSizing::minimumSize(const QRect &workArea, const Extents &extents)
{
    const QSize smallest = extents.controls + QSize(minimumPictureSide, minimumPictureSide);
    return smallest.expandedTo(extents.controlsMinimum).boundedTo(largestSize(workArea, extents));
}

QPoint WindowSizing::centredPosition(const QSize &clientSize, const QRect &workArea, const Extents &extents)
{
    // QRect::center() would lie one pixel further left and up for even sizes.
    const QPoint centre = workArea.topLeft() + QPoint(workArea.width() / 2, workArea.height() / 2);
    return positionInside(centre, clientSize, workArea, extents);
}

QPoint WindowSizing::positionInside(const QPoint &centre, const QSize &clientSize, const QRect &workArea,
                                    const Extents &extents)
{
    const QSize outer = clientSize + frameSize(extents.frame);
    QPoint topLeft = centre - QPoint(outer.width() / 2, outer.height() / 2);
    // A frame larger than the work area keeps its top-left corner (title bar and menu)
    // on the screen.
    topLeft.setX(std::max(workArea.left(), std::min(topLeft.x(), workArea.left() + workArea.width() - outer.width())));
    // Uses top plus height because QRect::bottom() is one less than that sum.
    topLeft.setY(std::max(workArea.top(), std::min(topLeft.y(), workArea.top() + workArea.height() - outer.height())));
    return topLeft;
}
