#include "common/testenvironment.h"
#include "devicewindow/picturearea.h"
#include "devicewindow/videoform.h"
#include "devicewindow/wallwindow.h"
#include "resources/resourceinit.h"
#include "testpicture.h"
#include "video/qyuvopenglwidget.h"

#include <QDir>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWindow>

#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavutil/frame.h>
}

// The device window and the wall under a real window manager (openbox, with a panel margin
// above and below so that the work area is smaller than the screen), on an X server of its
// own so that the window manager never reaches the windows of other tests. Every check of
// the picture is made on a grab of the X screen. Run at 1920x1080 at scale 1, the same with
// QT_SCALE_FACTOR=2, and on a 1366x768 screen (TESKRA_WM_SCREEN=1366x768): one CTest entry
// each.
class TestWindowManager : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void opensInsideTheWorkArea_data();
    void opensInsideTheWorkArea();
    void maximised();
    void fullScreen();
    void userResize();
    void rotation();
    void alwaysOnTop();
    void wallFramedInsideTheWorkArea_data();
    void wallFramedInsideTheWorkArea();

private:
    void render(const QSize &size);
    // Empty when the picture on the screen has the picture's shape and the window lies
    // inside the work area; otherwise what is wrong.
    QString checkOnScreen(const QSize &picture, const QString &shotName = QString());
    QRect workArea() const { return QGuiApplication::primaryScreen()->availableGeometry(); }

    QProcess windowManager;
    QTemporaryDir configDir;
    VideoForm *form = nullptr;
};

namespace {

// The panel margins openbox keeps free, in physical pixels.
constexpr int panelTop = 30;
constexpr int panelBottom = 40;

const char openboxConfig[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <margins><top>30</top><bottom>40</bottom><left>0</left><right>0</right></margins>
  <focus><focusNew>yes</focusNew></focus>
  <placement><policy>Smart</policy></placement>
</openbox_config>
)";

pid_t xServer = 0;

// The X screen's size in physical pixels: TESKRA_WM_SCREEN (WxH), else 1920x1080.
QSize screenSize()
{
    const QString given = qEnvironmentVariable("TESKRA_WM_SCREEN", "1920x1080");
    const QSize size(given.section('x', 0, 0).toInt(), given.section('x', 1, 1).toInt());
    return size.isEmpty() ? QSize(1920, 1080) : size;
}

// Starts Xvfb on a display number it picks itself and points DISPLAY at it; false when
// no Xvfb can be started (the tests then skip).
bool startPrivateXServerOnce()
{
    int fds[2];
    if (pipe(fds) != 0) {
        return false;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        const QByteArray fd = QByteArray::number(fds[1]);
        const QByteArray screen =
            QByteArray::number(screenSize().width()) + 'x' + QByteArray::number(screenSize().height()) + "x24";
        execlp("Xvfb", "Xvfb", "-displayfd", fd.constData(), "-screen", "0", screen.constData(), "-nolisten", "tcp",
               static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    if (child < 0) {
        close(fds[0]);
        return false;
    }
    // The server writes its display number and a newline once it listens; a signal may
    // interrupt the wait.
    QByteArray number;
    char buffer[32];
    for (;;) {
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        number.append(buffer, static_cast<int>(got));
        if (number.contains('\n')) {
            break;
        }
    }
    close(fds[0]);
    if (number.trimmed().isEmpty()) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        return false;
    }
    xServer = child;
    qputenv("DISPLAY", ":" + number.trimmed());
    return true;
}

// Servers started at the same moment by parallel tests can race for a display number:
// a few attempts.
bool startPrivateXServer()
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (startPrivateXServerOnce()) {
            return true;
        }
    }
    return false;
}

void stopPrivateXServer()
{
    if (xServer > 0) {
        kill(xServer, SIGTERM);
        waitpid(xServer, nullptr, 0);
        xServer = 0;
    }
}

} // namespace

