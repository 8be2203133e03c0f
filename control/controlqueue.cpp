#include "control/controlqueue.h"

#include <QtEndian>

#include <limits>

#include "control/androidinput.h"
#include "control/controllog.h"
#include "control/controlmsg.h"

using namespace AndroidInput;

namespace {
const int keyMessageSize = 10;
const int touchMessageSize = 28;
const int scrollMessageSize = 21;
const int hScrollOffset = 13;
const int vScrollOffset = 17;

qint32 keycodeOf(const QByteArray &bytes)
{
    return qFromBigEndian<qint32>(bytes.constData() + 2);
}

qint64 pointerOf(const QByteArray &bytes)
{
    return qFromBigEndian<qint64>(bytes.constData() + 2);
}

qint32 scrollAt(const QByteArray &bytes, int offset)
{
    return qFromBigEndian<qint32>(bytes.constData() + offset);
}

void setScrollAt(QByteArray *bytes, int offset, qint64 value)
{
    qToBigEndian<qint32>(qint32(value), bytes->data() + offset);
}

qint64 clampedToInt32(qint64 value)
{
    return qBound<qint64>(std::numeric_limits<qint32>::min(), value, std::numeric_limits<qint32>::max());
}
} // namespace

ControlQueue::ControlQueue(const Limits &queueLimits)
    : limits(queueLimits)
{ }

ControlQueue::ControlQueue()
    : ControlQueue(Limits())
{ }

ControlQueue::~ControlQueue()
{
    reportDrops();
}

ControlQueue::Category ControlQueue::categoryOf(const QByteArray &bytes)
{
    const int kind = quint8(bytes.at(0));
    if (kind == ControlMsg::CMK_KEY && bytes.size() >= keyMessageSize) {
        const int action = quint8(bytes.at(1));
        return action == keyActionDown ? KeyDown : action == keyActionUp ? KeyUp : Other;
    }
    if (kind == ControlMsg::CMK_TOUCH && bytes.size() >= touchMessageSize) {
        switch (quint8(bytes.at(1))) {
        case motionActionDown:
            return TouchDown;
        case motionActionUp:
            return TouchUp;
        case motionActionMove:
            return Move;
        default:
            return Other;
        }
    }
    if (kind == ControlMsg::CMK_SCROLL) {
        return Scroll;
    }
    return Other;
}

// Holds are told apart as the messages are queued: a press opens one for its key or pointer
// (further presses, such as auto-repeat, join it), moves belong to it, the release closes it.
int ControlQueue::holdFor(const Entry &entry, const QByteArray &wire)
{
    switch (entry.category) {
    case KeyDown:
        return openHold(&openKeyHolds, keycodeOf(wire));
    case KeyUp:
        return closeHold(&openKeyHolds, keycodeOf(wire));
    case TouchDown:
        return openHold(&openTouchHolds, pointerOf(wire));
    case Move:
        return openTouchHolds.value(pointerOf(wire), -1);
    case TouchUp:
        return closeHold(&openTouchHolds, pointerOf(wire));
    default:
        return -1;
    }
}

template <typename Id> int ControlQueue::openHold(QHash<Id, int> *open, Id id)
{
    auto it = open->find(id);
    if (it == open->end()) {
        it = open->insert(id, nextHoldId);
        holds.insert(nextHoldId++, Hold());
    }
    return it.value();
}

template <typename Id> int ControlQueue::closeHold(QHash<Id, int> *open, Id id)
{
    const auto it = open->find(id);
    if (it == open->end()) {
        return -1;
    }
    const int hold = it.value();
    open->erase(it);
    return hold;
}

void ControlQueue::push(const QByteArray &message, qint64 nowMs)
{
    if (message.isEmpty()) {
        return;
    }
    QByteArray wire = message;
    Entry entry;
    entry.category = categoryOf(wire);
    if (mergeWaiting(entry.category, &wire, nowMs)) {
        dropStaleMovement(nowMs);
        return;
    }
    entry.bytes = wire;
    entry.queuedMs = nowMs;
    entry.holdId = holdFor(entry, wire);
    bytes += wire.size();
    entries.push_back(entry);
    dropStaleMovement(nowMs);
    enforceBounds(nowMs);
}

