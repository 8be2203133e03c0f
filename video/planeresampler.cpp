/*
 * Scales one plane of 8-bit samples by bilinear interpolation in integer arithmetic, as a row pass
 * followed by a column pass. A successful prepare() has to come first: it turns the two sizes into
 * tables saying which two neighbours each output row and column mixes, and in what 64ths.
 * scaleRows() then blends two source rows into a line buffer and has sampleColumns() pick the
 * output columns out of it. The vector routines and the plain loops compute the same rounded
 * formula, so the processor affects speed and not the result. Scaling only reads the tables.
 */
#include "video/planeresampler.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TESKRA_RESAMPLER_X86 1
#endif

namespace {
// A pair of weights adds up to 64. That keeps each weight within a signed byte, which the byte
// multiply needs, and the largest sum, 255 * 64 + 32 = 16352, within a signed 16-bit lane. With 7
// bits a weight of 128 would no longer fit the byte.
constexpr int weightBits = 6;
constexpr int weightOne = 1 << weightBits;

#ifdef TESKRA_RESAMPLER_X86
// TESKRA_VIDEO_NO_SIMD=1 takes the plain code, as a processor without these instructions
// would: the tests run it that way too.
bool vectorsAllowed()
{
    // Read once, on first use, so a later change to the environment has no effect. An unset
    // variable or one that is not a number counts as 0. Only the SSSE3 and AVX2 routines depend on
    // it; the SSE2 loop in blendLines is chosen when compiling.
    static const bool allowed = qEnvironmentVariableIntValue("TESKRA_VIDEO_NO_SIMD") == 0;
    return allowed;
}

bool hasSsse3()
{
    static const bool has = vectorsAllowed() && __builtin_cpu_supports("ssse3");
    return has;
}

bool hasAvx2()
{
    static const bool has = vectorsAllowed() && __builtin_cpu_supports("avx2");
    return has;
}

// blendLines, 32 samples at a time: each byte pair (top, bottom) times (64 - weight, weight).
__attribute__((target("avx2"))) int blendLinesAvx2(const quint8 *top, const quint8 *bottom, int weight, quint8 *out,
                                                   int width)
{
    // The low byte of each 16-bit lane multiplies the top sample and the high byte the bottom one,
    // matching the order of the unpack below. Weight 16 gives the byte pair (48, 16).
    const __m256i weights = _mm256_set1_epi16(static_cast<short>((weight << 8) | (weightOne - weight)));
    const __m256i half = _mm256_set1_epi16(weightOne / 2);
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(top + x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bottom + x));
        // Unpacking works within each 128-bit half, so low and high do not hold samples 0-15 and
        // 16-31. The pack below works within the same halves, which puts the samples back in
        // order.
        const __m256i low = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), weights);
        const __m256i high = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), weights);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x),
                            _mm256_packus_epi16(_mm256_srli_epi16(_mm256_add_epi16(low, half), weightBits),
                                                _mm256_srli_epi16(_mm256_add_epi16(high, half), weightBits)));
    }
    // The number of samples done, a multiple of 32; blendLines carries on from there.
    return x;
}
#endif

// out = (top * (64 - weight) + bottom * weight + 32) / 64 over `width` samples.
void blendLines(const quint8 *top, const quint8 *bottom, int weight, quint8 *out, int width)
{
    // Each stage continues at the x the one before it reached. For a width of 60, AVX2 does 32
    // samples, SSE2 the next 16 and the plain loop the last 12.
    int x = 0;
#ifdef TESKRA_RESAMPLER_X86
    if (hasAvx2()) {
        x = blendLinesAvx2(top, bottom, weight, out, width);
    }
#endif
#ifdef __SSE2__
    // SSE2 has no multiply of unsigned by signed bytes, so the samples are widened to 16 bits and
    // the two products are added separately.
    const __m128i zero = _mm_setzero_si128();
    const __m128i topWeight = _mm_set1_epi16(static_cast<short>(weightOne - weight));
    const __m128i bottomWeight = _mm_set1_epi16(static_cast<short>(weight));
    const __m128i half = _mm_set1_epi16(weightOne / 2);
    for (; x + 16 <= width; x += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(top + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(bottom + x));
        const __m128i low = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), topWeight),
                                                        _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), bottomWeight)),
                                          half);
        const __m128i high = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), topWeight),
                                                         _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), bottomWeight)),
                                           half);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x),
                         _mm_packus_epi16(_mm_srli_epi16(low, weightBits), _mm_srli_epi16(high, weightBits)));
    }
#endif
    for (; x < width; ++x) {
        out[x] =
            static_cast<quint8>((top[x] * (weightOne - weight) + bottom[x] * weight + weightOne / 2) >> weightBits);
    }
}

