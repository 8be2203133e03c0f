/*
 * Drives the main window through Qt Test against an adb that SimulatedAdb stands in for, and
 * checks its menus, close question, device rows and the adb commands it sends. initTestCase
 * prepares the bundled adb once; init and cleanup then give each test and each data row a new
 * simulated adb and remove the windows, boxes and settings the last one left. A typical test
 * arranges units in sim, builds a MainWindow, waits in waitForRow while the event loop lets the
 * window read adb's list, then compares widgets or the recorded invocations. Units and faults have
 * to be arranged before the read that is to see them. Tests whose setup a real adb cannot provide
 * skip themselves when SimulatedAdb::isReal() holds.
 */
#include "adb/adbprocess.h"
#include "app/config.h"
#include "common/messageboxwatcher.h"
#include "common/simulatedadb.h"
#include "common/testenvironment.h"
#include "devicewindow/videoform.h"
#include "resources/resourceinit.h"
#include "ui/devicelist.h"
#include "ui/mainwindow.h"
#include "widgets/helpmenu.h"

#include <QAction>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGroupBox>
#include <QInputDialog>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopedPointer>
#include <QScrollArea>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextDocumentFragment>

// Counts the widgets created anywhere in the application while it lives.
class WidgetCreations : public QObject
{
public:
    // Installed on the application object, the filter sees events before the objects they are sent
    // to, so no widget has to be registered with it.
    WidgetCreations() { qApp->installEventFilter(this); }
    ~WidgetCreations() override { qApp->removeEventFilter(this); }
    // Goes up when a widget is given another parent too, not only when it is built. A count of
    // zero is therefore the strong statement, and the one the long list test relies on.
    int count = 0;

protected:
    // The event is only looked at: the base class result is returned, so delivery goes on as if no
    // filter were there.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A widget with a parent joins it while it is built.
        if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent *>(event)->child()->isWidgetType()) {
            ++count;
        }
        return QObject::eventFilter(watched, event);
    }
};

class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void windowTree();
    void menusAndActions_data();
    void menusAndActions();
    void helpMenuIsThird();
    void leftoverUpdateIsDeletedAtStart_data();
    void leftoverUpdateIsDeletedAtStart();
    void exitQuitsWithoutQuestion();
    void closingDeletesTheWindow();
    void closeIsAskedOnce();
    void quitWhileCloseIsAsked();

    void deviceRows_data();
    void deviceRows();
    void emptyListShowsTheLabel();
    void unitThatLeavesDisappears();
    void rowsOfUnchangedUnitsAreKept();
    void longListIsNotRebuiltWhenItStays();
    void longSerialKeepsEveryButtonInView();
    void manyNewRowsAreBuiltBetweenTurns_data();
    void manyNewRowsAreBuiltBetweenTurns();
    void newerReadTakesOverAnUnfinishedBuild();
    void waitingUnits_data();
    void waitingUnits();
    void helpNamesTheMenus();
    void disconnectAsksFirst_data();
    void disconnectAsksFirst();
    void questionWhileTheUnitChanges_data();
    void questionWhileTheUnitChanges();
    void refreshCadence();
    void refreshWhileBusyIsSkipped();
    void connectOverNetwork();
    void connectWhileListingIsNotLost();
    void addressDialogGoesWithTheWindow();
    void missingAdbFallsBackToTheBundledOne();

private:
    // Returns null when the time runs out instead of failing the test, so callers check the result
    // before using it.
    QGroupBox *waitForRow(MainWindow &window, const QString &identifier, int timeoutMs = 5000);
    // The identifiers of the rows, top to bottom, as the list's layout holds them.
    static QStringList rowOrder(MainWindow &window);
    // For a DeviceList that stands in no MainWindow; the overload above looks up the window's
    // container and ends here.
    static QStringList rowOrder(QWidget *list);
    // "serial:model" entries of count USB units named prefix and a number.
    static QStringList usbEntries(const QString &prefix, int count);
    // Answers the next input dialog with a text, from the test's event loop.
    void answerInputDialog(const QString &text, QStringList *seen);
    // The message boxes and input dialogs on the screen.
    static QList<QMessageBox *> visibleBoxes();
    static QList<QInputDialog *> visibleInputDialogs();

    // Lives from init to cleanup, so commands recorded in one test or data row are not counted in
    // the next.
    QScopedPointer<SimulatedAdb> sim;
};

void TestMainWindow::initTestCase()
{
    initTeskraResources();
    // The bundled adb of this test program is the simulated one too, so that no test ever
    // starts a real adb server.
    const QString bundled = QCoreApplication::applicationDirPath() + "/platform-tools";
    // Does nothing when the folder is already there, which is the normal case from the second run
    // on.
    QDir().mkpath(bundled);
    // The plain and the real-adb run of this program may make it at the same time.
    const QString simulated = TestEnvironment::buildDir() + "/tools/simadb/adb";
    // The link is replaced only when it points elsewhere, so a run that finds it right does not
    // take it away from another run that is using it.
    if (QFileInfo(bundled + "/adb").symLinkTarget() != QFileInfo(simulated).absoluteFilePath()) {
        QFile::remove(bundled + "/adb");
        QFile::link(simulated, bundled + "/adb");
    }
    // The final state is checked, not the result of link(): that call fails when another run made
    // the same link a moment earlier, and this is still a good outcome.
    QVERIFY2(QFileInfo(bundled + "/adb").symLinkTarget() == QFileInfo(simulated).absoluteFilePath(),
             qPrintable(bundled + "/adb -> " + QFileInfo(bundled + "/adb").symLinkTarget()));
}

void TestMainWindow::init()
{
    // Qt Test calls this before each data row as well, so the rows of one test function do not
    // share units or recorded commands.
    sim.reset(new SimulatedAdb);
    sim->install();
}

void TestMainWindow::cleanup()
{
    // A window a failed test left behind would go on reading adb's list into the next test.
    // Collected first: each takes its boxes, top-level widgets too, with it.
    QList<MainWindow *> leftBehind;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<MainWindow *>(widget)) {
            leftBehind << window;
        }
    }
    // The windows go before the simulated adb, so none of them is left to start a command once sim
    // has been taken down.
    qDeleteAll(leftBehind);
    sim.reset();
    MessageBoxWatcher::closeLeftovers();
    // Written when the close question is answered with Yes. quitWhileCloseIsAsked expects the key
    // to be absent, so it may not survive the test that set it.
    QSettings().remove("UserWasWarnedAboutClosing");
    // closeIsAskedOnce and quitWhileCloseIsAsked leave this switched on. A later window would then
    // find an update under way at its start and ask before it closes.
    Config::instance().setUpdating(false);
}

// Found through the application's top-level widgets, so a box counts whoever opened it. The
// pointers are returned as they are, which lets a test compare two lists to tell the same box from
// a new one with equal text.
QList<QMessageBox *> TestMainWindow::visibleBoxes()
{
    QList<QMessageBox *> boxes;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible()) {
            boxes << box;
        }
    }
    return boxes;
}

// Works for dialogs without a parent too, such as the address dialog, which a findChild on the
// window would miss.
QList<QInputDialog *> TestMainWindow::visibleInputDialogs()
{
    QList<QInputDialog *> dialogs;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QInputDialog *>(widget);
        if (dialog && dialog->isVisible()) {
            dialogs << dialog;
        }
    }
    return dialogs;
}

// Polls every 20 ms and gives up after timeoutMs. The waiting is done by qWait, which runs the
// event loop; without it the window could neither receive adb's answer nor build rows. With a
// timeout of 0 the loop body is not entered and the result is null even if the row exists.
QGroupBox *TestMainWindow::waitForRow(MainWindow &window, const QString &identifier, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        // Looked up again on each pass, so a container that takes its place in the scroll area
        // during the wait is found as well.
        auto *scroll = window.findChild<QScrollArea *>("devicesScrollArea");
        if (QWidget *container = scroll->widget()) {
            if (auto *row = container->findChild<QGroupBox *>(identifier, Qt::FindDirectChildrenOnly)) {
                return row;
            }
        }
        QTest::qWait(20);
    }
    return nullptr;
}

