/*
 * Drives the preferences dialog through its widgets, found by object name, and checks what Save
 * and Cancel leave in the stored settings. Each test starts from the values init() writes through
 * the shared Config instance, operates a dialog, then reads the result back through Config or,
 * with stored(), straight from QSettings. Helpers that answer a window, such as
 * answerFolderChooser() and MessageBoxWatcher, have to be set up before the click that raises it.
 * The rule running through the tests is that Save writes what the user changed and leaves the
 * other keys alone.
 */
#include "app/config.h"
#include "common/messageboxwatcher.h"
#include "common/testenvironment.h"
#include "ui/preferences.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>

// Qt Test calls the private slots as test functions and runs init() before each of them and before
// each data row. A slot ending in _data fills the table for the slot of the same name.
class TestPreferences : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void showsTheStoredValues();
    void saveWithNothingChangedWritesNothing();
    void folderChooser_data();
    void folderChooser();
    void keyboardLayoutFollowsActivation();
    void mouseButtonsSwitch();
    void developerModeAsksFirst_data();
    void developerModeAsksFirst();
    void developerModeQuestionWhileItIsUp();
    void mirroringSectionStoresWhatChanged();

private:
    // Answers the next folder chooser with a folder, or cancels it for an empty one.
    void answerFolderChooser(const QString &folder, QString *caption);
    // Reads the store itself, not a value held by a dialog. An absent key gives an invalid
    // QVariant, which lets a test tell "never written" from a stored 0 or false.
    QVariant stored(const QString &key) const { return QSettings("Teskra", "Teskra View").value("Preferences/" + key); }
};

void TestPreferences::init()
{
    // Clearing has to come before the setters. Keys not set below, such as MouseButtonsAsTouches
    // and MaxSize, stay absent, and the tests of default values depend on that.
    QSettings("Teskra", "Teskra View").clear();
    Config &config = Config::instance();
    config.setRecordPath(QDir::homePath() + "/records");
    config.setScreenshotPath(QDir::homePath() + "/shots");
    config.setKeyboardLayout(0);
    config.setUseSystemAdb(false);
}

void TestPreferences::answerFolderChooser(const QString &folder, QString *caption)
{
    // The caller compares the caption as soon as its click returns, so the chooser has to be
    // answered while that click is still running. A repeating timer can do this, because it fires
    // from whatever event loop is active.
    auto *timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [timer, folder, caption]() {
        // The test has no pointer to the chooser, so it is looked for among the top-level windows.
        // A tick that comes before the chooser is visible finds nothing, and the next one tries
        // again 20 ms later.
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            if (dialog && dialog->isVisible()) {
                *caption = dialog->windowTitle();
                if (folder.isEmpty()) {
                    dialog->reject();
                } else {
                    // What choosing the folder and pressing the dialog's own button does.
                    dialog->setDirectory(folder);
                    // accept() is protected in QFileDialog, so it is called by name through the
                    // meta-object system.
                    QMetaObject::invokeMethod(dialog, "accept");
                }
                // The timer's own timeout is still being delivered here, so it must not be deleted
                // directly.
                timer->deleteLater();
                return;
            }
        }
    });
    timer->start(20);
}

void TestPreferences::showsTheStoredValues()
{
    // Both values differ from those of init() (0 and false), so a dialog that ignored the store
    // would fail below.
    Config::instance().setKeyboardLayout(1);
    Config::instance().setUseSystemAdb(true);
    preferences dialog;
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QString("Preferences"));
    QCOMPARE(dialog.findChild<QLineEdit *>("recordSaveLocation")->text(), QDir::homePath() + "/records");
    QVERIFY(dialog.findChild<QLineEdit *>("recordSaveLocation")->isReadOnly());
    QCOMPARE(dialog.findChild<QLineEdit *>("screenshotSaveLocation")->text(), QDir::homePath() + "/shots");
    auto *combo = dialog.findChild<QComboBox *>("keyboardLayoutComboBox");
    QCOMPARE(combo->count(), 2);
    QCOMPARE(combo->itemText(0), QString("English (US)"));
    QCOMPARE(combo->itemText(1), QString("Japanese"));
    QCOMPARE(combo->currentIndex(), 1);
    QVERIFY(dialog.findChild<QCheckBox *>("checkBox_developer_mode")->isChecked());
    auto *buttons = dialog.findChild<QDialogButtonBox *>("buttonBox");
    // Enter triggers a dialog's default button, so here it discards instead of storing.
    QVERIFY(buttons->button(QDialogButtonBox::Cancel)->isDefault());
    QVERIFY(!buttons->button(QDialogButtonBox::Save)->isDefault());
}

