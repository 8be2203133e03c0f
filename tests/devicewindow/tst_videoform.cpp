#include "common/testenvironment.h"
#include "control/controller.h"
#include "control/messagetap.h"
#include "devicewindow/framerateoverlay.h"
#include "devicewindow/picturearea.h"
#include "devicewindow/stalenotice.h"
#include "devicewindow/videoform.h"
#include "resources/resourceinit.h"
#include "testpicture.h"
#include "video/qyuvopenglwidget.h"

#include <QAction>
#include <QLabel>
#include <QScreen>
#include <QToolButton>

extern "C" {
#include <libavutil/frame.h>
}

Q_DECLARE_METATYPE(VideoStats)

// Layout and sizing of the device window on a real X server (Xvfb, no window manager:
// the window's frame is empty and the work area is the whole screen).
class TestVideoForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void pictureSizes_data();
    void pictureSizes();
    void unusableSizesIgnored_data();
    void unusableSizesIgnored();
    void userResizeIsKept();
    void rotationKeepsScaleAndPlace();
    void sameSizeAgainChangesNothing();
    void mouseOnLetterboxedPicture();
    void windowKeys();
    void iconsAndToolTips();
    void updateRenderShowsPicture();
    void frameRateLine_data();
    void frameRateLine();
    void frameRateMenuEntry();
    void staleNotice_data();
    void staleNotice();
    void stalledPictureIsToldAndGoes();
    void sizeStormFollowedOncePerSecond();
    void turnFollowedAtOnce();

private:
    QYUVOpenGLWidget *video() const { return form->findChild<QYUVOpenGLWidget *>("videoWidget"); }
    PictureArea *area() const { return form->findChild<PictureArea *>("pictureArea"); }
    void render(const QSize &size);
    // Empty when the shown picture has the picture's shape and the window fits the screen.
    QString checkShape(const QSize &picture) const;
    // The label over the picture that says it is old, while it is shown.
    QLabel *shownStaleNotice() const;

    VideoForm *form = nullptr;
};

void TestVideoForm::initTestCase()
{
    initTeskraResources();
}

void TestVideoForm::init()
{
    form = new VideoForm(nullptr);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
}

void TestVideoForm::cleanup()
{
    delete form;
    form = nullptr;
}

void TestVideoForm::render(const QSize &size)
{
    AVFrame *frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = size.width();
    frame->height = size.height();
    QCOMPARE(av_frame_get_buffer(frame, 0), 0);
    TestPicture().render(frame, 7);
    form->updateRender(frame);
    av_frame_free(&frame);
}

QString TestVideoForm::checkShape(const QSize &picture) const
{
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    if (!available.contains(form->frameGeometry())) {
        return QStringLiteral("window %1,%2 %3x%4 outside the screen")
            .arg(form->x())
            .arg(form->y())
            .arg(form->width())
            .arg(form->height());
    }
    const QRect shown = video()->geometry();
    const double ratio = (double(shown.width()) / shown.height()) / (double(picture.width()) / picture.height());
    if (qAbs(ratio - 1.0) > 0.01) {
        return QStringLiteral("picture shown at %1x%2").arg(shown.width()).arg(shown.height());
    }
    // Centred in its area, touching two opposite sides.
    const QRect room = area()->rect();
    if (qAbs(shown.center().x() - room.center().x()) > 1 || qAbs(shown.center().y() - room.center().y()) > 1 ||
        (shown.width() != room.width() && shown.height() != room.height())) {
        return QStringLiteral("picture at %1,%2 %3x%4 in an area of %5x%6")
            .arg(shown.x())
            .arg(shown.y())
            .arg(shown.width())
            .arg(shown.height())
            .arg(room.width())
            .arg(room.height());
    }
    return QString();
}

QLabel *TestVideoForm::shownStaleNotice() const
{
    for (QLabel *label : form->findChildren<QLabel *>()) {
        if (label->isVisible() && label->text().startsWith("No picture from the glasses")) {
            return label;
        }
    }
    return nullptr;
}