QStringList TestMainWindow::rowOrder(MainWindow &window)
{
    return rowOrder(window.findChild<QWidget *>("deviceScrollContainer"));
}

// The numbers start at 0 and are padded to four digits: prefix "A" with count 600 gives
// "A0000:Demo_Unit" up to "A0599:Demo_Unit". The part before the colon becomes the row's object
// name.
QStringList TestMainWindow::usbEntries(const QString &prefix, int count)
{
    QStringList entries;
    for (int i = 0; i < count; ++i) {
        entries << QString("%1%2:Demo_Unit").arg(prefix).arg(i, 4, 10, QChar('0'));
    }
    return entries;
}

// Asks the layout and not the child list, because a row on its way to deletion can still be a
// child after it has left the layout.
QStringList TestMainWindow::rowOrder(QWidget *list)
{
    QStringList order;
    QLayout *layout = list->layout();
    for (int i = 0; i < layout->count(); ++i) {
        // Items that hold no widget, or a widget other than a group box such as the label of an
        // empty list, are passed over and leave no gap in the result.
        if (auto *row = qobject_cast<QGroupBox *>(layout->itemAt(i)->widget())) {
            order << row->objectName();
        }
    }
    return order;
}

// Returns at once and leaves a timer polling, so it is called before the action that opens the
// dialog. The caller's list receives three entries, the label, the text of the OK button and the
// input mode, and has to outlive the answer.
void TestMainWindow::answerInputDialog(const QString &text, QStringList *seen)
{
    auto *timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [timer, text, seen]() {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QInputDialog *>(widget);
            if (dialog && dialog->isVisible()) {
                *seen << dialog->labelText() << dialog->okButtonText()
                      << (dialog->inputMode() == QInputDialog::TextInput ? "text" : "other");
                // The text goes in before accept(), since accepting is what hands the value over.
                dialog->setTextValue(text);
                dialog->accept();
                // Deleted later and not here, because this code runs inside the timer's own
                // signal.
                timer->deleteLater();
                return;
            }
        }
    });
    timer->start(20);
}

void TestMainWindow::windowTree()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.objectName(), QString("MainWindow"));
    // Size, minimum and maximum are equal, which is what keeps the user from resizing the window.
    QCOMPARE(window.size(), QSize(400, 575));
    QCOMPARE(window.minimumSize(), QSize(400, 575));
    QCOMPARE(window.maximumSize(), QSize(400, 575));
    QVERIFY(window.testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    // The attribute is checked above and then switched off, since closing would otherwise make Qt
    // delete an object that was not allocated with new. The other tests with a window on the stack
    // do the same.
    window.setAttribute(Qt::WA_DeleteOnClose, false); // a stack object

    auto *central = window.findChild<QWidget *>("centralwidget");
    QVERIFY(central);
    QCOMPARE(window.centralWidget(), central);
    QCOMPARE(central->maximumSize(), QSize(400, 554));
    QCOMPARE(central->styleSheet(), QString("background-color: rgb(71, 71, 71);"));

    auto *grid = central->findChild<QGridLayout *>("gridLayout");
    QVERIFY(grid);
    auto *logo = window.findChild<QLabel *>("label");
    QVERIFY(logo);
    QCOMPARE(grid->itemAtPosition(0, 0)->widget(), logo);
    QVERIFY(!logo->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(logo->alignment(), Qt::AlignHCenter | Qt::AlignVCenter);

    auto *group = window.findChild<QGroupBox *>("usbGroupBox");
    QVERIFY(group);
    QCOMPARE(grid->itemAtPosition(1, 0)->widget(), group);
    QVERIFY(group->isFlat());
    auto *groupGrid = group->findChild<QGridLayout *>("gridLayout_2");
    QVERIFY(groupGrid);
    QCOMPARE(groupGrid->sizeConstraint(), QLayout::SetMinimumSize);
    QCOMPARE(groupGrid->contentsMargins().top(), 15);

    auto *scroll = window.findChild<QScrollArea *>("devicesScrollArea");
    QVERIFY(scroll);
    QCOMPARE(groupGrid->itemAtPosition(0, 0)->widget(), scroll);
    QVERIFY(scroll->widgetResizable());
    QCOMPARE(scroll->lineWidth(), 4);
    QCOMPARE(scroll->frameShadow(), QFrame::Raised);
    // Style sheets are compared as exact strings, so the line break at the end counts.
    QCOMPARE(scroll->styleSheet(), QString("background-color: rgb(200, 200, 200);\n"));
    QVERIFY(scroll->widget());

    auto *menubar = window.findChild<QMenuBar *>("menubar");
    QCOMPARE(window.menuBar(), menubar);
    QCOMPARE(menubar->styleSheet(), QString("background-color: rgb(200, 200, 200);\n"));
}

// The three lists of a row run in parallel, one position for each menu entry. An empty action name
// stands for a separator, and its empty text and shortcut only keep the positions aligned: in
// "Devices" index 1 is the separator and index 2 is the refresh action with F5.
void TestMainWindow::menusAndActions_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("shortcuts");
    QTest::newRow("File") << "menuFile" << QStringList{"actionPreferences", "actionExit"}
                          << QStringList{"Preferences...", "Exit"} << QStringList{"", "Ctrl+Q"};
    QTest::newRow("Devices") << "menuDevices"
                             << QStringList{"actionConnect_over_Network", "", "actionRefresh_Device_List",
                                            "actionStop_all_Devices", "actionWall"}
                             << QStringList{"Connect over Network...", "", "Refresh Device List", "Stop all Devices",
                                            "Wall"}
                             << QStringList{"", "", "F5", "Ctrl+Shift+S", "Ctrl+Shift+W"};
}

void TestMainWindow::menusAndActions()
{
    QFETCH(QString, menu);
    QFETCH(QStringList, actions);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, shortcuts);
    MainWindow window;
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    auto *m = window.findChild<QMenu *>(menu);
    QVERIFY(m);
    const QList<QAction *> list = m->actions();
    // Compared before the loop, because the loop indexes the expected lists by the position in the
    // real menu.
    QCOMPARE(list.size(), actions.size());
    for (int i = 0; i < list.size(); ++i) {
        if (actions.at(i).isEmpty()) {
            QVERIFY(list.at(i)->isSeparator());
            continue;
        }
        QCOMPARE(list.at(i)->objectName(), actions.at(i));
        QCOMPARE(list.at(i)->text(), texts.at(i));
        // toString() gives the portable form by default, so "Ctrl+Q" is what comes back on each
        // platform and in each language.
        QCOMPARE(list.at(i)->shortcut().toString(), shortcuts.at(i));
        // Connected by name: every action reaches its slot.
        const QByteArray slot = "on_" + actions.at(i).toLatin1() + "_triggered()";
        // For actionExit the name looked up is "on_actionExit_triggered()". Qt pairs such slots by
        // the object name of the sender, so an action renamed without its slot would show up here.
        QVERIFY2(window.metaObject()->indexOfSlot(slot.constData()) >= 0, slot.constData());
    }
}

