/*
 * Replays timed steps on a ControlQueue and checks what leaves it, what it counts as dropped and
 * what it warns about. message() turns short names into wire bytes for push(); next() and
 * popSent() take them out again, and nameOf() turns them back, so that rows and failures read as
 * names. Time is a number handed in with the steps, so no clock is involved, and steps run in list
 * order even where a later one has an earlier time.
 */
#include <QRegularExpression>
#include <QtEndian>
#include <QtTest>

#include "common/testenvironment.h"
#include "control/controlmsg.h"
#include "control/controlqueue.h"

namespace {
// Messages by short names: kd4/ku4 key 4 down/up, td/tu/tmN mouse pointer touch down/up/move
// to x = N, Td/Tu/TmN the same for the game pointer 3, scN a scroll of one notch up at x = N
// (scN:V:H with vertical amount V and horizontal H), and text, clip, power, get.
QByteArray message(const QString &name)
{
    const auto number = [&](int from) { return name.mid(from).toInt(); };
    const auto touch = [](qint64 pointer, int action, int x) {
        ControlMsg msg(ControlMsg::CMK_TOUCH);
        msg.setTouchData(pointer, action, action == 1 ? 0 : 1, QRect(x, 10, 1280, 720), 1.0f);
        return msg.toBytes();
    };
    if (name.startsWith("kd") || name.startsWith("ku")) {
        ControlMsg msg(ControlMsg::CMK_KEY);
        msg.setKeyData(name.startsWith("kd") ? 0 : 1, number(2), 0);
        return msg.toBytes();
    }
    // Case only picks the pointer, so the comparisons below ignore it. "td" and "tu" are compared
    // as whole names, while "tm" needs a prefix test because a number follows.
    const qint64 pointer = name.startsWith('T') ? 3 : -1;
    if (name.compare("td", Qt::CaseInsensitive) == 0) {
        return touch(pointer, 0, 0);
    }
    if (name.compare("tu", Qt::CaseInsensitive) == 0) {
        return touch(pointer, 1, 0);
    }
    if (name.startsWith("tm", Qt::CaseInsensitive)) {
        return touch(pointer, 2, number(2));
    }
    if (name.startsWith("sc")) {
        const QStringList parts = name.mid(2).split(':');
        ControlMsg msg(ControlMsg::CMK_SCROLL);
        // Names give the vertical amount first, but the call takes the horizontal one first, hence
        // part 2 before part 1. "sc3" falls back to 0 and 120; "sc4:-60:30" is x 4, vertical -60,
        // horizontal 30.
        msg.setScrollData(QRect(parts.value(0).toInt(), 10, 1280, 720), parts.value(2, "0").toInt(),
                          parts.value(1, "120").toInt());
        return msg.toBytes();
    }
    if (name == "text" || name == "clip") {
        ControlMsg msg(name == "text" ? ControlMsg::CMK_TEXT : ControlMsg::CMK_CLIPBOARD_SET);
        name == "text" ? msg.setText("abc") : msg.setClipboardText("abc");
        return msg.toBytes();
    }
    if (name == "power") {
        ControlMsg msg(ControlMsg::CMK_DISPLAY_POWER);
        msg.setDisplayPowerMode(0);
        return msg.toBytes();
    }
    if (name == "get") {
        return ControlMsg(ControlMsg::CMK_CLIPBOARD_GET).toBytes();
    }
    // Ends the whole run, so that a typing error in a table cannot look like a message the queue
    // lost.
    qFatal("unknown message name in the test table");
}

// The short name of a message from its bytes, as message() makes them; scrolls always with
// their amounts, so that a sum shows.
QString nameOf(const QByteArray &bytes)
{
    // Offsets in the big-endian layouts: a key code follows kind and action at 2, a touch's x
    // follows the 8-byte pointer at 10, a scroll has x at 1, the horizontal amount at 13 and the
    // vertical at 17.
    const auto int32At = [&](int at) { return qFromBigEndian<qint32>(bytes.constData() + at); };
    switch (bytes.at(0)) {
    case ControlMsg::CMK_KEY:
        return QString(bytes.at(1) == 0 ? "kd%1" : "ku%1").arg(int32At(2));
    case ControlMsg::CMK_TOUCH: {
        const QString name = bytes.at(1) == 0 ? "td" : bytes.at(1) == 1 ? "tu" : QString("tm%1").arg(int32At(10));
        return qFromBigEndian<qint64>(bytes.constData() + 2) == 3 ? name.left(1).toUpper() + name.mid(1) : name;
    }
    case ControlMsg::CMK_SCROLL:
        return QString("sc%1:%2:%3").arg(int32At(1)).arg(int32At(17)).arg(int32At(13));
    case ControlMsg::CMK_TEXT:
        return "text";
    case ControlMsg::CMK_CLIPBOARD_SET:
        return "clip";
    case ControlMsg::CMK_DISPLAY_POWER:
        return "power";
    case ControlMsg::CMK_CLIPBOARD_GET:
        return "get";
    default:
        return "?";
    }
}

QString counts(const ControlQueue::DropCounts &d)
{
    return QString("moves %1 scrolls %2 key %3/%4 touch %5/%6 others %7")
        .arg(d.moves)
        .arg(d.scrolls)
        .arg(d.keyPresses)
        .arg(d.keyReleases)
        .arg(d.touchDowns)
        .arg(d.touchUps)
        .arg(d.others);
}

// Common start of the summary warning. As a regular expression it has to match only part of the
// text, so a row may use it alone or append the counts it expects.
const QString episode = "Input the unit did not read in time was dropped: ";
} // namespace