// Only the movement at the end of the queue can take more: anything queued after it fixes its
// place. A merged entry counts its age from its newest part, which it carries.
bool ControlQueue::mergeWaiting(Category category, QByteArray *wire, qint64 nowMs)
{
    if (limits.paceIntervalMs <= 0 || entries.empty()) {
        return false;
    }
    if (category == Move) {
        const qint64 pointer = pointerOf(*wire);
        for (auto it = entries.rbegin(); it != entries.rend() && it->category == Move; ++it) {
            if (pointerOf(it->bytes) == pointer) {
                bytes += wire->size() - it->bytes.size();
                it->bytes = *wire;
                it->queuedMs = nowMs;
                return true;
            }
        }
        return false;
    }
    Entry &waiting = entries.back();
    if (category != Scroll || waiting.category != Scroll || wire->size() != scrollMessageSize ||
        waiting.bytes.size() != scrollMessageSize) {
        return false;
    }
    const qint64 hSum = qint64(scrollAt(waiting.bytes, hScrollOffset)) + scrollAt(*wire, hScrollOffset);
    const qint64 vSum = qint64(scrollAt(waiting.bytes, vScrollOffset)) + scrollAt(*wire, vScrollOffset);
    waiting.bytes = *wire;
    waiting.queuedMs = nowMs;
    setScrollAt(&waiting.bytes, hScrollOffset, clampedToInt32(hSum));
    setScrollAt(&waiting.bytes, vScrollOffset, clampedToInt32(vSum));
    const qint64 hRest = hSum - clampedToInt32(hSum);
    const qint64 vRest = vSum - clampedToInt32(vSum);
    if (hRest == 0 && vRest == 0) {
        return true;
    }
    setScrollAt(wire, hScrollOffset, hRest);
    setScrollAt(wire, vScrollOffset, vRest);
    return false;
}

bool ControlQueue::isOpenForMerging(size_t index) const
{
    const Entry &entry = entries[index];
    for (size_t i = index + 1; i < entries.size(); ++i) {
        const Entry &behind = entries[i];
        if (entry.category != Move || behind.category != Move || pointerOf(behind.bytes) == pointerOf(entry.bytes)) {
            return false;
        }
    }
    return true;
}

// Movement waits while it could still take a newer part and its pointer (or the wheel) was
// handed over less than one interval ago; 0: due whenever.
qint64 ControlQueue::dueMs(size_t index) const
{
    const Entry &entry = entries[index];
    if (limits.paceIntervalMs <= 0 || (entry.category != Move && entry.category != Scroll) ||
        !isOpenForMerging(index)) {
        return 0;
    }
    if (entry.category == Scroll) {
        return hasHandedScroll ? scrollHandedMs + limits.paceIntervalMs : 0;
    }
    const auto handed = moveHandedMs.constFind(pointerOf(entry.bytes));
    return handed == moveHandedMs.constEnd() ? 0 : handed.value() + limits.paceIntervalMs;
}

// A move or release whose hold has had presses, none of them sent: the unit never saw the
// key or pointer go down. Only asked at the head, where every press before it is settled.
bool ControlQueue::isOrphan(const Entry &entry) const
{
    if (entry.holdId < 0 || (entry.category != Move && entry.category != KeyUp && entry.category != TouchUp)) {
        return false;
    }
    const Hold hold = holds.value(entry.holdId);
    return hold.sent == 0 && hold.dropped > 0;
}

const QByteArray *ControlQueue::next(qint64 nowMs)
{
    dropStaleMovement(nowMs);
    while (!entries.empty() && isOrphan(entries.front())) {
        drop(entries.begin(), nowMs);
    }
    if (entries.empty()) {
        reportDrops();
        return nullptr;
    }
    if (dueMs(0) > nowMs) {
        return nullptr;
    }
    lastNextMs = nowMs;
    return &entries.front().bytes;
}

qint64 ControlQueue::pacedUntilMs(qint64 nowMs) const
{
    const qint64 due = entries.empty() ? 0 : dueMs(0);
    return due > nowMs ? due : -1;
}

void ControlQueue::popSent()
{
    if (entries.empty()) {
        return;
    }
    const Entry &entry = entries.front();
    if (entry.category == KeyDown || entry.category == TouchDown) {
        ++holds[entry.holdId].sent;
    } else if (entry.category == Move) {
        // Pointers that have been still for an interval are forgotten, so that the table
        // stays as small as the number of pointers in use.
        if (moveHandedMs.size() > 16) {
            for (auto it = moveHandedMs.begin(); it != moveHandedMs.end();) {
                if (lastNextMs - it.value() >= limits.paceIntervalMs) {
                    it = moveHandedMs.erase(it);
                } else {
                    ++it;
                }
            }
        }
        moveHandedMs.insert(pointerOf(entry.bytes), lastNextMs);
    } else if (entry.category == Scroll) {
        scrollHandedMs = lastNextMs;
        hasHandedScroll = true;
    }
    endOfHold(entry);
    bytes -= entry.bytes.size();
    entries.pop_front();
    if (entries.empty()) {
        reportDrops();
    }
}