void TestMainWindow::helpMenuIsThird()
{
    MainWindow window;
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    const QList<QAction *> top = window.menuBar()->actions();
    // The count is checked first, since at() below needs the indexes to exist.
    QCOMPARE(top.size(), 3);
    QCOMPARE(top.at(0)->text(), QString("&File"));    // Alt+F
    QCOMPARE(top.at(1)->text(), QString("&Devices")); // Alt+D
    QCOMPARE(top.at(2)->text(), QString("&Help"));
    const QList<QAction *> help = top.at(2)->menu()->actions();
    QCOMPARE(help.size(), 3);
    QCOMPARE(help.at(0)->text(), QString("H&elp"));
    QCOMPARE(help.at(0)->statusTip(), QString("Show the application's Help information"));
    QCOMPARE(help.at(1)->text(), QString("&About"));
    QCOMPARE(help.at(1)->statusTip(), QString("Show the application's About box"));
    QCOMPARE(help.at(2)->text(), QString("About &Qt"));
    QCOMPARE(help.at(2)->statusTip(), QString("Show the Qt library's About box"));
    // The Help entries are to stay without shortcuts, so a key added to one of them fails here.
    for (QAction *action : help) {
        QVERIFY(action->shortcut().isEmpty());
    }
}

// A missing file is a case of its own: the start has to cope with a setting that names something
// already gone.
void TestMainWindow::leftoverUpdateIsDeletedAtStart_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("inUpdateFolder");
    QTest::newRow("regular file") << "file" << true;
    QTest::newRow("missing file") << "missing" << true;
    QTest::newRow("directory is kept") << "directory" << true;
    // The setting names the file; only one inside the update folder is deleted.
    QTest::newRow("file elsewhere is kept") << "file" << false;
}

// The check has to happen in the MainWindow constructor, since no event loop runs between building
// the window and the comparisons.
void TestMainWindow::leftoverUpdateIsDeletedAtStart()
{
    QFETCH(QString, kind);
    QFETCH(bool, inUpdateFolder);
    // The update folder is the application data location; the home folder serves as a place
    // outside it.
    const QString folder =
        inUpdateFolder ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) : QDir::homePath();
    QVERIFY(QDir().mkpath(folder));
    const QString path = folder + "/Teskra_View_Setup.run";
    if (kind == "file") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("installer");
    } else if (kind == "directory") {
        QVERIFY(QDir().mkpath(path));
    }
    // Both settings are in place before the window is built, because its construction is what acts
    // on them.
    Config::instance().setUpdateFile(path);
    Config::instance().setUpdating(true);

    MainWindow window;
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    // Worked through the rows: a file in the update folder is gone, a missing one stays missing,
    // while the directory and the file in the home folder are still there.
    QCOMPARE(QFileInfo::exists(path), kind == "directory" || (kind == "file" && !inUpdateFolder));
    // The settings are cleared in each of the four cases, also when the path itself was kept.
    QCOMPARE(Config::instance().updateFile(), QString());
    QCOMPARE(Config::instance().updating(), false);
    // The path is a directory in one row and at most a file in the others. The call that does not
    // fit finds nothing to do.
    QDir(path).removeRecursively();
    QFile::remove(path);
}

void TestMainWindow::exitQuitsWithoutQuestion()
{
    MainWindow window;
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    QSignalSpy quit(qApp, &QCoreApplication::aboutToQuit);
    auto *exit = window.findChild<QAction *>("actionExit");
    // quit() only takes effect in a running loop: run one that the trigger ends.
    QTimer::singleShot(0, exit, &QAction::trigger);
    QTimer safety; // ends the loop if "Exit" does not; gone with this test
    safety.setSingleShot(true);
    // The exit code tells the two ways out apart: quit() ends the loop with 0, this fallback with
    // 1.
    connect(&safety, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    safety.start(5000);
    QCOMPARE(QCoreApplication::exec(), 0);
    // A question raised by "Exit" would still be up as the active modal widget.
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

// Here the window is on the heap and keeps WA_DeleteOnClose. Qt deletes such a window later from
// the event loop, so the QPointer is polled and not checked right after close().
void TestMainWindow::closingDeletesTheWindow()
{
    QPointer<MainWindow> window = new MainWindow;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.data()));
    window->close();
    QTRY_VERIFY(window.isNull());
}

void TestMainWindow::closeIsAskedOnce()
{
    QPointer<MainWindow> window = new MainWindow;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.data()));
    // An update under way is asked about as connected glasses are: no unit is needed.
    Config::instance().setUpdating(true);
    // The question opens without an event loop of its own: this close is refused at once.
    QVERIFY(!window->close());
    // Kept as pointers for the comparison after the second close().
    const QList<QMessageBox *> asked = visibleBoxes();
    QCOMPARE(asked.size(), 1);
    QPointer<QMessageBox> box = asked.first();
    QCOMPARE(box->text(), QString("You have Smart Glasses connected."));
    // Compared as integers, so one more button or one missing fails as well.
    QCOMPARE(int(box->standardButtons()), int(QMessageBox::Yes | QMessageBox::Cancel));
    QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
    // Closing again while it is up brings the same question forward.
    QVERIFY(!window->close());
    QCOMPARE(visibleBoxes(), asked);

    // Cancel keeps the window, and the next close asks again.
    box->button(QMessageBox::Cancel)->click();
    // No event loop runs between the click and this line, so the box has to be hidden by the click
    // itself.
    QVERIFY(visibleBoxes().isEmpty());
    QVERIFY(window && window->isVisible());
    QVERIFY(!window->close());
    QCOMPARE(visibleBoxes().size(), 1);
    // The pointer is taken again, as the question asked after Cancel need not be the same object.
    box = visibleBoxes().first();

    // Yes closes the window for real, without asking a second time.
    box->button(QMessageBox::Yes)->click();
    QVERIFY(visibleBoxes().isEmpty());
    // The deletion runs through the event loop, as with a plain close.
    QTRY_VERIFY(window.isNull());
    // Stored by the answer Yes only; quitWhileCloseIsAsked covers the case without an answer.
    QCOMPARE(QSettings().value("UserWasWarnedAboutClosing").toBool(), true);
}

// The question is left open while the application's loop ends. The window and the box both have to
// outlive the loop, and the box may not count as answered when it is destroyed.
void TestMainWindow::quitWhileCloseIsAsked()
{
    QPointer<MainWindow> window = new MainWindow;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.data()));
    Config::instance().setUpdating(true);
    QVERIFY(!window->close());
    QCOMPARE(visibleBoxes().size(), 1);
    QPointer<QMessageBox> box = visibleBoxes().first();

    // "Exit" quits the loop at once; the question stays unanswered and closes nothing.
    QTimer::singleShot(0, window->findChild<QAction *>("actionExit"), &QAction::trigger);
    QTimer safety; // ends the loop if "Exit" does not; gone with this test
    safety.setSingleShot(true);
    connect(&safety, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    safety.start(5000);
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(window);
    QVERIFY(box);
    QVERIFY(!QSettings().contains("UserWasWarnedAboutClosing"));
    // What main() does after its loop: the window goes, and the box with it, unanswered.
    delete window.data();
    // Gone at once and without an event loop, so the window's destruction itself takes the box
    // with it.
    QVERIFY(box.isNull());
    QVERIFY(!QSettings().contains("UserWasWarnedAboutClosing"));
}

void TestMainWindow::deviceRows_data()
{
    QTest::addColumn<bool>("network");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("identifierText");
    QTest::newRow("USB unit") << false << "ABC123"
                              << "ABC123"
                              << "Serial: ABC123";
    QTest::newRow("network unit") << true << "192.168.1.20:5555"
                                  << "192.168.1.20:5555"
                                  << "IP Address: 192.168.1.20";
}

