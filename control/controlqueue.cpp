#include "control/controlqueue.h"

#include <QtEndian>

#include "control/androidinput.h"
#include "control/controllog.h"
#include "control/controlmsg.h"

using namespace AndroidInput;

namespace {
const int keyMessageSize = 10;
const int touchMessageSize = 28;

qint32 keycodeOf(const QByteArray &bytes)
{
    return qFromBigEndian<qint32>(bytes.constData() + 2);
}

qint64 pointerOf(const QByteArray &bytes)
{
    return qFromBigEndian<qint64>(bytes.constData() + 2);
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

template<typename Id>
int ControlQueue::openHold(QHash<Id, int> *open, Id id)
{
    auto it = open->find(id);
    if (it == open->end()) {
        it = open->insert(id, nextHoldId);
        holds.insert(nextHoldId++, Hold());
    }
    return it.value();
}

template<typename Id>
int ControlQueue::closeHold(QHash<Id, int> *open, Id id)
{
    const auto it = open->find(id);
    if (it == open->end()) {
        return -1;
    }
    const int hold = it.value();
    open->erase(it);
    return hold;
}

void ControlQueue::push(const QByteArray &wire, qint64 nowMs)
{
    if (wire.isEmpty()) {
        return;
    }
    Entry entry;
    entry.bytes = wire;
    entry.queuedMs = nowMs;
    entry.category = categoryOf(wire);
    entry.holdId = holdFor(entry, wire);
    bytes += wire.size();
    entries.push_back(entry);
    dropStaleMovement(nowMs);
    enforceBounds(nowMs);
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
    return &entries.front().bytes;
}

void ControlQueue::popSent()
{
    if (entries.empty()) {
        return;
    }
    const Entry &entry = entries.front();
    if (entry.category == KeyDown || entry.category == TouchDown) {
        ++holds[entry.holdId].sent;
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
    reportDrops();
}

// Entries are in queuing order, so the stale ones are a prefix of the queue; kinds that are
// kept however old stay in it.
void ControlQueue::dropStaleMovement(qint64 nowMs)
{
    for (auto it = entries.begin(); it != entries.end() && nowMs - it->queuedMs > limits.maxAgeMs;) {
        if (it->category == Move || it->category == Scroll) {
            it = drop(it, nowMs);
        } else {
            ++it;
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
