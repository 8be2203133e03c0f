/*
 * Compares each picture's offset with a slowly rising baseline and a slowly falling peak.
 * picture() begins and ends catch-ups; drained() ends one without a further picture.
 */
#include "video/catchupdetector.h"

#include <algorithm>

CatchUpDetector::Change CatchUpDetector::drained()
{
    if (!catchingUp) {
        return Same;
    }
    catchingUp = false;
    baselineUs = std::max(baselineUs, bestUs);
    peakUs = bestUs;
    return Ended;
}

CatchUpDetector::Change CatchUpDetector::picture(int64_t ptsUs, int64_t arrivalUs)
{
    // Differences of values within this bound cannot overflow int64_t.
    constexpr int64_t usable = int64_t(1) << 62;
    if (ptsUs >= usable || ptsUs <= -usable || arrivalUs >= usable || arrivalUs <= -usable) {
        return Same;
    }
    const int64_t offset = arrivalUs - ptsUs;
    if (!hasPicture) {
        hasPicture = true;
        baselineUs = peakUs = offset;
        lastArrivalUs = arrivalUs;
        return Same;
    }
    const int64_t elapsedUs = std::max<int64_t>(0, arrivalUs - lastArrivalUs);
    lastArrivalUs = arrivalUs;
    // A gap of days is capped, so that the product cannot overflow.
    const int64_t drift = std::min<int64_t>(elapsedUs, int64_t(1) << 40) / 1000 * driftPerSecondUs / 1000;
    baselineUs = std::min(offset, baselineUs + drift);
    peakUs = std::max(offset, peakUs - drift);
    const int64_t lateness = offset - baselineUs;

    if (!catchingUp) {
        // Drift aside, with baseline 0 and peak 900000, offset 800000 begins a catch-up: lateness
        // 800000, gain 100000.
        if (lateness > behindUs && peakUs - offset >= gainUs) {
            catchingUp = true;
            bestUs = offset;
            bestAtUs = arrivalUs;
            return Began;
        }
        return Same;
    }
    // Small steps add up against bestUs: the third gain of 4000 counts as progress and restarts
    // the settle time.
    if (offset <= bestUs - progressUs) {
        bestUs = offset;
        bestAtUs = arrivalUs;
    }
    if (lateness <= liveUs) {
        catchingUp = false;
    } else if (arrivalUs - bestAtUs > settleUs) {
        catchingUp = false;
        baselineUs = std::max(baselineUs, bestUs);
    } else {
        return Same;
    }
    // Without this restart, the gain already made could begin another catch-up at the next
    // picture.
    peakUs = offset;
    return Ended;
}
