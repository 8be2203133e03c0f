#include "video/yuvscaler.h"

#include <QSemaphore>
#include <QThreadPool>

#include <cmath>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {
// One helper thread for every scaler: they all convert on the GUI thread, one at a time.
QThreadPool *bandPool()
{
    static QThreadPool *pool = []() {
        auto *made = new QThreadPool();
        made->setMaxThreadCount(1);
        return made;
    }();
    return pool;
}

// The scaler's full-range YUV tables shrink the chroma coefficients by 224/255 (they are
// written for video range); growing them by the inverse first leaves the shader's matrix:
// R = Y + 1.13983 V', G = Y - 0.39465 U' - 0.58060 V', B = Y + 2.03211 U'.
int coefficient(double value)
{
    return static_cast<int>(std::lround(value * 65536.0 * 255.0 / 224.0));
}

QSize chromaSizeOf(const QSize &size)
{
    return QSize((size.width() + 1) / 2, (size.height() + 1) / 2);
}

QSize planeSizeOf(const QSize &size, int plane)
{
    return plane == 0 ? size : chromaSizeOf(size);
}

QSize halfOf(const QSize &size)
{
    return QSize((size.width() + 1) / 2, (size.height() + 1) / 2);
}

constexpr int lineAlignment = 64;

int paddedLine(int bytes)
{
    return (bytes + lineAlignment - 1) / lineAlignment * lineAlignment;
}

// One line of the half picture from two source lines (the same line twice for an odd last
// line): each output byte is the mean of a 2x2 block, rounded half up then down, so that
// there is no bias over many pixels; an odd last column is averaged with itself. The vector
// loop covers whole pairs of source columns and reads 32 bytes at a time while they lie
// within `readable` bytes of both lines.
void halveLine(const quint8 *top, const quint8 *bottom, quint8 *out, int sourceWidth, int readable)
{
    const int width = (sourceWidth + 1) / 2;
    int x = 0;
#ifdef __SSE2__
    const __m128i lowBytes = _mm_set1_epi16(0x00ff);
    for (; x + 16 <= sourceWidth / 2 && 2 * x + 32 <= readable; x += 16) {
        const __m128i first = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(top + 2 * x)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i *>(bottom + 2 * x)));
        const __m128i second = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(top + 2 * x + 16)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i *>(bottom + 2 * x + 16)));
        const __m128i firstSum = _mm_add_epi16(_mm_and_si128(first, lowBytes), _mm_srli_epi16(first, 8));
        const __m128i secondSum = _mm_add_epi16(_mm_and_si128(second, lowBytes), _mm_srli_epi16(second, 8));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x),
                         _mm_packus_epi16(_mm_srli_epi16(firstSum, 1), _mm_srli_epi16(secondSum, 1)));
    }
#else
    Q_UNUSED(readable)
#endif
    for (; x < width; ++x) {
        const int right = qMin(2 * x + 1, sourceWidth - 1);
        const int left = (top[2 * x] + bottom[2 * x] + 1) >> 1;
        const int rightMean = (top[right] + bottom[right] + 1) >> 1;
        out[x] = static_cast<quint8>((left + rightMean) >> 1);
    }
}
} // namespace

void YuvScaler::Planes::allocate(const QSize &pictureSize)
{
    const bool resized = pictureSize != size;
    size = pictureSize;
    for (int index = 0; index < 3; ++index) {
        const QSize planeSize = planeSizeOf(size, index);
        const int stride = paddedLine(planeSize.width());
        const int bytes = stride * (planeSize.height() + 1);
        if (resized || data[index].size() != bytes) {
            // Neutral chroma until a plane arrives: a grey picture, not stale colours.
            data[index] = QByteArray(bytes, index == 0 ? char(0) : char(128));
        }
        strides[index] = stride;
    }
}

void YuvScaler::halve(const quint8 *const planes[3], const int lineSizes[3], const QSize &size, Planes *half)
{
    half->allocate(halfOf(size));
    halveRows(planes, lineSizes, size, half, 0, half->size.height());
}