void TestMainWindow::deviceRows()
{
    if (SimulatedAdb::isReal()) {
        QSKIP("USB serials and unauthorized units exist only in the simulated adb");
    }
    QFETCH(bool, network);
    QFETCH(QString, serial);
    QFETCH(QString, identifier);
    QFETCH(QString, identifierText);
    if (network) {
        sim->addNetworkUnit(serial, "Demo_Unit");
    } else {
        sim->addUsbUnit(serial, "Demo_Unit");
    }
    // A unit that is listed but not ready still gets a row, which is why three rows are counted
    // below and not two.
    sim->addUsbUnit("LOCKED1", "Locked_Unit", {}, "unauthorized");
    sim->addUsbUnit("<h1>HUGE", "Demo_Unit"); // adb itself cleans up model names
    MainWindow window;
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    QGroupBox *row = waitForRow(window, identifier);
    QVERIFY(row);
    QCOMPARE(row->maximumHeight(), 70);
    auto *container = window.findChild<QWidget *>("deviceScrollContainer");
    QVERIFY(container);
    // The unit, the one with markup in its serial and the unauthorized one (as a waiting row).
    QCOMPARE(container->findChildren<QGroupBox *>(QString(), Qt::FindDirectChildrenOnly).size(), 3);
    // The hint label belongs to rows of waiting units, so a ready unit has none.
    QVERIFY(!row->findChild<QLabel *>("deviceHint"));

    // Outside text is shown as it is, never as markup.
    QGroupBox *markup = waitForRow(window, "<h1>HUGE");
    QVERIFY(markup);
    for (QLabel *label : markup->findChildren<QLabel *>()) {
        // Checked on each label of the row, since model names come from outside just as serials
        // do.
        QCOMPARE(label->textFormat(), Qt::PlainText);
    }
    QCOMPARE(markup->findChild<QLabel *>("deviceIdentifier")->text(), QString("Serial: <h1>HUGE"));

    auto *identifierLabel = row->findChild<QLabel *>("deviceIdentifier");
    auto *nameLabel = row->findChild<QLabel *>("deviceName");
    QCOMPARE(identifierLabel->text(), identifierText);
    // The underscore that adb puts in a model name is shown as a space.
    QCOMPARE(nameLabel->text(), QString("Demo Unit"));
    // 75 is the value of QFont::Bold on the weight scale from 0 to 99.
    QCOMPARE(nameLabel->font().weight(), 75);

    // Both buttons carry the unit's identifier as object name, so a lookup by that name alone
    // cannot tell them apart.
    const QList<QPushButton *> buttons = row->findChildren<QPushButton *>(identifier);
    QCOMPARE(buttons.size(), 2);
    // The disconnect button has no text, and the test picks it by that, not by its position among
    // the children.
    QPushButton *disconnect = buttons.at(0)->text().isEmpty() ? buttons.at(0) : buttons.at(1);
    QPushButton *view = disconnect == buttons.at(0) ? buttons.at(1) : buttons.at(0);
    QCOMPARE(view->text(), QString("VIEW"));
    QCOMPARE(disconnect->toolTip(), QString("Disconnect Wireless Device"));
    // The button exists in each row and is only hidden for USB units. isVisible() can be true only
    // because the window was shown above.
    QCOMPARE(disconnect->isVisible(), network);
}

void TestMainWindow::emptyListShowsTheLabel()
{
    MainWindow window;
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    // The container under this name appears with the first finished read, so waiting for it means
    // the list has been read and found empty.
    QTRY_VERIFY_WITH_TIMEOUT(window.findChild<QWidget *>("deviceScrollContainer"), 5000);
    auto *container = window.findChild<QWidget *>("deviceScrollContainer");
    const QList<QLabel *> labels = container->findChildren<QLabel *>();
    QCOMPARE(labels.size(), 1);
    const QStringList lines = labels.first()->text().split('\n');
    QCOMPARE(lines.first(), QString("Please connect Teskra Smart Glasses to get started!"));
    // How to start: by USB with debugging allowed, or by the menu item as it is named.
    const QString howTo = labels.first()->text();
    QVERIFY2(howTo.contains("USB debugging"), qPrintable(howTo));
    // The expected words are built from the action's own text, so renaming the menu item without
    // the label fails here.
    QVERIFY2(howTo.contains("Devices \u2192 " + window.findChild<QAction *>("actionConnect_over_Network")->text()),
             qPrintable(howTo));
    QVERIFY(container->findChildren<QGroupBox *>().isEmpty());
}

void TestMainWindow::unitThatLeavesDisappears()
{
    // The row is found by the serial that addUsbUnit returns, while removeUnit below takes the
    // name the unit was added under.
    const QString serial = sim->addUsbUnit("ABC123", "Demo_Unit");
    MainWindow window;
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    QVERIFY(waitForRow(window, serial));
    sim->removeUnit("ABC123");
    // Refreshing by hand spares the wait for the next timed read.
    window.findChild<QAction *>("actionRefresh_Device_List")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(window.findChild<QGroupBox *>(serial) == nullptr, 5000);
}

