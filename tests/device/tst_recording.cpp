#include "app/config.h"
#include "common/recordingprobe.h"
#include "common/simulatedadb.h"
#include "common/testenvironment.h"
#include "device/device.h"
#include "device/devicemanage.h"
#include "devicewindow/videoform.h"
#include "resources/resourceinit.h"
#include "video/qyuvopenglwidget.h"

#include <QMessageBox>
#include <QPushButton>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>

extern "C" {
#include <libavutil/log.h>
}

namespace {
const QString serial = "ABC123";
const QSize unitSize(1280, 720);

// Answers the message boxes a connection opens with Ok, and remembers what they offered.
class BoxAnswerer : public QObject
{
public:
    BoxAnswerer()
    {
        connect(&timer, &QTimer::timeout, this, [this]() {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<QMessageBox *>(widget);
                if (!box || !box->isVisible() || box->property("answered").toBool()) {
                    continue;
                }
                box->setProperty("answered", true);
                titles << box->windowTitle();
                texts << box->text();
                buttons << box->standardButtons();
                defaults << (box->defaultButton() ? box->standardButton(box->defaultButton()) : QMessageBox::NoButton);
                box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->reject();
            }
        });
        timer.start(20);
    }

    QStringList titles;
    QStringList texts;
    QList<QMessageBox::StandardButtons> buttons;
    QList<QMessageBox::StandardButton> defaults;

private:
    QTimer timer;
};

// The picture number the device window shows, read from the counter cells on the screen.
int shownPictureNumber(VideoForm *form)
{
    auto *video = form ? form->findChild<QYUVOpenGLWidget *>("videoWidget") : nullptr;
    if (!video || !video->frameSize().isValid()) {
        return -1;
    }
    const QImage image = video->grabFramebuffer();
    const int y = image.height() * 15 / 16;
    int number = 0;
    for (int bit = 0; bit < 16; ++bit) {
        const int x = (2 * bit + 1) * image.width() / 32;
        number = (number << 1) | (qGray(image.pixel(x, y)) > 128 ? 1 : 0);
    }
    return number;
}

// What a finished recording of the simulated unit must be: an H.264 file of the unit's size
// whose pictures come one after another from the first, in the unit's colours. A positive
// count is exact; a negative one is the least number of pictures.
void checkRecording(const QString &file, int expectedPictures)
{
    QString error;
    const QJsonObject probe = RecordingProbe::ffprobe(file, &error);
    QVERIFY2(!probe.isEmpty(), qPrintable(error));
    const QJsonObject stream = probe.value("streams").toArray().first().toObject();
    QCOMPARE(stream.value("codec_name").toString(), QString("h264"));
    QCOMPARE(QSize(stream.value("width").toInt(), stream.value("height").toInt()), unitSize);
    QCOMPARE(RecordingProbe::formatTag(probe, "comment"), "Recorded by Teskra View " + QCoreApplication::applicationVersion());

    const QList<RecordingProbe::Picture> pictures = RecordingProbe::decode(file, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!pictures.isEmpty());
    if (expectedPictures > 0) {
        QCOMPARE(pictures.size(), expectedPictures);
    } else {
        QVERIFY2(pictures.size() >= -expectedPictures, qPrintable(QString::number(pictures.size())));
    }
    for (int i = 0; i < pictures.size(); ++i) {
        QCOMPARE(pictures[i].size, unitSize);
        // The recording begins with the connection: no picture is missing or repeated.
        QCOMPARE(pictures[i].number, i);
        const QString wrong = RecordingProbe::checkAreas(pictures[i]);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
}
} // namespace

// Recording connections end to end: the simulated adb and glasses, the registry, the device
// window and its record button, and the files checked with ffprobe and FFmpeg.
class TestRecording : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void recordsFromTheStart_data();
    void recordsFromTheStart();
    void recordButtonRestartsAndStopSaves();
    void unwritableRecordFileEndsTheConnection();

