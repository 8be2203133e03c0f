#ifndef CONTROLQUEUE_H
#define CONTROLQUEUE_H

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QtGlobal>

#include <deque>

// The control messages waiting for the control socket, in the order they were queued, so
// that the socket itself only ever holds what it can send soon. A unit that does not read
// would otherwise receive a pile of old input all at once when it reads again.
//
// What gives way, and when:
// - Movement (touch moves, scrolls) that has waited longer than maxAgeMs is dropped before
//   it is sent: a drag point that old only drags the unit through the past. Age counts from
//   queuing, so a unit that reads slowly but keeps within maxAgeMs gets every message.
// - Over maxBytes or maxMessages the oldest movement goes first, then the oldest press (key
//   down, touch down) or release without a press, then the oldest of the other kinds (text,
//   clipboard, display power), each such loss logged on its own.
// - A release (key up, touch up) is never dropped while a press of its hold was sent, so the
//   unit never sees a key held for ever; when every press of a hold was dropped, its moves
//   and release go with them.
// Dropped counts are logged as one line per episode: when the queue has run empty, or every
// reportIntervalMs while it does not. Messages are kept whole. GUI thread only.
class ControlQueue
{
public:
    struct Limits {
        int maxAgeMs = 1000;
        qint64 maxBytes = 64 * 1024;
        int maxMessages = 4096;
    };
    static constexpr int reportIntervalMs = 10000;

    explicit ControlQueue(const Limits &limits);
    ControlQueue();
    // Logs what was dropped and not yet reported.
    ~ControlQueue();
    ControlQueue(const ControlQueue &) = delete;
    ControlQueue &operator=(const ControlQueue &) = delete;

    // Adds the wire form of one message (not empty); nowMs is a monotonic time in ms.
    void push(const QByteArray &bytes, qint64 nowMs);
    // The message to send next, after dropping what is stale or belongs to a dropped press
    // at the head; null when nothing is left. Valid until the next call.
    const QByteArray *next(qint64 nowMs);
    // Removes the message next() returned: it has been handed to the socket.
    void popSent();
    // Forgets everything queued (the socket is gone); not counted as dropped.
    void clear();

    bool isEmpty() const { return entries.empty(); }
    int size() const { return int(entries.size()); }
    qint64 queuedBytes() const { return bytes; }

    // Messages dropped since the queue was made, by what they were.
    struct DropCounts {
        int moves = 0;
        int scrolls = 0;
        int keyPresses = 0;
        int keyReleases = 0;
        int touchDowns = 0;
        int touchUps = 0;
        int others = 0;
        int total() const { return moves + scrolls + keyPresses + keyReleases + touchDowns + touchUps + others; }
    };
    DropCounts dropped() const { return droppedTotal; }

private:
    enum Category { Move, Scroll, KeyDown, KeyUp, TouchDown, TouchUp, Other };
    // The presses of one key or pointer until its release, with what became of them.
    struct Hold {
        int sent = 0;
        int dropped = 0;
    };
    struct Entry {
        QByteArray bytes;
        qint64 queuedMs = 0;
        Category category = Other;
        int holdId = -1; // -1: not part of a hold (or a release without a press)
    };

    static Category categoryOf(const QByteArray &bytes);
    int holdFor(const Entry &entry, const QByteArray &bytes);
    template<typename Id>
    int openHold(QHash<Id, int> *open, Id id);
    // The hold a release closes, or -1 for a release without a press.
    template<typename Id>
    int closeHold(QHash<Id, int> *open, Id id);
    bool isOrphan(const Entry &entry) const;
    void dropStaleMovement(qint64 nowMs);
    void enforceBounds(qint64 nowMs);
    // Index of the oldest entry that the bounds may take, or -1.
    int oldestOf(bool (*eligible)(const Entry &)) const;
    // Returns the entry after the dropped one.
    std::deque<Entry>::iterator drop(std::deque<Entry>::iterator at, qint64 nowMs);
    void endOfHold(const Entry &entry);
    void reportDrops();

    Limits limits;
    std::deque<Entry> entries;
    qint64 bytes = 0;
    QHash<int, Hold> holds;
    // Key code or pointer id -> its open hold, from the first press to the release.
    QHash<qint32, int> openKeyHolds;
    QHash<qint64, int> openTouchHolds;
    int nextHoldId = 0;
    DropCounts droppedTotal;
    DropCounts droppedUnreported;
    qint64 episodeStartMs = -1; // time of the first unreported drop; -1 none
};

#endif // CONTROLQUEUE_H
