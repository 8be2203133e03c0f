#include "app/config.h"
#include "common/connectiontest.h"
#include "common/messageboxwatcher.h"
#include "common/picturewait.h"
#include "common/recordingprobe.h"
#include "common/simulatedadb.h"
#include "common/testenvironment.h"
#include "device/device.h"
#include "device/devicemanage.h"
#include "devicewindow/devicesession.h"
#include "devicewindow/videoform.h"
#include "video/qyuvopenglwidget.h"

#include <QMessageBox>
#include <QPushButton>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>
#include <QtEndian>

#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

// Last: Xlib's macros would clash with Qt's names.
#include <X11/Xlib.h>

namespace {
QString serial = "ABC123"; // the emulated unit's HOST:PORT through the real adb
const QSize unitSize(1280, 720);

// The top-level MP4 boxes of a file, in order.
QList<QByteArray> topLevelBoxes(const QString &file)
{
    QFile in(file);
    QList<QByteArray> boxes;
    if (!in.open(QIODevice::ReadOnly)) {
        return boxes;
    }
    const QByteArray data = in.readAll();
    qint64 offset = 0;
    while (offset + 8 <= data.size()) {
        const quint32 size = qFromBigEndian<quint32>(data.constData() + offset);
        boxes << data.mid(offset + 4, 4);
        if (size < 8) {
            break;
        }
        offset += size;
    }
    return boxes;
}

// Asks the window to close as the window manager's close button does.
bool closeLikeTheUser(QWidget *window)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        return false;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(window->winId());
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, event.xclient.window, False, NoEventMask, &event) != 0;
    XFlush(display);
    XCloseDisplay(display);
    return sent;
}

// A small file system for the record folder, so that the disk fills up while recording.
// Needs root; unmounted when it goes.
class SmallFileSystem
{
public:
    explicit SmallFileSystem(const QString &mountPoint)
        : folder(mountPoint)
    {
        if (geteuid() != 0) {
            error = "needs root to mount a file system";
            return;
        }
        QDir().mkpath(folder);
        QProcess mount;
        mount.start("mount", {"-t", "tmpfs", "-o", "size=3m", "tmpfs", folder});
        if (!mount.waitForFinished(30000) || mount.exitCode() != 0) {
            error = "cannot mount a tmpfs: " + QString::fromLocal8Bit(mount.readAllStandardError());
            return;
        }
        mounted = true;
    }
    ~SmallFileSystem()
    {
        if (mounted) {
            QProcess::execute("umount", {"-l", folder});
        }
    }