class tst_ControlQueue : public QObject
{
    Q_OBJECT
private slots:
    // The dropping rules alone, without pacing.
    void dropping_data();
    void dropping();
    void pacing_data();
    void pacing();

private:
    static void addColumns();
    // Replays the row's steps on a queue with the row's limits.
    void replay(int paceIntervalMs);
};

// Each step is "NAME@MS" (queue a message at that time), "send@MS" (hand the head to the
// socket), "drain@MS" (hand over everything that is due), "hold@MS" (nothing is due, yet
// messages wait for their pace) or "leftN" (N messages are queued).
void tst_ControlQueue::addColumns()
{
    QTest::addColumn<int>("maxMessages");
    QTest::addColumn<int>("maxBytes");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("dropped");
    QTest::addColumn<QStringList>("logs"); // patterns of the warnings, in order
}

void tst_ControlQueue::dropping_data()
{
    addColumns();
    const int many = 4096;
    const int big = 64 * 1024;
    const QString none = "moves 0 scrolls 0 key 0/0 touch 0/0 others 0";

    QTest::newRow("slow steady reader gets every move")
        << many << big << QStringList{"td@0",      "tm1@0",     "tm2@200",   "tm3@400", "send@100",
                                      "send@1000", "send@1200", "send@1400", "tu@1400", "drain@2300"}
        << QStringList{"td", "tm1", "tm2", "tm3", "tu"} << none << QStringList();
    // At 1501 tm1 is 1501 ms old, tm2 1001 and tm3 501. The row above still sends moves aged
    // exactly 1000, so together they fix the limit; replay() sets no age limit of its own.
    QTest::newRow("a move at the age limit is sent, older ones are not")
        << many << big << QStringList{"td@0", "send@0", "tm1@0", "tm2@500", "tm3@1000", "tu@1400", "drain@1501"}
        << QStringList{"td", "tm3", "tu"} << "moves 2 scrolls 0 key 0/0 touch 0/0 others 0" << QStringList{episode};
    QTest::newRow("old scrolls dropped") << many << big << QStringList{"sc1@0", "sc2@900", "drain@1500"}
                                         << QStringList{"sc2:120:0"} << "moves 0 scrolls 1 key 0/0 touch 0/0 others 0"
                                         << QStringList{episode};
    QTest::newRow("keys, touches and the rest kept however old")
        << many << big
        << QStringList{"kd4@0", "td@0", "ku4@100", "tu@100", "text@0", "clip@0", "power@0", "get@0", "drain@60000"}
        << QStringList{"kd4", "td", "ku4", "tu", "text", "clip", "power", "get"} << none << QStringList();
    // text stays unread at the head, so expiry cannot wait for next(): pushing tm4 at 1500 already
    // removes tm1, tm2 and sc3. left4 also shows that moves are not merged when the pace interval
    // is 0.
    QTest::newRow("old moves behind a waiting message leave the queue")
        << many << big << QStringList{"text@0", "tm1@0", "tm2@0", "sc3@0", "left4", "tm4@1500", "left2", "drain@1500"}
        << QStringList{"text", "tm4"} << "moves 2 scrolls 1 key 0/0 touch 0/0 others 0" << QStringList{episode};
    QTest::newRow("too many: the oldest movement goes first")
        << 4 << big << QStringList{"td@0", "tm1@0", "sc2@0", "tm3@0", "kd4@0", "tm5@0", "drain@0"}
        << QStringList{"td", "tm3", "kd4", "tm5"} << "moves 1 scrolls 1 key 0/0 touch 0/0 others 0"
        << QStringList{episode};
    // A touch takes 28 bytes, so two fit exactly; tm2 brings the total to 84, over the bound of
    // 56, and tm1 goes.
    QTest::newRow("too many bytes: the oldest movement goes first")
        << many << 2 * 28 << QStringList{"td@0", "tm1@0", "tm2@0", "drain@0"} << QStringList{"td", "tm2"}
        << "moves 1 scrolls 0 key 0/0 touch 0/0 others 0" << QStringList{episode};
    QTest::newRow("no movement left: a press goes, and its release with it")
        << 3 << big << QStringList{"kd4@0", "kd5@0", "text@0", "ku4@0", "drain@0", "ku5@0", "drain@0"}
        << QStringList{"kd5", "text", "ku5"} << "moves 0 scrolls 0 key 1/1 touch 0/0 others 0" << QStringList{episode};
    // kd4 and td have left, so without ku4 and tu the key and the touch would stay down on the
    // unit. text gives way to ku4 and clip to tu, each with a warning of its own.
    QTest::newRow("a release whose press went out is never dropped")
        << 2 << big << QStringList{"kd4@0", "td@0", "send@0", "send@0", "text@0", "clip@0", "ku4@0", "tu@0", "drain@0"}
        << QStringList{"kd4", "td", "ku4", "tu"} << "moves 0 scrolls 0 key 0/0 touch 0/0 others 2"
        << QStringList{"kind 1 \\(6 bytes\\) was dropped", "kind 8 \\(6 bytes\\) was dropped", episode};
    // The oldest kd4 makes room for ku4. Two later presses still go out and need that release, so
    // one press and no release is counted.
    QTest::newRow("auto-repeat: the release stays when a later press went out")
        << 3 << big << QStringList{"kd4@0", "kd4@0", "kd4@0", "ku4@0", "drain@0"} << QStringList{"kd4", "kd4", "ku4"}
        << "moves 0 scrolls 0 key 1/0 touch 0/0 others 0" << QStringList{episode};
    // power is the fourth message and pushes out td. That is remembered past the first drain: tm1
    // and tu come later and are dropped too, while pointer 3 passes. Each warning has the counts
    // of its own episode, whereas dropped() covers the whole run.
    QTest::newRow("a dropped touch down takes its later moves and up, not another pointer's")
        << 3 << big << QStringList{"td@0", "text@0", "clip@0",  "power@0", "drain@0", "tm1@0",
                                   "Td@0", "tu@0",   "drain@0", "Tm2@0",   "Tu@0",    "drain@0"}
        << QStringList{"text", "clip", "power", "Td", "Tm2", "Tu"} << "moves 1 scrolls 0 key 0/0 touch 1/1 others 0"
        << QStringList{episode + "0 moves, 0 scrolls, 0 key presses and 0 key releases, 1 touch downs and 0 touch ups",
                       episode + "1 moves, 0 scrolls, 0 key presses and 0 key releases, 0 touch downs and 1 touch ups"};
    QTest::newRow("releases without a press are sent") << many << big << QStringList{"ku9@0", "tu@0", "drain@5000"}
                                                       << QStringList{"ku9", "tu"} << none << QStringList();
    // Both presses have left and nothing else is queued that could give way, so two messages stay
    // under a bound of 1.
    QTest::newRow("only releases that must go out: the queue holds them over its bound")
        << 1 << big << QStringList{"kd4@0", "send@0", "kd5@0", "send@0", "ku4@0", "ku5@0", "left2", "drain@0"}
        << QStringList{"kd4", "kd5", "ku4", "ku5"} << none << QStringList();
}