#ifdef TESKRA_RESAMPLER_X86
// Eight output samples per group from the 16 bytes at the group's base.
__attribute__((target("ssse3"))) void sampleGroupsSsse3(const quint8 *line, quint8 *out, const qint8 *shuffles,
                                                        const qint8 *weights, const int *bases, int count)
{
    const __m128i half = _mm_set1_epi16(weightOne / 2);
    for (int group = 0; group < count; ++group) {
        const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + bases[group]));
        // The shuffle lays each output sample's two neighbours side by side, and the multiply-add
        // turns each pair into one 16-bit sum. Neighbours 100 and 200 with weights 48 and 16 give
        // (4800 + 3200 + 32) >> 6 = 125.
        const __m128i pairs =
            _mm_shuffle_epi8(source, _mm_loadu_si128(reinterpret_cast<const __m128i *>(shuffles + 16 * group)));
        const __m128i sums =
            _mm_maddubs_epi16(pairs, _mm_loadu_si128(reinterpret_cast<const __m128i *>(weights + 16 * group)));
        const __m128i samples = _mm_srli_epi16(_mm_add_epi16(sums, half), weightBits);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 8 * group), _mm_packus_epi16(samples, samples));
    }
}

// sampleGroupsSsse3, two groups at a time (one in each half of the registers).
__attribute__((target("avx2"))) void sampleGroupsAvx2(const quint8 *line, quint8 *out, const qint8 *shuffles,
                                                      const qint8 *weights, const int *bases, int count)
{
    const __m256i half = _mm256_set1_epi16(weightOne / 2);
    int group = 0;
    for (; group + 2 <= count; group += 2) {
        const __m256i source = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(line + bases[group]))),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(line + bases[group + 1])), 1);
        // The shuffle stays within each 128-bit half, so both groups keep indices relative to
        // their own base and the tables serve the SSSE3 routine unchanged.
        const __m256i pairs =
            _mm256_shuffle_epi8(source, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(shuffles + 16 * group)));
        const __m256i sums =
            _mm256_maddubs_epi16(pairs, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(weights + 16 * group)));
        const __m256i samples = _mm256_srli_epi16(_mm256_add_epi16(sums, half), weightBits);
        // Each half holds its group's eight bytes twice: the first copy of each, side by side.
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(samples, samples), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8 * group), _mm256_castsi256_si128(packed));
    }
    // An odd count leaves one group, which is done here; otherwise the count passed is 0.
    sampleGroupsSsse3(line, out + 8 * group, shuffles + 16 * group, weights + 16 * group, bases + group, count - group);
}
#endif
} // namespace

// Two neighbours per output sample cover the source only down to half its size; any smaller and
// some source samples would contribute nothing. Enlarging has no limit here. A size with a zero or
// negative side is refused, which also keeps tapsFor from dividing by zero.
bool PlaneResampler::resamples(const QSize &source, const QSize &target)
{
    return !source.isEmpty() && !target.isEmpty() && source.width() <= 2 * target.width() &&
        source.height() <= 2 * target.height();
}

std::vector<PlaneResampler::Tap> PlaneResampler::tapsFor(int source, int target)
{
    std::vector<Tap> taps(static_cast<size_t>(target));
    for (int x = 0; x < target; ++x) {
        // ((2x + 1) * source / (2 * target) - 1/2) in 64ths, rounded, clamped to the plane.
        const qint64 scaled =
            (static_cast<qint64>(2 * x + 1) * source * weightOne + target) / (2 * static_cast<qint64>(target));
        // Sample centres are matched, hence the half sample taken off. From 4 to 2 samples, x = 0
        // gives 258 / 4 = 64, less 32 = 32: sample 0 with weight 32, an even mix of samples 0 and
        // 1. From 2 to 4, x = 0 gives -16, clamped to 0, and x = 3 gives 80, clamped to 64: sample
        // 1 with weight 0.
        const qint64 position = qBound<qint64>(0, scaled - weightOne / 2, static_cast<qint64>(source - 1) * weightOne);
        taps[static_cast<size_t>(x)] =
            Tap{static_cast<int>(position >> weightBits), static_cast<int>(position & (weightOne - 1))};
    }
    return taps;
}

bool PlaneResampler::prepare(const QSize &source, const QSize &target)
{
    // The sizes are cleared first and set again only at the end, so a refused pair does not leave
    // the previous sizes in place.
    from = QSize();
    to = QSize();
    if (!resamples(source, target)) {
        return false;
    }
    rowTaps = tapsFor(source.height(), target.height());
    columnTaps = tapsFor(source.width(), target.width());
    // With equal widths every column tap is its own column with weight 0, so the column pass would
    // only copy and scaleRows leaves it out.
    sameColumns = source.width() == target.width();
    // Columns are handled in groups of eight, rounded up: a width of 1922 makes 241 groups. Each
    // group has 16 shuffle and 16 weight bytes, two per output sample.
    const size_t groups = static_cast<size_t>((target.width() + 7) / 8);
    groupShuffles.assign(16 * groups, 0);
    groupWeights.assign(16 * groups, 0);
    groupBases.assign(groups, 0);
    groupIsVector.assign(groups, true);
    allVector = true;
    for (size_t group = 0; group < groups; ++group) {
        const int base = columnTaps[group * 8].first;
        groupBases[group] = base;
        for (size_t lane = 0; lane < 8; ++lane) {
            // Lanes past the target's width repeat its last column.
            const Tap &tap = columnTaps[qMin(group * 8 + lane, columnTaps.size() - 1)];
            // The last column has no right neighbour, so it is paired with itself. At the 2:1
            // limit a group's eight pairs take offsets 0 to 15 from its base, just filling one
            // 16-byte load.
            const int second = qMin(tap.first + 1, source.width() - 1);
            if (second - base >= 16) {
                groupIsVector[group] = false;
                allVector = false;
            }
            groupShuffles[16 * group + 2 * lane] = static_cast<qint8>(qMin(tap.first - base, 15));
            groupShuffles[16 * group + 2 * lane + 1] = static_cast<qint8>(qMin(second - base, 15));
            groupWeights[16 * group + 2 * lane] = static_cast<qint8>(weightOne - tap.weight);
            groupWeights[16 * group + 2 * lane + 1] = static_cast<qint8>(tap.weight);
        }
    }
    from = source;
    to = target;
    return true;
}

