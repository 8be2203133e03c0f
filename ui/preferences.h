#ifndef PREFERENCES_H
#define PREFERENCES_H

#include "app/mirroringoptions.h"

#include <QDialog>
#include <QPointer>
#include <QString>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class MirroringSettingsWidget;

namespace Ui {
// The preferences dialog's widget set.
struct preferences {
    QGridLayout *gridLayout = nullptr;
    QLineEdit *recordSaveLocation = nullptr;
    QPushButton *recordSaveLocationButton = nullptr;
    QLineEdit *screenshotSaveLocation = nullptr;
    QPushButton *screenshotSaveLocationButton = nullptr;
    QComboBox *keyboardLayoutComboBox = nullptr;
    QCheckBox *checkBox_mouse_touches = nullptr;
    QCheckBox *checkBox_developer_mode = nullptr;
    QDialogButtonBox *buttonBox = nullptr;
};
} // namespace Ui

// Edits the capture folders, the keyboard layout, how right and middle clicks are sent
// and developer mode; Save writes back only
// what changed.
class preferences : public QDialog
{
    Q_OBJECT
public:
    explicit preferences(QWidget *parent = nullptr);
    ~preferences() override;

private slots:
    void on_recordSaveLocationButton_clicked();
    void on_screenshotSaveLocationButton_clicked();
    void on_buttonBox_accepted();
    void on_buttonBox_rejected();
    void on_keyboardLayoutComboBox_activated(int index);
    void on_checkBox_developer_mode_clicked(bool checked);

private:
    void setupUi();
    // Asks for a folder; a cancelled chooser keeps the current one.
    void chooseFolder(const QString &caption, QLineEdit *field, QString &edited);

    Ui::preferences *ui = nullptr;
    QString savedRecordPath;
    QString savedScreenshotPath;
    int savedKeyboardLayout = 0;
    bool savedDeveloperMode = false;
    bool savedMouseButtonsAsTouches = true;
    QString editedRecordPath;
    QString editedScreenshotPath;
    int editedKeyboardLayout = 0;
    bool editedDeveloperMode = false;
    MirroringSettingsWidget *mirroring = nullptr; // the "Mirroring" section
    MirroringOptions savedMirroring;
    QPointer<QMessageBox> developerModeQuestion; // child, while it is up
};

#endif // PREFERENCES_H
