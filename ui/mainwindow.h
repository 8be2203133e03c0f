#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "adb/adbprocess.h"
#include "device/devicemanage.h"

#include <QMainWindow>
#include <QQueue>
#include <QStringList>

class QGroupBox;
class QPushButton;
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
    void on_disconnectButton_clicked();
    void on_actionConnect_over_Network_triggered();
    void on_startServerBtn_clicked();
    void on_actionStop_all_Devices_triggered();
    void on_actionPreferences_triggered();
    void on_actionExit_triggered();
    void on_help();
    void on_about();
    void on_updateCheck();

private:
    void updateDeviceList();
    void onAdbProcessResult(AdbProcess::ADB_EXEC_RESULT processResult);
    // Ready units (serial ":" model) get a row with "VIEW"; units that are not ready yet
    // (unauthorized, offline, ...) a greyed row telling the user what to do.
    void rebuildDeviceList(const QStringList &entries, const QList<AdbProcess::ListedDevice> &waiting);
    void addWaitingRow(QWidget *container, const AdbProcess::ListedDevice &unit);
    QGroupBox *newUnitRow(QWidget *container, const QString &identifier, const QString &identifierText,
                          const QString &model, bool network, const QString &textStyle);
    QPushButton *newDisconnectButton(QWidget *row, const QString &identifier);
    // Runs a "connect" or "disconnect" now, or after the command the runner is busy with.
    void runUserCommand(const QStringList &args);
    void runQueuedCommand();
    // The identifier and the device name of the row holding the sender button.
    bool readSenderRow(QString &identifier, QString &name) const;
    void createMenu();
    // What the user must do for a unit that adb lists in a state other than "device".
    static QString waitingHint(const QString &state, bool network);
    // Deletes a leftover update installer and clears both update keys.
    void cleanUpAfterUpdate();

    Ui::MainWindow *ui = nullptr;
    AdbProcess adb;
    DeviceManage deviceManage;
    QTimer *updateTimer = nullptr;
    QQueue<QStringList> queuedCommands; // user commands waiting for the runner to be free
    bool isDeviceListRead = false;
};

#endif // MAINWINDOW_H
