/*
 * Limits how often messages of one kind, that is the same level and text, reach the log. admit()
 * lets a burst through, counts what follows and returns summaries of the counts for its caller to
 * write; takeDue() fetches summaries when no message arrives. Both work on one table of kinds
 * under the mutex, and sweep() and tellDue() expect it to be held already.
 */
#include "app/logratelimiter.h"

#include <QElapsedTimer>
#include <QMutexLocker>

#include <algorithm>

namespace {
LogRateLimiter::Clock monotonicClock()
{
    return [] {
        // Started by the first reading and shared by all limiters on this clock, so times begin
        // near 0.
        static const QElapsedTimer started = [] {
            QElapsedTimer timer;
            timer.start();
            return timer;
        }();
        return started.elapsed();
    };
}

const QByteArray otherKinds = QByteArrayLiteral("(messages of other kinds)");
} // namespace

LogRateLimiter::LogRateLimiter(int burst, qint64 interval, Clock clockFunction)
    : burstSize(burst)
    , intervalMs(interval)
    , clock(clockFunction ? std::move(clockFunction) : monotonicClock())
{ }

void LogRateLimiter::reset(Clock clockFunction)
{
    QMutexLocker locker(&mutex);
    clock = clockFunction ? std::move(clockFunction) : monotonicClock();
    // Counts not yet told are dropped with the table.
    kinds.clear();
    lastSweepMs = 0;
}

void LogRateLimiter::tellDue(KindState &state, qint64 nowMs, QVector<Summary> &summaries) const
{
    // A kind with nothing left out gives no summary, and one summary is followed by the next an
    // interval later at the earliest.
    if (state.leftOut > 0 && nowMs >= state.summaryDueMs) {
        summaries.append({state.text, state.level, state.leftOut});
        state.leftOut = 0;
        state.summaryDueMs = nowMs + intervalMs;
    }
}

void LogRateLimiter::sweep(qint64 nowMs, QVector<Summary> &summaries)
{
    lastSweepMs = nowMs;
    QVector<Summary> told;
    for (auto it = kinds.begin(); it != kinds.end();) {
        tellDue(it.value(), nowMs, told);
        // A kind whose count is not told yet stays in the table, however quiet it is.
        if (it->leftOut == 0 && nowMs - it->lastSeenMs >= intervalMs) {
            it = kinds.erase(it);
        } else {
            ++it;
        }
    }
    // In a fixed order, not the table's.
    std::sort(told.begin(), told.end(), [](const Summary &a, const Summary &b) {
        return a.text != b.text ? a.text < b.text : a.level < b.level;
    });
    summaries += told;
}

QVector<LogRateLimiter::Summary> LogRateLimiter::takeDue()
{
    QVector<Summary> summaries;
    QMutexLocker locker(&mutex);
    sweep(clock(), summaries);
    return summaries;
}

LogRateLimiter::Decision LogRateLimiter::admit(const QByteArray &text, int level)
{
    Decision decision;
    QMutexLocker locker(&mutex);
    const qint64 now = clock();

    // Once per interval every kind is looked at: a flood that stopped gets its last summary
    // with the next message of any kind (or from takeDue()), and quiet kinds leave the table.
    if (now - lastSweepMs >= intervalMs) {
        sweep(now, decision.summaries);
    }

    const QByteArray cut = text.left(maxTextBytes);
    // Texts that differ only after maxTextBytes are one kind.
    QByteArray key = QByteArray::number(level) + ':' + cut;
    // Once the table is full, new kinds share one entry, its burst and its count, so the table
    // holds at most maxKinds + 1 entries. Ordinary keys begin with a number and cannot equal the
    // shared key.
    if (!kinds.contains(key) && kinds.size() >= maxKinds) {
        key = otherKinds;
    }
    auto it = kinds.find(key);
    if (it == kinds.end()) {
        KindState fresh;
        fresh.text = key == otherKinds ? otherKinds : cut;
        fresh.level = level;
        it = kinds.insert(key, fresh);
    }
    // The sweep has to come before this, since it may erase the entry.
    KindState &state = it.value();
    if (now - state.lastSeenMs >= intervalMs) {
        // Quiet for an interval: what is left is told now, and the kind starts afresh.
        tellDue(state, now, decision.summaries);
        // Only a quiet interval gives a new burst; a steady flood stays reduced to summaries.
        state.logged = 0;
    }
    state.lastSeenMs = now;
    if (state.logged < burstSize) {
        ++state.logged;
        decision.isLogged = true;
        return decision;
    }
    // With a burst of 2, an interval of 1000 ms and a message every 100 ms from 0 on, the one at
    // 200 sets the due time to 1200. The summary given there counts 11 messages.
    if (state.leftOut == 0 && state.summaryDueMs <= now) {
        state.summaryDueMs = now + intervalMs;
    }
    ++state.leftOut;
    tellDue(state, now, decision.summaries);
    return decision;
}
