#include "common/connectiontest.h"
#include "common/picturewait.h"
#include "common/testenvironment.h"
#include "device/device.h"
#include "device/devicemanage.h"
#include "device/mirroringsettings.h"
#include "devicewindow/devicesession.h"
#include "devicewindow/videoform.h"
#include "video/qyuvopenglwidget.h"
#include "video/videobuffer.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QSettings>

#include <algorithm>
#include <vector>

namespace {

// The label over the picture whose text begins so, while it is shown.
QLabel *shownNotice(const VideoForm *form, const QString &start)
{
    for (QLabel *label : form->findChildren<QLabel *>()) {
        if (label->isVisible() && label->text().startsWith(start)) {
            return label;
        }
    }
    return nullptr;
}

// The label that says the picture is old, while it is shown.
QLabel *shownStaleNotice(const VideoForm *form)
{
    return shownNotice(form, "No picture from the glasses");
}

// The label that says the window is catching up with a backlog, while it is shown.
QLabel *shownCatchingUpNotice(const VideoForm *form)
{
    return shownNotice(form, "Catching up with the glasses");
}

// The number the simulated glasses drew into the picture the view shows, read from the
// bottom rows of its counter, below where a notice may cover it.
int shownPictureNumber(QYUVOpenGLWidget *video)
{
    const QImage image = video->grabFramebuffer();
    if (image.height() < 32) {
        return -1;
    }
    int number = 0;
    for (int cell = 0; cell < 16; ++cell) {
        const int x = (cell * 2 + 1) * image.width() / 32;
        const int y = image.height() - 4;
        number = number * 2 + (qGray(image.pixel(x, y)) > 128 ? 1 : 0);
    }
    return number;
}

// Median and 95th percentile of some ages, in words.
QString agesInWords(QVector<qint64> ages)
{
    if (ages.isEmpty()) {
        return QStringLiteral("no samples");
    }
    std::sort(ages.begin(), ages.end());
    const qint64 median = ages[ages.size() / 2];
    const qint64 p95 = ages[qMin(ages.size() - 1, int(ages.size() * 95 / 100))];
    return QStringLiteral("median %1 ms, p95 %2 ms (%3 samples)").arg(median).arg(p95).arg(ages.size());
}

struct GeometryCounter : QObject {
    int resizes = 0;
    int moves = 0;
    bool eventFilter(QObject *, QEvent *event) override
    {
        resizes += event->type() == QEvent::Resize;
        moves += event->type() == QEvent::Move;
        return false;
    }
};

} // namespace

// The device window against a unit whose stream stalls or changes its picture size many
// times a second, through real connections to the simulated glasses at 30 pictures a second.
class TestStreamWindow : public ConnectionTest
{
    Q_OBJECT
private slots:
    void init();
    void stalledStreamIsTold();
    void backlogIsCaughtUpAtOnce_data();
    void backlogIsCaughtUpAtOnce();
    void backlogEndingOnAStillScreenIsShown();
    void sizeStormMovesTheWindowOncePerSecond();

private:
    // Opens a unit with these switches for its glasses and waits until its window shows a
    // picture; then the members below hold the connection, and the clock starts.
    PictureWait open(const QJsonObject &glasses, bool renderEveryFrame = false);

    QPointer<Device> device;
    QPointer<VideoForm> form;
    QYUVOpenGLWidget *video = nullptr; // the window's view
    QElapsedTimer clock;
};

void TestStreamWindow::init()
{
    ConnectionTest::init();
    device.clear();
    form.clear();
    video = nullptr;
    clock.invalidate();
    QSettings settings;
    settings.setValue("Preferences/MaxFps", 30);
    settings.sync();
}

PictureWait TestStreamWindow::open(const QJsonObject &glasses, bool renderEveryFrame)
{
    const QString serial = sim->addUsbUnit("ABC123", "Demo_Unit", glasses);
    Device::DeviceParams params = MirroringSettings::unitParams(serial, "Demo_Unit");
    params.mirroring.renderEveryFrame = renderEveryFrame;
    const PictureWait opened = openUnit(params);
    if (opened) {
        device = registry->device(serial);
        form = opened.window;
        video = form->findChild<QYUVOpenGLWidget *>("videoWidget");
        clock.start();
    }
    return opened;
}

