#include "common/testenvironment.h"
#include "control/controller.h"
#include "control/messagetap.h"
#include "devicewindow/framerateoverlay.h"
#include "devicewindow/picturearea.h"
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

private:
    QYUVOpenGLWidget *video() const { return form->findChild<QYUVOpenGLWidget *>("videoWidget"); }
    PictureArea *area() const { return form->findChild<PictureArea *>("pictureArea"); }
    void render(const QSize &size);
    // Empty when the shown picture has the picture's shape and the window fits the screen.
    QString checkShape(const QSize &picture) const;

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

TESKRA_TEST_MAIN(TestVideoForm)
#include "tst_videoform.moc"
