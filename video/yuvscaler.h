#ifndef YUVSCALER_H
#define YUVSCALER_H

#include "video/ffmpegdeleters.h"
#include "video/planeresampler.h"

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <functional>

// The drawing path for software OpenGL and for no OpenGL at all: keeps the newest YUV 4:2:0
// picture (a reference to the decoder's frame, or a copy of planes handed in) and converts
// it, on request, to an RGB image of any size with the colour matrix of the shader path
// (BT.601 coefficients, no luma range scaling). Keeping it lets a picture be converted later
// (at the next paint, at a new size).
// Converting is done in steps whose cost follows the target's size, not the picture's:
// - while the target is at most 1/sqrt(2) of the picture in both directions, the planes are
//   halved by averaging 2x2 blocks (a box filter: cheap, and it does not alias), so that what
//   is left lies within a factor sqrt(2) of the target either way;
// - what is left of the scaling, if anything, is a bilinear resampling of the planes
//   (PlaneResampler, the shader's linear filtering), or FFmpeg's scaler for targets of
//   another shape than the picture that halving cannot bring near;
// - the YUV to RGB conversion runs at the target's size with FFmpeg's fast converter, straight
//   into the caller's pixels over whole blocks of columns and pairs of lines; the columns after
//   the last whole block and an odd last line go through small buffers of the scaler's own.
// The decoder's frame is read where it is, never copied: halving, resampling and converting
// the columns of whole blocks read only its own samples (FFmpeg's scaler, for the other
// shapes, reads it as FFmpeg reads its frames, into their padding).
// Large targets (bandedPixels and more) are halved, resampled and converted in two bands of
// lines: a helper thread (one for all scalers) does the lower band while the calling thread
// does the upper one, and convert() returns when both are done; on a machine with a second
// core the picture is ready in about half the time.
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
    // picture. The decoder goes on in other buffers. Converting reads the frame's planes
    // without copying them. A later store() with a null chroma plane copies the held
    // picture first, to keep that plane.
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
    // `stride` bytes, 32 bits per pixel as QImage::Format_RGB32, alpha 255. Writes exactly the
    // target's pixels, at any size.
    bool convertInto(const QSize &target, uchar *pixels, int stride);

    // Three 4:2:0 planes with lines padded to 64 bytes and one spare line each, so that
    // vector code may read and write whole blocks past a line's end and past the last line.
    struct Planes {
        QSize size;
        QByteArray data[3];
        int strides[4] = {0, 0, 0, 0}; // the fourth (no plane) for FFmpeg's scaler, which reads four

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
    // Lines resampled and converted at a time (even).
    static constexpr int chunkRows = 32;

private:
    // A picture's planes where they are read: the held frame's, or planes of the scaler's own.
    struct Source {
        QSize size;
        // FFmpeg's scaler reads four of each (the fourth for alpha).
        const quint8 *planes[4] = {nullptr, nullptr, nullptr, nullptr};
        int strides[4] = {0, 0, 0, 0};
    };
    static Source sourceOf(const Planes &planes);
    Source storedPicture() const;

    // Lines [firstRow, endRow) of the half luma plane and the chroma lines that go with
    // them; `half` is allocated. firstRow is even unless it is 0.
    static void halveRows(const quint8 *const planes[3], const int lineSizes[3], const QSize &size, Planes *half,
                          int firstRow, int endRow);
    static void halveInBands(const quint8 *const planes[3], const int lineSizes[3], const QSize &size, Planes *half,
                             int bands);
    // Runs work(0) here and, for two bands, work(1) on the helper thread; returns when both ended.
    static void runInBands(int bands, const std::function<void(int band)> &work);
    // True when bilinear resampling suits: the target is at most sqrt(2) smaller in each direction.
    static bool resamplingFits(const QSize &from, const QSize &target);
    bool prepareContexts(const QSize &from, const QSize &target, int bands);
    void freeContexts();
    // `from` at the target's size, in `scaled`, by FFmpeg's scaler.
    void scaleWhole(const Source &from, const QSize &target);
    // `from` into the caller's pixels at the target's size: resampled on the way (a chunk of
    // lines at a time, each converted while it is in the cache) unless it has that size.
    void convertRows(const Source &from, const QSize &target, uchar *pixels, int stride, int bands);

    void copyHeldFrame();

    Planes picture;
    FramePtr held;    // the newest picture when it came by hold() and is not copied
    Planes halves[2]; // successive halvings, used in turn
    Planes scaled;    // the picture at the target size when FFmpeg's scaler made it
    QByteArray rgb;   // the converted picture (convert()), padded lines
    quint64 serial = 0;
    // From the halved size to the target's, one way or the other.
    bool resampling = false;
    PlaneResampler lumaResampler;
    PlaneResampler chromaResampler;
    QByteArray resampleLines[2];  // per band
    Planes chunkPlanes[2];        // per band: resampled lines waiting for their conversion
    ScaleContextPtr scaleContext; // YUV at `from` -> YUV at the target size, when not resampling
    // YUV -> RGB32 at the target size, per band of line pairs: the columns of whole blocks,
    // and the rest (through tailPlanes and tailRgb); an odd last line, doubled to a pair, goes
    // through lastLinePlanes and lastLineRgb.
    ScaleContextPtr mainContexts[2];
    ScaleContextPtr tailContexts[2];
    ScaleContextPtr lastLineContext;
    Planes tailPlanes[2];
    Planes lastLinePlanes;
    QByteArray tailRgb;
    QByteArray lastLineRgb;
    int convertBandRows[2] = {0, 0}; // lines of each band (even)
    int contextBands = 0;
    QSize contextTarget;
    QSize contextSource;
};

#endif // YUVSCALER_H
