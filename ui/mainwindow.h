#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "adb/adbprocess.h"
#include "device/devicemanage.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QQueue>
#include <QStringList>

class DeviceList;
class QInputDialog;
class QMessageBox;
class QTimer;

namespace Ui {
class MainWindow;
}

// The application's first window: the device list, the device actions and the menus.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    DeviceManage &devices() { return deviceManage; }
    // The first device-list read has ended, and with it the start of adb's server that it
    // may have needed.
    bool hasReadDeviceList() const { return isDeviceListRead; }

public slots:
    // Shows the window un-minimised, raised and active (a second launch asks for it).
    void bringToFront();

signals:
    // A device-list read has ended, whatever its outcome (not when adb is tried again
    // from beside the application).
    void deviceListRead();

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void on_updateDevice_clicked();
    void on_actionRefresh_Device_List_triggered();
    // The buttons of a device row, with the row's identifier and device name.
    void on_disconnectButton_clicked(const QString &address, const QString &name);
    void on_actionConnect_over_Network_triggered();
    void on_startServerBtn_clicked(const QString &serial, const QString &name);
    void on_actionStop_all_Devices_triggered();
    void on_actionWall_triggered();
    void on_actionPreferences_triggered();
    void on_actionExit_triggered();
    void on_help();
    void on_about();
    void on_updateCheck();

private:
    void updateDeviceList();
    // A window that ended because adb's server went away opens again once its unit is
    // listed ready again, within reopenWithinMs of its end. One at a time: the next opens
    // once the one before has connected or ended, since connecting units share the
    // tunnel's port on this computer.
    void onConnectionEnded(const Device::DeviceParams &params, Device::EndReason reason);
    void reopenListedUnits();
    static constexpr int reopenWithinMs = 60000;
    void onAdbProcessResult(AdbProcess::ADB_EXEC_RESULT processResult);
    // Ready units (serial ":" model) get a row with "VIEW"; units that are not ready yet
    // (unauthorized, offline, ...) a greyed row telling the user what to do. The list takes
    // the scroll area's place of the form's empty widget at the first read.
    void showDeviceList(const QStringList &entries, const QList<AdbProcess::ListedDevice> &waiting);
    // A warning box of a VIEW, modal to this window; it deletes itself when answered.
    QMessageBox *openViewNotice(const QString &title, const QString &text);
    // Opens a unit once the user has read its VIEW's notice, if it is still to open.
    void openAfterNotice(const Device::DeviceParams &params);
    // Runs a "connect" or "disconnect" now, or after the command the runner is busy with.
    void runUserCommand(const QStringList &args);
    void runQueuedCommand();
    void createMenu();
    // Deletes a leftover update installer and clears both update keys.
    void cleanUpAfterUpdate();

    Ui::MainWindow *ui = nullptr;
    AdbProcess adb;
    DeviceManage deviceManage;
    QTimer *updateTimer = nullptr;
    DeviceList *deviceList = nullptr;   // the scroll area's widget from the first read on
    QQueue<QStringList> queuedCommands; // user commands waiting for the runner to be free
    struct PendingReopen {
        Device::DeviceParams params;
        QElapsedTimer sinceEnd;
    };
    QMap<QString, PendingReopen> reopenAfterAdb; // by serial
    QPointer<Device> reopening;                  // the one reopened last, while it connects
    bool isDeviceListRead = false;
    // The questions and notices while they are up; each is asked once at a time, and asking
    // again brings it forward. The boxes are children of this window and go with it.
    QPointer<QMessageBox> disconnectQuestion;
    QPointer<QInputDialog> addressDialog; // no parent: deleted with this window
    QPointer<QMessageBox> viewNotice;     // the missing server package or a broken key map
    QPointer<QMessageBox> closeQuestion;
    bool isCloseConfirmed = false; // Yes to the close question: the next close is not asked
};

#endif // MAINWINDOW_H
