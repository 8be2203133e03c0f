#include "devicewindow/resizepacer.h"

void ResizePacer::sized(const QSize &size, qint64 nowMs)
{
    sizedFor = size;
    sizedAtMs = nowMs;
    owed = QSize();
}

void ResizePacer::reset()
{
    sizedFor = QSize();
    owed = QSize();
}

bool ResizePacer::offer(const QSize &size, qint64 nowMs)
{
    if (!sizedFor.isValid() || turns(sizedFor, size) || nowMs - sizedAtMs >= intervalMs) {
        owed = QSize();
        return true;
    }
    // Within the interval: the window follows the newest size once it is over, unless the
    // unit has gone back to the size the window has by then.
    owed = size;
    return false;
}

QSize ResizePacer::takeDue()
{
    const QSize due = owed;
    owed = QSize();
    return due == sizedFor ? QSize() : due;
}

bool ResizePacer::turns(const QSize &from, const QSize &to)
{
    const auto shape = [](const QSize &size) {
        return (size.width() > size.height()) - (size.width() < size.height());
    };
    return shape(from) * shape(to) < 0;
}
