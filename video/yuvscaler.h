#ifndef YUVSCALER_H
#define YUVSCALER_H

#include <QByteArray>
#include <QImage>
#include <QSize>

struct SwsContext;

// The drawing path for software OpenGL and for no OpenGL at all: keeps a copy of the
// newest YUV 4:2:0 picture and converts it, on request, to an RGB image of any size with
// FFmpeg's scaler, with the colour matrix of the shader path (BT.601 coefficients, no luma
// range scaling). The copy lets a picture be converted later (at the next paint, at a new
// size) although the decoder's planes are valid only during the upload call.
// Life: store..., convert..., destroyed. No locking: one thread (the GUI thread).
class YuvScaler
{
public:
    YuvScaler() = default;
    ~YuvScaler();
    YuvScaler(const YuvScaler &) = delete;
    YuvScaler &operator=(const YuvScaler &) = delete;

    // Copies one picture of the given size; lineSizes are the planes' line lengths in
    // bytes. A null chroma plane keeps that plane's previous contents (grey after a size
    // change); a null luma plane or an empty size stores nothing.
    void store(const QSize &size, const quint8 *const planes[3], const quint32 lineSizes[3]);
    bool hasPicture() const;
    QSize pictureSize() const;
    // Counts the pictures stored so far, so that a caller can tell a new one from the last.
    quint64 pictureSerial() const;

    // Converts the stored picture to an RGB32 image of the target size. The image refers
    // to the scaler's own buffer (no copy): it is valid while the scaler lives and is
    // overwritten by the next conversion. False (image untouched) without a
    // picture, for an empty target or when the scaler cannot be set up.
    bool convert(const QSize &target, QImage *image);

private:
    bool prepareContext(const QSize &target);
    void freeContext();

    QSize size;
    QByteArray planes[3];
    int strides[3] = {0, 0, 0};
    QByteArray rgb; // the converted picture, padded lines and one spare line
    quint64 serial = 0;
    SwsContext *context = nullptr;
    QSize contextTarget;
    QSize contextSource;
};

#endif // YUVSCALER_H