// The unit sends nothing for 4 s: 2 s after the last picture the window says so, counts the
// seconds, and the notice goes with the first picture after the pause.
void TestStreamWindow::stalledStreamIsTold()
{
    QVERIFY_SEEN(open({{"width", 640}, {"height", 360}, {"pauseAt", 90}, {"pauseMs", 4000}}));
    qint64 lastPictureMs = clock.elapsed();
    qint64 noticeMs = -1;
    qint64 gapMs = -1;
    qint64 resumedMs = -1;
    QString firstText;
    QString lastText;
    bool noticeWithNextPicture = false;
    connect(form, &VideoForm::pictureShown, this, [&]() {
        if (noticeMs >= 0 && resumedMs < 0) {
            resumedMs = clock.elapsed();
            noticeWithNextPicture = shownStaleNotice(form) != nullptr;
        }
        lastPictureMs = clock.elapsed();
    });
    bool catchingUpTold = false;
    while (form && resumedMs < 0 && clock.elapsed() < 30000) {
        QTest::qWait(10);
        catchingUpTold = catchingUpTold || (form && shownCatchingUpNotice(form));
        if (QLabel *notice = form ? shownStaleNotice(form) : nullptr) {
            if (noticeMs < 0) {
                noticeMs = clock.elapsed();
                gapMs = noticeMs - lastPictureMs;
                firstText = notice->text();
            }
            lastText = notice->text();
        }
    }
    QVERIFY2(form, "the connection ended");
    QVERIFY2(noticeMs >= 0, "no notice during the pause");
    QVERIFY2(resumedMs >= 0, "no picture after the pause");
    qInfo("notice %lld ms after the last picture (%s), last %s, next picture %lld ms after the notice", gapMs,
          qPrintable(firstText), qPrintable(lastText), resumedMs - noticeMs);
    // The last picture is counted when it reached the screen, a little after it came.
    QVERIFY2(gapMs >= 1900, qPrintable(QString("notice %1 ms after the last picture").arg(gapMs)));
    QCOMPARE(firstText, QString("No picture from the glasses for 2 s"));
    QVERIFY2(lastText == "No picture from the glasses for 3 s" || lastText == "No picture from the glasses for 4 s",
             qPrintable(lastText));
    QVERIFY2(!noticeWithNextPicture, "the notice stayed over the next picture");
    QVERIFY(!shownStaleNotice(form));
    // The pictures after the pause are late, but they come at their pace: no backlog.
    QTest::qWait(500);
    catchingUpTold = catchingUpTold || shownCatchingUpNotice(form);
    QVERIFY2(!catchingUpTold, "a stream that resumed at its pace was told as catching up");
}

void TestStreamWindow::backlogIsCaughtUpAtOnce_data()
{
    QTest::addColumn<bool>("renderEveryFrame");
    QTest::newRow("newest picture") << false;
    QTest::newRow("render every picture") << true;
}