void YuvScaler::halveRows(const quint8 *const planes[3], const int lineSizes[3], const QSize &size, Planes *half,
                          int firstRow, int endRow)
{
    for (int index = 0; index < 3; ++index) {
        const QSize from = planeSizeOf(size, index);
        const QSize to = planeSizeOf(half->size, index);
        const quint8 *in = planes[index];
        const int inStride = lineSizes[index];
        quint8 *out = half->plane(index);
        const int first = index == 0 ? firstRow : firstRow / 2;
        const int end = index == 0 ? endRow : qMin(to.height(), (endRow + 1) / 2);
        for (int row = first; row < end; ++row) {
            const int bottomRow = qMin(2 * row + 1, from.height() - 1);
            // The last line may end at the picture's width.
            const int readable = bottomRow == from.height() - 1 ? from.width() : inStride;
            halveLine(in + 2 * row * inStride, in + bottomRow * inStride, out + row * half->strides[index],
                      from.width(), readable);
        }
    }
}

void YuvScaler::halve(const Planes &source, Planes *half)
{
    const quint8 *const planes[3] = {source.plane(0), source.plane(1), source.plane(2)};
    halve(planes, source.strides, source.size, half);
}

void YuvScaler::hold(const AVFrame *frame)
{
    if (!frame || frame->width <= 0 || frame->height <= 0 || !frame->data[0] || frame->linesize[0] <= 0 ||
        frame->linesize[1] <= 0 || frame->linesize[2] <= 0) {
        return;
    }
    if (!held) {
        held.reset(av_frame_alloc());
    }
    av_frame_unref(held.get());
    if (!held || av_frame_ref(held.get(), frame) < 0) {
        held.reset();
        const quint8 *const planes[3] = {frame->data[0], frame->data[1], frame->data[2]};
        const quint32 lineSizes[3] = {static_cast<quint32>(frame->linesize[0]),
                                      static_cast<quint32>(frame->linesize[1]),
                                      static_cast<quint32>(frame->linesize[2])};
        store(QSize(frame->width, frame->height), planes, lineSizes);
        return;
    }
    ++serial;
}

void YuvScaler::copyHeldFrame()
{
    if (!held || !held->buf[0]) {
        return;
    }
    const quint8 *const planes[3] = {held->data[0], held->data[1], held->data[2]};
    const quint32 lineSizes[3] = {static_cast<quint32>(held->linesize[0]), static_cast<quint32>(held->linesize[1]),
                                  static_cast<quint32>(held->linesize[2])};
    const quint64 keep = serial;
    store(QSize(held->width, held->height), planes, lineSizes);
    serial = keep;
}

