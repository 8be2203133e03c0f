#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include <QMainWindow>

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

private slots:
    void on_actionPreferences_triggered();
    void on_actionExit_triggered();
    void on_help();
    void on_about();

private:
    void createMenu();
    // Deletes a leftover update installer and clears both update keys.
    void cleanUpAfterUpdate();

    Ui::MainWindow *ui = nullptr;
    QTimer *updateTimer = nullptr;
};

#endif // MAINWINDOW_H
