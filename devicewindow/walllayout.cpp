#include "devicewindow/walllayout.h"

#include "devicewindow/windowsizing.h"

#include <QVector>

#include <cmath>

namespace {
// Width over height, bounded.
QVector<double> aspects(const QList<QSize> &pictures)
{
    QVector<double> result;
    result.reserve(pictures.size());
    for (const QSize &picture : pictures) {
        const QSize usable = WindowSizing::isUsablePicture(picture)
            ? picture
            : QSize(WallLayout::defaultWidth, WallLayout::defaultHeight);
        const double aspect = double(usable.width()) / usable.height();
        result << qBound(1.0 / WallLayout::maximumAspect, aspect, WallLayout::maximumAspect);
    }
    return result;
}

int widthAt(double aspect, int height)
{
    return qMax(1, int(std::lround(aspect * height)));
}

// The rows (the index of each row's first tile) at tile height `height`, filled greedily,
// which gives the fewest rows for this order; empty when a tile is wider than the area.
QVector<int> rowsAt(const QVector<double> &aspect, int height, int areaWidth, int spacing)
{
    QVector<int> starts;
    int used = 0;
    for (int i = 0; i < aspect.size(); ++i) {
        const int width = widthAt(aspect[i], height);
        if (width > areaWidth) {
            return {};
        }
        if (starts.isEmpty() || used + spacing + width > areaWidth) {
            starts << i;
            used = width;
        } else {
            used += spacing + width;
        }
    }
    return starts;
}

bool fits(const QVector<double> &aspect, int height, const QSize &area, int spacing, int captionHeight)
{
    const QVector<int> rows = rowsAt(aspect, height, area.width(), spacing);
    if (rows.isEmpty()) {
        return false;
    }
    const qint64 total = qint64(rows.size()) * (height + captionHeight) + qint64(rows.size() - 1) * spacing;
    return total <= area.height();
}
} // namespace

QList<QRect> WallLayout::arrange(const QList<QSize> &pictures, const QSize &area, int spacing, int captionHeight)
{
    QList<QRect> result;
    for (int i = 0; i < pictures.size(); ++i) {
        result << QRect();
    }
    spacing = qMax(0, spacing);
    captionHeight = qMax(0, captionHeight);
    const QVector<double> aspect = aspects(pictures);
    if (aspect.isEmpty() || area.width() < 1 || area.height() - captionHeight < 1) {
        return result;
    }
    // Fewer rows and a lower height never need more room: the largest height that fits is
    // found by halving.
    int low = 0;
    int high = area.height() - captionHeight;
    while (low < high) {
        const int middle = low + (high - low + 1) / 2;
        if (fits(aspect, middle, area, spacing, captionHeight)) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    if (low < 1) {
        return result;
    }
    const int height = low;
    const QVector<int> rows = rowsAt(aspect, height, area.width(), spacing);
    const int blockHeight = rows.size() * (height + captionHeight) + (rows.size() - 1) * spacing;
    int y = (area.height() - blockHeight) / 2;
    for (int row = 0; row < rows.size(); ++row) {
        const int first = rows[row];
        const int end = row + 1 < rows.size() ? rows[row + 1] : aspect.size();
        int rowWidth = (end - first - 1) * spacing;
        for (int i = first; i < end; ++i) {
            rowWidth += widthAt(aspect[i], height);
        }
        int x = (area.width() - rowWidth) / 2;
        for (int i = first; i < end; ++i) {
            const int width = widthAt(aspect[i], height);
            result[i] = QRect(x, y, width, height);
            x += width + spacing;
        }
        y += height + captionHeight + spacing;
    }
    return result;
}