void TestWindowManager::initTestCase()
{
    initTeskraResources();
    if (xServer == 0) {
        QSKIP("Xvfb could not be started (Debian package xvfb): no X server of the test's own");
    }
    const QString openbox = QStandardPaths::findExecutable("openbox");
    if (openbox.isEmpty()) {
        QSKIP("openbox is not installed (Debian package openbox): no window manager to test under");
    }
    QVERIFY(configDir.isValid());
    QFile rc(configDir.filePath("rc.xml"));
    QVERIFY(rc.open(QIODevice::WriteOnly));
    rc.write(openboxConfig);
    rc.close();
    windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    windowManager.start(openbox, {"--sm-disable", "--config-file", rc.fileName()});
    QVERIFY(windowManager.waitForStarted(10000));

    // The window manager is up when it publishes the work area and frames a window. The
    // probe is shown only once the work area is there: a map request that reaches openbox
    // while it is still taking over the screen can be lost, and the window then stays
    // unmapped (seen on loaded machines, more often at scale 2). A probe that is still not
    // exposed is hidden and shown again, which asks for the map once more.
    const qreal ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
    const QRect expected(0, qRound(panelTop / ratio), qRound(screenSize().width() / ratio),
                         qRound((screenSize().height() - panelTop - panelBottom) / ratio));
    QTRY_COMPARE_WITH_TIMEOUT(workArea(), expected, 30000);
    QWidget probe;
    probe.resize(200, 100);
    bool exposed = false;
    for (int attempt = 0; attempt < 3 && !exposed; ++attempt) {
        probe.hide();
        probe.show();
        exposed = QTest::qWaitForWindowExposed(&probe, 10000);
    }
    QVERIFY2(exposed, "openbox did not map a plain window in 30 s");
    QTRY_VERIFY_WITH_TIMEOUT(probe.windowHandle()->frameMargins().top() > 0, 20000);
}

void TestWindowManager::cleanupTestCase()
{
    if (windowManager.state() != QProcess::NotRunning) {
        windowManager.terminate();
        if (!windowManager.waitForFinished(5000)) {
            windowManager.kill();
            windowManager.waitForFinished(5000);
        }
    }
}

void TestWindowManager::init()
{
    form = new VideoForm(nullptr);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form, 20000));
}

void TestWindowManager::cleanup()
{
    delete WallWindow::current();
    delete form;
    form = nullptr;
}

void TestWindowManager::render(const QSize &size)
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