void TestPreferences::saveWithNothingChangedWritesNothing()
{
    preferences dialog;
    dialog.show();
    // Changed elsewhere while the dialog is open: an unchanged Save must not undo it.
    Config::instance().setRecordPath("/changed/elsewhere");
    Config::instance().setKeyboardLayout(1);
    Config::instance().setMouseButtonsAsTouches(true);
    dialog.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Save)->click();
    QVERIFY(!dialog.isVisible());
    // The dialog was filled with the old folder and layout 0. Had Save written every field, those
    // values would be back in the store now.
    QCOMPARE(stored("RecordPath").toString(), QString("/changed/elsewhere"));
    QCOMPARE(stored("KeyboardLayout").toInt(), 1);
    QCOMPARE(stored("MouseButtonsAsTouches").toBool(), true);
}

void TestPreferences::folderChooser_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<bool>("cancel");
    QTest::newRow("record folder chosen") << "recordSaveLocationButton"
                                          << "recordSaveLocation"
                                          << "RecordPath"
                                          << "Select Record Save Location" << false;
    QTest::newRow("screenshot folder chosen") << "screenshotSaveLocationButton"
                                              << "screenshotSaveLocation"
                                              << "ScreenshotPath"
                                              << "Select Screenshot Save Location" << false;
    // Same button and field as the first row; only the cancel flag differs, so the folder stored
    // by init() is expected to survive.
    QTest::newRow("chooser cancelled") << "recordSaveLocationButton"
                                       << "recordSaveLocation"
                                       << "RecordPath"
                                       << "Select Record Save Location" << true;
}

void TestPreferences::folderChooser()
{
    QFETCH(QString, button);
    QFETCH(QString, field);
    QFETCH(QString, key);
    QFETCH(QString, caption);
    QFETCH(bool, cancel);
    // Has to be read before the dialog can store anything. For the record folder it is the home
    // folder plus /records, as set by init().
    const QString before = stored(key).toString();
    const QString chosen = QDir::homePath() + "/chosen";
    QVERIFY(QDir().mkpath(chosen));
    preferences dialog;
    dialog.show();
    QString seenCaption;
    // An empty string tells the helper to cancel. The timer only writes seenCaption when it meets
    // the chooser, so it is started before the click.
    answerFolderChooser(cancel ? QString() : chosen, &seenCaption);
    dialog.findChild<QPushButton *>(button)->click();
    QCOMPARE(seenCaption, caption);
    // A cancelled chooser keeps the folder that was there.
    const QString expected = cancel ? before : chosen;
    // Checked in two stages: the field right after the chooser closes, the store after Save.
    QCOMPARE(dialog.findChild<QLineEdit *>(field)->text(), expected);
    dialog.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Save)->click();
    QCOMPARE(stored(key).toString(), expected);
}

