// A drop of many files on one device window of a simulated unit, each push held back by the
// simulated adb. Prints how many files failed, how many message boxes were shown, the time
// from the drop until every file has ended, and whether the main window still reads its
// device list through developer mode's adb.
// Run under an X server, with the descriptor limit of a desktop session:
//   bash -c 'ulimit -n 1024; xvfb-run -a build/bench/drops/bench_drops [files=500] [pushMs=3000]'
// It opens the tunnel port 27183: run it alone, or in a network namespace of its own.
#include "adb/adbprocess.h"
#include "app/config.h"
#include "common/messageboxwatcher.h"
#include "common/simulatedadb.h"
#include "common/testenvironment.h"
#include "device/device.h"
#include "device/devicemanage.h"
#include "devicewindow/devicesession.h"
#include "devicewindow/filetransferdialog.h"
#include "devicewindow/videoform.h"
#include "resources/resourceinit.h"
#include "ui/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <functional>
#include <sys/resource.h>

namespace {
const QString unitName = QStringLiteral("DROP0001");

bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

FileTransferDialog *transferDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<FileTransferDialog *>(widget)) {
            return dialog;
        }
    }
    return nullptr;
}
} // namespace

int main(int argc, char *argv[])
{
    TestEnvironment environment;
    QCoreApplication::setOrganizationName("Teskra");
    QCoreApplication::setApplicationName("Teskra View");
    QApplication app(argc, argv);
    initTeskraResources();
    const int files = argc > 1 ? QByteArray(argv[1]).toInt() : 500;
    const int pushMs = argc > 2 ? QByteArray(argv[2]).toInt() : 3000;
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    std::printf("drop of %d files, each push %d ms, descriptor limit %llu\n", files, pushMs,
                static_cast<unsigned long long>(limit.rlim_cur));

    SimulatedAdb sim;
    sim.install();
    const QString serial =
        sim.addUsbUnit(unitName, "Drop_Unit", {{"name", "Drop_Unit"}, {"width", 640}, {"height", 480}});
    MessageBoxWatcher boxes;
    MainWindow window;
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    const QString adbBefore = AdbProcess::adbPath();
    int exitCode = 0;
    {
        DeviceSession::install();
        DeviceManage registry;
        Device::DeviceParams params;
        params.serial = serial;
        QPointer<VideoForm> form;
        if (!registry.connectDevice(params) ||
            !spinUntil(
                [&]() {
                    Device *device = registry.device(serial);
                    form = device ? DeviceSession::windowOf(device) : nullptr;
                    return form && form->isVisible();
                },
                20000)) {
            std::printf("the unit's window did not show\n");
            return 1;
        }
        sim.setFaults({{"hang", QJsonObject{{"push", pushMs}}}});
        QTemporaryDir local;
        QList<QUrl> urls;
        for (int i = 0; i < files; ++i) {
            QFile file(local.filePath(QString("file%1.bin").arg(i, 4, 10, QLatin1Char('0'))));
            file.open(QIODevice::WriteOnly);
            file.write("dropped");
            urls << QUrl::fromLocalFile(file.fileName());
        }

        QMimeData mime;
        mime.setUrls(urls);
        const QPoint at(form->width() / 2, form->height() / 2);
        QElapsedTimer clock;
        clock.start();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form, &enter);
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(form, &drop);
        FileTransferDialog *dialog = transferDialog();
        const QString finished = QString("(%1/%1)").arg(files);
        const bool ended = dialog &&
            spinUntil([&]() { return !form || dialog->findChild<QLabel *>("transferCount")->text() == finished; },
                      files * (pushMs + 2000) + 60000);
        const qint64 elapsedMs = clock.elapsed();
        spinUntil([]() { return false; }, 1000); // the boxes that follow the last end
        const int failed = dialog
            ? dialog->findChild<QPlainTextEdit *>("transferLog")->toPlainText().count(" failed to transfer.")
            : -1;
        int landed = 0;
        for (const QUrl &url : urls) {
            landed += QFile::exists(sim.unitFolder(serial) + "/files/sdcard/" + url.fileName()) ? 1 : 0;
        }
        std::printf("ended: %s after %.1f s\n", ended ? "all files" : "NOT all files", elapsedMs / 1000.0);
        std::printf("failed: %d of %d (landed on the unit: %d)\n", failed, files, landed);
        std::printf("boxes shown: %d\n", int(boxes.titles.size()));
        if (!boxes.texts.isEmpty()) {
            std::printf("first box: %s\n", qPrintable(boxes.texts.first().section('\n', 0, 0)));
        }
        exitCode = ended ? 0 : 1;
    }
    spinUntil([]() { return false; }, 500);
    // The main window lists devices every few seconds: ask once more, now that the drop is over.
    window.findChild<QAction *>("actionRefresh_Device_List")->trigger();
    spinUntil([]() { return false; }, 1500);
    const bool sameAdb = Config::instance().useSystemAdb() && AdbProcess::adbPath() == adbBefore;
    std::printf("developer mode's adb still in use: %s (%s)\n", sameAdb ? "yes" : "no",
                qPrintable(AdbProcess::adbPath()));
    return exitCode;
}
