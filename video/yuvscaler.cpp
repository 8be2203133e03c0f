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

// The scaler's vector code reads and writes whole blocks: past the end of a line that is
// not a multiple of them, and past the last line. Lines are padded to 64 bytes and every
// buffer gets one spare line, so those accesses stay inside memory we own.
constexpr int lineAlignment = 64;

int paddedLine(int bytes)
{
    return (bytes + lineAlignment - 1) / lineAlignment * lineAlignment;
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
        const int stride = paddedLine(planeSize.width());
        const int bytes = stride * (planeSize.height() + 1);
        if (resized || planes[plane].size() != bytes) {
            // Neutral chroma until a plane arrives: a grey picture, not stale colours.
            planes[plane] = QByteArray(bytes, plane == 0 ? char(0) : char(128));
        }
        strides[plane] = stride;
        if (!source[plane]) {
            continue;
        }
        char *target = planes[plane].data();
        const quint32 lineSize = lineSizes[plane];
        for (int row = 0; row < planeSize.height(); ++row) {
            std::memcpy(target + static_cast<size_t>(row) * stride, source[plane] + static_cast<size_t>(row) * lineSize,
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
    const int imageStride = paddedLine(target.width() * 4);
    const int imageBytes = imageStride * (target.height() + 1);
    if (rgb.size() != imageBytes) {
        rgb = QByteArray(imageBytes, Qt::Uninitialized);
    }
    const auto *pixels = reinterpret_cast<uchar *>(rgb.data());
    if (image->size() != target || image->format() != QImage::Format_RGB32 || image->constBits() != pixels
        || image->bytesPerLine() != imageStride) {
        // The image shows the scaler's own padded buffer; it stays valid while the scaler
        // lives and until the next conversion to another size.
        *image = QImage(rgb.data() ? reinterpret_cast<uchar *>(rgb.data()) : nullptr, target.width(), target.height(),
                        imageStride, QImage::Format_RGB32);
        if (image->isNull()) {
            return false;
        }
    }
    const uint8_t *source[4] = {reinterpret_cast<const uint8_t *>(planes[0].constData()),
                                reinterpret_cast<const uint8_t *>(planes[1].constData()),
                                reinterpret_cast<const uint8_t *>(planes[2].constData()), nullptr};
    const int sourceStrides[4] = {strides[0], strides[1], strides[2], 0};
    uint8_t *destination[4] = {reinterpret_cast<uint8_t *>(rgb.data()), nullptr, nullptr, nullptr};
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