void tst_ControlQueue::dropping()
{
    replay(0);
}

// Pointer -1 (td, tm) and pointer 3 (Td, Tm) at a pace of 7 ms.
void tst_ControlQueue::pacing_data()
{
    addColumns();
    const int many = 4096;
    const int big = 64 * 1024;
    const QString none = "moves 0 scrolls 0 key 0/0 touch 0/0 others 0";

    // tm1 goes at 0 and starts the interval. tm2, tm3 and tm4 become one waiting message, which
    // leaves at 7 as tm4 and starts the next interval, up to 14. Points lost by merging are not
    // counted as dropped.
    QTest::newRow("a stream of moves: the first at once, then the newest once per interval")
        << many << big << QStringList{"td@0",  "send@0", "tm1@0", "send@0", "tm2@1",   "tm3@2",    "tm4@3", "hold@6",
                                      "left1", "send@7", "tm5@8", "tm6@13", "hold@13", "drain@14", "tu@15", "drain@15"}
        << QStringList{"td", "tm1", "tm4", "tm6", "tu"} << none << QStringList();
    QTest::newRow("moves an interval apart all go at once")
        << many << big << QStringList{"tm1@0", "drain@0", "tm2@7", "drain@7", "tm3@30", "drain@30"}
        << QStringList{"tm1", "tm2", "tm3"} << none << QStringList();
    QTest::newRow("two pointers kept apart, each merged across the other's moves")
        << many << big << QStringList{"td@0",  "Td@0",  "tm1@0",  "Tm1@0",   "drain@0", "tm2@1", "Tm2@1",  "tm3@2",
                                      "Tm3@2", "left2", "hold@6", "drain@7", "tu@8",    "Tu@8",  "drain@8"}
        << QStringList{"td", "Td", "tm1", "Tm1", "tm3", "Tm3", "tu", "Tu"} << none << QStringList();
    // Seven messages stay apart because something stands between the moves. drain@3 sends six of
    // them; tm5 has nothing behind it and waits, until tu arrives at 4 and makes it go before its
    // time.
    QTest::newRow("a move never crosses a down, an up, a key or a text, and goes before it at once")
        << many << big
        << QStringList{"td@0",  "tm1@0",   "drain@0", "tm2@1", "kd4@2", "tm3@2",   "text@2", "tm4@3", "Td@3",   "tm5@3",
                       "left7", "drain@3", "hold@3",  "tu@4",  "tm6@4", "drain@4", "ku4@5",  "Tu@5",  "drain@5"}
        << QStringList{"td", "tm1", "tm2", "kd4", "tm3", "text", "tm4", "Td", "tm5", "tu", "tm6", "ku4", "Tu"} << none
        << QStringList();
    // 120 + 240 - 60 gives 300 vertically, sent at the newest x, 4. sc5 goes early at 10 because
    // tm1 is behind it; sc6 and sc7 add up to 240 and wait until 17, 7 ms after sc5.
    QTest::newRow("scrolls summed, never across another message")
        << many << big
        << QStringList{"sc1@0", "send@0", "sc2@1", "sc3:240@2", "sc4:-60:30@3", "left1",   "hold@6",  "send@7",
                       "sc5@8", "tm1@9",  "sc6@9", "sc7@10",    "drain@10",     "hold@10", "drain@17"}
        << QStringList{"sc1:120:0", "sc4:300:30", "sc5:120:0", "tm1", "sc7:240:0"} << none << QStringList();
    // The vertical sum 4000000000 is 1852516353 over the maximum and the horizontal -2147483747 is
    // 99 below the minimum, so a second message holds the rest. The full one has a message behind
    // it and goes at 2; the rest waits until 9 and takes in sc4's -1, which makes 1852516352. sc5
    // and sc6 repeat this at the lower end, leaving -1 for 27.
    QTest::newRow("scroll sums clamped to 32 bits, the rest follows at its pace")
        << many << big
        << QStringList{"sc1@0",
                       "send@0",
                       "sc2:2000000000:-100@1",
                       "sc3:2000000000:-2147483647@2",
                       "left2",
                       "send@2",
                       "hold@2",
                       "sc4:-1@3",
                       "send@9",
                       "sc5:-2147483648:-2147483648@20",
                       "sc6:-1:-1@20",
                       "drain@20",
                       "drain@27"}
        << QStringList{"sc1:120:0", "sc3:2147483647:-2147483648", "sc4:1852516352:-99", "sc6:-2147483648:-2147483648",
                       "sc6:-1:-1"}
        << none << QStringList();
    // At 2000 the merged move is 200 ms old by tm4; by tm2's time it would be 1999 and dropped.
    // tm5 is 1099 ms old at 3100 and does get dropped.
    QTest::newRow("a merged move is as old as its newest point; a held-up one still ages")
        << many << big << QStringList{"td@0",       "tm1@0",    "drain@0",   "tm2@1",      "tm3@900", "tm4@1800",
                                      "drain@2000", "tm5@2001", "text@2002", "drain@3100", "tu@3100", "drain@3100"}
        << QStringList{"td", "tm1", "tm4", "text", "tu"} << "moves 1 scrolls 0 key 0/0 touch 0/0 others 0"
        << QStringList{episode};
    QTest::newRow("the bounds still take the oldest movement first")
        << 3 << big << QStringList{"td@0", "send@0", "tm1@0", "kd4@0", "tm2@0", "text@0", "drain@0", "tu@0", "drain@0"}
        << QStringList{"td", "kd4", "tm2", "text", "tu"} << "moves 1 scrolls 0 key 0/0 touch 0/0 others 0"
        << QStringList{episode};
}

