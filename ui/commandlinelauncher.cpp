/*
 * Carries out the options of a command line, whether from this process or from a later launch that
 * sent them as a request. open() shows the wall if asked, connects to a network address first
 * where one is given, and openNow() then opens the unit through the main window's device manager.
 * watchDevice() follows the unit across restarts of its connection. In a run without the main
 * window, failures are also printed and remembered, and quitIfDone() ends the program with the
 * matching exit code once no unit and no message box is left.
 */
#include "ui/commandlinelauncher.h"

#include "app/installpaths.h"
#include "app/mirroringoptions.h"
#include "device/mirroringsettings.h"
#include "devicewindow/devicesession.h"
#include "devicewindow/videoform.h"
#include "devicewindow/wallwindow.h"
#include "ui/connectattempt.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>

namespace {
// Puts a window into full screen once, when it is first shown: the device window is built
// hidden and shown only when the stream has started.
class FullScreenOnShow : public QObject
{
public:
    // The window is the parent, so a window that is never shown takes this object with it.
    explicit FullScreenOnShow(VideoForm *window)
        : QObject(window)
        , form(window)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == form && event->type() == QEvent::Show) {
            form->removeEventFilter(this);
            // Switches only after the show event has been handled. The window is the timer's
            // context, so nothing runs if it is destroyed first, and the check matters because
            // toggling a full-screen window would take it out again.
            QTimer::singleShot(0, form, [window = form]() {
                if (!window->isFullScreen()) {
                    window->toggleFullScreen();
                }
            });
            // Not a plain delete, because this object's own method is still running.
            deleteLater();
        }
        return false;
    }

private:
    QPointer<VideoForm> form;
};
} // namespace

CommandLineLauncher::CommandLineLauncher(MainWindow *window, QObject *parent)
    : QObject(parent)
    , mainWindow(window)
{ }

CommandLineLauncher::~CommandLineLauncher() = default;

// Starts from the unit's stored settings and lays the command line over them. Mirroring options
// that were not given keep their stored value, whereas control and the record file are set from
// the options in any case.
Device::DeviceParams CommandLineLauncher::paramsFor(const CommandLine::Options &options, QString *keyMapError)
{
    Device::DeviceParams params = MirroringSettings::unitParams(options.serial, options.serial, keyMapError);
    for (auto it = options.mirroring.begin(); it != options.mirroring.end(); ++it) {
        if (const MirroringOptions::Option *row = MirroringOptions::option(it.key())) {
            row->set(params.mirroring, it.value());
        }
    }
    if (!options.keyMapText.isEmpty()) {
        params.keyMapText = options.keyMapText;
        if (keyMapError) {
            keyMapError->clear(); // the command line's map replaces a remembered one that failed
        }
    }
    params.control = !options.noControl;
    params.recordFile = options.recordFile;
    return params;
}

// Messages that are not a valid request are ignored here.
void CommandLineLauncher::onInstanceStarted(const QByteArray &message)
{
    CommandLine::Options options;
    if (CommandLine::fromRequest(message, &options)) {
        open(options);
    }
}

void CommandLineLauncher::open(const CommandLine::Options &options)
{
    if (options.wall) {
        WallWindow::showWall();
    }
    if (!options.opensUnit()) {
        return;
    }
    if (options.connectAddress.isEmpty()) {
        openNow(options);
        return;
    }
    auto *attempt = new ConnectAttempt(options.connectAddress, ConnectAttempt::giveUpTime(), this);
    // The options are captured by value, as open() has long returned when the attempt finishes.
    connect(attempt, &ConnectAttempt::finished, this,
            [this, options](ConnectAttempt::Outcome outcome, const QString &text) {
                switch (outcome) {
                case ConnectAttempt::Connected:
                    openNow(options);
                    break;
                case ConnectAttempt::Failed:
                    showFailure(text);
                    break;
                case ConnectAttempt::Cancelled:
                    // The user knows: no box, but a window-less run has nothing to show.
                    noteFailure("Connecting to " + options.connectAddress + " was cancelled.");
                    quitIfDone();
                    break;
                }
            });
    attempt->showConnecting();
    // With no adb server running, "connect" would start one while the main window's first
    // device-list read starts another, and one of the two fails; so it waits for that read
    // (the dialog shows meanwhile, and a Cancel ends the wait with the attempt).
    if (mainWindow && !mainWindow->hasReadDeviceList()) {
        // The attempt is the context object, so destroying it also drops this connection.
        connect(mainWindow, &MainWindow::deviceListRead, attempt, [this, attempt]() {
            // Later reads of the device list must not start the attempt a second time.
            QObject::disconnect(mainWindow, nullptr, attempt, nullptr);
            attempt->start();
        });
        return;
    }
    attempt->start();
}