    QString error;

private:
    QString folder;
    bool mounted = false;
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
// A recording from the connection's start holds pictures 0, 1, 2, ...; one started in a
// running connection (firstPicture -1) begins at some key picture and goes on from there.
void checkRecording(const QString &file, int expectedPictures, int firstPicture = 0)
{
    QString error;
    const QJsonObject probe = RecordingProbe::ffprobe(file, &error);
    QVERIFY2(!probe.isEmpty(), qPrintable(error));
    const QJsonObject stream = probe.value("streams").toArray().first().toObject();
    QCOMPARE(stream.value("codec_name").toString(), QString("h264"));
    QCOMPARE(QSize(stream.value("width").toInt(), stream.value("height").toInt()), unitSize);
    QCOMPARE(RecordingProbe::formatTag(probe, "comment"),
             "Recorded by Teskra View " + QCoreApplication::applicationVersion());

    const QList<RecordingProbe::Picture> pictures = RecordingProbe::decode(file, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(!pictures.isEmpty());
    if (expectedPictures > 0) {
        QCOMPARE(pictures.size(), expectedPictures);
    } else {
        QVERIFY2(pictures.size() >= -expectedPictures, qPrintable(QString::number(pictures.size())));
    }
    const int first = firstPicture >= 0 ? firstPicture : pictures.first().number;
    for (int i = 0; i < pictures.size(); ++i) {
        QCOMPARE(pictures[i].size, unitSize);
        // No picture is missing or repeated.
        QCOMPARE(pictures[i].number, first + i);
        const QString wrong = RecordingProbe::checkAreas(pictures[i]);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
}
} // namespace

// Recording connections end to end: the simulated adb and glasses, the registry, the device
// window and its record button, and the files checked with ffprobe and FFmpeg.
class TestRecording : public ConnectionTest
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void recordsFromTheStart_data();
    void recordsFromTheStart();
    void recordButtonKeepsTheWindowAndStopSaves();
    void savedOnlyOnceTheFileIsFinished_data();
    void savedOnlyOnceTheFileIsFinished();
    void recordingFailureKeepsMirroring_data();
    void recordingFailureKeepsMirroring();

private:
    Device::DeviceParams params(const QString &recordFile = QString()) const;
    static QToolButton *recordButton(VideoForm *form) { return form->findChild<QToolButton *>("recordBtn"); }
};

void TestRecording::initTestCase()
{
    ConnectionTest::initTestCase();
    av_log_set_level(AV_LOG_QUIET);
    QCoreApplication::setApplicationVersion("2.1.0");
}

void TestRecording::init()
{
    ConnectionTest::init();
    Config::instance().setRecordPath(QDir::homePath());
    serial = sim->addUsbUnit("ABC123", "Demo_Unit",
                             {{"name", "Demo_Unit"}, {"width", unitSize.width()}, {"height", unitSize.height()}});
}

Device::DeviceParams TestRecording::params(const QString &recordFile) const
{
    Device::DeviceParams params;
    params.serial = serial;
    params.mirroring.maxSize = 1280; // the unit's picture, unscaled
    params.recordFile = recordFile;
    return params;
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
    sim->setGlasses(serial,
                    {{"name", "Demo_Unit"},
                     {"width", unitSize.width()},
                     {"height", unitSize.height()},
                     {"stopAfter", 30},
                     {"holdOpen", closeWindow}});
    Device::DeviceParams recording = params(file);
    recording.showVideo = showVideo;
    QVERIFY(registry->connectDevice(recording));
    QPointer<Device> device = registry->device(serial);
    QSignalSpy disconnected(device.data(), &Device::deviceDisconnect);

    if (showVideo) {
        QVERIFY_SEEN(waitForPicture(device));
        QPointer<VideoForm> form = DeviceSession::windowOf(device);
        // The window starts in the recording look.
        QVERIFY(form->isRecording());
        QCOMPARE(recordButton(form)->toolTip(), QString("Stop Recording"));
        if (closeWindow) {
            // Every picture has been read once the last one is on the screen.
            QTRY_COMPARE_WITH_TIMEOUT(shownPictureNumber(form), 29, 15000);
            form->close();
        }
    } else {
        QVERIFY(!DeviceSession::windowOf(device));
    }

    // Closing the window or the end of the unit's stream ends the connection and finishes the file.
    QTRY_VERIFY_WITH_TIMEOUT(device.isNull(), 20000);
    QCOMPARE(disconnected.size(), 1);
    QCOMPARE(disconnected.first().first().toString(), serial);
    QVERIFY(!registry->hasDevices());
    checkRecording(file, closeWindow ? 30 : -1);
}

void TestRecording::recordButtonKeepsTheWindowAndStopSaves()
{
    QVERIFY(registry->connectDevice(params()));
    QPointer<Device> first = registry->device(serial);
    QVERIFY_SEEN(waitForPicture(first));
    QPointer<VideoForm> firstWindow = DeviceSession::windowOf(first);
    QVERIFY(!firstWindow->isRecording());
    QCOMPARE(recordButton(firstWindow)->toolTip(), QString("Start Recording"));
    QSignalSpy firstDisconnected(first.data(), &Device::deviceDisconnect);
    const WId windowId = firstWindow->winId();
    // A size and place of the user's own, which the recording must not undo.
    firstWindow->resize(firstWindow->size() - QSize(40, 30));
    firstWindow->move(firstWindow->pos() + QPoint(25, 15));
    QTest::qWait(200);
    const QRect geometry = firstWindow->geometry();
    const int numberAtPress = shownPictureNumber(firstWindow);

    // Pressing the button records in the running connection: the same window, size and place.
    QTest::mouseClick(recordButton(firstWindow), Qt::LeftButton);
    QPointer<Device> second = registry->device(serial);
    QCOMPARE(second.data(), first.data());
    QVERIFY(firstWindow && firstWindow->isVisible());
    QCOMPARE(firstWindow->winId(), windowId);
    QCOMPARE(firstDisconnected.size(), 0);
    const QString file = second->deviceParams().recordFile;
    QVERIFY2(file.startsWith(QDir::homePath() + "/TeskraView_") && file.endsWith(".mp4"), qPrintable(file));
    QPointer<VideoForm> window = DeviceSession::windowOf(second);
    QCOMPARE(window.data(), firstWindow.data());
    QVERIFY(window->isRecording());
    QCOMPARE(recordButton(window)->toolTip(), QString("Stop Recording"));
    // A second of pictures, far less than the unit's 10 s between key pictures.
    QTRY_VERIFY_WITH_TIMEOUT(shownPictureNumber(window) >= numberAtPress + 60, 30000);
    QCOMPARE(window->geometry(), geometry);
    QCOMPARE(window->winId(), windowId);
    const int numberAtStop = shownPictureNumber(window);

    // Stopping finishes the file at once and says where it is; the connection goes on.
    MessageBoxWatcher boxes;
    QTest::mouseClick(recordButton(window), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.texts, QStringList{"Recording saved to: " + file}, 10000);
    QCOMPARE(boxes.titles, QStringList{"Teskra View"});
    QCOMPARE(boxes.boxes.first().buttons, QMessageBox::Ok | QMessageBox::Open);
    QCOMPARE(boxes.boxes.first().defaultButton, QMessageBox::Ok);
    QVERIFY(window && !window->isRecording());
    QCOMPARE(recordButton(window)->toolTip(), QString("Start Recording"));
    // Everything the user saw from the press to the stop, none missing, from the unit's last
    // key picture before the press on; its times begin at 0.
    checkRecording(file, -60, -1);
    QString decodeError;
    const QList<RecordingProbe::Picture> recorded = RecordingProbe::decode(file, &decodeError);
    QVERIFY(!recorded.isEmpty());
    QVERIFY2(recorded.first().number <= numberAtPress && recorded.first().number % 600 == 0 &&
                 recorded.last().number >= numberAtStop - 1,
             qPrintable(QString("pictures %1 to %2 recorded, %3 to %4 shown")
                            .arg(recorded.first().number)
                            .arg(recorded.last().number)
                            .arg(numberAtPress)
                            .arg(numberAtStop)));
    QCOMPARE(recorded.first().ptsSeconds, 0.0);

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
    QVERIFY_SEEN(waitForPicture(registry->device(serial)));
}

void TestRecording::savedOnlyOnceTheFileIsFinished_data()
{
    QTest::addColumn<bool>("closeWindow");
    QTest::newRow("record button") << false;
    QTest::newRow("window's close button") << true;
}

// The user hears that the file is saved only once it is complete: its trailer (the MP4's
// closing index) written, nothing more to come, the record button's clock stopped.
void TestRecording::savedOnlyOnceTheFileIsFinished()
{
    QFETCH(bool, closeWindow);
    const QString file = QDir::homePath() + "/saved.mp4";
    QVERIFY(registry->connectDevice(params(file)));
    QPointer<Device> device = registry->device(serial);
    QVERIFY_SEEN(waitForPicture(device));
    QPointer<VideoForm> form = DeviceSession::windowOf(device);
    QTRY_VERIFY_WITH_TIMEOUT(shownPictureNumber(form) >= 10, 15000);

    MessageBoxWatcher boxes;
    qint64 sizeWhenTold = -1;
    QList<QByteArray> boxesWhenTold;
    bool recordingWhenTold = true;
    boxes.setOnShown([&](QMessageBox *) {
        sizeWhenTold = QFileInfo(file).size();
        boxesWhenTold = topLevelBoxes(file);
        recordingWhenTold = form && form->isRecording();
    });
    if (closeWindow) {
        QVERIFY(closeLikeTheUser(form));
    } else {
        QTest::mouseClick(recordButton(form), Qt::LeftButton);
    }
    QTRY_COMPARE_WITH_TIMEOUT(boxes.texts, QStringList{"Recording saved to: " + file}, 15000);
    QVERIFY2(!boxesWhenTold.isEmpty() && boxesWhenTold.last() == "mfra",
             qPrintable(QString("%1 bytes: %2").arg(sizeWhenTold).arg(QString::fromLatin1(boxesWhenTold.join(' ')))));
    QVERIFY(!recordingWhenTold);
    if (closeWindow) {
        QTRY_VERIFY_WITH_TIMEOUT(device.isNull(), 15000);
    } else {
        QTest::qWait(300);
    }
    QCOMPARE(QFileInfo(file).size(), sizeWhenTold);
    checkRecording(file, -11);
    QCOMPARE(boxes.texts.size(), 1);
}

void TestRecording::recordingFailureKeepsMirroring_data()
{
    QTest::addColumn<QString>("folder"); // under the home folder
    QTest::addColumn<bool>("smallDisk");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("fullAtStart"); // nothing fits, not even the file's header
    QTest::newRow("disk full") << "small" << true << "No space left on device" << false;
    QTest::newRow("disk full from the start") << "small" << true << "No space left on device" << true;
    QTest::newRow("file cannot be opened") << "no-such-folder" << false << "No such file or directory" << false;
}

// A recording that fails stops; the picture goes on, the user is told once why and where
// the file is, and what was written plays. A recording of which nothing reached the disk
// leaves no file, and the box says that nothing was saved.
void TestRecording::recordingFailureKeepsMirroring()
{
    QFETCH(QString, folder);
    QFETCH(bool, smallDisk);
    QFETCH(QString, reason);
    QFETCH(bool, fullAtStart);
    const QString dir = QDir::homePath() + "/" + folder;
    QScopedPointer<SmallFileSystem> disk;
    if (smallDisk) {
        disk.reset(new SmallFileSystem(dir));
        if (!disk->error.isEmpty()) {
            QSKIP(qPrintable(disk->error));
        }
        // Pictures that cost bits, so that 3 MB fill within seconds.
        sim->setGlasses(
            serial,
            {{"name", "Demo_Unit"}, {"width", unitSize.width()}, {"height", unitSize.height()}, {"detail", true}});
        if (fullAtStart) {
            QFile filler(dir + "/filler");
            QVERIFY(filler.open(QIODevice::WriteOnly));
            const QByteArray block(64 * 1024, 'x');
            while (filler.write(block) == block.size() && filler.flush()) { }
        }
    }
    const QString file = dir + "/unit.mp4";
    const bool nothingSaved = !smallDisk || fullAtStart;
    if (!smallDisk) {
        QTest::ignoreMessage(QtCriticalMsg,
                             qPrintable("Failed to open output file: No such file or directory " + file));
        QTest::ignoreMessage(QtCriticalMsg, "Could not open recorder");
    }
    MessageBoxWatcher boxes;
    QVERIFY(registry->connectDevice(params(file)));
    QPointer<Device> device = registry->device(serial);
    QVERIFY_SEEN(waitForPicture(device));
    QPointer<VideoForm> form = DeviceSession::windowOf(device);
    const QString told = "Recording of " + serial + " stopped: " + reason + "\n" +
        (nothingSaved ? "Nothing was saved to " + file + "." : "File: " + file);
    QTRY_COMPARE_WITH_TIMEOUT(boxes.texts, QStringList{told}, 60000);
    QCOMPARE(boxes.titles, QStringList{"Teskra View"});

    // The recording has ended, the mirroring has not.
    QVERIFY(device && form && form->isVisible());
    QVERIFY(!form->isRecording());
    QCOMPARE(recordButton(form)->toolTip(), QString("Start Recording"));
    const int shown = shownPictureNumber(form);
    QTRY_VERIFY_WITH_TIMEOUT(shownPictureNumber(form) >= shown + 30, 15000);
    QVERIFY(device);
    QCOMPARE(boxes.texts.size(), 1);

    if (nothingSaved) {
        QVERIFY2(!QFile::exists(file), "an empty recording file was left");
    } else {
        // What reached the disk plays, from the first picture on.
        const QList<RecordingProbe::Picture> pictures = [&]() {
            QString error;
            return RecordingProbe::decode(file, &error);
        }();
        QVERIFY2(pictures.size() >= 10, qPrintable(QString::number(pictures.size())));
        for (int i = 0; i < pictures.size(); ++i) {
            QCOMPARE(pictures[i].number, i);
        }
        QProcess probe;
        probe.start("ffprobe", {"-v", "error", "-show_streams", file});
        QVERIFY(probe.waitForFinished(30000));
        QCOMPARE(probe.exitCode(), 0);
        QVERIFY(probe.readAllStandardOutput().contains("codec_name=h264"));
        // The fragment the full disk cut short has been taken away: nothing damaged is left.
        QProcess decode;
        decode.start("ffmpeg", {"-v", "error", "-i", file, "-f", "null", "-"});
        QVERIFY(decode.waitForFinished(60000));
        const QByteArray complaints = decode.readAllStandardError();
        QVERIFY2(decode.exitCode() == 0 && complaints.isEmpty(), complaints.constData());
    }
    // Closing the window now says nothing more about the recording.
    form->close();
    QTRY_VERIFY_WITH_TIMEOUT(device.isNull(), 15000);
    QTest::qWait(200);
    QCOMPARE(boxes.texts.size(), 1);
}

TESKRA_TEST_MAIN(TestRecording)
#include "tst_recording.moc"
