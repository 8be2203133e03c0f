#ifndef LOGRATELIMITER_H
#define LOGRATELIMITER_H

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QVector>
#include <QtGlobal>

#include <functional>

// Decides which messages of a flood are logged. Messages are grouped by kind (a text that is
// the same for every message of one kind, such as FFmpeg's format string). Of each kind the
// first burstSize are logged; the ones after them are counted and told in one summary per
// interval. A kind that was quiet for an interval, with nothing left to tell, starts afresh.
//
// Safe to call from any thread. It only decides: the caller logs after admit() returned, so
// no lock is held while Qt's logging runs (a message handler that logs again cannot deadlock).
class LogRateLimiter
{
public:
    using Clock = std::function<qint64()>; // milliseconds, monotonic

    // The left-out messages of one kind that are now to be told.
    struct Summary {
        QByteArray text;
        int level = 0;
        qint64 leftOut = 0;
    };
    struct Decision {
        bool isLogged = false;
        QVector<Summary> summaries; // to be logged before the message itself
    };

    static constexpr int defaultBurstSize = 5;
    static constexpr qint64 defaultIntervalMs = 10000;
    // Kinds beyond this many share one count, so that an endless variety of texts cannot
    // grow the table.
    static constexpr int maxKinds = 512;
    static constexpr int maxTextBytes = 256;

    // Without a clock, a monotonic one of the process.
    explicit LogRateLimiter(int burstSize = defaultBurstSize, qint64 intervalMs = defaultIntervalMs,
                            Clock clock = Clock());

    // For one message of the given text (its kind, together with the level).
    Decision admit(const QByteArray &text, int level);
    // The summaries due now, without a message: a timer calls it, so that the count of a
    // flood that stopped is told within an interval or two instead of with the next message.
    QVector<Summary> takeDue();
    // Forgets every kind and takes a new clock (none: the monotonic one).
    void reset(Clock clock = Clock());

private:
    struct KindState {
        QByteArray text;
        int level = 0;
        int logged = 0;     // of the current burst
        qint64 leftOut = 0; // not yet told
        qint64 lastSeenMs = 0;
        qint64 summaryDueMs = 0; // the next summary may be told from then on
    };

    void tellDue(KindState &state, qint64 nowMs, QVector<Summary> &summaries) const;
    void sweep(qint64 nowMs, QVector<Summary> &summaries); // every kind; under the lock

    const int burstSize;
    const qint64 intervalMs;
    QMutex mutex; // guards everything below
    Clock clock;
    QHash<QByteArray, KindState> kinds;
    qint64 lastSweepMs = 0;
};

#endif // LOGRATELIMITER_H