// The main window is needed even when it stays hidden, since it owns the device manager. The unit
// is opened by its serial, so a network address must be connected by now.
void CommandLineLauncher::openNow(const CommandLine::Options &options)
{
    if (!mainWindow) {
        return;
    }
    if (!InstallPaths::serverPackageFound()) {
        showFailure(InstallPaths::missingServerPackageText());
        return;
    }
    DeviceManage &devices = mainWindow->devices();
    // For a unit that is already open the remaining options, such as recording or full screen, are
    // not applied.
    if (Device *open = devices.device(options.serial)) {
        // Already open: the request shows its window.
        if (VideoForm *window = DeviceSession::windowOf(open)) {
            window->raise();
            window->activateWindow();
        }
        return;
    }
    QString keyMapError;
    const Device::DeviceParams params = paramsFor(options, &keyMapError);
    if (!devices.connectDevice(params)) {
        showFailure("Could not open " + options.serial + ": too many units are open.");
        return;
    }
    if (!keyMapError.isEmpty()) {
        // A bad key map does not stop the unit from opening. The box is shown without waiting for
        // an answer and deletes itself when closed.
        auto *box = new QMessageBox(QMessageBox::Warning, "Teskra View", keyMapError + "\nNormal input is used.",
                                    QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setTextFormat(Qt::PlainText);
        box->show();
    }
    Device *device = devices.device(options.serial);
    // Asks for the window only when full screen is wanted; the helper then belongs to that window.
    if (VideoForm *window = options.fullscreen ? DeviceSession::windowOf(device) : nullptr) {
        new FullScreenOnShow(window);
    }
    watchDevice(options.serial);
}

// Follows whichever Device is registered under the serial now. When that object is destroyed the
// method runs again and either finds its successor or, with none there, checks whether the program
// can end.
void CommandLineLauncher::watchDevice(const QString &serial)
{
    if (!mainWindow) {
        return;
    }
    Device *device = mainWindow->devices().device(serial);
    if (!device) {
        quitIfDone();
        return;
    }
    connect(device, &Device::connectionEnded, this,
            [this, device](const QString &, Device::EndReason reason, const QString &cause) {
                const QString message = device->failureMessage(reason, cause);
                // An end that was expected, or that has no message, does not count as a failure
                // and leaves the exit code alone.
                if (!message.isEmpty() && !device->isEndExpected()) {
                    noteFailure(message);
                }
            });
    connect(device, &Device::recordingSaved, this,
            [this](const QString &path) { printLine(stdout, "Recording saved: " + path); });
    connect(device, &Device::recordingFailed, this,
            [this, device](const QString &path, const QString &reason, bool nothingSaved) {
                const QString where =
                    nothingSaved ? QString("Nothing was saved to %1.").arg(path) : QString("File: %1").arg(path);
                noteFailure(QString("Recording of %1 stopped: %2\n%3").arg(device->unitName(), reason, where));
            });
    // A restart (recording, changed settings) replaces the connection: the new one is
    // registered before the old one is destroyed, so look again from the event loop.
    connect(device, &QObject::destroyed, this,
            [this, serial]() { QTimer::singleShot(0, this, [this, serial]() { watchDevice(serial); }); });
}

// May be called at any time and does nothing while there is still something to wait for: a run
// with the main window, a main window that has become visible, or a unit that is open.
void CommandLineLauncher::quitIfDone()
{
    if (!windowless || !mainWindow || mainWindow->isVisible() || mainWindow->devices().hasDevices()) {
        return;
    }
    // Let message boxes about the end be read first (they block no window, so look for any).
    const QWidgetList windows = QApplication::topLevelWidgets();
    const bool boxShown = std::any_of(windows.cbegin(), windows.cend(), [](const QWidget *window) {
        return qobject_cast<const QMessageBox *>(window) && window->isVisible();
    });
    if (boxShown) {
        // Looks again every half second, because boxes created elsewhere do not report their
        // closing to this object.
        QTimer::singleShot(500, this, &CommandLineLauncher::quitIfDone);
        return;
    }
    QCoreApplication::exit(hasFailed ? CommandLine::exitFailure : CommandLine::exitSuccess);
}

// Does not block: the box stays open while the event loop runs, and its destruction leads to
// quitIfDone(). That way a run without the main window ends only after the text could be read.
void CommandLineLauncher::showFailure(const QString &text)
{
    if (windowless) {
        noteFailure(text);
    } else {
        qWarning().noquote() << text;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, "Teskra View", text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    connect(box, &QObject::destroyed, this, &CommandLineLauncher::quitIfDone);
    box->show();
}

void CommandLineLauncher::noteFailure(const QString &text)
{
    // Set in every kind of run, though printLine() stays silent unless the run is windowless.
    // quitIfDone() turns it into the exit code.
    hasFailed = true;
    printLine(stderr, "teskra-view: " + text);
}

void CommandLineLauncher::printLine(FILE *stream, const QString &text) const
{
    if (!windowless) {
        return;
    }
    QString line = text;
    line.replace('\n', ' '); // one line: a message's line breaks become spaces
    line += '\n';
    // Uses the locale's encoding, which is what a terminal expects.
    std::fputs(line.toLocal8Bit().constData(), stream);
    // Output to a pipe or file is buffered, so without the flush a script would see the line late.
    std::fflush(stream);
}