void ControlQueue::clear()
{
    entries.clear();
    bytes = 0;
    holds.clear();
    openKeyHolds.clear();
    openTouchHolds.clear();
    moveHandedMs.clear();
    hasHandedScroll = false;
    reportDrops();
}

// Entries are in queuing order and only movement is made younger by merging, so everything
// behind a message of another kind that is not stale is not stale either; kinds that are kept
// however old stay in the queue.
void ControlQueue::dropStaleMovement(qint64 nowMs)
{
    for (auto it = entries.begin(); it != entries.end();) {
        const bool isStale = nowMs - it->queuedMs > limits.maxAgeMs;
        const bool isMovement = it->category == Move || it->category == Scroll;
        if (isStale && isMovement) {
            it = drop(it, nowMs);
        } else if (isStale || isMovement) {
            ++it;
        } else {
            break;
        }
    }
}

int ControlQueue::oldestOf(bool (*eligible)(const Entry &)) const
{
    for (size_t i = 0; i < entries.size(); ++i) {
        if (eligible(entries[i])) {
            return int(i);
        }
    }
    return -1;
}

void ControlQueue::enforceBounds(qint64 nowMs)
{
    // In the order in which they give way.
    static bool (*const tiers[])(const Entry &) = {
        [](const Entry &e) { return e.category == Move || e.category == Scroll; },
        [](const Entry &e) {
            return e.category == KeyDown || e.category == TouchDown ||
                ((e.category == KeyUp || e.category == TouchUp) && e.holdId < 0);
        },
        [](const Entry &e) { return e.category == Other; },
    };
    while (bytes > limits.maxBytes || int(entries.size()) > limits.maxMessages) {
        int victim = -1;
        int tier = 0;
        for (; tier < 3 && victim < 0; ++tier) {
            victim = oldestOf(tiers[tier]);
        }
        if (victim < 0) {
            // Only releases of presses that went out are left; they are few (one per key
            // or pointer held) and must reach the unit.
            return;
        }
        const Entry &entry = entries[size_t(victim)];
        if (entry.category == Other) {
            qCWarning(lcControl).noquote()
                << QStringLiteral("A control message of kind %1 (%2 bytes) was dropped: the unit does not read "
                                  "the control connection and the queue in front of it is full")
                       .arg(int(quint8(entry.bytes.at(0))))
                       .arg(entry.bytes.size());
        }
        drop(entries.begin() + victim, nowMs);
    }
}

std::deque<ControlQueue::Entry>::iterator ControlQueue::drop(std::deque<Entry>::iterator at, qint64 nowMs)
{
    DropCounts &counts = droppedUnreported;
    switch (at->category) {
    case Move:
        ++counts.moves;
        ++droppedTotal.moves;
        break;
    case Scroll:
        ++counts.scrolls;
        ++droppedTotal.scrolls;
        break;
    case KeyDown:
        ++counts.keyPresses;
        ++droppedTotal.keyPresses;
        ++holds[at->holdId].dropped;
        break;
    case KeyUp:
        ++counts.keyReleases;
        ++droppedTotal.keyReleases;
        break;
    case TouchDown:
        ++counts.touchDowns;
        ++droppedTotal.touchDowns;
        ++holds[at->holdId].dropped;
        break;
    case TouchUp:
        ++counts.touchUps;
        ++droppedTotal.touchUps;
        break;
    case Other:
        ++counts.others;
        ++droppedTotal.others;
        break;
    }
    endOfHold(*at);
    bytes -= at->bytes.size();
    const auto after = entries.erase(at);
    if (episodeStartMs < 0) {
        episodeStartMs = nowMs;
    } else if (nowMs - episodeStartMs >= reportIntervalMs) {
        reportDrops();
    }
    return after;
}

// A release settles its hold: nothing queued before it refers to the hold any more.
void ControlQueue::endOfHold(const Entry &entry)
{
    if ((entry.category == KeyUp || entry.category == TouchUp) && entry.holdId >= 0) {
        holds.remove(entry.holdId);
    }
}

void ControlQueue::reportDrops()
{
    const DropCounts &counts = droppedUnreported;
    if (counts.total() == 0) {
        return;
    }
    qCWarning(lcControl).noquote()
        << QStringLiteral("Input the unit did not read in time was dropped: %1 moves, %2 scrolls, %3 key presses "
                          "and %4 key releases, %5 touch downs and %6 touch ups, %7 other messages")
               .arg(counts.moves)
               .arg(counts.scrolls)
               .arg(counts.keyPresses)
               .arg(counts.keyReleases)
               .arg(counts.touchDowns)
               .arg(counts.touchUps)
               .arg(counts.others);
    droppedUnreported = DropCounts();
    episodeStartMs = -1;
}
