#include "mainwindow.h"

#include "app/config.h"
#include "ui/mainwindowui.h"

#include <QAction>
#include <QApplication>
#include <QFileInfo>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint);
    createMenu();
    cleanUpAfterUpdate();
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::createMenu()
{
    QMenu *helpMenu = menuBar()->addMenu(tr("&Help"));

    QAction *help = helpMenu->addAction("H&elp");
    help->setShortcut(QKeySequence());
    help->setStatusTip("Show the application's Help information");
    connect(help, &QAction::triggered, this, &MainWindow::on_help);

    QAction *about = helpMenu->addAction("&About");
    about->setShortcut(QKeySequence());
    about->setStatusTip("Show the application's About box");
    connect(about, &QAction::triggered, this, &MainWindow::on_about);

    QAction *aboutQt = helpMenu->addAction("About &Qt");
    aboutQt->setShortcut(QKeySequence());
    aboutQt->setStatusTip("Show the Qt library's About box");
    connect(aboutQt, &QAction::triggered, qApp, &QApplication::aboutQt);
}

void MainWindow::cleanUpAfterUpdate()
{
    Config &config = Config::instance();
    const QString file = config.updateFile();
    if (!file.isEmpty()) {
        const QFileInfo info(file);
        if (info.exists() && info.isFile()) {
            QFile::remove(file);
        }
    }
    config.setUpdateFile("");
    config.setUpdating(false);
}

void MainWindow::on_actionPreferences_triggered()
{
    // The preferences dialog is not built yet.
}

void MainWindow::on_actionExit_triggered()
{
    QCoreApplication::quit();
}

void MainWindow::on_help()
{
    // The help window is not built yet.
}

void MainWindow::on_about()
{
    // The about window is not built yet.
}
