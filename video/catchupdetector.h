#ifndef CATCHUPDETECTOR_H
#define CATCHUPDETECTOR_H

#include <cstdint>

// Tells, picture by picture, whether a stream is catching up with a backlog: the pictures a
// unit went on encoding while its link was down, arriving together once it is back. Such a
// burst is not to be shown one by one as a fast replay of the past.
//
// It looks at each picture's offset, its arrival time minus its PTS (both in microseconds,
// on clocks of their own; only differences count):
// - the baseline is the lowest offset seen, the promptest a picture has come; a picture's
//   lateness is its offset above it;
// - the peak is the highest offset since the last catch-up; a picture's gain is its offset
//   below it, the stream time that came faster than the wall clock since the latest picture.
// A catch-up begins with a picture that is late by more than behindUs and has gained at least
// gainUs: pictures that come faster than their PTS step after a delay. It ends with a picture
// within liveUs of the baseline (caught up), or once the catch-up has gained nothing for
// settleUs: a backlog that cannot get back to the baseline (the unit held its pictures
// back instead of dropping or bursting them, the decoder is too slow) is as live as it gets,
// and that offset becomes the baseline.
//
// What is not a catch-up: pictures that are late but come at their pace (a unit that resumes
// after a pause without a burst: no gain); a burst at the start (every picture is the
// promptest so far: no lateness); a still screen whose interval grows (PTS and arrival move
// together); jitter smaller than gainUs. The baseline may rise and the peak fall by
// driftPerSecondUs per second, so that the unit's clock running slower or faster than ours
// adds up to neither lateness nor gain.
//
// A few comparisons per picture; no memory. Not thread-safe: the stream thread owns it.
class CatchUpDetector
{
public:
    static constexpr int64_t behindUs = 500000;
    static constexpr int64_t gainUs = 100000;
    static constexpr int64_t liveUs = 100000;
    static constexpr int64_t settleUs = 250000;
    // Less than this counts as no gain while catching up (jitter of pictures at their pace).
    static constexpr int64_t progressUs = 10000;
    static constexpr int64_t driftPerSecondUs = 1000;

    enum Change { Same, Began, Ended };

    // One decoded picture. Times from +-2^62 on (a broken unit) leave the state as it is.
    Change picture(int64_t ptsUs, int64_t arrivalUs);
    // The stream has read all that came: a backlog is through even if no further picture
    // comes to tell it (a still screen sends none). A catch-up ends as live as it gets, as
    // with settleUs: its best offset becomes the baseline when it is above it. Ended when
    // a catch-up ended, Same otherwise.
    Change drained();
    bool isCatchingUp() const { return catchingUp; }
    // As at the start of a stream.
    void reset() { *this = CatchUpDetector(); }

private:
    bool hasPicture = false;
    bool catchingUp = false;
    int64_t baselineUs = 0;
    int64_t peakUs = 0;
    int64_t lastArrivalUs = 0;
    int64_t bestUs = 0;   // while catching up: the lowest offset so far
    int64_t bestAtUs = 0; // and when it came
};

#endif // CATCHUPDETECTOR_H