QString TestWindowManager::checkOnScreen(const QSize &picture, const QString &shotName)
{
    const QRect frame = form->frameGeometry();
    // At scale 2 the window manager's odd physical sizes round to one more logical pixel.
    const int rounding = form->devicePixelRatioF() > 1.0 ? 1 : 0;
    if (!form->isFullScreen() && !workArea().adjusted(-rounding, -rounding, rounding, rounding).contains(frame)) {
        return QStringLiteral("window frame %1,%2 %3x%4 outside the work area %5,%6 %7x%8")
            .arg(frame.x())
            .arg(frame.y())
            .arg(frame.width())
            .arg(frame.height())
            .arg(workArea().x())
            .arg(workArea().y())
            .arg(workArea().width())
            .arg(workArea().height());
    }
    QScreen *screen = QGuiApplication::primaryScreen();
    const QImage shot = screen->grabWindow(0).toImage();
    const double toPixels = double(shot.width()) / screen->geometry().width();
    auto *area = form->findChild<PictureArea *>("pictureArea");
    const QRect areaOnScreen(area->mapToGlobal(QPoint(0, 0)), area->size());
    const QRect room(qRound(areaOnScreen.x() * toPixels), qRound(areaOnScreen.y() * toPixels),
                     qRound(areaOnScreen.width() * toPixels), qRound(areaOnScreen.height() * toPixels));
    // The picture is everything in the area that is neither the bars' black nor the grey of
    // the rows around it: at scale 2 a window at an odd physical position maps to logical
    // coordinates one physical pixel off, so the area's edge rows may be the controls' grey.
    auto isControlsGrey = [](const QColor &colour) {
        return qAbs(colour.red() - 71) <= 3 && qAbs(colour.green() - 71) <= 3 && qAbs(colour.blue() - 71) <= 3;
    };
    QRect shown;
    for (int y = room.top(); y <= room.bottom(); ++y) {
        for (int x = room.left(); x <= room.right(); ++x) {
            const QColor colour = shot.pixelColor(x, y);
            if (qMax(colour.red(), qMax(colour.green(), colour.blue())) > 12 && !isControlsGrey(colour)) {
                shown |= QRect(x, y, 1, 1);
            }
        }
    }
    if (!shotName.isEmpty() && !qEnvironmentVariableIsEmpty("TESKRA_WINDOW_SHOTS")) {
        const QRect outer(qRound(frame.x() * toPixels), qRound(frame.y() * toPixels), qRound(frame.width() * toPixels),
                          qRound(frame.height() * toPixels));
        shot.copy(outer).save(QDir(qEnvironmentVariable("TESKRA_WINDOW_SHOTS")).filePath(shotName + ".png"));
    }
    if (shown.isEmpty()) {
        return QStringLiteral("no picture on the screen");
    }
    const double ratio = (double(shown.width()) / shown.height()) / (double(picture.width()) / picture.height());
    if (qAbs(ratio - 1.0) > 0.01) {
        return QStringLiteral("picture shown at %1x%2 for %3x%4")
            .arg(shown.width())
            .arg(shown.height())
            .arg(picture.width())
            .arg(picture.height());
    }
    return QString();
}

void TestWindowManager::opensInsideTheWorkArea_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QString>("shot");
    QTest::newRow("landscape 1280x720") << QSize(1280, 720) << QString("normal-landscape");
    QTest::newRow("portrait 1080x1920") << QSize(1080, 1920) << QString();
    QTest::newRow("8192x8192") << QSize(8192, 8192) << QString();
}

void TestWindowManager::opensInsideTheWorkArea()
{
    QFETCH(QSize, picture);
    QFETCH(QString, shot);
    form->updateShowSize(picture); // as the connection does with the reported size
    render(picture);
    const qreal ratio = form->devicePixelRatioF();
    QTRY_COMPARE_WITH_TIMEOUT(checkOnScreen(picture), QString(), 10000);
    if (ratio > 1.0) {
        shot = shot.isEmpty() ? QString() : QStringLiteral("hidpi-") + shot;
    }
    QCOMPARE(checkOnScreen(picture, shot), QString());
    // Every control is on the screen: the menu bar's top and the bottom row.
    auto *bottom = form->findChild<QWidget *>("bottomBtnWidget");
    const QRect bottomOnScreen(bottom->mapToGlobal(QPoint(0, 0)), bottom->size());
    QVERIFY(workArea().contains(bottomOnScreen));
    QVERIFY(workArea().contains(form->mapToGlobal(QPoint(0, 0))));
}

