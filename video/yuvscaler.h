#ifndef YUVSCALER_H
#define YUVSCALER_H

#include "video/ffmpegdeleters.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <functional>

// The drawing path for software OpenGL and for no OpenGL at all: keeps a copy of the
// newest YUV 4:2:0 picture and converts it, on request, to an RGB image of any size with
// the colour matrix of the shader path (BT.601 coefficients, no luma range scaling). The
// copy lets a picture be converted later (at the next paint, at a new size) although the
// decoder's planes are valid only during the upload call.
// Converting is done in steps that keep to FFmpeg's fast code paths:
// - while the target is at most half the picture in both directions, the planes are
//   halved by averaging 2x2 blocks (a box filter: cheap, and it does not alias);
// - what is left of the scaling, if anything, is done on the YUV planes;
// - the YUV to RGB conversion runs at the same size, over an even number of lines (an odd
//   height makes FFmpeg take its slow generic path; the spare line absorbs the extra one).
// Large targets (bandedPixels and more) are halved and converted in two bands of lines: a
// helper thread (one for all scalers) does the lower band while the calling thread does the
// upper one, and convert() returns when both are done; on a machine with a second core the
// picture is ready in about half the time.
// Life: store..., convert..., destroyed. One thread calls (the GUI thread); the helper
// touches only its own band of the planes and image, and only inside convert().
class YuvScaler
{
public:
    YuvScaler() = default;
    YuvScaler(const YuvScaler &) = delete;
    YuvScaler &operator=(const YuvScaler &) = delete;

    // Copies one picture of the given size; lineSizes are the planes' line lengths in
    // bytes. A null chroma plane keeps that plane's previous contents (grey after a size
    // change); a null luma plane or an empty size stores nothing.
    void store(const QSize &size, const quint8 *const planes[3], const quint32 lineSizes[3]);
    // Takes a decoded YUV 4:2:0 picture without copying it: holds a reference to its
    // buffers (FFmpeg's counted references; a frame without them is copied) until the next
    // picture. The decoder goes on in other buffers. The picture is copied, if at all, only
    // when it is converted, and not when halving reads it directly.
    void hold(const AVFrame *frame);
    bool hasPicture() const;
    QSize pictureSize() const;
    // Counts the pictures stored so far, so that a caller can tell a new one from the last.
    quint64 pictureSerial() const;

    // Converts the stored picture to an RGB32 image of the target size. The image refers
    // to the scaler's own buffer (no copy): it is valid while the scaler lives and is
    // overwritten by the next conversion. False (image untouched) without a
    // picture, for an empty target or when the scaler cannot be set up.
    bool convert(const QSize &target, QImage *image);
    // Converts the stored picture into pixels given by the caller: target.height() lines of
    // `stride` bytes, 32 bits per pixel as QImage::Format_RGB32, alpha 255. Only the target's
    // pixels are written when convertsExactly(target); an odd height is converted with one
    // line more, which convert()'s own buffer has room for.
    bool convertInto(const QSize &target, uchar *pixels, int stride);
    // An even height: convertInto then writes exactly the target's pixels.
    static bool convertsExactly(const QSize &target);

    // Three 4:2:0 planes with lines padded to 64 bytes and one spare line each, so that
    // vector code may read and write whole blocks past a line's end and past the last line.
    struct Planes {
        QSize size;
        QByteArray data[3];
        int strides[3] = {0, 0, 0};

        // Sizes the planes for a picture; contents are kept when the size is unchanged.
        // New chroma planes are neutral grey.
        void allocate(const QSize &pictureSize);
        const quint8 *plane(int index) const { return reinterpret_cast<const quint8 *>(data[index].constData()); }
        quint8 *plane(int index) { return reinterpret_cast<quint8 *>(data[index].data()); }
    };
    // Halves a picture by averaging 2x2 blocks; an odd last column or line counts twice.
    // Reads only the picture's own samples and, apart from the last line, bytes up to each
    // line's length.
    static void halve(const quint8 *const planes[3], const int lineSizes[3], const QSize &size, Planes *half);
    static void halve(const Planes &source, Planes *half);

    // Targets of at least this many pixels are converted in two bands.
    static constexpr int bandedPixels = 300000;
    // FFmpeg's vector converters write whole blocks of pixels (16 and more, by CPU), past the
    // end of a line that is not a multiple of them: the target's columns after the last whole
    // block of this many are converted into a strip of the scaler's own and copied from it.
    static constexpr int blockColumns = 64;

private:
    // Lines [firstRow, endRow) of the half luma plane and the chroma lines that go with
    // them; `half` is allocated. firstRow is even unless it is 0.
    static void halveRows(const quint8 *const planes[3], const int lineSizes[3], const QSize &size, Planes *half,
                          int firstRow, int endRow);
    static void halveInBands(const quint8 *const planes[3], const int lineSizes[3], const QSize &size, Planes *half,
                             int bands);
    // Runs work(0) here and, for two bands, work(1) on the helper thread; returns when both ended.
    static void runInBands(int bands, const std::function<void(int band)> &work);
    bool prepareContexts(const QSize &from, const QSize &target, int bands);
    void freeContexts();

    void copyHeldFrame();

    Planes picture;
    FramePtr held;    // the newest picture when it came by hold() and is not copied yet
    Planes halves[2]; // successive halvings, used in turn
    Planes scaled;    // the picture at the target size when halving alone does not reach it
    QByteArray rgb;   // the converted picture, padded lines and one spare line
    quint64 serial = 0;
    ScaleContextPtr scaleContext; // YUV at `from` -> YUV at the target size
    // YUV -> RGB32 at the target size, per band: the columns of whole blocks, and the rest
    // (converted into tailRgb, then copied to the caller's pixels).
    ScaleContextPtr mainContexts[2];
    ScaleContextPtr tailContexts[2];
    QByteArray tailRgb;
    int convertBandRows[2] = {0, 0}; // lines of each band (even)
    int contextBands = 0;
    QSize contextTarget;
    QSize contextSource;
};

#endif // YUVSCALER_H
