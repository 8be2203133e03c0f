/*
 * Builds a settings dialog in code, fills it from Config and writes changes back on Save. The
 * constructor lays out the widgets first, then keeps a snapshot of the settings in the saved
 * members and copies the ones that slots will change into edited members. The slots touch just the
 * widgets and the edited members, so Config stays as it was until Save compares the two sets.
 * Slots are bound by name, so a widget's object name and its slot's name have to change together.
 */
#include "preferences.h"

#include "app/config.h"
#include "widgets/mirroringsettingswidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

preferences::preferences(QWidget *parent)
    : QDialog(parent)
    , ui(new Ui::preferences)
{
    // Comes first because the ui pointers and mirroring are null until setupUi() has created the
    // widgets, and the lines below use them unchecked.
    setupUi();
    // Cancel takes the default role from Save, so Enter does not store settings by accident. A
    // focused auto-default button, such as Browse, still gets the key first.
    ui->buttonBox->button(QDialogButtonBox::Save)->setAutoDefault(false);
    ui->buttonBox->button(QDialogButtonBox::Save)->setDefault(false);
    ui->buttonBox->button(QDialogButtonBox::Cancel)->setDefault(true);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    // These values stay the reference for Save. A folder, layout or switch that changes elsewhere
    // while the dialog is open, and is left alone here, is therefore not overwritten.
    Config &config = Config::instance();
    savedRecordPath = config.recordPath();
    savedScreenshotPath = config.screenshotPath();
    savedKeyboardLayout = config.keyboardLayout();
    savedDeveloperMode = config.useSystemAdb();
    savedMouseButtonsAsTouches = config.mouseButtonsAsTouches();
    editedRecordPath = savedRecordPath;
    editedScreenshotPath = savedScreenshotPath;
    editedKeyboardLayout = savedKeyboardLayout;
    editedDeveloperMode = savedDeveloperMode;

    ui->recordSaveLocation->setText(savedRecordPath);
    ui->screenshotSaveLocation->setText(savedScreenshotPath);
    // The position in the list is the stored value: 0 is English (US), 1 is Japanese. Reordering
    // the entries would change the meaning of settings already saved, and both must be in the list
    // before the current index is set.
    ui->keyboardLayoutComboBox->insertItem(0, "English (US)");
    ui->keyboardLayoutComboBox->insertItem(1, "Japanese");
    ui->keyboardLayoutComboBox->setCurrentIndex(savedKeyboardLayout);
    // setChecked() does not emit clicked(), so loading a stored true does not raise the developer
    // mode question.
    ui->checkBox_developer_mode->setChecked(savedDeveloperMode);
    ui->checkBox_mouse_touches->setChecked(savedMouseButtonsAsTouches);
    savedMirroring = Config::instance().mirroringOptions();
    mirroring->setOptions(savedMirroring);
}

preferences::~preferences()
{
    // Frees just the struct of pointers. The widgets are children of the dialog and go with it in
    // the base class destructor.
    delete ui;
}

// Creates the widgets as children of the dialog and places them in three columns: caption, field,
// button. Row numbers are written by hand, so a new row in the middle means renumbering those
// below it.
void preferences::setupUi()
{
    setObjectName("preferences");
    setWindowTitle(tr("Preferences"));
    resize(400, 214);
    setMinimumSize(400, 201);
    setMaximumSize(400, 300);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setSizeGripEnabled(false);
    setModal(false);

    ui->gridLayout = new QGridLayout(this);
    ui->gridLayout->setObjectName("gridLayout");
    // Holds the dialog at the layout's size hint, so the content of the grid decides the size and
    // the user cannot drag it.
    ui->gridLayout->setSizeConstraint(QLayout::SetFixedSize);

    auto label = [this](const char *name, const QString &text) {
        auto *widget = new QLabel(text, this);
        widget->setObjectName(name);
        return widget;
    };
    auto button = [this](const char *name) {
        auto *widget = new QPushButton(tr("Browse..."), this);
        widget->setObjectName(name);
        widget->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
        return widget;
    };
    auto field = [this](const char *name) {
        auto *widget = new QLineEdit(this);
        widget->setObjectName(name);
        // Typing is off, so the text changes just in the constructor and chooseFolder(), which set
        // the edited path as well.
        widget->setReadOnly(true);
        widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        return widget;
    };

    ui->gridLayout->addWidget(label("label_record_save_location", tr("Record Save Location")), 1, 0);
    ui->recordSaveLocation = field("recordSaveLocation");
    ui->gridLayout->addWidget(ui->recordSaveLocation, 1, 1);
    ui->recordSaveLocationButton = button("recordSaveLocationButton");
    ui->gridLayout->addWidget(ui->recordSaveLocationButton, 1, 2);

    ui->gridLayout->addWidget(label("label_screenshot_save_location", tr("Screenshot Save Location")), 2, 0);
    ui->screenshotSaveLocation = field("screenshotSaveLocation");
    ui->gridLayout->addWidget(ui->screenshotSaveLocation, 2, 1);
    ui->screenshotSaveLocationButton = button("screenshotSaveLocationButton");
    ui->gridLayout->addWidget(ui->screenshotSaveLocationButton, 2, 2);

    ui->gridLayout->addWidget(label("label_keyboard_layout", tr("Keyboard Layout")), 3, 0);
    ui->keyboardLayoutComboBox = new QComboBox(this);
    ui->keyboardLayoutComboBox->setObjectName("keyboardLayoutComboBox");
    ui->gridLayout->addWidget(ui->keyboardLayoutComboBox, 3, 1);

    ui->gridLayout->addWidget(label("label_mouse_touches", tr("Right and Middle Click")), 4, 0);
    ui->checkBox_mouse_touches = new QCheckBox(tr("Send as touches instead of Back and Home"), this);
    ui->checkBox_mouse_touches->setObjectName("checkBox_mouse_touches");
    // One row high and two columns wide: the row has no button, so the text may use that column
    // too.
    ui->gridLayout->addWidget(ui->checkBox_mouse_touches, 4, 1, 1, 2);

    ui->gridLayout->addItem(new QSpacerItem(0, 10, QSizePolicy::Minimum, QSizePolicy::Preferred), 5, 0);
    QLabel *advanced = label("label_advanced", tr("Advanced"));
    QFont bold = advanced->font();
    bold.setWeight(75);
    advanced->setFont(bold);
    ui->gridLayout->addWidget(advanced, 6, 0, 1, 3);

    ui->gridLayout->addWidget(label("label_developer_mode", tr("Developer Mode")), 7, 0);
    ui->checkBox_developer_mode = new QCheckBox(QString(), this);
    ui->checkBox_developer_mode->setObjectName("checkBox_developer_mode");
    ui->gridLayout->addWidget(ui->checkBox_developer_mode, 7, 1);
    ui->gridLayout->addItem(new QSpacerItem(20, 10, QSizePolicy::Minimum, QSizePolicy::Preferred), 8, 0);

    ui->buttonBox = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    ui->buttonBox->setObjectName("buttonBox");
    ui->buttonBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    mirroring = new MirroringSettingsWidget(true, this);
    ui->gridLayout->addWidget(mirroring, 9, 0, 1, 3);
    ui->gridLayout->addWidget(ui->buttonBox, 10, 0, 1, 3);

    // Looks up children by object name, so it has to run after the named widgets exist. The child
    // "buttonBox" and its signal accepted(), for example, lead to on_buttonBox_accepted().
    QMetaObject::connectSlotsByName(this);
}