// One refresh mixes the four cases: A1 stays as it was, B1 changes its model, C1 leaves and D1 is
// new. The QPointers turn null as soon as a widget is deleted, so a row that was replaced by an
// equal one is still noticed.
void TestMainWindow::rowsOfUnchangedUnitsAreKept()
{
    if (SimulatedAdb::isReal()) {
        QSKIP("Units that change their model between two reads exist only in the simulated adb");
    }
    for (const char *serial : {"A1", "B1", "C1"}) {
        sim->addUsbUnit(serial, "Demo_Unit");
    }
    MainWindow window;
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    QPointer<QGroupBox> kept = waitForRow(window, "A1");
    QVERIFY(kept);
    QPointer<QPushButton> keptView;
    for (QPushButton *button : kept->findChildren<QPushButton *>("A1")) {
        if (button->text() == "VIEW") {
            keptView = button;
        }
    }
    QVERIFY(keptView);
    QPointer<QGroupBox> gone = waitForRow(window, "C1");
    QVERIFY(gone);

    // Adding a serial that is already there replaces its entry, so B1 keeps its place in the list
    // and changes only its model.
    sim->addUsbUnit("B1", "Other_Model");
    sim->removeUnit("C1");
    sim->addUsbUnit("D1", "Demo_Unit");
    window.findChild<QAction *>("actionRefresh_Device_List")->trigger();
    QVERIFY(waitForRow(window, "D1"));
    QTRY_VERIFY_WITH_TIMEOUT(gone.isNull(), 5000);
    QVERIFY2(kept && keptView, "the row of a unit whose entry did not change was built again");
    QCOMPARE(waitForRow(window, "A1"), kept.data());
    QCOMPARE(waitForRow(window, "B1")->findChild<QLabel *>("deviceName")->text(), QString("Other Model"));
    QCOMPARE(rowOrder(window), (QStringList{"A1", "B1", "D1"}));
    // The kept row still opens its unit.
    QTest::mouseClick(keptView, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(window.devices().device("A1"), 5000);
    window.devices().closeAllDevices();
}

void TestMainWindow::longListIsNotRebuiltWhenItStays()
{
    if (SimulatedAdb::isReal()) {
        QSKIP("Thousands of units exist only in the simulated adb");
    }
    // The serials run from UNIT00000 to UNIT00499.
    const int units = 500; // enough to tell a rebuild, and quick to list in the sanitizer build
    QStringList serials;
    for (int i = 0; i < units; ++i) {
        serials << QString("UNIT%1").arg(i, 5, 10, QChar('0'));
        sim->addUsbUnit(serials.last(), "Demo_Unit");
    }
    MainWindow window;
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    QVERIFY(waitForRow(window, serials.last(), 30000)); // the first list builds every row
    QList<QPointer<QGroupBox>> rows;
    for (const QString &serial : serials) {
        // Taken once all rows exist and before the first refresh, so each pointer that is null
        // later marks a row that was deleted.
        rows << window.findChild<QGroupBox *>(serial);
    }
    // Counts the list commands the simulated adb has recorded so far. The filter on both arguments
    // leaves other adb commands out.
    auto reads = [this] { return sim->invocationsWith({"devices", "-l"}).size(); };
    const int readsBefore = reads();

    // Created after the first list is complete, so the 500 rows built for it are not counted.
    WidgetCreations creations;
    auto *refresh = window.findChild<QAction *>("actionRefresh_Device_List");
    refresh->trigger(); // the same list
    QTRY_COMPARE_WITH_TIMEOUT(reads(), readsBefore + 1, 5000);
    // A changed model name, seen once both reads are through: the runner reads one at a time.
    sim->addUsbUnit(serials.at(units / 2), "Changed_Unit");
    // The macro below calls this again and again until the name matches. That is needed because a
    // refresh that meets a running read has no effect, so a single trigger could be lost.
    auto changedName = [&] {
        refresh->trigger(); // skipped while a read runs
        QGroupBox *row = waitForRow(window, serials.at(units / 2));
        return row ? row->findChild<QLabel *>("deviceName")->text() : QString();
    };
    QTRY_COMPARE_WITH_TIMEOUT(changedName(), QString("Changed Unit"), 20000);
    // Holds for the changed unit as well: UNIT00250 gets its new name in the label it already has,
    // without a new widget.
    QVERIFY2(creations.count == 0, qPrintable(QString("%1 widgets were built").arg(creations.count)));
    int lost = 0;
    for (const QPointer<QGroupBox> &row : qAsConst(rows)) {
        lost += row.isNull() ? 1 : 0;
    }
    QVERIFY2(lost == 0, qPrintable(QString("%1 of %2 rows were deleted").arg(lost).arg(units)));
}

void TestMainWindow::longSerialKeepsEveryButtonInView()
{
    if (SimulatedAdb::isReal()) {
        QSKIP("A serial of 100 KB exists only in the simulated adb's answer");
    }
    // Markup in the middle, so that the tool tip shows whether it is taken as such.
    const QString longSerial = QString(50000, 'L') + "<b>mid</b>" + QString(50000, 'R');
    const QStringList serials{"ABC123", longSerial, "XYZ789"};
    QString listing = "List of devices attached\n";
    for (int i = 0; i < serials.size(); ++i) {
        // Serials are padded to 22 columns: "ABC123" gets 16 spaces behind it, while the long one
        // is already wider and stays whole, since leftJustified() does not cut by default.
        listing += serials.at(i).leftJustified(22) +
            QString(" device usb:1-1 product:demo model:Demo_Unit device:demo transport_id:%1\n").arg(i + 1);
    }
    listing += "\n";
    // The prepared text is the whole answer to "devices", so no unit has to be added to the
    // simulated adb.
    sim->setFaults({{"devices", QJsonObject{{"stdout", listing}, {"exit", 0}}}});
    MainWindow window;
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QGroupBox *longRow = waitForRow(window, longSerial);
    QVERIFY(longRow);

    auto *scroll = window.findChild<QScrollArea *>("devicesScrollArea");
    QWidget *viewport = scroll->viewport();
    // Polled, because the layout settles in the event loop after the rows have been added.
    QTRY_VERIFY2_WITH_TIMEOUT(
        scroll->widget()->width() <= viewport->width(),
        qPrintable(
            QString("list %1 px wide in a viewport of %2 px").arg(scroll->widget()->width()).arg(viewport->width())),
        2000);
    int buttons = 0;
    for (QPushButton *button : scroll->widget()->findChildren<QPushButton *>()) {
        if (button->text() != "VIEW") {
            continue;
        }
        ++buttons;
        // The button's rectangle is brought into the viewport's coordinates. A list wider than the
        // viewport would push "VIEW" past the right edge even though the button itself counts as
        // visible.
        const QRect shown(button->mapTo(viewport, QPoint(0, 0)), button->size());
        QVERIFY2(viewport->rect().contains(shown),
                 qPrintable(QString("VIEW of %1 chars at x %2..%3, viewport width %4")
                                .arg(button->objectName().size())
                                .arg(shown.left())
                                .arg(shown.right())
                                .arg(viewport->width())));
    }
    // Makes sure the loop really checked the button of each of the three rows and did not pass
    // over an empty list.
    QCOMPARE(buttons, 3);

    auto *identifier = longRow->findChild<QLabel *>("deviceIdentifier");
    QCOMPARE(identifier->textFormat(), Qt::PlainText);
    // text() has to return the complete serial, however much of it the label paints.
    QCOMPARE(identifier->text(), "Serial: " + longSerial);
    // The whole serial in the tool tip, as text: markup in it is shown, not applied.
    QCOMPARE(QTextDocumentFragment::fromHtml(identifier->toolTip()).toPlainText(), "Serial: " + longSerial);
    // A short serial fits and needs none.
    QVERIFY(waitForRow(window, "ABC123")->findChild<QLabel *>("deviceIdentifier")->toolTip().isEmpty());
}

void TestMainWindow::manyNewRowsAreBuiltBetweenTurns_data()
{
    QTest::addColumn<int>("shownBefore");
    QTest::newRow("into an empty list") << 0;
    // The rows of the old list go as well, from the event loop.
    QTest::newRow("replacing a long list") << 600;
}

// Shows that a long list does not block the interface: setUnits() returns with rows outstanding
// and the event loop gets turns before the build is complete.
void TestMainWindow::manyNewRowsAreBuiltBetweenTurns()
{
    if (SimulatedAdb::isReal()) {
        QSKIP("The list is given its units directly; adb plays no part");
    }
    QFETCH(int, shownBefore);
    const int units = 600; // a dozen shares and more
    QScrollArea area;
    area.setWidgetResizable(true);
    // No delete is needed, since the scroll area takes ownership in setWidget().
    auto *list = new DeviceList;
    area.setWidget(list);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    if (shownBefore > 0) {
        list->setUnits(usbEntries("OLD", shownBefore), {});
        // The old list has to be complete first, otherwise the second setUnits() would interrupt a
        // build, which is the subject of the next test.
        QTRY_VERIFY_WITH_TIMEOUT(!list->isBuilding(), 60000);
        QCOMPARE(rowOrder(list).size(), shownBefore);
    }

    const QStringList entries = usbEntries("NEW", units);
    list->setUnits(entries, {});
    // Stays at -1 if the timer below does not run before the build is over, and the check then
    // fails.
    int builtAtFirstTurn = -1;
    // Runs when the wait below first gives the event loop a turn. A count of 600 would mean that
    // all rows were built in one go.
    QTimer::singleShot(0, list, [&] { builtAtFirstTurn = rowOrder(list).size(); });
    QTRY_VERIFY_WITH_TIMEOUT(!list->isBuilding(), 60000);
    QVERIFY2(builtAtFirstTurn >= 0 && builtAtFirstTurn < units,
             qPrintable(
                 QString("%1 of %2 rows were there at the event loop's first turn").arg(builtAtFirstTurn).arg(units)));

    QStringList expected;
    for (const QString &entry : entries) {
        // "NEW0000:Demo_Unit" becomes "NEW0000", the object name of its row.
        expected << entry.section(':', 0, 0);
    }
    QCOMPARE(rowOrder(list), expected);
    // The old rows are gone, not only out of the layout.
    QTRY_COMPARE_WITH_TIMEOUT(list->findChildren<QGroupBox *>(QString(), Qt::FindDirectChildrenOnly).size(), units,
                              5000);
    QVERIFY(list->findChildren<QLabel *>("emptyListLabel").isEmpty());
    // A row built in a later turn is a whole one, shown in its place.
    auto *last = list->findChild<QGroupBox *>(expected.last(), Qt::FindDirectChildrenOnly);
    QVERIFY(last);
    QVERIFY(last->isVisible());
    QCOMPARE(last->findChild<QLabel *>("deviceIdentifier")->text(), "Serial: " + expected.last());
    // The disconnect and "VIEW" buttons, which both bear the serial as object name.
    QCOMPARE(last->findChildren<QPushButton *>(expected.last()).size(), 2);
}

// Gives the list a second set of units while the first is only partly built. The result has to be
// exactly the second set in its own order, without leftovers of the first, and a row that both
// sets share has to be taken over, not rebuilt.
void TestMainWindow::newerReadTakesOverAnUnfinishedBuild()
{
    if (SimulatedAdb::isReal()) {
        QSKIP("The list is given its units directly; adb plays no part");
    }
    QScrollArea area;
    area.setWidgetResizable(true);
    auto *shown = new DeviceList;
    area.setWidget(shown);
    area.show();
    QVERIFY(QTest::qWaitForWindowExposed(&area));
    DeviceList &list = *shown;
    const QStringList first = usbEntries("A", 600);
    list.setUnits(first, {});
    QVERIFY(list.isBuilding());
    // Some rows are built, the rest not yet.
    QTRY_VERIFY_WITH_TIMEOUT(rowOrder(&list).size() > 60, 10000);
    QVERIFY(list.isBuilding());
    QPointer<QGroupBox> keptRow = list.findChild<QGroupBox *>("A0001", Qt::FindDirectChildrenOnly);
    QVERIFY(keptRow);

    // The newer read: a built unit and an unbuilt one of the first, in another order, and new
    // units between them.
    QStringList second = usbEntries("B", 300);
    // The second list starts as B0000 to B0299. A0001 goes in at index 100 and moves to 101 when
    // A0599 is put in front, so A0599 comes first, A0001 stands between B0099 and B0100, and there
    // are 302 units in all.
    second.insert(100, first.at(1));
    second.prepend(first.last());
    list.setUnits(second, {});
    QTRY_VERIFY_WITH_TIMEOUT(!list.isBuilding(), 60000);
    QStringList expected;
    for (const QString &entry : qAsConst(second)) {
        expected << entry.section(':', 0, 0);
    }
    QCOMPARE(rowOrder(&list), expected);
    QTRY_COMPARE_WITH_TIMEOUT(list.findChildren<QGroupBox *>(QString(), Qt::FindDirectChildrenOnly).size(),
                              second.size(), 5000);
    QVERIFY2(keptRow, "the row of a unit in both reads was built again");
    // The pointer is compared as well, so a second row with the same name beside the kept one
    // would not pass.
    QCOMPARE(list.findChild<QGroupBox *>("A0001", Qt::FindDirectChildrenOnly), keptRow.data());
    // Part of the first list only, so its row must not outlive the change.
    QVERIFY(!list.findChild<QGroupBox *>("A0002"));
}

void TestMainWindow::waitingUnits_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("hint");
    QTest::newRow("unauthorized") << "unauthorized"
                                  << "Allow USB debugging on the glasses";
    QTest::newRow("offline") << "offline"
                             << "Reconnect the cable";
    // The one state made of two words, so it also checks that the state is not cut at the space.
    QTest::newRow("no permissions") << "no permissions"
                                    << "adb may not open this USB port: check the udev rules";
}