private:
    Device::DeviceParams params(const QString &recordFile = QString()) const;
    bool waitForPicture(Device *device, int timeoutMs = 15000);
    static QToolButton *recordButton(VideoForm *form) { return form->findChild<QToolButton *>("recordBtn"); }

    QScopedPointer<SimulatedAdb> sim;
    QScopedPointer<DeviceManage> registry;
};

void TestRecording::initTestCase()
{
    initTeskraResources();
    av_log_set_level(AV_LOG_QUIET);
    QCoreApplication::setApplicationVersion("2.1.0");
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X display (run under xvfb-run)");
}

void TestRecording::init()
{
    QSettings().clear();
    Config::instance().setRecordPath(QDir::homePath());
    sim.reset(new SimulatedAdb);
    sim->install();
    sim->addUsbUnit(serial, "Demo_Unit", {{"name", "Demo_Unit"}, {"width", unitSize.width()}, {"height", unitSize.height()}});
    registry.reset(new DeviceManage);
}

void TestRecording::cleanup()
{
    const qint64 pid = sim->glassesPid(serial);
    registry->closeAllDevices();
    registry.reset();
    sim->killServer();
    // Nothing that a connection started outlives it.
    if (pid > 0) {
        QTRY_VERIFY_WITH_TIMEOUT(!SimulatedAdb::processAlive(pid), 5000);
    }
    sim.reset();
    QTest::qWait(50);
}

Device::DeviceParams TestRecording::params(const QString &recordFile) const
{
    Device::DeviceParams params;
    params.serial = serial;
    params.maxSize = 1280; // the unit's picture, unscaled
    params.recordFile = recordFile;
    return params;
}

bool TestRecording::waitForPicture(Device *device, int timeoutMs)
{
    QPointer<Device> guard = device;
    QElapsedTimer timer;
    timer.start();
    while (guard && timer.elapsed() < timeoutMs) {
        VideoForm *form = guard->window();
        auto *video = form ? form->findChild<QYUVOpenGLWidget *>("videoWidget") : nullptr;
        if (form && form->isVisible() && video && video->frameSize().isValid()) {
            return true;
        }
        QTest::qWait(20);
    }
    return false;
}

void TestRecording::recordsFromTheStart_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("showVideo");
    QTest::addColumn<bool>("closeWindow");
    // The unit sends 30 pictures. When it then closes the connection, pictures still in the
    // socket's buffer are dropped with it, so only the first one is sure to be recorded.
    QTest::newRow("mp4, the unit ends") << "unit.mp4" << true << false;
    QTest::newRow("matroska, the window is closed") << "unit.mkv" << true << true;
    QTest::newRow("mp4, without a window, the unit ends") << "nowindow.mp4" << false << false;
}

void TestRecording::recordsFromTheStart()
{
    QFETCH(QString, name);
    QFETCH(bool, showVideo);
    QFETCH(bool, closeWindow);
    const QString file = QDir::homePath() + "/" + name;
    sim->setGlasses(serial, {{"name", "Demo_Unit"}, {"width", unitSize.width()}, {"height", unitSize.height()},
                             {"stopAfter", 30}, {"holdOpen", closeWindow}});
    Device::DeviceParams recording = params(file);
    recording.showVideo = showVideo;
    QVERIFY(registry->connectDevice(recording));
    QPointer<Device> device = registry->device(serial);
    QSignalSpy disconnected(device.data(), &Device::deviceDisconnect);

    if (showVideo) {
        QVERIFY(waitForPicture(device));
        QPointer<VideoForm> form = device->window();
        // The window starts in the recording look.
        QVERIFY(form->isRecording());
        QCOMPARE(recordButton(form)->toolTip(), QString("Stop Recording"));
        if (closeWindow) {
            // Every picture has been read once the last one is on the screen.
            QTRY_COMPARE_WITH_TIMEOUT(shownPictureNumber(form), 29, 15000);
            form->close();
        }
    } else {
        QVERIFY(!device->window());
    }

    // Closing the window or the end of the unit's stream ends the connection and finishes the file.
    QTRY_VERIFY_WITH_TIMEOUT(device.isNull(), 20000);
    QCOMPARE(disconnected.size(), 1);
    QCOMPARE(disconnected.first().first().toString(), serial);
    QVERIFY(!registry->hasDevices());
    checkRecording(file, closeWindow ? 30 : -1);
}

