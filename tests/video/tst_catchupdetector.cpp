#include "common/testenvironment.h"
#include "video/catchupdetector.h"

#include <QVector>
#include <QtTest>

namespace {

// A run of pictures: at its start the PTS and the arrival clock may jump (or the arrival
// come back to the PTS schedule, as when the unit sends live again); then each picture
// follows the one before by ptsStepMs of PTS and arrivalStepMs of wall time, with up to
// jitterMs of delay of its own. With drainedAfter the stream has read everything after the
// run's last picture.
struct Run {
    int count = 0;
    double ptsStepMs = 1000.0 / 60;
    double arrivalStepMs = 1000.0 / 60;
    double ptsJumpMs = 0;
    double arrivalJumpMs = 0;
    bool live = false;
    int jitterMs = 0;
    bool drainedAfter = false;
};

Run atPace(int count, int jitterMs = 0)
{
    Run run;
    run.count = count;
    run.jitterMs = jitterMs;
    return run;
}

// A link down for pauseMs while the unit goes on encoding at 60 pictures a second, then its
// backlog coming `speed` times faster than its pace, up to the picture that comes live.
Run backlog(int pauseMs, double speed)
{
    Run run;
    run.arrivalStepMs = 1000.0 / 60 / speed;
    run.count = int(pauseMs / (run.ptsStepMs - run.arrivalStepMs));
    run.arrivalJumpMs = pauseMs;
    return run;
}

Run live(int count)
{
    Run run = atPace(count);
    run.live = true;
    return run;
}

Run jump(int count, double ptsJumpMs, double arrivalJumpMs)
{
    Run run = atPace(count);
    run.ptsJumpMs = ptsJumpMs;
    run.arrivalJumpMs = arrivalJumpMs;
    return run;
}

struct Events {
    QVector<int> began;
    QVector<int> ended;
};

Events play(const QVector<Run> &runs)
{
    CatchUpDetector detector;
    Events events;
    double pts = 1000; // any origin: only differences count
    double arrival = 5000000;
    const double arrivalOrigin = arrival - pts;
    quint32 noise = 12345;
    int index = 0;
    for (const Run &run : runs) {
        pts += run.ptsJumpMs;
        arrival = run.live ? pts + arrivalOrigin : arrival + run.arrivalJumpMs;
        for (int i = 0; i < run.count; ++i, ++index) {
            noise = noise * 1103515245u + 12345u;
            const double jitter = run.jitterMs > 0 ? (noise >> 8) % (run.jitterMs + 1) : 0;
            const auto change = detector.picture(int64_t(pts * 1000), int64_t((arrival + jitter) * 1000));
            if (change == CatchUpDetector::Began) {
                events.began << index;
            } else if (change == CatchUpDetector::Ended) {
                events.ended << index;
            }
            pts += run.ptsStepMs;
            arrival += run.arrivalStepMs;
        }
        if (run.drainedAfter && detector.drained() == CatchUpDetector::Ended) {
            events.ended << index - 1;
        }
    }
    return events;
}

QString describe(const Events &events)
{
    auto list = [](const QVector<int> &indexes) {
        QStringList words;
        for (int index : indexes) {
            words << QString::number(index);
        }
        return words.isEmpty() ? QStringLiteral("none") : words.join(' ');
    };
    return QStringLiteral("began at %1, ended at %2").arg(list(events.began), list(events.ended));
}

} // namespace

Q_DECLARE_METATYPE(QVector<Run>)

class TestCatchUpDetector : public QObject
{
    Q_OBJECT
private slots:
    void catchUps_data();
    void catchUps();
    void brokenTimesChangeNothing();
};