void TestPreferences::keyboardLayoutFollowsActivation()
{
    preferences dialog;
    dialog.show();
    auto *combo = dialog.findChild<QComboBox *>("keyboardLayoutComboBox");
    combo->setCurrentIndex(1); // not a user's choice: no activated()
    dialog.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Save)->click();
    // The combo box showed index 1 at Save, yet 0 is still stored: the dialog does not simply read
    // the current index when saving.
    QCOMPARE(Config::instance().keyboardLayout(), 0);

    preferences second;
    second.show();
    auto *secondCombo = second.findChild<QComboBox *>("keyboardLayoutComboBox");
    secondCombo->setFocus();
    // A key press counts as the user's choice. With the list closed, Down moves from index 0 to 1
    // and emits activated().
    QTest::keyClick(secondCombo, Qt::Key_Down);
    QCOMPARE(secondCombo->currentIndex(), 1);
    second.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Save)->click();
    QCOMPARE(Config::instance().keyboardLayout(), 1);
}

void TestPreferences::mouseButtonsSwitch()
{
    // On by default: right and middle clicks are touches with their button flags.
    QVERIFY(Config::instance().mouseButtonsAsTouches());
    preferences dialog;
    dialog.show();
    auto *box = dialog.findChild<QCheckBox *>("checkBox_mouse_touches");
    QVERIFY(box->isChecked());
    // Clicks 5 pixels from the left edge at mid-height, where the indicator is. The centre of a
    // stretched check box can lie outside the area that reacts to the mouse.
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(5, box->height() / 2));
    QVERIFY(!box->isChecked());
    dialog.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Save)->click();
    QCOMPARE(stored("MouseButtonsAsTouches").toBool(), false);

    // Shown as stored; checked and cancelled, it stays off (Back and Home).
    preferences second;
    second.show();
    auto *secondBox = second.findChild<QCheckBox *>("checkBox_mouse_touches");
    QVERIFY(!secondBox->isChecked());
    secondBox->setChecked(true);
    second.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Cancel)->click();
    QVERIFY(!Config::instance().mouseButtonsAsTouches());
}

void TestPreferences::developerModeAsksFirst_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("on");
    // The button travels as an int, a type Qt's meta-type system knows already, and is cast back
    // in the test.
    QTest::newRow("Yes") << int(QMessageBox::Yes) << true;
    QTest::newRow("No") << int(QMessageBox::No) << false;
}

void TestPreferences::developerModeAsksFirst()
{
    QFETCH(int, answer);
    QFETCH(bool, on);
    preferences dialog;
    dialog.show();
    auto *box = dialog.findChild<QCheckBox *>("checkBox_developer_mode");
    // One watcher serves the whole test. Its titles list grows with each box, so the list's size
    // counts the questions asked.
    MessageBoxWatcher boxes(static_cast<QMessageBox::StandardButton>(answer));
    box->click();
    QTRY_COMPARE(boxes.titles, QStringList{"Warning"});
    QCOMPARE(
        boxes.texts.first(),
        QString("You are about to switch to Developer Mode. Using Teskra View with Developer Mode may cause Teskra "
                "View to misbehave. Are you sure you want to continue?"));
    // Yes leaves the switch on, No takes it back off.
    QCOMPARE(box->isChecked(), on);
    if (on) {
        // Switching it off again asks nothing.
        box->click();
        // Gives an unwanted question time to appear; checked at once, the count could still be 1
        // merely because nothing had run yet.
        QTest::qWait(100);
        QCOMPARE(boxes.titles.size(), 1);
        // Switching on asks again, so the count goes from 1 to 2, and the switch is on once more
        // for the Save below.
        box->click();
        QTRY_COMPARE(boxes.titles.size(), 2);
    }
    dialog.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Save)->click();
    QCOMPARE(Config::instance().useSystemAdb(), on);
}

