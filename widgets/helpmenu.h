#ifndef HELPMENU_H
#define HELPMENU_H

#include <QWidget>

class QLabel;

namespace Ui {
// The help window's widget set.
struct helpMenu {
    QWidget *deviceManager = nullptr;
    QWidget *deviceWindow = nullptr;
    QLabel *deviceManagerText = nullptr;
    QLabel *deviceWindowText = nullptr;
};
} // namespace Ui

// A static, illustrated help text about the device list and the device window.
class helpMenu : public QWidget
{
    Q_OBJECT
public:
    explicit helpMenu(QWidget *parent = nullptr);
    ~helpMenu() override;

private:
    Ui::helpMenu *ui = nullptr;
};

#endif // HELPMENU_H