// The link is down for a few seconds (TESKRA_BACKLOG_PAUSE_MS, default 3000) while the unit
// goes on encoding; then the backlog comes at once. The window says it is catching up while the
// backlog is decoded, does not replay it picture by picture (unless every picture is to be
// shown), and soon shows live pictures again. The test looks at the screen every few ms: the
// age of the picture on it is the time minus when that picture was due by its number, from
// the stream's start as the earliest pictures tell it.
void TestStreamWindow::backlogIsCaughtUpAtOnce()
{
    QFETCH(bool, renderEveryFrame);
    const int pauseMs = qEnvironmentVariableIsSet("TESKRA_BACKLOG_PAUSE_MS")
        ? qBound(1000, qEnvironmentVariableIntValue("TESKRA_BACKLOG_PAUSE_MS"), 60000)
        : 3000;
    const int fps = 30;
    const int pauseAt = 60;
    // The pause begins once picture pauseAt - 1 is sent: the pictures due up to its end wait.
    const int backlog = pauseMs * fps / 1000;
    const auto dueMs = [fps](int number) { return qint64(number) * 1000 / fps; };
    QVERIFY_SEEN(
        open({{"width", 640}, {"height", 360}, {"pauseAt", pauseAt}, {"pauseMs", pauseMs}, {"burstAfterPause", true}},
             renderEveryFrame));
    struct Look {
        qint64 atMs;
        int number; // on the screen
        bool catchingUpTold;
        VideoStats stats;
    };
    std::vector<Look> looks;
    bool hasStart = false;
    qint64 startMs = 0; // when picture 0 was due (before the clock's start)
    int newest = -1;
    while (form && newest < pauseAt + backlog + 2 * fps && clock.elapsed() < pauseMs + 30000) {
        QTest::qWait(5);
        if (!form) {
            break;
        }
        const Look look{clock.elapsed(), shownPictureNumber(video), shownCatchingUpNotice(form) != nullptr,
                        device->videoStats()};
        looks.push_back(look);
        // A number below the newest is a misreading (the view between two pictures).
        newest = qMax(newest, look.number);
        if (look.number >= 0 && look.number < pauseAt) {
            const qint64 start = look.atMs - dueMs(look.number);
            startMs = hasStart ? qMin(startMs, start) : start;
            hasStart = true;
        }
    }
    QVERIFY2(form, "the connection ended");
    QVERIFY2(newest >= pauseAt + backlog + 2 * fps, qPrintable(QString("the newest picture seen is %1").arg(newest)));
    QVERIFY2(hasStart, "no picture before the pause");
    const qint64 resumeMs = startMs + dueMs(pauseAt - 1) + pauseMs; // the backlog goes out
    const auto ageOf = [&](const Look &look) { return look.atMs - startMs - dueMs(look.number); };

    bool toldBeforeBacklog = false;
    qint64 firstToldMs = -1;
    qint64 lastToldMs = -1;
    int lastBefore = -1; // the last look before the backlog came
    int caughtUp = -1;   // the first look at a live picture after it
    for (int i = 0; i < int(looks.size()); ++i) {
        const Look &look = looks[i];
        if (look.catchingUpTold) {
            toldBeforeBacklog = toldBeforeBacklog || look.stats.decoded < quint64(pauseAt);
            firstToldMs = firstToldMs < 0 ? look.atMs : firstToldMs;
            lastToldMs = look.atMs;
        }
        if (look.stats.decoded < quint64(pauseAt)) {
            lastBefore = i;
        } else if (caughtUp < 0 && look.number >= pauseAt && ageOf(look) < 200) {
            caughtUp = i;
        }
    }
    QVERIFY2(lastBefore >= 0, "no look before the backlog");
    QVERIFY2(caughtUp >= 0, "no live picture after the backlog");
    const VideoStats before = looks[lastBefore].stats;
    const VideoStats through = looks[caughtUp].stats;
    const quint64 decodedInBurst = through.decoded - before.decoded;
    const quint64 shownInBurst = through.shown - before.shown;
    QVector<qint64> pause, catchingUp, after;
    for (const Look &look : looks) {
        if (look.number < 0) {
            continue;
        }
        if (look.atMs >= startMs + dueMs(pauseAt) && look.atMs < resumeMs) {
            pause.append(ageOf(look));
        } else if (look.atMs >= resumeMs && look.atMs < looks[caughtUp].atMs) {
            catchingUp.append(ageOf(look));
        } else if (look.atMs >= looks[caughtUp].atMs && look.atMs < looks[caughtUp].atMs + 2000) {
            after.append(ageOf(look));
        }
    }
    const VideoStats stats = device->videoStats();
    qInfo("backlog of %d pictures after %d ms: %llu pictures decoded and %llu shown until a live picture was seen "
          "%lld ms after the backlog went out",
          backlog, pauseMs, decodedInBurst, shownInBurst, looks[caughtUp].atMs - resumeMs);
    if (firstToldMs >= 0) {
        qInfo("catching up told from %lld to %lld ms after the backlog went out", firstToldMs - resumeMs,
              lastToldMs - resumeMs);
    }
    qInfo("age of the picture on the screen: in the pause %s; from the backlog to a live picture %s; the 2 s after %s",
          qPrintable(agesInWords(pause)), qPrintable(agesInWords(catchingUp)), qPrintable(agesInWords(after)));

    // Every picture is decoded (each depends on the ones before), none refused.
    QVERIFY2(
        stats.decoded >= quint64(newest) + 1 && stats.rejected == 0,
        qPrintable(
            QString("%1 decoded, %2 refused, picture %3 seen").arg(stats.decoded).arg(stats.rejected).arg(newest)));
    QVERIFY2(decodedInBurst >= quint64(backlog) - 2,
             qPrintable(QString("%1 pictures decoded before the first live one").arg(decodedInBurst)));
    QVERIFY2(!toldBeforeBacklog, "said it was catching up before the backlog came");
    QVERIFY2(firstToldMs >= 0, "never said it was catching up");
    QVERIFY2(!looks.back().catchingUpTold && !looks.back().stats.catchingUp,
             "still says it is catching up with live pictures");
    QCOMPARE(stats.catchUps, quint64(1));
    QVERIFY2(
        looks[caughtUp].atMs - resumeMs < 2000,
        qPrintable(
            QString("the first live picture %1 ms after the backlog went out").arg(looks[caughtUp].atMs - resumeMs)));
    if (renderEveryFrame) {
        // Shown one by one, as asked, yet told as a catch-up.
        QVERIFY2(shownInBurst >= decodedInBurst / 2,
                 qPrintable(QString("only %1 of %2 pictures shown").arg(shownInBurst).arg(decodedInBurst)));
    } else {
        // Not a replay: the first pictures of the backlog (until they have gained 100 ms on
        // their pace), the one that began the catch-up, then the live ones.
        QVERIFY2(shownInBurst * 5 <= decodedInBurst,
                 qPrintable(QString("%1 of %2 pictures shown").arg(shownInBurst).arg(decodedInBurst)));
    }
}

