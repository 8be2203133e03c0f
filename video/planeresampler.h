#ifndef PLANERESAMPLER_H
#define PLANERESAMPLER_H

#include <QSize>
#include <QtGlobal>

#include <vector>

// Bilinear resampling of one 8-bit plane to another size, with the sample centres of both
// sizes aligned as the shader path's linear texture filtering aligns them: output sample x
// reads the source at (x + 0.5) * from / to - 0.5, clamped to the plane, between its two
// nearest samples (weights in 64ths). So an exact half is the mean of each pair, and the same
// size is a copy.
// Each output line takes two passes: its two source lines are blended into a line of the
// source's width, which is then sampled at the output's columns, eight at a time where the
// processor has SSSE3 (one load, one shuffle, one multiply-add per eight samples).
// Made for the steps that are left after halving (YuvScaler): more than twice smaller would
// skip source samples altogether, so such sizes are refused.
// Reads only the source's own samples (width bytes of each line it needs). Writes each output
// line in whole groups of eight samples: up to 7 bytes past the line's width.
// Life: prepare once per pair of sizes, then scaleRows from any number of threads at once,
// each with a line buffer of its own (lineBytes()).
class PlaneResampler
{
public:
    // True when both sizes are non-empty and `from` is at most twice `to` in each direction.
    static bool resamples(const QSize &from, const QSize &to);
    // Sets up the sampling positions; false (and nothing set up) when !resamples(from, to).
    bool prepare(const QSize &from, const QSize &to);
    QSize sourceSize() const { return from; }
    QSize targetSize() const { return to; }
    // Bytes of the line buffer that scaleRows needs.
    int lineBytes() const;
    // Asks the processor for `bytes` bytes from `line` on, ahead of their use: the planes read
    // here are usually a picture just decoded on another core.
    static void prefetch(const quint8 *line, int bytes);
    // Output lines [firstRow, endRow) of the target, written from `target` on (line firstRow).
    void scaleRows(const quint8 *source, int sourceStride, int firstRow, int endRow, quint8 *target, int targetStride,
                   quint8 *line) const;

private:
    // One output sample from two neighbouring source samples: `first` and min(first + 1,
    // last), the second weighted `weight` 64ths.
    struct Tap {
        int first = 0;
        int weight = 0;
    };

    static std::vector<Tap> tapsFor(int from, int to);
    void sampleColumns(const quint8 *line, quint8 *out) const;

    QSize from;
    QSize to;
    std::vector<Tap> rowTaps;
    std::vector<Tap> columnTaps;
    // Groups of eight output columns, each from the 16 source bytes from its base on: byte
    // pairs picked by its 16 shuffle bytes, multiplied by its 16 weights (64 - w, w) and added.
    // A group is `vector` when all its pairs lie in those 16 bytes (not always so when
    // shrinking by nearly 2: such a group is done one sample at a time).
    std::vector<qint8> groupShuffles;
    std::vector<qint8> groupWeights;
    std::vector<int> groupBases;
    std::vector<bool> groupIsVector;
    bool allVector = true;    // every group is
    bool sameColumns = false; // the target has the source's width: no column pass
};

#endif // PLANERESAMPLER_H
