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
// Movement is paced: a mouse reports up to 1000 times a second and a touchpad about as often,
// far more than the unit's 60 Hz screen can show, and whatever reaches the socket while the
// unit does not read waits in kernel buffers (tens to hundreds of KiB) that no bound here can
// take back. So a touch move is handed over at most once per paceIntervalMs for its pointer
// and a scroll once per interval:
// - A new move replaces the waiting (not yet handed over) move of its pointer, which then
//   carries the newest position and counts its age from then; waiting scroll amounts are
//   summed, clamped to the wire's 32 bits, and what does not fit follows as a scroll of its own.
// - A move merges only across moves of other pointers, a scroll across nothing: a down, an up,
//   a key, a text or any other message keeps its place between the moves before and after it.
// - Movement that nothing can merge into any more (another kind of message waits behind it) is
//   handed over at once, and so is the first movement after a quiet interval: only a stream of
//   moves waits, and never for longer than one interval.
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
// reportIntervalMs while it does not. Merged movement is not dropped and not counted. Messages
// are kept whole. GUI thread only.
class ControlQueue
{
public:
    struct Limits {
        int maxAgeMs = 1000;
        qint64 maxBytes = 64 * 1024;
        int maxMessages = 4096;
        // 7 ms, about 143 per second: over twice the unit's 60 Hz, so that every picture it
        // shows has a position at most half a picture old, and short enough that a 125 Hz
        // mouse (8 ms) with a millisecond of delivery jitter is never held. 0: not paced.
        int paceIntervalMs = 7;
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
    // at the head; null when nothing is left or the head is movement waiting for its pace
    // (see pacedUntilMs()). Valid until the next call.
    const QByteArray *next(qint64 nowMs);
    // When the movement at the head may be handed over, if its pace holds it back at nowMs;
    // -1 when the queue is empty or its head is due.
    qint64 pacedUntilMs(qint64 nowMs) const;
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
    // Folds a move or scroll into the movement waiting for it; true when nothing of it is
    // left. A scroll whose sum does not fit keeps the rest in *wire.
    bool mergeWaiting(Category category, QByteArray *wire, qint64 nowMs);
    // Whether a later message could still be merged into the entry at index.
    bool isOpenForMerging(size_t index) const;
    qint64 dueMs(size_t index) const;
    int holdFor(const Entry &entry, const QByteArray &bytes);
    template <typename Id> int openHold(QHash<Id, int> *open, Id id);
    // The hold a release closes, or -1 for a release without a press.
    template <typename Id> int closeHold(QHash<Id, int> *open, Id id);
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
    // When movement was last handed over: per pointer for moves, and for scrolls.
    QHash<qint64, qint64> moveHandedMs;
    qint64 scrollHandedMs = 0;
    bool hasHandedScroll = false;
    qint64 lastNextMs = 0; // the time of the last next(), when popSent() hands the head over
};

#endif // CONTROLQUEUE_H
