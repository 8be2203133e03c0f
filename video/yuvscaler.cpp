#include "video/yuvscaler.h"

#include <cstring>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {
// The scaler's full-range YUV tables shrink the chroma coefficients by 224/255 (they are
// written for video range); growing them by the inverse first leaves the shader's matrix:
// R = Y + 1.13983 V', G = Y - 0.39465 U' - 0.58060 V', B = Y + 2.03211 U'.
int coefficient(double value)
{
    return static_cast<int>(value * 65536.0 * 255.0 / 224.0 + 0.5);
}

QSize chromaSizeOf(const QSize &size)
{
    return QSize((size.width() + 1) / 2, (size.height() + 1) / 2);
}
} // namespace

YuvScaler::~YuvScaler()
{
    freeContext();
}

void YuvScaler::store(const QSize &pictureSize, const quint8 *const source[3], const quint32 lineSizes[3])
{
    if (pictureSize.isEmpty() || !source[0]) {
        return;
    }
    const bool resized = pictureSize != size;
    size = pictureSize;
    for (int plane = 0; plane < 3; ++plane) {
        const QSize planeSize = plane == 0 ? size : chromaSizeOf(size);
        const int bytes = planeSize.width() * planeSize.height();
        if (resized || planes[plane].size() != bytes) {
            // Neutral chroma until a plane arrives: a grey picture, not stale colours.
            planes[plane] = QByteArray(bytes, plane == 0 ? char(0) : char(128));
        }
        strides[plane] = planeSize.width();
        if (!source[plane]) {
            continue;
        }
        char *target = planes[plane].data();
        const quint32 lineSize = lineSizes[plane];
        if (lineSize == static_cast<quint32>(planeSize.width())) {
            std::memcpy(target, source[plane], static_cast<size_t>(bytes));
            continue;
        }
        for (int row = 0; row < planeSize.height(); ++row) {
            std::memcpy(target + row * planeSize.width(), source[plane] + static_cast<size_t>(row) * lineSize,
                        static_cast<size_t>(planeSize.width()));
        }
    }
    ++serial;
}

bool YuvScaler::hasPicture() const
{
    return serial > 0;
}

QSize YuvScaler::pictureSize() const
{
    return size;
}

quint64 YuvScaler::pictureSerial() const
{
    return serial;
}

bool YuvScaler::convert(const QSize &target, QImage *image)
{
    if (!hasPicture() || target.isEmpty() || !prepareContext(target)) {
        return false;
    }
    if (image->size() != target || image->format() != QImage::Format_RGB32) {
        *image = QImage(target, QImage::Format_RGB32);
        if (image->isNull()) {
            return false;
        }
    }
    const uint8_t *source[4] = {reinterpret_cast<const uint8_t *>(planes[0].constData()),
                                reinterpret_cast<const uint8_t *>(planes[1].constData()),
                                reinterpret_cast<const uint8_t *>(planes[2].constData()), nullptr};
    const int sourceStrides[4] = {strides[0], strides[1], strides[2], 0};
    uint8_t *destination[4] = {image->bits(), nullptr, nullptr, nullptr};
    const int destinationStrides[4] = {static_cast<int>(image->bytesPerLine()), 0, 0, 0};
    sws_scale(context, source, sourceStrides, 0, size.height(), destination, destinationStrides);
    return true;
}

bool YuvScaler::prepareContext(const QSize &target)
{
    if (context && contextTarget == target && contextSource == size) {
        return true;
    }
    freeContext();
    // Shrinking with bilinear taps that see only two source pixels aliases little at the
    // 1/2 to 1/3 scales a desktop window uses; the same size is a plain conversion.
    const int flags = target == size ? SWS_POINT : SWS_FAST_BILINEAR;
    context = sws_getContext(size.width(), size.height(), AV_PIX_FMT_YUV420P, target.width(), target.height(),
                             AV_PIX_FMT_RGB32, flags, nullptr, nullptr, nullptr);
    if (!context) {
        return false;
    }
    const int matrix[4] = {coefficient(1.13983), coefficient(2.03211), coefficient(0.39465),
                           coefficient(0.58060)};
    sws_setColorspaceDetails(context, matrix, 1, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    contextTarget = target;
    contextSource = size;
    return true;
}

void YuvScaler::freeContext()
{
    sws_freeContext(context);
    context = nullptr;
    contextTarget = QSize();
    contextSource = QSize();
}