void TestVideoForm::pictureSizes_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<bool>("logoShown");
    QTest::addColumn<bool>("atItsSize"); // fits the 1920x1080 screen at one pixel per pixel

    QTest::newRow("640x480 keeps the logo") << QSize(640, 480) << true << true;
    QTest::newRow("height 481 hides the logo") << QSize(640, 481) << false << true;
    QTest::newRow("1280x720") << QSize(1280, 720) << false << true;
    QTest::newRow("portrait 1080x1920 scaled down") << QSize(1080, 1920) << false << false;
    QTest::newRow("8192x8192 scaled down") << QSize(8192, 8192) << false << false;
}

void TestVideoForm::pictureSizes()
{
    QFETCH(QSize, picture);
    QFETCH(bool, logoShown);
    QFETCH(bool, atItsSize);

    form->updateShowSize(picture);
    QCOMPARE(!form->findChild<QLabel *>("teskraLogo")->isHidden(), logoShown);
    QTRY_COMPARE_WITH_TIMEOUT(form->size(), form->sizeHint().expandedTo(form->size()), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(checkShape(picture), QString(), 5000);
    if (atItsSize) {
        QCOMPARE(video()->size(), picture);
    }
    // The user may shrink the window, but never below the controls or beyond the screen.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QVERIFY(form->minimumSize().width() <= available.width() && form->minimumSize().height() <= available.height());
    QVERIFY(form->minimumSize().height() > 100);
    // Centred on the screen.
    QTRY_VERIFY_WITH_TIMEOUT((form->frameGeometry().center() - available.center()).manhattanLength() <= 2, 5000);
}

void TestVideoForm::unusableSizesIgnored_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("0x0") << QSize(0, 0);
    QTest::newRow("65535x65535") << QSize(65535, 65535);
    QTest::newRow("negative") << QSize(-5, 10);
    QTest::newRow("one side too large") << QSize(16385, 100);
}

void TestVideoForm::unusableSizesIgnored()
{
    QFETCH(QSize, size);
    const QSize before = form->size();
    const QSize minimumBefore = form->minimumSize();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Picture size .* ignored"));
    form->updateShowSize(size);
    QCoreApplication::processEvents();
    QCOMPARE(form->size(), before);
    QCOMPARE(form->minimumSize(), minimumBefore);
    QCOMPARE(area()->pictureSize(), QSize());

    // A real size afterwards sizes the window.
    form->updateShowSize(QSize(640, 360));
    QTRY_COMPARE_WITH_TIMEOUT(video()->size(), QSize(640, 360), 5000);
}

void TestVideoForm::userResizeIsKept()
{
    render(QSize(1280, 720));
    QTRY_COMPARE_WITH_TIMEOUT(video()->size(), QSize(1280, 720), 5000);
    // Too tall for the picture: bars above and below, the window as asked.
    form->resize(900, 700);
    QTRY_COMPARE_WITH_TIMEOUT(form->size(), QSize(900, 700), 5000);
    QCOMPARE(checkShape(QSize(1280, 720)), QString());
    QCOMPARE(video()->width(), 900);
    render(QSize(1280, 720)); // further pictures change nothing
    QTest::qWait(50);
    QCOMPARE(form->size(), QSize(900, 700));
    // Too wide: bars left and right.
    form->move(0, 0);
    form->resize(1800, 500);
    QTRY_COMPARE_WITH_TIMEOUT(form->size(), QSize(1800, 500), 5000);
    QCOMPARE(checkShape(QSize(1280, 720)), QString());
    QCOMPARE(video()->height(), area()->height());
}