void TestMainWindow::waitingUnits()
{
    if (SimulatedAdb::isReal()) {
        QSKIP("The real adb lists emulated units only as ready (no authorisation, no USB states)");
    }
    QFETCH(QString, state);
    QFETCH(QString, hint);
    // The fourth argument is the state under which the simulated adb lists the unit.
    sim->addUsbUnit("NEW001", "Demo_Unit", {}, state);
    MainWindow window;
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    QGroupBox *row = waitForRow(window, "NEW001");
    QVERIFY(row);
    // Greyed, the hint in place of "VIEW", nothing to open.
    QVERIFY(window.findChildren<QLabel *>("emptyListLabel").isEmpty());
    QCOMPARE(row->findChild<QLabel *>("deviceIdentifier")->text(), QString("Serial: NEW001"));
    QVERIFY(row->findChild<QLabel *>("deviceName")->styleSheet().contains("color: rgb(120, 120, 120)"));
    auto *hintLabel = row->findChild<QLabel *>("deviceHint");
    QVERIFY(hintLabel);
    QCOMPARE(hintLabel->text(), hint);
    QVERIFY(hintLabel->isVisible());
    for (QPushButton *button : row->findChildren<QPushButton *>()) {
        QVERIFY(button->text() != "VIEW");
        QVERIFY(!button->isVisible()); // the disconnect button is for network units only
    }

    // Once adb lists it as "device", it is a normal row.
    sim->addUsbUnit("NEW001", "Demo_Unit", {}, "device");
    window.findChild<QAction *>("actionRefresh_Device_List")->trigger();
    // The hint goes when the new state has been read. The row is then looked up again, since the
    // refresh may have replaced the widget behind the old pointer.
    QTRY_VERIFY_WITH_TIMEOUT(window.findChild<QLabel *>("deviceHint") == nullptr, 5000);
    row = waitForRow(window, "NEW001");
    QVERIFY(row);
    QCOMPARE(row->findChild<QLabel *>("deviceName")->text(), QString("Demo Unit"));
    bool hasView = false;
    for (QPushButton *button : row->findChildren<QPushButton *>()) {
        hasView = hasView || (button->text() == "VIEW" && button->isVisible());
    }
    QVERIFY(hasView);
}

// Compares the help text with the live menus, so a renamed entry or a changed shortcut fails until
// the help is changed with it.
void TestMainWindow::helpNamesTheMenus()
{
    MainWindow window;
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    helpMenu help;
    QString text;
    for (QLabel *label : help.findChildren<QLabel *>()) {
        // The labels are joined without a separator, so it does not matter which label holds a
        // phrase, only that it stands within one.
        text += label->text();
    }
    // Every Devices item is named as the menu names it, with its shortcut; so are Exit's.
    for (const char *name : {"actionConnect_over_Network", "actionRefresh_Device_List", "actionStop_all_Devices",
                             "actionWall", "actionExit"}) {
        auto *action = window.findChild<QAction *>(name);
        QVERIFY(action);
        const QString shortcut = action->shortcut().toString();
        if (QByteArray(name) != "actionExit") {
            // The help is written as rich text, so the arrow's angle bracket appears in its
            // escaped form.
            QVERIFY2(text.contains("Devices -&gt; " + action->text()), name);
        }
        // An action without a shortcut, such as "Connect over Network...", has nothing more to be
        // found.
        QVERIFY2(shortcut.isEmpty() || text.contains(shortcut), qPrintable(shortcut));
    }
    // So is every entry of a device window's menus, under its menu's name.
    VideoForm form(nullptr);
    int entries = 0;
    for (QAction *menuAction : form.findChild<QMenuBar *>()->actions()) {
        // The ampersand only marks the access key and does not appear in the help.
        const QString menuName = menuAction->text().remove('&');
        if (menuName == "Help") {
            continue;
        }
        QVERIFY2(text.contains("<b>" + menuName + " menu:</b>"), qPrintable(menuName));
        for (QAction *entry : menuAction->menu()->actions()) {
            if (entry->isSeparator()) {
                continue;
            }
            ++entries;
            const QString name = entry->text().remove('&');
            QVERIFY2(text.contains(name), qPrintable(name));
            const QString shortcut = entry->shortcut().toString();
            // Stricter than for the main window: the shortcut has to follow the entry's name in
            // brackets, so a key listed under another entry does not count.
            QVERIFY2(shortcut.isEmpty() || text.contains(name + " (" + shortcut + ")"), qPrintable(shortcut));
        }
    }
    // The loops above would also pass with no entries at all; this lower bound rules that out.
    QVERIFY(entries >= 10); // the menus were found at all
    // The menu calls the item "Refresh Device List", so this other wording may not appear.
    QVERIFY(!text.contains("Refresh Devices"));
    for (const char *words :
         {"Alt+F", "Alt+D", "Ctrl+C", "Ctrl+V", "Ctrl+Shift+V", "Actions menu", "Back, Home and Menu"}) {
        QVERIFY2(text.contains(words), words);
    }
}

