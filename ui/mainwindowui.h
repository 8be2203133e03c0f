#ifndef MAINWINDOWUI_H
#define MAINWINDOWUI_H

class QAction;
class QGridLayout;
class QGroupBox;
class QLabel;
class QMainWindow;
class QMenu;
class QMenuBar;
class QScrollArea;
class QWidget;

namespace Ui {

// The main window's widget set: the tree, names and settings of the form, built by hand.
class MainWindow
{
public:
    void setupUi(QMainWindow *window);

    QAction *actionPreferences = nullptr;
    QAction *actionExit = nullptr;
    QAction *actionConnect_over_Network = nullptr;
    QAction *actionRefresh_Device_List = nullptr;
    QAction *actionStop_all_Devices = nullptr;
    QWidget *centralwidget = nullptr;
    QGridLayout *gridLayout = nullptr;
    QLabel *label = nullptr;
    QGroupBox *usbGroupBox = nullptr;
    QGridLayout *gridLayout_2 = nullptr;
    QScrollArea *devicesScrollArea = nullptr;
    QWidget *devicesScrollWidget = nullptr;
    QMenuBar *menubar = nullptr;
    QMenu *menuFile = nullptr;
    QMenu *menuDevices = nullptr;
};

} // namespace Ui

#endif // MAINWINDOWUI_H
