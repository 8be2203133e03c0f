#ifndef COMMANDLINELAUNCHER_H
#define COMMANDLINELAUNCHER_H

#include "device/device.h"
#include "ui/commandline.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class MainWindow;

// Opens the unit a command line names, in the main window's registry: connects first for
// an address, then opens the unit with the stored mirroring choices and the command line's
// overrides. Also takes the requests that later launches hand over. With quitWhenDone the
// application ends once the unit's window is gone while the main window is hidden.
// GUI thread only.
class CommandLineLauncher : public QObject
{
    Q_OBJECT
public:
    explicit CommandLineLauncher(MainWindow *window, QObject *parent = nullptr);
    ~CommandLineLauncher() override;

    void open(const CommandLine::Options &options);
    void setQuitWhenDone(bool quit) { quitWhenDone = quit; }

    // The connection parameters for the options: those of the device list for the unit,
    // with the options put over them.
    static Device::DeviceParams paramsFor(const CommandLine::Options &options, QString *keyMapError = nullptr);

public slots:
    // A later launch's request opens its unit here; any other message is not a request.
    void onInstanceStarted(const QByteArray &message);

private:
    void connectThenOpen(const CommandLine::Options &options);
    void openNow(const CommandLine::Options &options);
    // Tells the user why nothing opened; plain text.
    void showFailure(const QString &text);
    void watchDevice(const QString &serial);
    void quitIfDone();

    QPointer<MainWindow> mainWindow;
    bool quitWhenDone = false;
};

#endif // COMMANDLINELAUNCHER_H