// The smallest size of the line buffer handed to scaleRows. What the extra bytes contain does not
// matter, since the shuffles pick nothing beyond the last source column.
int PlaneResampler::lineBytes() const
{
    // A group's 16-byte load may start at the last sample.
    return from.width() + 16;
}

// The line needs lineBytes() readable bytes. The vector routines store eight bytes for the last
// group too, so the output needs room for the width rounded up to a multiple of 8: 1928 bytes for
// 1922 columns.
void PlaneResampler::sampleColumns(const quint8 *line, quint8 *out) const
{
    auto sampleOne = [&](int x) {
        const Tap &tap = columnTaps[static_cast<size_t>(x)];
        const int second = qMin(tap.first + 1, from.width() - 1);
        out[x] = static_cast<quint8>(
            (line[tap.first] * (weightOne - tap.weight) + line[second] * tap.weight + weightOne / 2) >> weightBits);
    };
#ifdef TESKRA_RESAMPLER_X86
    if (hasSsse3()) {
        const auto sampleGroups = hasAvx2() ? sampleGroupsAvx2 : sampleGroupsSsse3;
        const int count = static_cast<int>(groupBases.size());
        if (allVector) {
            sampleGroups(line, out, groupShuffles.data(), groupWeights.data(), groupBases.data(), count);
            return;
        }
        // Runs of groups that fit their 16 bytes go through the vector loop, the others one by one.
        for (int group = 0; group < count;) {
            int end = group;
            while (end < count && groupIsVector[static_cast<size_t>(end)]) {
                ++end;
            }
            sampleGroups(line, out + 8 * group, groupShuffles.data() + 16 * group, groupWeights.data() + 16 * group,
                         groupBases.data() + group, end - group);
            if (end < count) {
                for (int x = 8 * end; x < qMin(8 * end + 8, to.width()); ++x) {
                    sampleOne(x);
                }
                ++end;
            }
            group = end;
        }
        return;
    }
#endif
    for (int x = 0; x < to.width(); ++x) {
        sampleOne(x);
    }
}

void PlaneResampler::prefetch(const quint8 *line, int bytes)
{
#ifdef __SSE2__
    // One hint for every 64 bytes, a usual cache line. It affects timing only.
    for (int x = 0; x < bytes; x += 64) {
        _mm_prefetch(reinterpret_cast<const char *>(line) + x, _MM_HINT_T0);
    }
#else
    Q_UNUSED(line)
    Q_UNUSED(bytes)
#endif
}

// Writes output rows firstRow up to, but not including, endRow; target points at the place of
// firstRow, not of row 0. Separate ranges can run at the same time if each has its own line buffer
// and its own part of the target, because the tables are only read.
void PlaneResampler::scaleRows(const quint8 *source, int sourceStride, int firstRow, int endRow, quint8 *target,
                               int targetStride, quint8 *line) const
{
    for (int row = firstRow; row < endRow; ++row) {
        const Tap &tap = rowTaps[static_cast<size_t>(row)];
        const quint8 *top = source + static_cast<qsizetype>(tap.first) * sourceStride;
        const quint8 *bottom = source + static_cast<qsizetype>(qMin(tap.first + 1, from.height() - 1)) * sourceStride;
        quint8 *out = target + static_cast<qsizetype>(row - firstRow) * targetStride;
        if (row + 2 < endRow) {
            // The lower of the two source rows needed two output rows from now, fetched early
            // while this row is being worked on.
            const int ahead = qMin(rowTaps[static_cast<size_t>(row) + 2].first + 1, from.height() - 1);
            prefetch(source + static_cast<qsizetype>(ahead) * sourceStride, from.width());
        }
        // The column pass reads whole 16-byte blocks: it reads the line buffer, never the source.
        quint8 *blended = sameColumns ? out : line;
        // Weight 0 means the top row alone, so a copy gives the same bytes as blending. The last
        // source row comes this way when enlarging, where top and bottom are the same row.
        if (tap.weight == 0) {
            std::memcpy(blended, top, static_cast<size_t>(from.width()));
        } else {
            blendLines(top, bottom, tap.weight, blended, from.width());
        }
        if (!sameColumns) {
            sampleColumns(line, out);
        }
    }
}