void TestMainWindow::disconnectAsksFirst_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("disconnected");
    QTest::newRow("Yes") << int(QMessageBox::Yes) << true;
    QTest::newRow("Cancel") << int(QMessageBox::Cancel) << false;
}

// Follows both answers through to adb: Yes has to lead to exactly one disconnect command with the
// unit's serial, and Cancel to none.
void TestMainWindow::disconnectAsksFirst()
{
    QFETCH(int, answer);
    QFETCH(bool, disconnected);
    const QString serial = sim->addNetworkUnit("192.168.1.20:5555", "Demo_Unit");
    MainWindow window;
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    QGroupBox *row = waitForRow(window, serial);
    QVERIFY(row);
    QPushButton *disconnect = nullptr;
    for (QPushButton *button : row->findChildren<QPushButton *>()) {
        if (button->text().isEmpty()) {
            disconnect = button;
        }
    }
    QVERIFY(disconnect);
    // Set up before the click, because the watcher is what answers the box once it appears.
    MessageBoxWatcher boxes(static_cast<QMessageBox::StandardButton>(answer));
    QTest::mouseClick(disconnect, Qt::LeftButton);
    QTRY_COMPARE(boxes.titles, QStringList{"Disconnect Wireless Device"});
    QCOMPARE(boxes.texts, QStringList{"Are you sure you want to disconnect your Demo Unit?"});
    if (disconnected) {
        QTRY_COMPARE_WITH_TIMEOUT(sim->invocationsWith({"disconnect"}).size(), 1, 5000);
        QCOMPARE(sim->invocationsWith({"disconnect"}).first(), (QStringList{"disconnect", serial}));
        // The list is read again after the disconnect, and the unit is gone.
        QTRY_VERIFY_WITH_TIMEOUT(window.findChild<QGroupBox *>(serial) == nullptr, 5000);
    } else {
        // Gives a command that was started by mistake the time to be recorded before the check
        // that there is none.
        QTest::qWait(300);
        QVERIFY(sim->invocationsWith({"disconnect"}).isEmpty());
    }
}

void TestMainWindow::questionWhileTheUnitChanges_data()
{
    QTest::addColumn<bool>("view");         // VIEW with a key map that fails, or disconnect
    QTest::addColumn<QString>("meanwhile"); // what happens while the box is up
    QTest::newRow("key map notice, then the unit opens") << true << "nothing";
    QTest::newRow("key map notice, the unit leaves") << true << "unit leaves";
    QTest::newRow("key map notice, the unit is opened elsewhere") << true << "opened elsewhere";
    QTest::newRow("disconnect question, the unit leaves") << false << "unit leaves";
}

// While a box is up, the event loop goes on and the unit can change. The test presses the button
// again, changes the unit and only then lets the box be answered, so the answer has to act on the
// state of that moment and not on that of the first press.
void TestMainWindow::questionWhileTheUnitChanges()
{
    QFETCH(bool, view);
    QFETCH(QString, meanwhile);
    const QString name = view ? "ABC123" : "192.168.1.20:5555";
    const QString serial = view ? sim->addUsbUnit(name, "Demo_Unit") : sim->addNetworkUnit(name, "Demo_Unit");
    const QString title = view ? "Teskra View" : "Disconnect Wireless Device";
    QTemporaryDir folder;
    if (view) {
        // A remembered key map that no longer loads: VIEW says so before it opens the unit.
        Config::instance().setKeyMapFile(serial, folder.filePath("gone.json"));
        // The warning is expected: Qt Test fails the test if the message does not come.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Key map "));
    }
    MainWindow window;
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    QGroupBox *row = waitForRow(window, serial);
    QVERIFY(row);
    QPointer<QPushButton> press;
    for (QPushButton *button : row->findChildren<QPushButton *>()) {
        if (button->text() == (view ? "VIEW" : "")) {
            press = button;
        }
    }
    QVERIFY(press);

    // Done while the box is up, from the watcher that sees it and answers it after that: a
    // second press, then what the row asks for.
    MessageBoxWatcher boxes(view ? QMessageBox::Ok : QMessageBox::Yes);
    QList<QMessageBox *> upAfterSecondPress;
    bool hasUnitLeft = false;
    QPointer<Device> openedElsewhere;
    int raises = 0;
    boxes.setOnShown([&](QMessageBox *) {
        // Acts on the first box only. Should another one come up, pressing again and removing the
        // unit once more would blur the result.
        if (boxes.boxes.size() > 1) {
            return;
        }
        press->click();
        // Taken directly after the second press, while the box is still unanswered; a second box
        // would show up in this list.
        upAfterSecondPress = visibleBoxes();
        if (meanwhile == "unit leaves") {
            sim->removeUnit(name);
            window.findChild<QAction *>("actionRefresh_Device_List")->trigger();
            QElapsedTimer clock;
            clock.start();
            // A plain loop in place of a QTRY macro, which on failure would return from this
            // function object only. The outcome is kept in hasUnitLeft and checked by the test
            // itself.
            while (window.findChild<QGroupBox *>(serial) && clock.elapsed() < 10000) {
                QTest::qWait(20);
            }
            hasUnitLeft = window.findChild<QGroupBox *>(serial) == nullptr;
        } else if (meanwhile == "opened elsewhere") {
            // As a second launch's request to open the unit does.
            Device::DeviceParams params;
            params.serial = serial;
            window.devices().connectDevice(params);
            openedElsewhere = window.devices().device(serial);
            if (openedElsewhere) {
                // Counted from here on, after the unit has been opened, so that the one raise
                // expected below comes from answering the notice.
                connect(openedElsewhere.data(), &Device::raiseRequested, &window, [&raises] { ++raises; });
            }
        }
    });
    press->click();
    // Waits until a box has been seen and none is visible any more, which means that the callback
    // is through and the answer given.
    QTRY_VERIFY(!boxes.boxes.isEmpty() && visibleBoxes().isEmpty());
    QCOMPARE(boxes.titles.first(), title);
    if (view) {
        QVERIFY2(boxes.texts.first().endsWith("\nNormal input is used."), qPrintable(boxes.texts.first()));
    }
    // The second press brought the same box forward.
    QCOMPARE(upAfterSecondPress.size(), 1);

    QPointer<Device> opened = window.devices().device(serial);
    if (meanwhile == "nothing") {
        QVERIFY2(opened, "the unit was not opened after the notice");
    } else if (meanwhile == "opened elsewhere") {
        // Brought forward, not opened a second time.
        QVERIFY(openedElsewhere);
        QCOMPARE(opened.data(), openedElsewhere.data());
        QCOMPARE(raises, 1);
    } else {
        QVERIFY(hasUnitLeft);
        // Nothing is done to the unit that has gone, and no failure is told about it.
        QTest::qWait(500);
        QVERIFY(!opened);
        QVERIFY(sim->invocationsWith({"disconnect"}).isEmpty());
        QVERIFY(sim->invocationsWith({"push"}).isEmpty());
    }
    // Exactly one title over the whole test: neither a second question nor a message about a
    // failure.
    QCOMPARE(boxes.titles, QStringList{title});
    window.devices().closeAllDevices();
    // Closed devices may go later from the event loop. Where nothing was opened, the pointer is
    // null already.
    QTRY_VERIFY(opened.isNull());
}