void TestVideoForm::rotationKeepsScaleAndPlace()
{
    render(QSize(640, 360));
    QTRY_COMPARE_WITH_TIMEOUT(video()->size(), QSize(640, 360), 5000);
    form->move(100, 100);
    QTRY_COMPARE_WITH_TIMEOUT(form->pos(), QPoint(100, 100), 5000);
    const QPoint centre = form->frameGeometry().center();

    render(QSize(360, 640));
    QTRY_COMPARE_WITH_TIMEOUT(video()->size(), QSize(360, 640), 5000);
    QCOMPARE(checkShape(QSize(360, 640)), QString());
    // Around the same centre, moved only as far as the screen requires.
    QTRY_VERIFY_WITH_TIMEOUT(qAbs(form->frameGeometry().center().x() - centre.x()) <= 1, 5000);

    // A rotation that would leave the screen at this scale shrinks to fit.
    form->resize(1500, 1000);
    QTRY_COMPARE_WITH_TIMEOUT(form->size(), QSize(1500, 1000), 5000);
    render(QSize(640, 360));
    QTRY_COMPARE_WITH_TIMEOUT(checkShape(QSize(640, 360)), QString(), 5000);
    QVERIFY(video()->width() < 1920);
}

void TestVideoForm::sameSizeAgainChangesNothing()
{
    form->updateShowSize(QSize(640, 360));
    QTRY_COMPARE_WITH_TIMEOUT(video()->size(), QSize(640, 360), 5000);
    form->move(10, 20);
    QTRY_COMPARE_WITH_TIMEOUT(form->pos(), QPoint(10, 20), 5000);
    form->updateShowSize(QSize(640, 360));
    QCoreApplication::processEvents();
    QCOMPARE(form->pos(), QPoint(10, 20));
}

void TestVideoForm::mouseOnLetterboxedPicture()
{
    Controller controller{QString()};
    MessageTap tap(&controller);
    form->setController(&controller);
    render(QSize(640, 360));
    form->resize(1200, form->height());
    QTRY_COMPARE_WITH_TIMEOUT(form->width(), 1200, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(video()->x() > 100, 5000); // bars left and right

    // A click on the picture's centre touches the unit's screen centre.
    QTest::mouseClick(video(), Qt::LeftButton, Qt::NoModifier, video()->rect().center());
    QTRY_COMPARE_WITH_TIMEOUT(tap.messages.size(), 2, 5000);
    for (const QByteArray &touch : qAsConst(tap.messages)) {
        QCOMPARE(int(touch[0]), int(ControlMsg::CMK_TOUCH));
        QDataStream in(touch.mid(10, 8));
        qint32 x = 0;
        qint32 y = 0;
        in >> x >> y;
        QVERIFY2(qAbs(x - 320) <= 1 && qAbs(y - 180) <= 1, qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
    }
    tap.messages.clear();

    // A press on the bar beside the picture drags the window and sends nothing.
    const QPoint bar(video()->x() / 2, area()->height() / 2);
    QTest::mouseClick(area(), Qt::LeftButton, Qt::NoModifier, bar);
    QTest::qWait(50);
    QCOMPARE(tap.messages.size(), 0);

    // A double click there gives the window the picture's shape: no bars are left.
    QTest::mouseDClick(area(), Qt::LeftButton, Qt::NoModifier, bar);
    QTRY_VERIFY_WITH_TIMEOUT(
        qAbs(video()->width() - area()->width()) <= 1 && qAbs(video()->height() - area()->height()) <= 1, 5000);
    QCOMPARE(checkShape(QSize(640, 360)), QString());
    QCOMPARE(tap.messages.size(), 0);
    form->setController(nullptr);
}

void TestVideoForm::windowKeys()
{
    Controller controller{QString()};
    MessageTap tap(&controller);
    form->setController(&controller);
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form));

    // An ordinary key goes to the glasses (down and up).
    QTest::keyClick(form, Qt::Key_A);
    QTRY_COMPARE_WITH_TIMEOUT(tap.messages.size(), 2, 5000);
    tap.messages.clear();

    // Ctrl+W closes the connection's window instead.
    QSignalSpy closing(form, &VideoForm::closeServer);
    QTest::keyClick(form, Qt::Key_W, Qt::ControlModifier);
    QCOMPARE(closing.count(), 1);
    // F11 toggles full screen.
    QTest::keyClick(form, Qt::Key_F11);
    QTRY_VERIFY_WITH_TIMEOUT(form->isFullScreen(), 5000);
    QTest::keyClick(form, Qt::Key_F11);
    QTRY_VERIFY_WITH_TIMEOUT(!form->isFullScreen(), 5000);
    QTest::qWait(50);
    // The modifier itself may reach the glasses, the window's keys never.
    for (const QByteArray &message : qAsConst(tap.messages)) {
        QCOMPARE(int(message[0]), int(ControlMsg::CMK_KEY));
        QDataStream in(message.mid(2, 4));
        qint32 keycode = 0;
        in >> keycode;
        QVERIFY2(keycode != 51 && keycode != 141, qPrintable(QString::number(keycode))); // W, F11
    }
    form->setController(nullptr);
}