void TestRecording::recordButtonRestartsAndStopSaves()
{
    QVERIFY(registry->connectDevice(params()));
    QPointer<Device> first = registry->device(serial);
    QVERIFY(waitForPicture(first));
    QPointer<VideoForm> firstWindow = first->window();
    QVERIFY(!firstWindow->isRecording());
    QCOMPARE(recordButton(firstWindow)->toolTip(), QString("Start Recording"));
    QSignalSpy firstDisconnected(first.data(), &Device::deviceDisconnect);

    // Pressing the button replaces the connection by a recording one, with a new window.
    QTest::mouseClick(recordButton(firstWindow), Qt::LeftButton);
    QVERIFY(first.isNull());
    QVERIFY(firstWindow.isNull());
    QCOMPARE(firstDisconnected.size(), 0);
    QPointer<Device> second = registry->device(serial);
    QVERIFY(second);
    const QString file = second->deviceParams().recordFile;
    QVERIFY2(file.startsWith(QDir::homePath() + "/TeskraView_") && file.endsWith(".mp4"), qPrintable(file));
    QVERIFY(waitForPicture(second));
    QPointer<VideoForm> window = second->window();
    QVERIFY(window->isRecording());
    QCOMPARE(recordButton(window)->toolTip(), QString("Stop Recording"));
    QTRY_VERIFY_WITH_TIMEOUT(shownPictureNumber(window) >= 20, 15000);

    // Stopping finishes the file at once and says where it is; the connection goes on.
    BoxAnswerer boxes;
    QTest::mouseClick(recordButton(window), Qt::LeftButton);
    QCOMPARE(boxes.texts, QStringList{"Recording saved to: " + file});
    QCOMPARE(boxes.titles, QStringList{"Teskra View"});
    QCOMPARE(boxes.buttons.first(), QMessageBox::Ok | QMessageBox::Open);
    QCOMPARE(boxes.defaults.first(), QMessageBox::Ok);
    QVERIFY(window && !window->isRecording());
    QCOMPARE(recordButton(window)->toolTip(), QString("Start Recording"));
    // From the new connection's first picture to at least the one that was on the screen.
    checkRecording(file, -21);

    // Mirroring goes on without adding to the finished file.
    const qint64 savedSize = QFileInfo(file).size();
    const qint64 pid = sim->glassesPid(serial);
    QTest::qWait(500);
    QVERIFY(second && window && window->isVisible());
    QVERIFY(SimulatedAdb::processAlive(pid));
    QCOMPARE(QFileInfo(file).size(), savedSize);

    // Closing the window of a connection that recorded still frees the serial.
    QSignalSpy disconnected(second.data(), &Device::deviceDisconnect);
    window->close();
    QTRY_VERIFY(second.isNull());
    QCOMPARE(disconnected.size(), 1);
    QVERIFY(!registry->hasDevices());
    QTRY_VERIFY_WITH_TIMEOUT(!SimulatedAdb::processAlive(pid), 5000);
    QCOMPARE(QFileInfo(file).size(), savedSize);
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY(registry->connectDevice(params()));
    QVERIFY(waitForPicture(registry->device(serial)));
}

void TestRecording::unwritableRecordFileEndsTheConnection()
{
    const QString file = QDir::homePath() + "/no-such-folder/unit.mp4";
    QTest::ignoreMessage(QtCriticalMsg, qPrintable("Failed to open output file: No such file or directory " + file));
    QTest::ignoreMessage(QtCriticalMsg, "Could not open recorder");
    QVERIFY(registry->connectDevice(params(file)));
    QPointer<Device> device = registry->device(serial);
    QSignalSpy disconnected(device.data(), &Device::deviceDisconnect);
    QTRY_VERIFY_WITH_TIMEOUT(device.isNull(), 15000);
    QCOMPARE(disconnected.size(), 1);
    QVERIFY(!registry->hasDevices());
    QVERIFY(!QFile::exists(file));
}

TESKRA_TEST_MAIN(TestRecording)
#include "tst_recording.moc"
