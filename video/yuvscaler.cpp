/*
 * Turns 4:2:0 YUV pictures into RGB32 pixels of a requested size. hold() references a decoded
 * frame and store() copies planes; either one becomes the current picture and advances a serial
 * number. A conversion halves that picture until it is close to the target, prepares cached
 * contexts for the sizes, then resamples the remainder in small chunks and converts each to RGB,
 * with swscale resizing whole planes where the resampler does not fit. Large targets are split
 * into two bands, one on a helper thread while the caller does the other and waits. Buffers and
 * contexts belong to the scaler, so it can run one conversion at a time.
 */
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
    // Made on first use and not deleted. With a single thread, a job that waited for another job
    // of this pool would never finish.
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
    // The result is 16.16 fixed point: 1.13983 becomes 1.13983 * 65536 * 255 / 224, rounded to
    // 85038.
    return static_cast<int>(std::lround(value * 65536.0 * 255.0 / 224.0));
}

QSize chromaSizeOf(const QSize &size)
{
    // Rounded up, so an odd last column or line still has a chroma sample: a 5x3 picture has 3x2
    // chroma planes.
    return QSize((size.width() + 1) / 2, (size.height() + 1) / 2);
}

QSize planeSizeOf(const QSize &size, int plane)
{
    return plane == 0 ? size : chromaSizeOf(size);
}

QSize halfOf(const QSize &size)
{
    // Rounding up like the chroma size keeps the planes consistent: halving a chroma plane gives
    // exactly the chroma size of the halved picture.
    return QSize((size.width() + 1) / 2, (size.height() + 1) / 2);
}

constexpr int lineAlignment = 64;

int paddedLine(int bytes)
{
    // Rounds up to the next multiple of lineAlignment: 100 bytes become 128, while 128 stay 128.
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
    // Each 16-bit lane holds two neighbouring bytes, which are the left and right column of one
    // output pixel. The mask takes one of them and a shift by 8 the other.
    const __m128i lowBytes = _mm_set1_epi16(0x00ff);
    // With 100 source columns there are 50 whole pairs, so this runs for x = 0, 16 and 32; the
    // plain loop below makes the last two output bytes.
    for (; x + 16 <= sourceWidth / 2 && 2 * x + 32 <= readable; x += 16) {
        // The byte average computes (a + b + 1) >> 1, the same rounding up as in the plain loop,
        // so a pixel gets the same value whichever loop makes it.
        const __m128i first = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(top + 2 * x)),
                                           _mm_loadu_si128(reinterpret_cast<const __m128i *>(bottom + 2 * x)));
        const __m128i second = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(top + 2 * x + 16)),
                                            _mm_loadu_si128(reinterpret_cast<const __m128i *>(bottom + 2 * x + 16)));
        const __m128i firstSum = _mm_add_epi16(_mm_and_si128(first, lowBytes), _mm_srli_epi16(first, 8));
        const __m128i secondSum = _mm_add_epi16(_mm_and_si128(second, lowBytes), _mm_srli_epi16(second, 8));
        // A sum is at most 510, so half of it fits a byte and the saturating pack changes nothing.
        // The order of its arguments keeps the columns in sequence.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x),
                         _mm_packus_epi16(_mm_srli_epi16(firstSum, 1), _mm_srli_epi16(secondSum, 1)));
    }
#else
    Q_UNUSED(readable)
#endif
    for (; x < width; ++x) {
        // With 5 source columns the last output, x = 2, has left column 4 and a right column
        // limited to 4 as well, so nothing past the line is read.
        const int right = qMin(2 * x + 1, sourceWidth - 1);
        const int left = (top[2 * x] + bottom[2 * x] + 1) >> 1;
        const int rightMean = (top[right] + bottom[right] + 1) >> 1;
        // This second mean rounds down. A block of 10, 11 over 12, 14 gives 11 on the left and 13
        // on the right, so 12.
        out[x] = static_cast<quint8>((left + rightMean) >> 1);
    }
}
} // namespace

