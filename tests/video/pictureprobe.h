#ifndef PICTUREPROBE_H
#define PICTUREPROBE_H

#include "testpicture.h"

#include <QColor>
#include <QRect>
#include <QSize>

extern "C" {
#include <libavutil/frame.h>
}

// Reads back what the simulated glasses drew into a picture.
namespace PictureProbe {

// The picture number from its 16 counter cells.
inline int pictureNumber(const AVFrame *frame)
{
    const int y = frame->height * 15 / 16;
    const int cellWidth = frame->width / 16;
    int number = 0;
    for (int bit = 0; bit < 16; ++bit) {
        const int x = bit * cellWidth + cellWidth / 2;
        number = (number << 1) | (frame->data[0][y * frame->linesize[0] + x] > 128 ? 1 : 0);
    }
    return number;
}

inline int lumaAt(const AVFrame *frame, QPoint p)
{
    return frame->data[0][p.y() * frame->linesize[0] + p.x()];
}

// The colour the view's shader gives the decoded samples at a picture point.
inline QColor shaderColour(const AVFrame *frame, QPoint p)
{
    const double y = frame->data[0][p.y() * frame->linesize[0] + p.x()] / 255.0;
    // NOLINTNEXTLINE(bugprone-integer-division): chroma has one sample per 2x2 block
    const double u = frame->data[1][(p.y() / 2) * frame->linesize[1] + p.x() / 2] / 255.0 - 0.5;
    // NOLINTNEXTLINE(bugprone-integer-division)
    const double v = frame->data[2][(p.y() / 2) * frame->linesize[2] + p.x() / 2] / 255.0 - 0.5;
    auto channel = [](double value) { return qBound(0, qRound(value * 255.0), 255); };
    return QColor(channel(y + 1.13983 * v), channel(y - 0.39465 * u - 0.58060 * v), channel(y + 2.03211 * u));
}

inline QPoint areaCentre(const QSize &size, int area)
{
    return TestPicture::areaRect(size, area).center();
}

} // namespace PictureProbe

#endif // PICTUREPROBE_H
