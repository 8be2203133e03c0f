/*
 * Carries out the key-map and settings entries of a device window's menu on the connection behind
 * that window. Loading a map gives its text to the controller and to the device, and its path to
 * the configuration under the unit's serial; going back to normal input empties the same three
 * places. The name of the switch key doubles as the sign that a map is in use, and together with
 * the game mode flag it decides the text put after the window title. An event filter on the window
 * puts that text back when the title is set from elsewhere. Window, device and controller are
 * guarded pointers that read as null once their object is gone.
 */
#include "devicewindow/mirroringmenu.h"

#include "app/config.h"
#include "app/installpaths.h"
#include "control/controller.h"
#include "control/keymapfile.h"
#include "device/device.h"
#include "device/mirroringsettings.h"
#include "devicewindow/videoform.h"
#include "widgets/mirroringsettingswidget.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QVBoxLayout>

// decoratedTitle cuts a title at the first place this text occurs, so a window's own title must
// not contain it. It is read back with fromUtf8, so the compiler has to store the dash as UTF-8.
const char *const MirroringMenu::titleSeparator = " \u2014 ";

MirroringMenu::MirroringMenu(VideoForm *form, Device *connection, QMenu *menu)
    : QObject(form)
    , window(form)
    , device(connection)
{
    menu->addSeparator();
    QAction *load = menu->addAction(tr("&Load Key Map..."));
    load->setStatusTip(tr("Drive the glasses with a game key map from a file"));
    connect(load, &QAction::triggered, this, &MirroringMenu::chooseKeyMap);
    normalInputAction = menu->addAction(tr("&Normal Input"));
    normalInputAction->setStatusTip(tr("Stop using the key map"));
    // Without a key map there is nothing to stop; updateTitle enables the entry once a switch key
    // is known.
    normalInputAction->setEnabled(false);
    connect(normalInputAction, &QAction::triggered, this, &MirroringMenu::useNormalInput);
    QAction *settings = menu->addAction(tr("&Mirroring Settings..."));
    settings->setStatusTip(tr("Picture size, bit rate and frame rate of this connection"));
    connect(settings, &QAction::triggered, this, &MirroringMenu::editSettings);
    // Lets eventFilter see the window's title changes. The form is also this object's parent, so
    // the filter goes with it.
    form->installEventFilter(this);
}

MirroringMenu::~MirroringMenu() = default;

QString MirroringMenu::serial() const
{
    return device ? device->deviceParams().serial : QString();
}

void MirroringMenu::setController(Controller *newController)
{
    // Cut off first, so that a late signal from the old controller cannot change the game mode
    // shown for the new one.
    if (controller) {
        disconnect(controller, nullptr, this, nullptr);
    }
    controller = newController;
    if (controller) {
        connect(controller, &Controller::gameModeChanged, this, &MirroringMenu::onGameModeChanged);
    }
    // The connection may open with a key map (remembered for the unit, or from the
    // command line): the controller already converts with it.
    const QString text = device ? device->deviceParams().keyMapText : QString();
    switchKeyName = text.isEmpty() ? QString() : KeyMapFile::switchKeyName(text);
    // A new controller counts as outside game mode until its gameModeChanged signal says
    // otherwise.
    gameMode = false;
    updateTitle();
}

bool MirroringMenu::loadKeyMapFile(const QString &path)
{
    QString text;
    QString error;
    QString switchKey;
    QStringList skipped;
    // A file that does not load also ends the map used before it and clears the remembered path,
    // because useNormalInput does both. That happens before the message, which therefore describes
    // a state already reached.
    if (!KeyMapFile::load(path, &text, &error, &switchKey, &skipped)) {
        useNormalInput();
        showMessage(error + "\nNormal input is used.");
        return false;
    }
    if (controller) {
        controller->selectInputConverter(text);
    }
    if (device) {
        device->setKeyMapText(text);
        // Stored as an absolute path, so that it still leads to the file when the program runs in
        // another working directory.
        Config::instance().setKeyMapFile(serial(), QFileInfo(path).absoluteFilePath());
    }
    switchKeyName = switchKey;
    gameMode = false;
    updateTitle();
    if (!skipped.isEmpty()) {
        // The map is already in use here, so this is a notice and the result stays true. An entry
        // reported twice is listed once.
        skipped.removeDuplicates();
        showMessage(QString("Key map %1 is in use, but some of its entries were left out:\n%2")
                        .arg(QDir::toNativeSeparators(path), skipped.join('\n')));
    }
    return true;
}

void MirroringMenu::useNormalInput()
{
    // Asked before switchKeyName is cleared below, since isKeyMapActive reads that name. With no
    // map in use the controller is left as it is; otherwise the empty text takes the place of the
    // map.
    if (controller && isKeyMapActive()) {
        controller->selectInputConverter(QString());
    }
    if (device) {
        device->setKeyMapText(QString());
        Config::instance().setKeyMapFile(serial(), QString());
    }
    switchKeyName.clear();
    gameMode = false;
    updateTitle();
}