// Calling this again with the same size keeps the contents; store() relies on that when a chroma
// plane is missing. A new size refills all three planes, even where the padded byte count happens
// to be equal, as for widths 100 and 101.
void YuvScaler::Planes::allocate(const QSize &pictureSize)
{
    const bool resized = pictureSize != size;
    size = pictureSize;
    for (int index = 0; index < 3; ++index) {
        const QSize planeSize = planeSizeOf(size, index);
        const int stride = paddedLine(planeSize.width());
        // Each plane has one spare line after its last one.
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
    // The planes must have their size before halveRows() runs, as that only writes into them.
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
            // Fetches the two source lines that the output line after the next one will need, as
            // long as that line belongs to this band.
            if (row + 2 < end) {
                for (int ahead = 2 * row + 4; ahead <= qMin(2 * row + 5, from.height() - 1); ++ahead) {
                    PlaneResampler::prefetch(in + static_cast<qsizetype>(ahead) * inStride, from.width());
                }
            }
            // An odd last source line has no partner and is averaged with itself.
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
    // An unusable frame leaves the previous picture and its serial as they were. Line sizes must
    // be positive because they are passed on as unsigned values.
    if (!frame || frame->width <= 0 || frame->height <= 0 || !frame->data[0] || frame->linesize[0] <= 0 ||
        frame->linesize[1] <= 0 || frame->linesize[2] <= 0) {
        return;
    }
    if (!held) {
        held.reset(av_frame_alloc());
    }
    // av_frame_ref() needs an empty destination, so the previous picture's buffers are released
    // first. The AVFrame itself is reused from picture to picture.
    av_frame_unref(held.get());
    if (!held || av_frame_ref(held.get(), frame) < 0) {
        // When no reference can be taken the planes are copied instead. Without a held frame the
        // other methods fall back to `picture`, and store() advances the serial itself, hence the
        // early return.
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

// Moves the held picture into the scaler's own planes. It is still the same picture, so the serial
// that store() advances is put back. The nested store() gets the held frame's own luma pointer,
// which fails its test for a different source and so ends the recursion.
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

// Copies a picture into the scaler's own planes. A null chroma plane keeps its previous contents,
// or turns grey when the size changed. An empty size or a null luma plane is ignored and leaves
// the serial alone.
void YuvScaler::store(const QSize &pictureSize, const quint8 *const source[3], const quint32 lineSizes[3])
{
    if (pictureSize.isEmpty() || !source[0]) {
        return;
    }
    if (held && held->buf[0] && source[0] != held->data[0]) {
        // Planes kept from the previous picture (a null chroma plane) must be the held one's.
        copyHeldFrame();
        // Released only after the copy, which reads from these buffers. From here on `picture` is
        // the current picture, since the held frame no longer has a buffer.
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
        // With equal strides the plane goes over in one copy. The last line counts only its width,
        // as the source may end there: 50 lines of 100 bytes at stride 128 take 128 * 49 + 100 =
        // 6372 bytes.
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
    // A held frame with a buffer takes precedence over the copied planes; storedPicture() makes
    // the same choice, and the two must agree.
    return held && held->buf[0] ? QSize(held->width, held->height) : picture.size;
}

quint64 YuvScaler::pictureSerial() const
{
    return serial;
}

YuvScaler::Source YuvScaler::sourceOf(const Planes &planes)
{
    // A Source only borrows pointers. It is valid until its planes are allocated anew or, for the
    // held frame, until that frame is released.
    Source source;
    source.size = planes.size;
    for (int index = 0; index < 3; ++index) {
        source.planes[index] = planes.plane(index);
        source.strides[index] = planes.strides[index];
    }
    return source;
}

YuvScaler::Source YuvScaler::storedPicture() const
{
    if (!held || !held->buf[0]) {
        return sourceOf(picture);
    }
    Source source;
    source.size = QSize(held->width, held->height);
    for (int index = 0; index < 3; ++index) {
        source.planes[index] = held->data[index];
        source.strides[index] = held->linesize[index];
    }
    return source;
}

bool YuvScaler::convert(const QSize &target, QImage *image)
{
    if (!hasPicture() || target.isEmpty()) {
        return false;
    }
    // RGB32 takes 4 bytes a pixel: a width of 100 needs 400 bytes and gets a stride of 448.
    const int imageStride = paddedLine(target.width() * 4);
    const int imageBytes = imageStride * target.height();
    if (rgb.size() != imageBytes) {
        rgb = QByteArray(imageBytes, Qt::Uninitialized);
    }
    auto *pixels = reinterpret_cast<uchar *>(rgb.data());
    // The QImage is rebuilt only when it does not already show this buffer in this shape. Later
    // conversions write the pixels directly, without QImage noticing, so a plain copy of the image
    // changes with them; a deep copy keeps its picture.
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

bool YuvScaler::convertInto(const QSize &target, uchar *pixels, int stride)
{
    if (!hasPicture() || target.isEmpty() || !pixels) {
        return false;
    }
    const int bands = target.width() * target.height() >= bandedPixels ? 2 : 1;
    Source from = storedPicture();
    // Halving while the half is still at least the target's size / sqrt(2): what is left is
    // within a factor sqrt(2) either way. The first halving reads the decoder's frame itself.
    auto halvingFits = [&target](const QSize &size) {
        // Compares squares to avoid the root. For 1920 to 640, 2 * 640 * 640 = 819200 is below the
        // squares of 1920 and 960 but above that of 480, so two halvings leave 480 to be enlarged
        // to 640.
        auto fits = [](qint64 wanted, qint64 have) { return 2 * wanted * wanted <= have * have; };
        return fits(target.width(), size.width()) && fits(target.height(), size.height());
    };
    for (int step = 0; halvingFits(from.size); ++step) {
        // The two buffers alternate, so a halving does not write into the planes it reads: step 1
        // reads halves[0] and fills halves[1], step 2 the reverse.
        Planes *half = &halves[step % 2];
        halveInBands(from.planes, from.strides, from.size, half, bands);
        from = sourceOf(*half);
    }
    // Must follow the halving, since the contexts depend on the size that is left. On failure no
    // pixel has been written.
    if (!prepareContexts(from.size, target, bands)) {
        return false;
    }
    // After this the planes have the target's size, so convertRows() sees nothing left to
    // resample.
    if (from.size != target && !resampling) {
        scaleWhole(from, target);
        from = sourceOf(scaled);
    }
    convertRows(from, target, pixels, stride, bands);
    return true;
}

bool YuvScaler::resamplingFits(const QSize &from, const QSize &target)
{
    // Enlarging by any factor fits, shrinking only down to 1 / sqrt(2). Going from 1000x400 to
    // 640x400 the height forbids halving and the width shrinks too much, so that case goes to
    // scaleWhole().
    auto fits = [](qint64 have, qint64 wanted) { return have <= wanted || have * have <= 2 * wanted * wanted; };
    return fits(from.width(), target.width()) && fits(from.height(), target.height());
}

void YuvScaler::scaleWhole(const Source &from, const QSize &target)
{
    scaled.allocate(target);
    const uint8_t *source[4] = {from.planes[0], from.planes[1], from.planes[2], nullptr};
    uint8_t *destination[4] = {scaled.plane(0), scaled.plane(1), scaled.plane(2), nullptr};
    const int destinationStrides[4] = {scaled.strides[0], scaled.strides[1], scaled.strides[2], 0};
    sws_scale(scaleContext.get(), source, from.strides, 0, from.size.height(), destination, destinationStrides);
}

void YuvScaler::convertRows(const Source &from, const QSize &target, uchar *pixels, int stride, int bands)
{
    const bool resample = from.size != target;
    // The width is split into a main part of whole blocks, converted straight into the caller's
    // pixels, and a narrower tail that goes through a strip. prepareContexts() makes its contexts
    // for the same split, so both must change together.
    const int mainWidth = target.width() / blockColumns * blockColumns;
    const int tailWidth = target.width() - mainWidth;
    const int tailStride = paddedLine((tailWidth + blockColumns) * 4);
    const int evenRows = target.height() / 2 * 2;
    // Both bands use this strip, each from its own first row. It is sized here, before the helper
    // thread starts, because growing it inside a band would move it under the other.
    if (tailWidth > 0 && tailRgb.size() < tailStride * evenRows) {
        tailRgb = QByteArray(tailStride * evenRows, Qt::Uninitialized);
    }
    if (resample) {
        const int lineBytes = qMax(lumaResampler.lineBytes(), chromaResampler.lineBytes());
        for (int band = 0; band < bands; ++band) {
            if (resampleLines[band].size() < lineBytes) {
                resampleLines[band] = QByteArray(lineBytes, Qt::Uninitialized);
            }
        }
    }
    // The lines `done` to `done + rows` of a band, from `lines` (their planes at the target's
    // width), into the caller's pixels.
    auto convertChunk = [&](int band, const Source &lines, int done, int rows) {
        const int bandFirst = band == 0 ? 0 : convertBandRows[0];
        // There is no main context when the target is narrower than one block.
        if (mainContexts[band]) {
            uint8_t *destination[4] = {pixels + static_cast<qsizetype>(bandFirst) * stride, nullptr, nullptr, nullptr};
            const int destinationStrides[4] = {stride, 0, 0, 0};
            // `lines` points at the first line of the chunk, but the destination at the start of
            // the band: swscale adds the offset `done` to the output itself. Each context must
            // therefore get its chunks from top to bottom without gaps, in even numbers of lines.
            sws_scale(mainContexts[band].get(), lines.planes, lines.strides, done, rows, destination,
                      destinationStrides);
        }
        if (!tailContexts[band]) {
            return;
        }
        // The converter reads and writes whole blocks: the tail's samples are copied into padded
        // planes of their own, and converted into a strip.
        Planes &tail = tailPlanes[band];
        // Sized for the whole band, not the chunk, so that the size stays the same between calls
        // and nothing is allocated or refilled.
        tail.allocate(QSize(tailWidth, convertBandRows[band]));
        for (int index = 0; index < 3; ++index) {
            const int column = index == 0 ? mainWidth : mainWidth / 2;
            const int width = planeSizeOf(QSize(tailWidth, rows), index).width();
            for (int row = 0; row < (index == 0 ? rows : rows / 2); ++row) {
                std::memcpy(tail.plane(index) + static_cast<qsizetype>(row) * tail.strides[index],
                            lines.planes[index] + static_cast<qsizetype>(row) * lines.strides[index] + column,
                            static_cast<size_t>(width));
            }
        }
        auto *strip = reinterpret_cast<uint8_t *>(tailRgb.data()) + static_cast<qsizetype>(bandFirst) * tailStride;
        const uint8_t *source[4] = {tail.plane(0), tail.plane(1), tail.plane(2), nullptr};
        uint8_t *destination[4] = {strip, nullptr, nullptr, nullptr};
        const int destinationStrides[4] = {tailStride, 0, 0, 0};
        sws_scale(tailContexts[band].get(), source, tail.strides, done, rows, destination, destinationStrides);
        for (int row = done; row < done + rows; ++row) {
            // Only the real tail pixels are copied; what the converter wrote beyond them stays in
            // the strip instead of running past the caller's line.
            std::memcpy(pixels + static_cast<qsizetype>(bandFirst + row) * stride + mainWidth * 4,
                        strip + static_cast<qsizetype>(row) * tailStride, static_cast<size_t>(tailWidth) * 4);
        }
    };
    // Resampled lines are made a chunk at a time, just before they are converted, while they
    // are still in the cache.
    auto resampleInto = [&](Planes *lines, int firstRow, int endRow, quint8 *line) {
        lumaResampler.scaleRows(from.planes[0], from.strides[0], firstRow, endRow, lines->plane(0), lines->strides[0],
                                line);
        for (int index = 1; index < 3; ++index) {
            chromaResampler.scaleRows(from.planes[index], from.strides[index], firstRow / 2, (endRow + 1) / 2,
                                      lines->plane(index), lines->strides[index], line);
        }
    };
    // The work uses the contexts, chunk, tail planes and scratch line of its own band, and the
    // picture is only read, so the two threads need no lock.
    runInBands(bands, [&](int band) {
        const int bandFirst = band == 0 ? 0 : convertBandRows[0];
        Planes &chunk = chunkPlanes[band];
        if (resample) {
            chunk.allocate(QSize(target.width(), chunkRows));
        }
        // Lines that need no resampling are converted in one go.
        const int step = resample ? chunkRows : qMax(1, convertBandRows[band]);
        for (int done = 0; done < convertBandRows[band]; done += step) {
            const int rows = qMin(step, convertBandRows[band] - done);
            const int firstRow = bandFirst + done;
            Source lines;
            if (resample) {
                resampleInto(&chunk, firstRow, firstRow + rows, reinterpret_cast<quint8 *>(resampleLines[band].data()));
                lines = sourceOf(chunk);
            } else {
                // Without resampling the chunk is a view into the source planes, moved down to the
                // band's first line; bandFirst is even, so halving it gives the exact chroma line.
                for (int index = 0; index < 3; ++index) {
                    lines.planes[index] = from.planes[index] +
                        static_cast<qsizetype>(index == 0 ? firstRow : firstRow / 2) * from.strides[index];
                    lines.strides[index] = from.strides[index];
                }
            }
            convertChunk(band, lines, done, rows);
        }
    });
    // This context exists only for an odd target height.
    if (!lastLineContext) {
        return;
    }
    // An odd last line: converted as a pair of itself (the fast converter takes pairs of lines).
    const int last = target.height() - 1;
    lastLinePlanes.allocate(QSize(target.width(), 2));
    if (resample) {
        resampleInto(&lastLinePlanes, last, last + 1, reinterpret_cast<quint8 *>(resampleLines[0].data()));
    } else {
        for (int index = 0; index < 3; ++index) {
            std::memcpy(lastLinePlanes.plane(index),
                        from.planes[index] + static_cast<qsizetype>(index == 0 ? last : last / 2) * from.strides[index],
                        static_cast<size_t>(planeSizeOf(target, index).width()));
        }
    }
    // Both lines of the pair share the one chroma line, so only luma is doubled.
    std::memcpy(lastLinePlanes.plane(0) + lastLinePlanes.strides[0], lastLinePlanes.plane(0),
                static_cast<size_t>(target.width()));
    const int lineStride = paddedLine((target.width() + blockColumns) * 4);
    if (lastLineRgb.size() < 2 * lineStride) {
        lastLineRgb = QByteArray(2 * lineStride, Qt::Uninitialized);
    }
    const uint8_t *source[4] = {lastLinePlanes.plane(0), lastLinePlanes.plane(1), lastLinePlanes.plane(2), nullptr};
    uint8_t *destination[4] = {reinterpret_cast<uint8_t *>(lastLineRgb.data()), nullptr, nullptr, nullptr};
    const int destinationStrides[4] = {lineStride, 0, 0, 0};
    sws_scale(lastLineContext.get(), source, lastLinePlanes.strides, 0, 2, destination, destinationStrides);
    // Only the first of the two converted lines is used, and only up to the target's width.
    std::memcpy(pixels + static_cast<qsizetype>(last) * stride, lastLineRgb.constData(),
                static_cast<size_t>(target.width()) * 4);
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
    // A single band runs on the calling thread and leaves the pool alone. Any larger number means
    // exactly two bands, 0 and 1.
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
    // `work`, `done` and whatever they refer to live on the caller's stack, so this must not
    // return before the helper has finished. Calling it from the helper thread itself would wait
    // forever.
    done.acquire();
}

bool YuvScaler::prepareContexts(const QSize &from, const QSize &target, int bands)
{
    // contextBands is 0 while there is no complete set, so a failed attempt is not taken for a
    // match and the next call tries again.
    if (contextBands > 0 && contextTarget == target && contextSource == from && contextBands == bands) {
        return true;
    }
    freeContexts();
    if (from != target) {
        resampling = resamplingFits(from, target) && lumaResampler.prepare(from, target) &&
            chromaResampler.prepare(chromaSizeOf(from), chromaSizeOf(target));
        if (!resampling) {
            scaleContext.reset(sws_getContext(from.width(), from.height(), AV_PIX_FMT_YUV420P, target.width(),
                                              target.height(), AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR, nullptr, nullptr,
                                              nullptr));
            if (!scaleContext) {
                return false;
            }
        }
    }
    const int evenRows = target.height() / 2 * 2;
    convertBandRows[0] = bands > 1 ? evenRows / 4 * 2 : evenRows;
    convertBandRows[1] = bands > 1 ? evenRows - convertBandRows[0] : 0;
    // swscale expects this order: V for red, U for blue, U for green, V for green. The green
    // values are given as positive and subtracted by swscale.
    const int matrix[4] = {coefficient(1.13983), coefficient(2.03211), coefficient(0.39465), coefficient(0.58060)};
    auto converter = [&matrix](ScaleContextPtr *made, int width, int height) {
        // Source and destination have the same size, so these contexts change only the format and
        // the colours.
        made->reset(sws_getContext(width, height, AV_PIX_FMT_YUV420P, width, height, AV_PIX_FMT_RGB32, SWS_POINT,
                                   nullptr, nullptr, nullptr));
        if (*made) {
            // The two ones select full range for input and output; brightness 0 with contrast and
            // saturation at 1 << 16, which is 1.0, leaves the picture unchanged.
            sws_setColorspaceDetails(made->get(), matrix, 1, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16,
                                     1 << 16);
        }
        return *made != nullptr;
    };
    const int mainWidth = target.width() / blockColumns * blockColumns;
    const int tailWidth = target.width() - mainWidth;
    for (int band = 0; band < bands; ++band) {
        const int rows = convertBandRows[band];
        // A band can be empty, as with a target one line high, and then gets no contexts;
        // convertRows() skips what is missing.
        if (rows > 0 &&
            ((mainWidth > 0 && !converter(&mainContexts[band], mainWidth, rows)) ||
             (tailWidth > 0 && !converter(&tailContexts[band], tailWidth, rows)))) {
            freeContexts();
            return false;
        }
    }
    if (target.height() % 2 != 0 && !converter(&lastLineContext, target.width(), 2)) {
        freeContexts();
        return false;
    }
    // The key is recorded last, once every context exists.
    contextTarget = target;
    contextSource = from;
    contextBands = bands;
    return true;
}

void YuvScaler::freeContexts()
{
    // prepareContexts() sets this flag only when the sizes differ, so it has to be cleared here
    // for a target that needs no resampling.
    resampling = false;
    scaleContext.reset();
    for (ScaleContextPtr &context : mainContexts) {
        context.reset();
    }
    for (ScaleContextPtr &context : tailContexts) {
        context.reset();
    }
    lastLineContext.reset();
    contextTarget = QSize();
    contextSource = QSize();
    contextBands = 0;
}
