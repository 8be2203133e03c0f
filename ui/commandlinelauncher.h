#ifndef COMMANDLINELAUNCHER_H
#define COMMANDLINELAUNCHER_H

#include "device/device.h"
#include "ui/commandline.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdio>

class MainWindow;

// Opens the unit a command line names, in the main window's registry: connects first for
// an address (ConnectAttempt, bounded in time), then opens the unit with the stored
// mirroring choices and the command line's overrides. Also takes the requests that later
// launches hand over. A window-less run (--no-main-window) ends once the unit's window is
// gone while the main window is hidden, with CommandLine::exitFailure when the unit could
// not be opened or its connection or recording failed; it also prints where a recording
// went on the standard output and each failure on the standard error, one line each.
// GUI thread only.
class CommandLineLauncher : public QObject
{
    Q_OBJECT
public:
    explicit CommandLineLauncher(MainWindow *window, QObject *parent = nullptr);
    ~CommandLineLauncher() override;

    void open(const CommandLine::Options &options);
    void setWindowless(bool on) { windowless = on; }

    // The connection parameters for the options: those of the device list for the unit,
    // with the options put over them.
    static Device::DeviceParams paramsFor(const CommandLine::Options &options, QString *keyMapError = nullptr);

public slots:
    // A later launch's request opens its unit here; any other message is not a request.
    void onInstanceStarted(const QByteArray &message);

private:
    void openNow(const CommandLine::Options &options);
    // Tells the user why nothing opened; plain text.
    void showFailure(const QString &text);
    void watchDevice(const QString &serial);
    void quitIfDone();
    // A window-less run's failure: ends it with exitFailure, told on the standard error.
    void noteFailure(const QString &text);
    // In a window-less run, `text` as one line on `stream`.
    void printLine(FILE *stream, const QString &text) const;

    QPointer<MainWindow> mainWindow;
    bool windowless = false;
    bool hasFailed = false; // the window-less run ends with exitFailure
};

#endif // COMMANDLINELAUNCHER_H
