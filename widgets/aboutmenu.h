#ifndef ABOUTMENU_H
#define ABOUTMENU_H

#include "adb/adbprocess.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace Ui {
// The about window's widget set (the widgets that the window's code reads or wires).
struct aboutMenu {
    QLabel *versionLabel = nullptr;
    QLabel *adbVersionLabel = nullptr;
    QPushButton *checkUpdateBtn = nullptr;
    QPushButton *teskraLicenseBtn = nullptr;
    QPushButton *apacheLicenseBtn = nullptr;
    QPushButton *gplLicenseBtn = nullptr;
    QPushButton *lgplLienceBtn = nullptr;
};
} // namespace Ui

// The about window: the application's and adb's versions, contact links and licences.
class aboutMenu : public QWidget
{
    Q_OBJECT
public:
    explicit aboutMenu(QWidget *parent = nullptr);
    ~aboutMenu() override;

    // The adb version shown for an adb --version output: the first dotted number, with
    // " (System)" when developer mode is on, or "N/A".
    static QString adbVersionText(const QString &output, bool systemAdb);

private slots:
    void initUI();
    void initSlots();
    void on_teskraLicenseBtn_clicked();
    void on_apacheLicenseBtn_clicked();
    void on_gplLicenseBtn_clicked();
    void on_lgplLienceBtn_clicked();
    void on_checkUpdateBtn_clicked();

private:
    void setupUi();
    void onAdbResult(AdbProcess::ADB_EXEC_RESULT processResult);
    void openLicense(const QString &resource, const QString &title);

    Ui::aboutMenu *ui = nullptr;
    AdbProcess adb;
};

#endif // ABOUTMENU_H