void MirroringMenu::chooseKeyMap()
{
    QString folder = QFileInfo(Config::instance().keyMapFile(serial())).absolutePath();
    // The folder of the remembered file comes first. With no remembered file, or when its folder
    // has been removed, the key maps in the data folder are offered, and the home folder if those
    // are missing too.
    if (Config::instance().keyMapFile(serial()).isEmpty() || !QFileInfo(folder).isDir()) {
        folder = InstallPaths::dataDir() + "/keymap";
        if (!QFileInfo(folder).isDir()) {
            folder = QDir::homePath();
        }
    }
    const QString path =
        QFileDialog::getOpenFileName(window, tr("Load Key Map"), folder, tr("Key maps (*.json);;All files (*)"));
    // The path is empty when the dialog was cancelled; the map in use then stays.
    if (!path.isEmpty()) {
        loadKeyMapFile(path);
    }
}

MirroringOptions MirroringMenu::connectionSettings() const
{
    return device ? device->deviceParams().mirroring : MirroringOptions();
}

void MirroringMenu::applySettings(const MirroringOptions &options)
{
    // Confirming the dialog without a change ends here, so it does not interrupt the connection.
    if (!device || options == connectionSettings()) {
        return;
    }
    Device::DeviceParams params = device->deviceParams();
    // The comparison above uses the options as they were given; they are fitted to the unit's
    // link, network or not, just before the restart.
    params.mirroring = options.forLink(MirroringSettings::isNetworkSerial(params.serial));
    // A recording under way is finished and saved by the restart; the restarted connection
    // must not start one again over the same file.
    params.recordFile.clear();
    device->restartWith(params);
}

void MirroringMenu::editSettings()
{
    if (!device) {
        return;
    }
    // Window-modal and not waited for: the window goes on drawing pictures, and the
    // connection may end while the dialog is open (the dialog goes with the window).
    auto *dialog = new QDialog(window);
    // The dialog and its children, the editor among them, are deleted through the event loop after
    // closing, so the accepted slot below can still read the editor.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName("mirroringSettingsDialog");
    dialog->setWindowTitle(tr("Mirroring Settings"));
    auto *layout = new QVBoxLayout(dialog);
    auto *editor = new MirroringSettingsWidget(false, dialog);
    editor->setOptions(connectionSettings());
    layout->addWidget(editor);
    auto *note = new QLabel(tr("The connection restarts with the new values."), dialog);
    if (window && window->isRecording()) {
        note->setText(tr("The connection restarts with the new values; the recording ends."));
    }
    note->setTextFormat(Qt::PlainText);
    layout->addWidget(note);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // In this menu's context: no slot runs once the menu has gone, and applySettings does
    // nothing once the connection has.
    connect(dialog, &QDialog::accepted, this, [this, editor]() {
        if (device) {
            applySettings(editor->options());
        }
    });
    dialog->open();
}

void MirroringMenu::onGameModeChanged(bool on)
{
    gameMode = on;
    updateTitle();
}

QString MirroringMenu::decoratedTitle(const QString &title) const
{
    QString base = title;
    // Removes the state added earlier, so that repeated calls do not pile up. With the switch key
    // F1, "Glasses — Key map loaded (F1 starts game mode)" is cut to "Glasses" and becomes
    // "Glasses — Game mode (F1 leaves it)".
    const int separator = base.indexOf(QString::fromUtf8(titleSeparator));
    if (separator >= 0) {
        base.truncate(separator);
    }
    if (!isKeyMapActive()) {
        return base;
    }
    const QString state = gameMode ? QString("Game mode (%1 leaves it)").arg(switchKeyName)
                                   : QString("Key map loaded (%1 starts game mode)").arg(switchKeyName);
    return base + QString::fromUtf8(titleSeparator) + state;
}

void MirroringMenu::updateTitle()
{
    if (normalInputAction) {
        normalInputAction->setEnabled(isKeyMapActive());
    }
    if (!window) {
        return;
    }
    const QString title = decoratedTitle(window->windowTitle());
    if (title != window->windowTitle()) {
        // setWindowTitle sends the title event before it returns; the flag keeps eventFilter from
        // calling this method again from inside itself.
        updatingTitle = true;
        window->setWindowTitle(title);
        updatingTitle = false;
    }
}

bool MirroringMenu::eventFilter(QObject *watched, QEvent *event)
{
    // The connection sets the title when it connects: the state goes after it again. The
    // event's type is asked first: events still reach this filter while the window is being
    // destroyed, when it may no longer be looked at as a VideoForm.
    if (event->type() == QEvent::WindowTitleChange && !updatingTitle && watched == window) {
        updateTitle();
    }
    return QObject::eventFilter(watched, event);
}

void MirroringMenu::showMessage(const QString &text)
{
    qWarning().noquote() << text;
    // Shown without waiting for an answer, so the caller goes on at once and the box deletes
    // itself when closed. Plain text keeps paths and key-map entries from being read as markup.
    auto *box = new QMessageBox(QMessageBox::Warning, "Teskra View", text, QMessageBox::Ok, window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setWindowModality(Qt::WindowModal);
    box->show();
}