void TestVideoForm::iconsAndToolTips()
{
    QVERIFY(!form->windowIcon().isNull());
    for (const char *name : {"recordBtn", "screenShotBtn", "sleepWakeBtn", "backBtn", "homeBtn", "menuBtn"}) {
        auto *button = form->findChild<QToolButton *>(name);
        QVERIFY2(button && !button->toolTip().isEmpty(), name);
    }
}

void TestVideoForm::updateRenderShowsPicture()
{
    QVERIFY(video()->isHidden());
    render(QSize(640, 360));
    QVERIFY(!video()->isHidden());
    QCOMPARE(video()->frameSize(), QSize(640, 360));
    QTRY_COMPARE_WITH_TIMEOUT(video()->size(), QSize(640, 360), 5000);
}

void TestVideoForm::frameRateLine_data()
{
    QTest::addColumn<VideoStats>("before");
    QTest::addColumn<VideoStats>("after");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("line");
    auto stats = [](quint64 received, quint64 decoded, quint64 shown, quint64 skipped) {
        VideoStats counters;
        counters.received = received;
        counters.decoded = decoded;
        counters.shown = shown;
        counters.skipped = skipped;
        return counters;
    };
    QTest::newRow("per second over two seconds") << stats(100, 99, 90, 9) << stats(160, 159, 140, 19) << 2.0
                                                 << "received 30/s, decoded 30/s, shown 25/s, skipped 5/s";
    QTest::newRow("rounded") << stats(0, 0, 0, 0) << stats(29, 29, 29, 0) << 0.98
                             << "received 30/s, decoded 30/s, shown 30/s, skipped 0/s";
    QTest::newRow("counters of a new connection count from zero")
        << stats(5000, 5000, 4000, 1000) << stats(30, 30, 20, 10) << 1.0
        << "received 30/s, decoded 30/s, shown 20/s, skipped 10/s";
    QTest::newRow("no time yet") << stats(1, 1, 1, 0) << stats(1, 1, 1, 0) << 0.0
                                 << "received -/s, decoded -/s, shown -/s, skipped -/s";
}

void TestVideoForm::frameRateLine()
{
    QFETCH(VideoStats, before);
    QFETCH(VideoStats, after);
    QFETCH(double, seconds);
    QFETCH(QString, line);
    QCOMPARE(FrameRateOverlay::describe(before, after, seconds), line);
}

