#include "common/connectiontest.h"
#include "common/picturewait.h"
#include "common/testenvironment.h"
#include "device/device.h"
#include "device/devicemanage.h"
#include "device/mirroringsettings.h"
#include "devicewindow/videoform.h"
#include "video/qyuvopenglwidget.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QSettings>

namespace {

// The label over the picture that says it is old, while it is shown.
QLabel *shownStaleNotice(const VideoForm *form)
{
    for (QLabel *label : form->findChildren<QLabel *>()) {
        if (label->isVisible() && label->text().startsWith("No picture from the glasses")) {
            return label;
        }
    }
    return nullptr;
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
    void sizeStormMovesTheWindowOncePerSecond();

private:
    // Opens a unit with these switches for its glasses; the window once it shows a picture.
    VideoForm *open(const QJsonObject &glasses);
};

void TestStreamWindow::init()
{
    ConnectionTest::init();
    QSettings settings;
    settings.setValue("Preferences/MaxFps", 30);
    settings.sync();
}

VideoForm *TestStreamWindow::open(const QJsonObject &glasses)
{
    const QString serial = sim->addUsbUnit("ABC123", "Demo_Unit", glasses);
    if (!registry->connectDevice(MirroringSettings::unitParams(serial, "Demo_Unit"))) {
        return nullptr;
    }
    Device *device = registry->device(serial);
    return device && waitForPicture(device) ? device->window() : nullptr;
}

// The unit sends nothing for 4 s: 2 s after the last picture the window says so, counts the
// seconds, and the notice goes with the first picture after the pause.
void TestStreamWindow::stalledStreamIsTold()
{
    QPointer<VideoForm> form = open({{"width", 640}, {"height", 360}, {"pauseAt", 90}, {"pauseMs", 4000}});
    QVERIFY(form);
    QElapsedTimer clock;
    clock.start();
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
    while (form && resumedMs < 0 && clock.elapsed() < 30000) {
        QTest::qWait(10);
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
    QPointer<VideoForm> form = open({{"width", 1024},
                                     {"height", 576},
                                     {"resizeAt", first},
                                     {"resizeTo", "768x576"},
                                     {"resizeEvery", 6},
                                     {"stopAfter", first + stormSeconds * 30},
                                     {"holdOpen", true}});
    QVERIFY(form);
    auto *video = form->findChild<QYUVOpenGLWidget *>("videoWidget");
    GeometryCounter counter;
    int sizeChanges = 0;
    QSize lastSize = video->frameSize();
    QElapsedTimer clock;
    clock.start();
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