// The unit's screen went still during the pause: its backlog ends with a picture that is
// still 1.5 s late, and nothing comes after it. The newest picture reaches the screen once
// the backlog is read, and the window stops saying it is catching up.
void TestStreamWindow::backlogEndingOnAStillScreenIsShown()
{
    const int fps = 30;
    const int pauseAt = 60;
    const int pauseMs = 3000;
    const int last = pauseAt + pauseMs * fps / 1000 / 2 - 1;
    QVERIFY_SEEN(open({{"width", 640},
                       {"height", 360},
                       {"pauseAt", pauseAt},
                       {"pauseMs", pauseMs},
                       {"burstAfterPause", true},
                       {"stopAfter", last + 1},
                       {"holdOpen", true}}));
    int newest = -1;
    bool told = false;
    while (form && newest < last && clock.elapsed() < pauseMs + 10000) {
        QTest::qWait(5);
        if (form) {
            newest = qMax(newest, shownPictureNumber(video));
            told = told || shownCatchingUpNotice(form);
        }
    }
    QVERIFY2(form, "the connection ended");
    const VideoStats stats = device->videoStats();
    QVERIFY2(newest == last,
             qPrintable(QString("the newest picture on the screen is %1 of the unit's last %2; %3 "
                                "decoded, catching up: %4")
                            .arg(newest)
                            .arg(last)
                            .arg(stats.decoded)
                            .arg(stats.catchingUp)));
    // The hold was at work: the backlog was taken for one.
    QVERIFY2(told && stats.catchUps >= 1, "the backlog was never taken for a catch-up");
    QTRY_VERIFY2_WITH_TIMEOUT(!shownCatchingUpNotice(form) && !device->videoStats().catchingUp,
                              "still says it is catching up with nothing more to come", 2000);
}

// The unit changes between 1024x576 and 768x576 every 200 ms (6 pictures): the window changes
// its size and place at most about once a second, and shows every picture at its shape.
// TESKRA_SIZE_STORM_S lengthens the storm (default 4 s) to measure.
void TestStreamWindow::sizeStormMovesTheWindowOncePerSecond()
{
    const int stormSeconds = qEnvironmentVariableIsSet("TESKRA_SIZE_STORM_S")
        ? qBound(1, qEnvironmentVariableIntValue("TESKRA_SIZE_STORM_S"), 120)
        : 4;
    const int first = 30;
    QVERIFY_SEEN(open({{"width", 1024},
                       {"height", 576},
                       {"resizeAt", first},
                       {"resizeTo", "768x576"},
                       {"resizeEvery", 6},
                       {"stopAfter", first + stormSeconds * 30},
                       {"holdOpen", true}}));
    GeometryCounter counter;
    int sizeChanges = 0;
    QSize lastSize = video->frameSize();
    qint64 stormStartMs = -1;
    qint64 lastPictureMs = 0;
    connect(form, &VideoForm::pictureShown, this, [&]() {
        lastPictureMs = clock.elapsed();
        if (video->frameSize() == lastSize) {
            return;
        }
        lastSize = video->frameSize();
        if (++sizeChanges == 1) {
            stormStartMs = lastPictureMs;
            form->installEventFilter(&counter);
        }
    });
    // Until the last picture, and the window has followed it.
    while (form && clock.elapsed() < stormSeconds * 1000 + 30000 &&
           (stormStartMs < 0 || clock.elapsed() - lastPictureMs < 1500)) {
        QTest::qWait(20);
    }
    QVERIFY2(form, "the connection ended");
    form->removeEventFilter(&counter);
    const qint64 stormMs = lastPictureMs - stormStartMs;
    qInfo("%d picture sizes in %lld ms: the window resized %d times and moved %d times", sizeChanges, stormMs,
          counter.resizes, counter.moves);
    QVERIFY2(sizeChanges >= stormSeconds * 4, qPrintable(QString("only %1 size changes").arg(sizeChanges)));
    // The first change may be followed at once; then one per second at most, and the last one.
    const int allowed = int(stormMs / 1000) + 2;
    QVERIFY2(
        counter.resizes <= allowed && counter.moves <= allowed,
        qPrintable(QString("%1 resizes and %2 moves in %3 ms").arg(counter.resizes).arg(counter.moves).arg(stormMs)));
    // The window ends sized for the last picture, without bars.
    QCOMPARE(video->size(), video->frameSize());
}

TESKRA_TEST_MAIN(TestStreamWindow)
#include "tst_streamwindow.moc"