// View > Show Frame Rate is off at first; on, the line lies over the picture without taking
// its mouse events, and it goes again when the entry is turned off.
void TestVideoForm::frameRateMenuEntry()
{
    QAction *entry = nullptr;
    for (QAction *action : form->findChildren<QAction *>()) {
        if (action->text() == "Show Frame Rate") {
            entry = action;
        }
    }
    QVERIFY(entry);
    auto *overlay = form->findChild<FrameRateOverlay *>("frameRateOverlay");
    QVERIFY(overlay);
    QVERIFY(entry->isCheckable());
    QVERIFY(!entry->isChecked());
    QVERIFY(!overlay->isVisible());

    render(QSize(1280, 720));
    entry->trigger();
    QVERIFY(overlay->isActive());
    QTRY_VERIFY(overlay->isVisible());
    QCOMPARE(overlay->parentWidget(), video());
    QVERIFY(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
    QVERIFY(overlay->text().startsWith("received "));
    // Without a connection the counters stay at zero; after a second the line shows rates.
    QTRY_COMPARE_WITH_TIMEOUT(overlay->text(), QString("received 0/s, decoded 0/s, shown 0/s, skipped 0/s"), 5000);

    entry->trigger();
    QVERIFY(!overlay->isActive());
    QVERIFY(!overlay->isVisible());
}

// Steps on the notice's own clock: "p T" a picture at T ms, "c T" the timer looks at T, "s T"
// the connection ends or restarts at T; "b T" a picture of a backlog reaches the window, "h T"
// one is decoded and held (only the stats see it). After each step the notice shows "N" (its
// text for N seconds), "C" (catching up) or nothing ("-").
void TestVideoForm::staleNotice_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("shown");

    QTest::newRow("before the first picture: nothing") << "c 0, c 5000"
                                                       << "- -";
    QTest::newRow("2 s after the picture, counting up by the second") << "p 0, c 1999, c 2000, c 2999, c 3000, c 20500"
                                                                      << "- - 2 2 3 20";
    QTest::newRow("the next picture takes it away at once") << "p 0, c 4000, p 4100, c 5000, c 6100"
                                                            << "- 4 - - 2";
    QTest::newRow("pictures in time: never") << "p 0, c 1000, p 1900, c 3800, p 3850, c 5800"
                                             << "- - - - - -";
    QTest::newRow("after the end nothing, until a picture comes again")
        << "p 0, c 2500, s 2600, c 9000, p 9000, c 11000"
        << "- 2 - - - 2";
    QTest::newRow("a backlog is told while it is decoded, up to the live picture")
        << "p 0, b 100, h 1000, c 2100, h 2500, c 3100, p 3200, c 5200"
        << "- C C C C C - 2";
    QTest::newRow("a backlog that stops coming is an old picture") << "p 0, b 100, c 2100, c 3100, p 3200"
                                                                   << "- C 2 3 -";
    QTest::newRow("every picture of a backlog shown") << "p 0, b 100, b 133, b 166, p 200, c 1000"
                                                      << "- C C C - -";
    QTest::newRow("the end of the connection ends a catch-up") << "p 0, b 100, s 200, c 2200, p 3000"
                                                               << "- C - - -";
}

void TestVideoForm::staleNotice()
{
    QFETCH(QString, steps);
    QFETCH(QString, shown);
    QWidget picture;
    picture.resize(640, 360);
    StaleNotice notice(&picture);
    qint64 clock = 0;
    notice.setClock([&clock]() { return clock; });
    VideoStats stats;
    notice.setCatchUpSource([&stats]() { return stats; });
    QStringList seen;
    for (const QString &step : steps.split(", ")) {
        clock = step.mid(2).toLongLong();
        if (step[0] == 'p' || step[0] == 'b' || step[0] == 'h') {
            ++stats.decoded;
            stats.catchingUp = step[0] != 'p';
        }
        if (step[0] == 'p' || step[0] == 'b') {
            notice.pictureArrived(stats.catchingUp);
        } else if (step[0] == 's') {
            notice.stopWatching();
        } else if (step[0] == 'c') {
            notice.refresh();
        }
        if (notice.isHidden()) {
            seen << "-";
        } else if (notice.text() == StaleNotice::catchingUpText()) {
            seen << "C";
        } else {
            const QRegularExpressionMatch match =
                QRegularExpression("^No picture from the glasses for (\\d+) s$").match(notice.text());
            seen << (match.hasMatch() ? match.captured(1) : "'" + notice.text() + "'");
        }
    }
    QCOMPARE(seen.join(' '), shown);
}