void TestMainWindow::refreshCadence()
{
    // Read at construction, 1.5 s later, then every 10 s.
    QElapsedTimer clock;
    // Started before the window, so it runs ahead of the window's own timers and the lower bounds
    // below hold.
    clock.start();
    MainWindow window;
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    auto reads = [this] { return sim->invocationsWith({"devices", "-l"}).size(); };
    QTRY_COMPARE_WITH_TIMEOUT(reads(), 1, 2000);
    QTRY_COMPARE_WITH_TIMEOUT(reads(), 2, 5000);
    // Only lower bounds on the time since construction: a busy machine can delay what is
    // seen, never make a read come early. A coarse timer may fire up to 5% early.
    QVERIFY2(clock.elapsed() >= 1400, qPrintable(QString::number(clock.elapsed())));
    // The third read is due 11.5 s after construction, or 10.925 s with a timer 5% early. Up to
    // 10.4 s the count therefore has to stay at two, and the last check can ask for at least 10.9
    // s.
    while (clock.elapsed() < 10400) {
        QTest::qWait(50);
    }
    QCOMPARE(reads(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(reads(), 3, 5000);
    QVERIFY2(clock.elapsed() >= 10900, qPrintable(QString::number(clock.elapsed())));
}

void TestMainWindow::refreshWhileBusyIsSkipped()
{
    if (SimulatedAdb::isReal()) {
        QSKIP("A device list that answers late can be arranged only in the simulated adb");
    }
    QJsonObject hang{{"devices", 1500}};
    // The late answer keeps the first read running, so the presses below meet it under way.
    sim->setFaults({{"hang", hang}});
    MainWindow window;
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    auto reads = [this] { return sim->invocationsWith({"devices", "-l"}).size(); };
    QTRY_COMPARE_WITH_TIMEOUT(reads(), 1, 2000);
    // Two presses of F5 while the first read still runs: both skipped, nothing killed.
    auto *refresh = window.findChild<QAction *>("actionRefresh_Device_List");
    refresh->trigger();
    refresh->trigger();
    QTest::qWait(300);
    QCOMPARE(reads(), 1);
    // The container appears when the first read has ended. From then on a refresh is no longer
    // skipped, which the last two lines show.
    QTRY_VERIFY_WITH_TIMEOUT(window.findChild<QWidget *>("deviceScrollContainer"), 5000);
    refresh->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(reads(), 2, 2000);
}

void TestMainWindow::connectOverNetwork()
{
    if (SimulatedAdb::isReal()) {
        QSKIP("Network units that adb connect reaches are arranged in the simulated adb's state files");
    }
    sim->setGlasses("192.168.1.30:5555", {});
    {
        // Made connectable: the simulated adb attaches it on "connect".
        QDir().mkpath(sim->state() + "/network");
        // The inner block closes the file at its end, so the content is written out before the
        // simulated adb looks for it.
        QFile file(sim->state() + "/network/192.168.1.30:5555.json");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(R"({"state": "device", "model": "Net_Unit"})");
    }
    MainWindow window;
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(window.findChild<QWidget *>("deviceScrollContainer"), 5000);
    QStringList seen;
    // Armed before the trigger. The timer fires only when the event loop runs, so both triggers
    // and the count of dialogs come before the answer.
    answerInputDialog("192.168.1.30", &seen);
    window.findChild<QAction *>("actionConnect_over_Network")->trigger();
    // Asked for again while it is up: the same dialog comes forward.
    window.findChild<QAction *>("actionConnect_over_Network")->trigger();
    QCOMPARE(visibleInputDialogs().size(), 1);
    QTRY_COMPARE(seen, (QStringList{"IP Address", "Connect", "text"}));
    QTRY_COMPARE_WITH_TIMEOUT(sim->invocationsWith({"connect"}).size(), 1, 5000);
    // The address goes to adb as it was typed, without a port; the row then bears the address with
    // ":5555", as the unit is listed.
    QCOMPARE(sim->invocationsWith({"connect"}).first(), (QStringList{"connect", "192.168.1.30"}));
    QVERIFY(waitForRow(window, "192.168.1.30:5555"));
}

// A refresh may be skipped while a read runs, but a connect is something the user asked for: it
// has to wait for the read and then run.
void TestMainWindow::connectWhileListingIsNotLost()
{
    if (SimulatedAdb::isReal()) {
        QSKIP("Slow answers and network units of adb connect exist only in the simulated adb");
    }
    QJsonObject hang{{"devices", 1500}};
    sim->setFaults({{"hang", hang}});
    sim->addUsbUnit("ABC123", "Demo_Unit");
    MainWindow window;
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    QTRY_COMPARE_WITH_TIMEOUT(sim->invocationsWith({"devices", "-l"}).size(), 1, 2000);
    QStringList seen;
    answerInputDialog("192.168.1.40:5555", &seen);
    window.findChild<QAction *>("actionConnect_over_Network")->trigger();
    // Three entries mean that the dialog was answered; that this could happen at all during the
    // read shows the window is not blocked by it.
    QTRY_COMPARE(seen.size(), 3);
    // The running read is not killed: its rows appear; the connect runs after it.
    QVERIFY(waitForRow(window, "ABC123"));
    QTRY_COMPARE_WITH_TIMEOUT(sim->invocationsWith({"connect"}).size(), 1, 5000);
    QCOMPARE(sim->invocationsWith({"connect"}).first(), (QStringList{"connect", "192.168.1.40:5555"}));
}

void TestMainWindow::addressDialogGoesWithTheWindow()
{
    QPointer<MainWindow> window = new MainWindow;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.data()));
    window->findChild<QAction *>("actionConnect_over_Network")->trigger();
    QCOMPARE(visibleInputDialogs().size(), 1);
    QPointer<QInputDialog> dialog = visibleInputDialogs().first();
    // Without a parent, Qt does not delete the dialog together with the window, so the window has
    // to see to it itself, as the checks after the delete require.
    QVERIFY(!dialog->parent());                               // a window of its own
    QCOMPARE(dialog->windowModality(), Qt::ApplicationModal); // the others wait for it
    delete window.data();
    // Unanswered: nothing is connected, and no dialog is left behind to answer later.
    QVERIFY(dialog.isNull());
    // A connect started on the way out would be recorded within this time.
    QTest::qWait(300);
    QVERIFY(sim->invocationsWith({"connect"}).isEmpty());
}

// Takes away the adb that is in use between two reads. The next read has to find the unit through
// the bundled adb, and the setting for the system's adb has to be switched off.
void TestMainWindow::missingAdbFallsBackToTheBundledOne()
{
    if (SimulatedAdb::isReal()) {
        QSKIP("The bundled adb beside this test is the simulated one");
    }
    sim->addUsbUnit("ABC123", "Demo_Unit");
    // Developer mode finds an adb on the search path, which then disappears.
    const QString bin = QDir::homePath() + "/devtools";
    QVERIFY(QDir().mkpath(bin));
    QVERIFY(QFile::link(sim->adbPath(), bin + "/adb"));
    const QByteArray path = qgetenv("PATH");
    // The search path holds this one folder only, so no other adb of the machine can be found
    // after the link is removed.
    qputenv("PATH", bin.toLocal8Bit());
    Config::instance().setUseSystemAdb(true);
    MainWindow window;
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    QVERIFY(waitForRow(window, "ABC123"));
    QCOMPARE(AdbProcess::adbPath(), bin + "/adb");

    QVERIFY(QFile::remove(bin + "/adb"));
    sim->addUsbUnit("DEF456", "Second_Unit");
    // Expected as well: without this message the test fails, so it also shows that the missing
    // program was noticed.
    QTest::ignoreMessage(QtDebugMsg, "adb not found");
    window.findChild<QAction *>("actionRefresh_Device_List")->trigger();
    // Only stored here, since QVERIFY would leave the function on failure and the search path
    // would stay changed for the tests after it.
    const bool listed = waitForRow(window, "DEF456") != nullptr;
    qputenv("PATH", path);
    QVERIFY(listed);
    QCOMPARE(Config::instance().useSystemAdb(), false);
    // adbPath() now names the link that initTestCase placed beside the test program.
    QCOMPARE(AdbProcess::adbPath(), QCoreApplication::applicationDirPath() + "/platform-tools/adb");
}

// The include of the generated moc source is needed because the Q_OBJECT class is defined here and
// not in a header.
TESKRA_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