void tst_ControlQueue::pacing()
{
    replay(7);
}

void tst_ControlQueue::replay(int paceIntervalMs)
{
    QFETCH(int, maxMessages);
    QFETCH(int, maxBytes);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, sent);
    QFETCH(QString, dropped);
    QFETCH(QStringList, logs);

    for (const QString &pattern : logs) {
        // Has to come before the steps, which set off the warnings. A pattern that matches no
        // warning fails the row.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(pattern));
    }
    ControlQueue::Limits limits;
    limits.maxMessages = maxMessages;
    limits.maxBytes = maxBytes;
    limits.paceIntervalMs = paceIntervalMs;
    ControlQueue queue(limits);
    QStringList seen;
    const auto send = [&](qint64 nowMs) {
        // Points at the head, or is null when nothing is due. The name is read before popSent()
        // takes the message away.
        const QByteArray *next = queue.next(nowMs);
        if (!next) {
            return false;
        }
        seen << nameOf(*next);
        queue.popSent();
        return true;
    };
    for (const QString &step : steps) {
        if (step.startsWith("left")) {
            QVERIFY2(queue.size() == step.mid(4).toInt(),
                     qPrintable(QString("at %1: %2 queued").arg(step).arg(queue.size())));
            continue;
        }
        const QString name = step.section('@', 0, 0);
        const qint64 at = step.section('@', 1).toLongLong();
        if (name == "send") {
            QVERIFY2(send(at), qPrintable(QString("at %1 nothing was due; sent so far: %2").arg(step, seen.join(' '))));
        } else if (name == "drain") {
            while (send(at)) { }
        } else if (name == "hold") {
            // Three things must hold: something is queued, its time is still ahead, and next()
            // gives nothing now.
            const qint64 due = queue.pacedUntilMs(at);
            QVERIFY2(!queue.isEmpty() && due > at && !queue.next(at),
                     qPrintable(QString("at %1: %2 queued, paced until %3; sent so far: %4")
                                    .arg(step)
                                    .arg(queue.size())
                                    .arg(due)
                                    .arg(seen.join(' '))));
        } else {
            queue.push(message(name), at);
        }
    }
    QCOMPARE(seen, sent);
    QCOMPARE(counts(queue.dropped()), dropped);
    // Every row has to end with an empty queue. The byte total is checked as well, because a drop
    // that did not subtract its size would make maxBytes tighter with time.
    QVERIFY2(queue.isEmpty() && queue.queuedBytes() == 0,
             qPrintable(QString("%1 messages, %2 bytes left").arg(queue.size()).arg(queue.queuedBytes())));
}

TESKRA_TEST_MAIN(tst_ControlQueue)
#include "tst_controlqueue.moc"
