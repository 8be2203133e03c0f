/*
 * Builds the main window's fixed widget tree in one pass: the actions first, then the logo and the
 * scrolling unit list in the central widget, then the menu bar, and last the connections from
 * actions to window slots. The pointers it stores let the window reach these widgets later, and
 * they are null until setupUi has run. Ownership lies with Qt's parent tree rooted at the window,
 * so deleting the Ui object frees none of the widgets.
 */
#include "mainwindowui.h"

#include <QAction>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QScrollArea>

namespace Ui {

// Call it once, before anything else uses the members. The window's constructor does so ahead of
// createMenu(), which is why Help lands to the right of File and Devices.
void MainWindow::setupUi(QMainWindow *window)
{
    window->setObjectName("MainWindow");
    window->resize(400, 575);
    window->setMinimumSize(400, 575);
    // Equal minimum and maximum sizes stop the user from resizing the window. The height is shared
    // out as 21 for the menu bar plus 554 for the central widget, 575 in all, so these numbers
    // change together.
    window->setMaximumSize(400, 575);
    window->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    window->setStyleSheet(QString());

    actionPreferences = new QAction(window);
    actionPreferences->setObjectName("actionPreferences");
    actionPreferences->setText("Preferences...");
    actionExit = new QAction(window);
    actionExit->setObjectName("actionExit");
    actionExit->setText("Exit");
    actionExit->setShortcut(QKeySequence("Ctrl+Q"));
    actionConnect_over_Network = new QAction(window);
    actionConnect_over_Network->setObjectName("actionConnect_over_Network");
    actionConnect_over_Network->setText("Connect over Network...");
    actionRefresh_Device_List = new QAction(window);
    actionRefresh_Device_List->setObjectName("actionRefresh_Device_List");
    actionRefresh_Device_List->setText("Refresh Device List");
    actionRefresh_Device_List->setShortcut(QKeySequence("F5"));
    actionStop_all_Devices = new QAction(window);
    actionStop_all_Devices->setObjectName("actionStop_all_Devices");
    actionStop_all_Devices->setText("Stop all Devices");
    actionStop_all_Devices->setShortcut(QKeySequence("Ctrl+Shift+S"));

    centralwidget = new QWidget(window);
    centralwidget->setObjectName("centralwidget");
    centralwidget->setMinimumSize(400, 554);
    centralwidget->setMaximumSize(400, 554);
    // A style sheet also reaches child widgets, so this dark grey shows behind the logo and the
    // group box; the scroll area sets its own lighter background to override it.
    centralwidget->setStyleSheet("background-color: rgb(71, 71, 71);");

    gridLayout = new QGridLayout(centralwidget);
    gridLayout->setObjectName("gridLayout");

    label = new QLabel(centralwidget);
    label->setObjectName("label");
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    label->setScaledContents(false);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    label->setText(QString());
    // A QLabel holds either text or a pixmap and the later call wins, so this must stay after
    // setText().
    label->setPixmap(QPixmap(":/image/logo/Teskra_White_Trans.png"));
    gridLayout->addWidget(label, 0, 0);

    usbGroupBox = new QGroupBox(centralwidget);
    usbGroupBox->setObjectName("usbGroupBox");
    usbGroupBox->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    usbGroupBox->setFlat(true);
    usbGroupBox->setTitle(QString());
    usbGroupBox->setStyleSheet(QString());

    gridLayout_2 = new QGridLayout(usbGroupBox);
    gridLayout_2->setObjectName("gridLayout_2");
    gridLayout_2->setSizeConstraint(QLayout::SetMinimumSize);
    {
        // Only the top margin changes, to 15; the other three are read back first so that they
        // keep the style's values.
        int left, top, right, bottom;
        gridLayout_2->getContentsMargins(&left, &top, &right, &bottom);
        gridLayout_2->setContentsMargins(left, 15, right, bottom);
    }

    devicesScrollArea = new QScrollArea(usbGroupBox);
    devicesScrollArea->setObjectName("devicesScrollArea");
    devicesScrollArea->setEnabled(true);
    devicesScrollArea->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    devicesScrollArea->setAutoFillBackground(false);
    devicesScrollArea->setStyleSheet("background-color: rgb(200, 200, 200);\n");
    devicesScrollArea->setFrameShadow(QFrame::Raised);
    devicesScrollArea->setLineWidth(4);
    devicesScrollArea->setSizeAdjustPolicy(QAbstractScrollArea::AdjustIgnored);
    // Lets the list container follow the viewport's size. The rows rely on this for their width,
    // and the "please connect" label, whose size policy is Ignored, for all its space.
    devicesScrollArea->setWidgetResizable(true);
    devicesScrollArea->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // A placeholder until the first device list arrives. It needs no parent because setWidget()
    // takes ownership; rebuildDeviceList() then sets a new container, which deletes this one, so
    // devicesScrollWidget must not be used after that.
    devicesScrollWidget = new QWidget();
    devicesScrollWidget->setObjectName("devicesScrollWidget");
    devicesScrollWidget->setGeometry(0, 0, 360, 436);
    devicesScrollArea->setWidget(devicesScrollWidget);
    gridLayout_2->addWidget(devicesScrollArea, 0, 0);
    gridLayout->addWidget(usbGroupBox, 1, 0);

    window->setCentralWidget(centralwidget);

    menubar = new QMenuBar(window);
    menubar->setObjectName("menubar");
    menubar->setGeometry(0, 0, 400, 21);
    menubar->setStyleSheet("background-color: rgb(200, 200, 200);\n");
    menuFile = new QMenu(menubar);
    menuFile->setObjectName("menuFile");
    menuFile->setTitle("&File");
    menuDevices = new QMenu(menubar);
    menuDevices->setObjectName("menuDevices");
    menuDevices->setTitle("&Devices");
    window->setMenuBar(menubar);

    menubar->addAction(menuFile->menuAction());
    menubar->addAction(menuDevices->menuAction());
    // Being in a menu is also what makes an action's shortcut work: having the window as parent is
    // not enough for Ctrl+Q, F5 or Ctrl+Shift+S.
    menuFile->addAction(actionPreferences);
    menuFile->addAction(actionExit);
    menuDevices->addAction(actionConnect_over_Network);
    menuDevices->addSeparator();
    menuDevices->addAction(actionRefresh_Device_List);
    menuDevices->addAction(actionStop_all_Devices);

    // The actions reach the window's slots of the same names; connecting them one by one
    // spares the warnings that connecting by name gives for the slots that buttons serve.
    QObject::connect(actionPreferences, SIGNAL(triggered()), window, SLOT(on_actionPreferences_triggered()));
    // The string form is needed because the window is known here only as a QMainWindow and its
    // slots are private. Names are looked up at run time: after renaming a slot this still
    // compiles, but the menu entry does nothing except log a warning at start.
    QObject::connect(actionExit, SIGNAL(triggered()), window, SLOT(on_actionExit_triggered()));
    QObject::connect(actionConnect_over_Network, SIGNAL(triggered()), window,
                     SLOT(on_actionConnect_over_Network_triggered()));
    QObject::connect(actionRefresh_Device_List, SIGNAL(triggered()), window,
                     SLOT(on_actionRefresh_Device_List_triggered()));
    QObject::connect(actionStop_all_Devices, SIGNAL(triggered()), window, SLOT(on_actionStop_all_Devices_triggered()));
}

} // namespace Ui