// On the window's real clock: the notice comes 2 s after the last picture, over the picture
// and in plain text, counts up, and goes with the next picture; a restarting connection owes
// no picture.
void TestVideoForm::stalledPictureIsToldAndGoes()
{
    QElapsedTimer sinceLastPicture;
    sinceLastPicture.start();
    render(QSize(640, 360));
    QTRY_VERIFY_WITH_TIMEOUT(shownStaleNotice(), 5000);
    const qint64 appearedMs = sinceLastPicture.elapsed();
    QLabel *notice = shownStaleNotice();
    QVERIFY2(appearedMs >= 2000, qPrintable(QString("shown %1 ms after the picture").arg(appearedMs)));
    QCOMPARE(notice->text(), QString("No picture from the glasses for 2 s"));
    QCOMPARE(notice->textFormat(), Qt::PlainText);
    const QRect onScreen(notice->mapTo(form, QPoint(0, 0)), notice->size());
    QVERIFY2(QRect(video()->mapTo(form, QPoint(0, 0)), video()->size()).contains(onScreen),
             "the notice is not over the picture");
    QTRY_COMPARE_WITH_TIMEOUT(notice->text(), QString("No picture from the glasses for 3 s"), 5000);
    const qint64 countedMs = sinceLastPicture.elapsed();

    render(QSize(640, 360));
    QVERIFY2(!shownStaleNotice(), "still shown after the next picture");
    qInfo("notice shown %lld ms after the last picture, 3 s at %lld ms, gone with the next picture", appearedMs,
          countedMs);

    QTRY_VERIFY_WITH_TIMEOUT(shownStaleNotice(), 5000);
    form->keepWindowForNextPicture(); // as a restarting connection does
    QVERIFY(!shownStaleNotice());
    QTest::qWait(2500);
    QVERIFY2(!shownStaleNotice(), "shown while no picture is owed");
}

// A unit that changes its picture size every 200 ms: each picture is shown at its shape at
// once, but the window changes its size at most about once a second, and it ends sized for
// the last picture.
void TestVideoForm::sizeStormFollowedOncePerSecond()
{
    const QSize wide(1024, 576);
    const QSize narrow(768, 576);
    render(wide);
    QTRY_COMPARE_WITH_TIMEOUT(video()->size(), wide, 5000);
    QCoreApplication::processEvents();

    struct GeometryCounter : QObject {
        int resizes = 0;
        int moves = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            resizes += event->type() == QEvent::Resize;
            moves += event->type() == QEvent::Move;
            return false;
        }
    } counter;
    form->installEventFilter(&counter);
    QElapsedTimer storm;
    storm.start();
    const int changes = 15;
    for (int i = 1; i <= changes; ++i) {
        const QSize size = i % 2 ? narrow : wide;
        render(size);
        QCOMPARE(area()->pictureSize(), size);
        QCOMPARE(checkShape(size), QString());
        QTest::qWait(200);
    }
    const qint64 stormMs = storm.elapsed();
    // The last picture (narrow) gets its window, without bars.
    QTRY_COMPARE_WITH_TIMEOUT(video()->size(), narrow, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(area()->size(), narrow, 5000);
    QTest::qWait(1200); // nothing is still owed
    form->removeEventFilter(&counter);
    qInfo("%d size changes in %lld ms: %d resizes, %d moves of the window", changes, stormMs, counter.resizes,
          counter.moves);
    const int allowed = int(stormMs / 1000) + 2;
    QVERIFY2(counter.resizes <= allowed && counter.moves <= allowed,
             qPrintable(QString("%1 resizes and %2 moves for %3 size changes in %4 ms")
                            .arg(counter.resizes)
                            .arg(counter.moves)
                            .arg(changes)
                            .arg(stormMs)));
}

// A turn between landscape and portrait does not wait, also right after another change.
void TestVideoForm::turnFollowedAtOnce()
{
    render(QSize(1024, 576));
    QTRY_COMPARE_WITH_TIMEOUT(video()->size(), QSize(1024, 576), 5000);
    render(QSize(768, 576)); // within the second: waits
    const QSize before = form->size();
    render(QSize(576, 1024));
    QVERIFY2(form->height() > before.height() && form->width() < before.width(),
             qPrintable(QString("%1x%2 after the turn, %3x%4 before")
                            .arg(form->width())
                            .arg(form->height())
                            .arg(before.width())
                            .arg(before.height())));
    QTRY_COMPARE_WITH_TIMEOUT(checkShape(QSize(576, 1024)), QString(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(area()->size(), video()->size(), 5000);
}

TESKRA_TEST_MAIN(TestVideoForm)
#include "tst_videoform.moc"