void TestPreferences::developerModeQuestionWhileItIsUp()
{
    {
        preferences dialog;
        dialog.show();
        auto *box = dialog.findChild<QCheckBox *>("checkBox_developer_mode");
        box->click();
        // Up once the click has returned: nothing waits inside it.
        const QList<QMessageBox *> asked = dialog.findChildren<QMessageBox *>();
        QCOMPARE(asked.size(), 1);
        QVERIFY(asked.first()->isVisible());
        // A second click while it is up brings the same question forward; the switch stays
        // on until it is answered, and the answer counts.
        box->click();
        // Compares pointers, so it must be the very same box and no second one. The click by
        // itself would have unchecked the switch, so finding it checked shows that the dialog set
        // it again.
        QCOMPARE(dialog.findChildren<QMessageBox *>(), asked);
        QVERIFY(box->isChecked());
        asked.first()->button(QMessageBox::Yes)->click();
        QVERIFY(box->isChecked());
        dialog.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Save)->click();
        QCOMPARE(Config::instance().useSystemAdb(), true);
    }

    // The dialog closes while asked: the question goes with it, unanswered, and nothing is
    // stored.
    Config::instance().setUseSystemAdb(false);
    // Created with new because WA_DeleteOnClose deletes the dialog, which must not happen to an
    // object on the stack. QPointer turns null on deletion and so makes it observable.
    QPointer<preferences> dialog = new preferences;
    dialog->setAttribute(Qt::WA_DeleteOnClose); // as the main window opens it
    dialog->show();
    dialog->findChild<QCheckBox *>("checkBox_developer_mode")->click();
    QPointer<QMessageBox> question = dialog->findChild<QMessageBox *>();
    QVERIFY(question && question->isVisible());
    dialog->close();
    // Deletion on close is deferred, so the event loop has to run before the pointer clears.
    QTRY_VERIFY(dialog.isNull());
    QVERIFY(question.isNull());
    QCOMPARE(Config::instance().useSystemAdb(), false);
}

void TestPreferences::mirroringSectionStoresWhatChanged()
{
    {
        preferences dialog;
        // Nothing chosen: the section shows the defaults and Save stores no mirroring key.
        QCOMPARE(dialog.findChild<QComboBox *>("maxSizeComboBox")->currentData().toInt(), 1080);
        QCOMPARE(dialog.findChild<QComboBox *>("maxFpsComboBox")->currentData().toInt(), 60);
        dialog.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Save)->click();
        for (const char *key :
             {"MaxSize", "BitRate", "MaxFps", "ShowTouches", "ScreenOffOnStart", "RenderEveryFrame"}) {
            // isValid() catches a key written with its default value too, which comparing values
            // would miss. The key serves as the message, so a failure names it.
            QVERIFY2(!stored(key).isValid(), key);
        }
    }
    preferences dialog;
    auto *maxSize = dialog.findChild<QComboBox *>("maxSizeComboBox");
    // Looks the entry up by its data, so its label and position in the list do not matter.
    maxSize->setCurrentIndex(maxSize->findData(0));
    dialog.findChild<QDoubleSpinBox *>("bitRateSpinBox")->setValue(12.0);
    dialog.findChild<QCheckBox *>("showTouchesCheckBox")->setChecked(true);
    dialog.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Save)->click();
    // A stored 0 is a choice of its own and differs from an absent key, for which the dialog shows
    // 1080.
    QCOMPARE(stored("MaxSize").toInt(), 0);
    // The spin box value is stored multiplied by a million: 12.0 becomes 12000000.
    QCOMPARE(stored("BitRate").toInt(), 12000000);
    QCOMPARE(stored("ShowTouches").toBool(), true);
    // The frame rate was not touched, so its key stays absent although its neighbours were stored.
    QVERIFY(!stored("MaxFps").isValid());

    // The next dialog shows them, and "Default" removes the chosen bit rate again.
    preferences next;
    QCOMPARE(next.findChild<QComboBox *>("maxSizeComboBox")->currentData().toInt(), 0);
    QCOMPARE(next.findChild<QDoubleSpinBox *>("bitRateSpinBox")->value(), 12.0);
    // Zero is not stored as a rate: the key disappears, as the invalid value below shows.
    next.findChild<QDoubleSpinBox *>("bitRateSpinBox")->setValue(0.0);
    next.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Save)->click();
    QVERIFY(!stored("BitRate").isValid());
}

TESKRA_TEST_MAIN(TestPreferences)
#include "tst_preferences.moc"