// The field and the edited path change together or not at all. Config is not touched, so Cancel
// still drops the choice.
void preferences::chooseFolder(const QString &caption, QLineEdit *field, QString &edited)
{
    const QString folder = QFileDialog::getExistingDirectory(
        this, caption, QString(), QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // A cancelled chooser answers with an empty path: that keeps the folder, it does not
    // throw the user's setting away.
    if (folder.isEmpty()) {
        return;
    }
    field->setText(folder);
    edited = folder;
}

void preferences::on_recordSaveLocationButton_clicked()
{
    chooseFolder(tr("Select Record Save Location"), ui->recordSaveLocation, editedRecordPath);
}

void preferences::on_screenshotSaveLocationButton_clicked()
{
    chooseFolder(tr("Select Screenshot Save Location"), ui->screenshotSaveLocation, editedScreenshotPath);
}

// Compares values, not whether a control was touched: with a saved layout of 0, picking 1 and then
// 0 again writes nothing.
void preferences::on_buttonBox_accepted()
{
    Config &config = Config::instance();
    if (editedRecordPath != savedRecordPath) {
        config.setRecordPath(editedRecordPath);
    }
    if (editedScreenshotPath != savedScreenshotPath) {
        config.setScreenshotPath(editedScreenshotPath);
    }
    if (editedKeyboardLayout != savedKeyboardLayout) {
        config.setKeyboardLayout(editedKeyboardLayout);
    }
    if (editedDeveloperMode != savedDeveloperMode) {
        config.setUseSystemAdb(editedDeveloperMode);
    }
    // This box has no slot and no edited member, so its state is read straight from the widget.
    if (ui->checkBox_mouse_touches->isChecked() != savedMouseButtonsAsTouches) {
        config.setMouseButtonsAsTouches(ui->checkBox_mouse_touches->isChecked());
    }
    config.storeMirroringOptions(mirroring->options(), savedMirroring);
    close();
}

void preferences::on_buttonBox_rejected()
{
    close();
}

// activated() follows a choice by the user, not setCurrentIndex(), so filling the list in the
// constructor does not come through here.
void preferences::on_keyboardLayoutComboBox_activated(int index)
{
    editedKeyboardLayout = index;
}

// Switching off counts at once, switching on waits for a Yes. Until then the box shows a tick
// while editedDeveloperMode keeps its former value. The setChecked() and setCheckState() calls
// below do not emit clicked(), so they do not re-enter this slot.
void preferences::on_checkBox_developer_mode_clicked(bool checked)
{
    if (developerModeQuestion && developerModeQuestion->isVisible()) {
        // Still asked: the box stays the one to answer, and the switch stays on until then.
        ui->checkBox_developer_mode->setChecked(true);
        developerModeQuestion->raise();
        developerModeQuestion->activateWindow();
        return;
    }
    if (!checked) {
        editedDeveloperMode = false;
        return;
    }
    // A child without an event loop of its own: it goes with this dialog, unanswered.
    auto *box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle("Warning");
    box->setText("You are about to switch to Developer Mode. Using Teskra View with Developer Mode may cause "
                 "Teskra View to misbehave. Are you sure you want to continue?");
    box->setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box->setDefaultButton(QMessageBox::No);
    // The QPointer turns null once the closed box is deleted, so a later click can ask again.
    developerModeQuestion = box;
    connect(box, &QMessageBox::finished, this, [this](int answer) {
        // An answer other than Yes counts as No and takes the tick away again.
        if (answer == QMessageBox::Yes) {
            editedDeveloperMode = true;
        } else {
            editedDeveloperMode = false;
            ui->checkBox_developer_mode->setCheckState(Qt::Unchecked);
        }
    });
    // Returns at once, with the box modal to this dialog; the answer arrives through the
    // connection made above.
    box->open();
}