void TestWindowManager::maximised()
{
    const QSize picture(720, 1280);
    render(picture);
    QTRY_COMPARE_WITH_TIMEOUT(checkOnScreen(picture), QString(), 10000);
    form->showMaximized();
    QTRY_VERIFY_WITH_TIMEOUT(form->frameGeometry().width() >= workArea().width() - 2, 10000);
    render(picture);
    QTRY_COMPARE_WITH_TIMEOUT(checkOnScreen(picture), QString(), 10000);
    // A click and more pictures leave the maximised window as it is.
    const QSize maximisedSize = form->size();
    QTest::mouseClick(form->findChild<PictureArea *>("pictureArea"), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    render(picture);
    QTest::qWait(200);
    QCOMPARE(form->size(), maximisedSize);
    QCOMPARE(checkOnScreen(picture,
                           form->devicePixelRatioF() > 1.0 ? QString("hidpi-maximised-portrait")
                                                           : QString("maximised-portrait")),
             QString());
}

void TestWindowManager::fullScreen()
{
    const QSize picture(1280, 720);
    render(picture);
    form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(form));
    QTest::keyClick(form, Qt::Key_F11);
    QTRY_VERIFY_WITH_TIMEOUT(form->isFullScreen(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(form->geometry(), QGuiApplication::primaryScreen()->geometry(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(checkOnScreen(picture), QString(), 10000);
    QTest::keyClick(form, Qt::Key_F11);
    QTRY_VERIFY_WITH_TIMEOUT(!form->isFullScreen(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(checkOnScreen(picture), QString(), 10000);
}

void TestWindowManager::userResize()
{
    const QSize picture(720, 1280);
    render(picture);
    QTRY_COMPARE_WITH_TIMEOUT(checkOnScreen(picture), QString(), 10000);
    const QSize asked = QSize(900, 700).boundedTo(workArea().size() - QSize(20, 60));
    form->move(workArea().topLeft());
    form->resize(asked);
    QTRY_COMPARE_WITH_TIMEOUT(form->size(), asked, 10000);
    render(picture);
    QTest::mouseClick(form->findChild<PictureArea *>("pictureArea"), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::qWait(200);
    QCOMPARE(form->size(), asked);
    QTRY_COMPARE_WITH_TIMEOUT(checkOnScreen(picture), QString(), 10000);
}

void TestWindowManager::rotation()
{
    render(QSize(1280, 720));
    QTRY_COMPARE_WITH_TIMEOUT(checkOnScreen(QSize(1280, 720)), QString(), 10000);
    render(QSize(720, 1280));
    QTRY_COMPARE_WITH_TIMEOUT(checkOnScreen(QSize(720, 1280)), QString(), 10000);
    render(QSize(1280, 720));
    QTRY_COMPARE_WITH_TIMEOUT(checkOnScreen(QSize(1280, 720)), QString(), 10000);
}

void TestWindowManager::alwaysOnTop()
{
    render(QSize(1280, 720));
    const QString xprop = QStandardPaths::findExecutable("xprop");
    if (xprop.isEmpty()) {
        QSKIP("xprop is not installed (Debian package x11-utils)");
    }
    auto windowState = [&]() {
        // The window manager's frame holds the client; xprop reads the client's state.
        QProcess query;
        query.start(xprop, {"-id", QString::number(form->windowHandle()->winId()), "_NET_WM_STATE"});
        query.waitForFinished(10000);
        return QString::fromUtf8(query.readAllStandardOutput());
    };
    QVERIFY(!windowState().contains("_NET_WM_STATE_ABOVE"));
    form->setAlwaysOnTop(true);
    QTRY_VERIFY_WITH_TIMEOUT(windowState().contains("_NET_WM_STATE_ABOVE"), 10000);
    QVERIFY(form->isVisible());
    form->setAlwaysOnTop(false);
    QTRY_VERIFY_WITH_TIMEOUT(!windowState().contains("_NET_WM_STATE_ABOVE"), 10000);
}

namespace {
// QWidget::saveGeometry's record (version 3) of a window saved on another screen.
QByteArray savedGeometry(const QRect &frame, const QRect &inner, int screenWidth)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream.setVersion(QDataStream::Qt_4_0);
    stream << quint32(0x1D9D0CB) << quint16(3) << quint16(0) << frame << inner << qint32(0) << quint8(0) << quint8(0)
           << qint32(screenWidth) << inner;
    return bytes;
}
} // namespace

void TestWindowManager::wallFramedInsideTheWorkArea_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("first opening") << "first";
    QTest::newRow("saved on a screen twice as wide") << "wider screen";
    QTest::newRow("saved on this screen, partly off it") << "partly off";
    QTest::newRow("saved on this screen, larger than it") << "larger";
    QTest::newRow("maximised") << "maximised";
}

// The wall with its title bar (openbox's frame) inside the work area, however it opens. Qt
// restores a saved geometry only from a screen of about the same width (else the wall takes
// its first size, three quarters of the work area), and moves and shrinks it onto the screen.
void TestWindowManager::wallFramedInsideTheWorkArea()
{
    QFETCH(QString, how);
    const QRect area = workArea();
    const int screenWidth = QGuiApplication::primaryScreen()->geometry().width();
    QSize expectedSize = area.size() * 3 / 4; // the inner size, give or take the frame
    QSettings settings;
    settings.remove("Wall");
    const auto save = [&settings](const QRect &inner, int width) {
        settings.setValue("Wall/geometry", savedGeometry(inner.adjusted(-1, -30, 1, 1), inner, width));
    };
    if (how == "wider screen") {
        save(QRect(20, 40, 2 * screenWidth - 40, area.height() * 2), 2 * screenWidth);
    } else if (how == "partly off") {
        expectedSize = QSize(qMin(600, area.width() - 2), qMin(400, area.height() - 40));
        save(QRect(area.right() - 200, area.bottom() - 100, expectedSize.width(), expectedSize.height()), screenWidth);
    } else if (how == "larger") {
        expectedSize = QSize();
        save(QRect(-50, -50, area.width() * 2, area.height() * 2), screenWidth);
    }
    QPointer<WallWindow> wall = WallWindow::showWall();
    QVERIFY(QTest::qWaitForWindowExposed(wall, 20000));
    if (how == "maximised") {
        wall->showMaximized();
        QTRY_VERIFY_WITH_TIMEOUT(wall->frameGeometry().width() >= workArea().width() - 2, 10000);
    }
    const int rounding = wall->devicePixelRatioF() > 1.0 ? 1 : 0;
    const QRect room = workArea().adjusted(-rounding, -rounding, rounding, rounding);
    const auto placed = [&]() {
        const QRect frame = wall->frameGeometry();
        if (wall->windowHandle()->frameMargins().top() <= 0) {
            return QStringLiteral("no title bar");
        }
        if (!room.contains(frame)) {
            return QStringLiteral("frame %1,%2 %3x%4 outside the work area %5,%6 %7x%8")
                .arg(frame.x())
                .arg(frame.y())
                .arg(frame.width())
                .arg(frame.height())
                .arg(workArea().x())
                .arg(workArea().y())
                .arg(workArea().width())
                .arg(workArea().height());
        }
        return QString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(placed(), QString(), 10000);
    // The saved geometry taken where it can be: its size (within the frame's few pixels),
    // else as much of the work area as there is.
    const QSize inner = wall->size();
    const QString sizes = QString("%1x%2 for %3x%4")
                              .arg(inner.width())
                              .arg(inner.height())
                              .arg(expectedSize.width())
                              .arg(expectedSize.height());
    if (how == "maximised") {
        QVERIFY(wall->isMaximized());
    } else if (expectedSize.isValid()) {
        QVERIFY2(qAbs(inner.width() - expectedSize.width()) <= 4 && qAbs(inner.height() - expectedSize.height()) <= 40,
                 qPrintable(sizes));
    } else if (how == "larger") {
        const QSize frame = wall->frameGeometry().size();
        QVERIFY2(frame.width() >= area.width() * 9 / 10 && frame.height() >= area.height() * 8 / 10, qPrintable(sizes));
    }
    // Room left for the tiles below the menus.
    QVERIFY(wall->centralWidget()->height() > 100);
    wall->close();
    QTRY_VERIFY(!wall);
}

int main(int argc, char *argv[])
{
    TestEnvironment environment;
    startPrivateXServer();
    int result = 0;
    {
        QCoreApplication::setOrganizationName("Teskra");
        QCoreApplication::setApplicationName("Teskra View");
        QApplication app(argc, argv);
        TestWindowManager test;
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&test, argc, argv);
    }
    stopPrivateXServer();
    return environment.finish(result);
}

#include "tst_windowmanager.moc"