void TestCatchUpDetector::catchUps_data()
{
    QTest::addColumn<QVector<Run>>("runs");
    // -1: no catch-up at all. Otherwise one, beginning and ending within these pictures.
    QTest::addColumn<int>("beganFrom");
    QTest::addColumn<int>("beganTo");
    QTest::addColumn<int>("endedFrom");
    QTest::addColumn<int>("endedTo");

    QTest::newRow("steady stream") << QVector<Run>{atPace(600)} << -1 << -1 << -1 << -1;
    QTest::newRow("busy network, pictures up to 90 ms late") << QVector<Run>{atPace(3000, 90)} << -1 << -1 << -1 << -1;
    Run startBurst = atPace(40);
    startBurst.arrivalStepMs = 0.5;
    QTest::newRow("unit that just started, first pictures at once")
        << QVector<Run>{startBurst, atPace(300)} << -1 << -1 << -1 << -1;
    Run still;
    still.count = 10;
    still.ptsStepMs = still.arrivalStepMs = 2000;
    QTest::newRow("still screen, interval of 2 s")
        << QVector<Run>{atPace(100), still, atPace(100)} << -1 << -1 << -1 << -1;
    // The pictures after the pause are all 3 s late, but none comes faster than its pace.
    QTest::newRow("pause without a burst") << QVector<Run>{atPace(60), jump(600, 0, 3000)} << -1 << -1 << -1 << -1;
    QTest::newRow("pause without a burst, busy network")
        << QVector<Run>{atPace(60, 60), jump(600, 0, 3000), atPace(600, 60)} << -1 << -1 << -1 << -1;
    QTest::newRow("unit that skipped pictures in a pause")
        << QVector<Run>{atPace(60), jump(300, 3000, 3000)} << -1 << -1 << -1 << -1;
    QTest::newRow("PTS jump ahead") << QVector<Run>{atPace(60), jump(300, 60000, 0)} << -1 << -1 << -1 << -1;
    QTest::newRow("PTS start again") << QVector<Run>{atPace(600), jump(300, -10000, 0)} << -1 << -1 << -1 << -1;
    // 100 ppm either way for an hour of pictures.
    Run slowClock = atPace(216000);
    slowClock.arrivalStepMs *= 1 - 1e-4;
    Run fastClock = atPace(216000);
    fastClock.arrivalStepMs *= 1 + 1e-4;
    QTest::newRow("our clock slower") << QVector<Run>{slowClock} << -1 << -1 << -1 << -1;
    QTest::newRow("our clock faster") << QVector<Run>{fastClock} << -1 << -1 << -1 << -1;

    // The backlog begins at picture 60. A burst gains 100 ms after a few pictures and is
    // within 100 ms of live some pictures before its end (at once: pictures 60..239; three
    // times the pace: 60..329; one and a half: 60..2759).
    QTest::newRow("backlog at once") << QVector<Run>{atPace(60), backlog(3000, 1000), live(120)} << 61 << 70 << 225
                                     << 240;
    QTest::newRow("backlog at 3 times the pace, busy network")
        << QVector<Run>{atPace(60, 40), backlog(3000, 3), live(120)} << 61 << 80 << 310 << 335;
    QTest::newRow("15 s backlog at 1.5 times the pace")
        << QVector<Run>{atPace(60), backlog(15000, 1.5), live(120)} << 61 << 85 << 2730 << 2760;
    // The first pause left every picture 3 s late: the second backlog cannot get back to
    // the promptest pictures, and ends once it gains no more.
    // Nothing more comes after 60 pictures of backlog (a still screen): the catch-up ends
    // when the stream has read them all, and live pictures after that begin none.
    Run cutBacklog = backlog(3000, 1000);
    cutBacklog.count = 60;
    cutBacklog.drainedAfter = true;
    QTest::newRow("backlog that ends on a still screen")
        << QVector<Run>{atPace(60), cutBacklog, live(120)} << 61 << 70 << 119 << 119;
    Run drainedSteady = atPace(600);
    drainedSteady.drainedAfter = true;
    QTest::newRow("steady stream read to its end") << QVector<Run>{drainedSteady, atPace(60)} << -1 << -1 << -1 << -1;
    QTest::newRow("backlog after a pause without a burst")
        << QVector<Run>{atPace(60), jump(300, 0, 3000), backlog(2000, 1000), atPace(300)} << 361 << 370 << 480 << 500;
}

void TestCatchUpDetector::catchUps()
{
    QFETCH(QVector<Run>, runs);
    QFETCH(int, beganFrom);
    QFETCH(int, beganTo);
    QFETCH(int, endedFrom);
    QFETCH(int, endedTo);
    const Events events = play(runs);
    if (beganFrom < 0) {
        QVERIFY2(events.began.isEmpty(), qPrintable(describe(events)));
        return;
    }
    QVERIFY2(events.began.size() == 1 && events.ended.size() == 1, qPrintable(describe(events)));
    QVERIFY2(events.began[0] >= beganFrom && events.began[0] <= beganTo, qPrintable(describe(events)));
    QVERIFY2(events.ended[0] >= endedFrom && events.ended[0] <= endedTo, qPrintable(describe(events)));
}

// PTS a broken unit might send (near the ends of the range) neither crash the arithmetic nor
// begin a catch-up; the stream that follows is judged as before.
void TestCatchUpDetector::brokenTimesChangeNothing()
{
    CatchUpDetector detector;
    const int64_t stepUs = 16667;
    for (int i = 0; i < 60; ++i) {
        QCOMPARE(detector.picture(i * stepUs, 1000000 + i * stepUs), CatchUpDetector::Same);
    }
    for (int64_t pts : {INT64_MAX, INT64_MIN, INT64_MAX / 2 + 1, -(INT64_MAX / 2) - 1}) {
        QCOMPARE(detector.picture(pts, 1000000 + 60 * stepUs), CatchUpDetector::Same);
    }
    for (int i = 60; i < 120; ++i) {
        QCOMPARE(detector.picture(i * stepUs, 1000000 + i * stepUs), CatchUpDetector::Same);
    }
    QVERIFY(!detector.isCatchingUp());
}

TESKRA_TEST_MAIN(TestCatchUpDetector)
#include "tst_catchupdetector.moc"