void YuvScaler::store(const QSize &pictureSize, const quint8 *const source[3], const quint32 lineSizes[3])
{
    if (pictureSize.isEmpty() || !source[0]) {
        return;
    }
    if (held && held->buf[0] && source[0] != held->data[0]) {
        // Planes kept from the previous picture (a null chroma plane) must be the held one's.
        copyHeldFrame();
        av_frame_unref(held.get());
    }
    picture.allocate(pictureSize);
    for (int index = 0; index < 3; ++index) {
        if (!source[index]) {
            continue;
        }
        const QSize planeSize = planeSizeOf(pictureSize, index);
        const int stride = picture.strides[index];
        quint8 *target = picture.plane(index);
        const quint32 lineSize = lineSizes[index];
        if (lineSize == static_cast<quint32>(stride)) {
            std::memcpy(target, source[index],
                        static_cast<size_t>(stride) * (planeSize.height() - 1) +
                            static_cast<size_t>(planeSize.width()));
            continue;
        }
        for (int row = 0; row < planeSize.height(); ++row) {
            std::memcpy(target + static_cast<size_t>(row) * stride, source[index] + static_cast<size_t>(row) * lineSize,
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
    return held && held->buf[0] ? QSize(held->width, held->height) : picture.size;
}

quint64 YuvScaler::pictureSerial() const
{
    return serial;
}

bool YuvScaler::convert(const QSize &target, QImage *image)
{
    if (!hasPicture() || target.isEmpty()) {
        return false;
    }
    const int imageStride = paddedLine(target.width() * 4);
    const int imageBytes = imageStride * (target.height() + 1);
    if (rgb.size() != imageBytes) {
        rgb = QByteArray(imageBytes, Qt::Uninitialized);
    }
    auto *pixels = reinterpret_cast<uchar *>(rgb.data());
    if (image->size() != target || image->format() != QImage::Format_RGB32 || image->constBits() != pixels ||
        image->bytesPerLine() != imageStride) {
        // The image shows the scaler's own padded buffer; it stays valid while the scaler
        // lives and until the next conversion to another size.
        *image = QImage(pixels, target.width(), target.height(), imageStride, QImage::Format_RGB32);
        if (image->isNull()) {
            return false;
        }
    }
    return convertInto(target, pixels, imageStride);
}

bool YuvScaler::convertsExactly(const QSize &target)
{
    return !target.isEmpty() && target.height() % 2 == 0;
}

bool YuvScaler::convertInto(const QSize &target, uchar *pixels, int stride)
{
    if (!hasPicture() || target.isEmpty() || !pixels) {
        return false;
    }
    const QSize size = pictureSize();
    const int bands = target.width() * target.height() >= bandedPixels ? 2 : 1;
    const bool halving = target.width() * 2 <= size.width() && target.height() * 2 <= size.height();
    Planes *from = &picture;
    if (held && held->buf[0]) {
        if (halving) {
            // The first halving reads the decoder's picture itself: no copy.
            const quint8 *const planes[3] = {held->data[0], held->data[1], held->data[2]};
            halveInBands(planes, held->linesize, size, &halves[1], bands);
            from = &halves[1];
        } else {
            copyHeldFrame();
            av_frame_unref(held.get());
        }
    }
    for (int step = 0; target.width() * 2 <= from->size.width() && target.height() * 2 <= from->size.height(); ++step) {
        Planes *half = &halves[step % 2];
        const quint8 *const planes[3] = {from->plane(0), from->plane(1), from->plane(2)};
        halveInBands(planes, from->strides, from->size, half, bands);
        from = half;
    }
    if (!prepareContexts(from->size, target, bands)) {
        return false;
    }
    if (scaleContext) {
        scaled.allocate(QSize(target.width(), target.height() + target.height() % 2));
        const uint8_t *source[4] = {from->plane(0), from->plane(1), from->plane(2), nullptr};
        uint8_t *destination[4] = {scaled.plane(0), scaled.plane(1), scaled.plane(2), nullptr};
        const int destinationStrides[4] = {scaled.strides[0], scaled.strides[1], scaled.strides[2], 0};
        sws_scale(scaleContext.get(), source, from->strides, 0, from->size.height(), destination, destinationStrides);
        from = &scaled;
    }

    // An odd height is converted with one line more: the planes' and the image's spare line.
    // The columns after the last whole block of blockColumns go through a strip of their own.
    const Planes *converted = from;
    const int mainWidth = target.width() / blockColumns * blockColumns;
    const int tailWidth = target.width() - mainWidth;
    const int tailStride = paddedLine((tailWidth + blockColumns) * 4);
    if (tailWidth > 0 && tailRgb.size() < tailStride * (convertBandRows[0] + convertBandRows[1] + 1)) {
        tailRgb = QByteArray(tailStride * (convertBandRows[0] + convertBandRows[1] + 1), Qt::Uninitialized);
    }
    runInBands(bands, [&](int band) {
        const int firstRow = band == 0 ? 0 : convertBandRows[0];
        const int rows = convertBandRows[band];
        auto planesFrom = [&](int column, const uint8_t *source[4]) {
            source[0] = converted->plane(0) + firstRow * converted->strides[0] + column;
            source[1] = converted->plane(1) + firstRow / 2 * converted->strides[1] + column / 2;
            source[2] = converted->plane(2) + firstRow / 2 * converted->strides[2] + column / 2;
            source[3] = nullptr;
        };
        const uint8_t *source[4];
        if (mainContexts[band]) {
            planesFrom(0, source);
            uint8_t *destination[4] = {pixels + static_cast<qsizetype>(firstRow) * stride, nullptr, nullptr, nullptr};
            const int destinationStrides[4] = {stride, 0, 0, 0};
            sws_scale(mainContexts[band].get(), source, converted->strides, 0, rows, destination, destinationStrides);
        }
        if (tailContexts[band]) {
            planesFrom(mainWidth, source);
            auto *strip = reinterpret_cast<uint8_t *>(tailRgb.data()) + static_cast<qsizetype>(firstRow) * tailStride;
            uint8_t *destination[4] = {strip, nullptr, nullptr, nullptr};
            const int destinationStrides[4] = {tailStride, 0, 0, 0};
            sws_scale(tailContexts[band].get(), source, converted->strides, 0, rows, destination, destinationStrides);
            const int copied = qMin(rows, target.height() - firstRow);
            for (int row = 0; row < copied; ++row) {
                std::memcpy(pixels + static_cast<qsizetype>(firstRow + row) * stride + mainWidth * 4,
                            strip + static_cast<qsizetype>(row) * tailStride, static_cast<size_t>(tailWidth) * 4);
            }
        }
    });
    return true;
}

void YuvScaler::halveInBands(const quint8 *const planes[3], const int lineSizes[3], const QSize &size, Planes *half,
                             int bands)
{
    half->allocate(halfOf(size));
    const int rows = half->size.height();
    // An even first row for the second band, so that each band has whole chroma lines.
    const int split = bands > 1 ? rows / 4 * 2 : rows;
    runInBands(bands, [&](int band) {
        halveRows(planes, lineSizes, size, half, band == 0 ? 0 : split, band == 0 ? split : rows);
    });
}

void YuvScaler::runInBands(int bands, const std::function<void(int band)> &work)
{
    if (bands < 2) {
        work(0);
        return;
    }
    QSemaphore done;
    bandPool()->start([&work, &done]() {
        work(1);
        done.release();
    });
    work(0);
    done.acquire();
}

bool YuvScaler::prepareContexts(const QSize &from, const QSize &target, int bands)
{
    if (contextBands > 0 && contextTarget == target && contextSource == from && contextBands == bands) {
        return true;
    }
    freeContexts();
    if (from != target) {
        scaleContext.reset(sws_getContext(from.width(), from.height(), AV_PIX_FMT_YUV420P, target.width(),
                                          target.height(), AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR, nullptr, nullptr,
                                          nullptr));
        if (!scaleContext) {
            return false;
        }
    }
    const int evenHeight = target.height() + target.height() % 2;
    convertBandRows[0] = bands > 1 ? evenHeight / 4 * 2 : evenHeight;
    convertBandRows[1] = evenHeight - convertBandRows[0];
    const int matrix[4] = {coefficient(1.13983), coefficient(2.03211), coefficient(0.39465), coefficient(0.58060)};
    const int mainWidth = target.width() / blockColumns * blockColumns;
    const int widths[2] = {mainWidth, target.width() - mainWidth};
    for (int band = 0; band < bands; ++band) {
        ScaleContextPtr *made[2] = {&mainContexts[band], &tailContexts[band]};
        for (int part = 0; part < 2; ++part) {
            if (widths[part] == 0) {
                continue;
            }
            made[part]->reset(sws_getContext(widths[part], convertBandRows[band], AV_PIX_FMT_YUV420P, widths[part],
                                             convertBandRows[band], AV_PIX_FMT_RGB32, SWS_POINT, nullptr, nullptr,
                                             nullptr));
            if (!*made[part]) {
                freeContexts();
                return false;
            }
            sws_setColorspaceDetails(made[part]->get(), matrix, 1, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16,
                                     1 << 16);
        }
    }
    contextTarget = target;
    contextSource = from;
    contextBands = bands;
    return true;
}

void YuvScaler::freeContexts()
{
    scaleContext.reset();
    for (ScaleContextPtr &context : mainContexts) {
        context.reset();
    }
    for (ScaleContextPtr &context : tailContexts) {
        context.reset();
    }
    contextTarget = QSize();
    contextSource = QSize();
    contextBands = 0;
}
