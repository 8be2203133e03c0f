/*
 * Exercises the About, Help and license windows, both on their own and as the main window and a
 * device window open them. Most tests trigger a button or menu action and then search the
 * application's top-level widgets for the result, because the opened windows are not handed back
 * to the caller. Ownership is the common thread: windows opened from the main window free
 * themselves on closing, while a device window keeps one of each and takes them with it. The tests
 * share process-wide state, namely the configuration singleton and the list of open windows, which
 * is put back after each test function or data row.
 */
#include "app/config.h"
#include "common/messageboxwatcher.h"
#include "common/simulatedadb.h"
#include "common/testenvironment.h"
#include "devicewindow/videoform.h"
#include "resources/resourceinit.h"
#include "ui/mainwindow.h"
#include "widgets/aboutmenu.h"
#include "widgets/helpmenu.h"
#include "widgets/licenseviewer.h"

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>

class TestAboutMenu : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs the private slots in the order they are declared. initTestCase() runs once at
    // the start, cleanup() after each test row, and a slot ending in _data fills the table for the
    // slot of the same name without that ending.
    void initTestCase();
    void cleanup();
    void adbVersionText_data();
    void adbVersionText();
    void versionLabels_data();
    void versionLabels();
    void licenseButtons_data();
    void licenseButtons();
    void missingLicenseResource();
    void helpWindow();
    void mainWindowHelpMenuOpensNewWindows();
    void deviceWindowKeepsItsOwnWindows();

private:
    // Returns the visible top-level widgets whose class is the given one or derives from it.
    // Hidden windows are left out, so a window that was closed but not yet freed does not count.
    QList<QWidget *> visibleTopLevels(const QMetaObject &type) const;
};

void TestAboutMenu::initTestCase()
{
    initTeskraResources();
    // versionLabels() compares the About window's version label with this exact text, so the two
    // must change together.
    QCoreApplication::setApplicationVersion("2.1.0");
}

void TestAboutMenu::cleanup()
{
    // topLevelWidgets() returns a list of its own, so closing windows does not disturb the loop. A
    // widget that deletes itself on close does so through a deferred delete, which keeps the
    // pointers valid until the loop is done.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible()) {
            widget->close();
        }
    }
    // The configuration outlives each test, so a row that ran in developer mode would otherwise
    // change what the next one sees.
    Config::instance().setUseSystemAdb(false);
}

QList<QWidget *> TestAboutMenu::visibleTopLevels(const QMetaObject &type) const
{
    QList<QWidget *> result;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->metaObject()->inherits(&type)) {
            result << widget;
        }
    }
    return result;
}

void TestAboutMenu::adbVersionText_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<bool>("system");
    QTest::addColumn<QString>("shown");
    const QString real = "Android Debug Bridge version 1.0.41\nVersion 29.0.6-debian\nInstalled as "
                         "/usr/lib/android-sdk/platform-tools/adb";
    // The first line carries the number that must be shown, 1.0.41; the 29.0.6 of the second line
    // must not be picked up. The flag only adds " (System)", and text without such a number gives
    // "N/A".
    QTest::newRow("bundled adb") << real << false << "1.0.41";
    QTest::newRow("developer mode") << real << true << "1.0.41 (System)";
    QTest::newRow("no number") << "adb: unknown option" << false << "N/A";
}

void TestAboutMenu::adbVersionText()
{
    QFETCH(QString, output);
    QFETCH(bool, system);
    QFETCH(QString, shown);
    QCOMPARE(aboutMenu::adbVersionText(output, system), shown);
}

void TestAboutMenu::versionLabels_data()
{
    QTest::addColumn<bool>("simulatedAdb");
    QTest::addColumn<QString>("adbLabel");
    QTest::newRow("adb missing") << false << "N/A";
    QTest::newRow("simulated adb in developer mode") << true << "1.0.41 (System)";
}

void TestAboutMenu::versionLabels()
{
    QFETCH(bool, simulatedAdb);
    QFETCH(QString, adbLabel);
    SimulatedAdb sim;
    if (simulatedAdb) {
        sim.install();
    } else {
        // No developer mode, and no bundled adb beside this test program.
        Config::instance().setUseSystemAdb(false);
        // Checks the precondition of the "adb missing" row: with a real file at this path the
        // label could show a number, and the failure would point at the wrong place.
        QVERIFY(!QFile::exists(AdbProcess::adbPath()));
    }
    aboutMenu about;
    about.show();
    auto *version = about.findChild<QLabel *>("versionLabel");
    auto *adb = about.findChild<QLabel *>("adbVersionLabel");
    QCOMPARE(version->text(), QString("2.1.0"));
    QVERIFY(!about.findChild<QPushButton *>("checkUpdateBtn")->isVisible());
    // A label that reads "N/A" from the start would satisfy the comparison below at once. The half
    // second gives a late answer time to overwrite it, so that the row can fail.
    if (adbLabel == "N/A") {
        QTest::qWait(500);
    }
    QTRY_COMPARE_WITH_TIMEOUT(adb->text(), adbLabel, 5000);
    QCOMPARE(about.windowTitle(), QString("About"));
}

void TestAboutMenu::licenseButtons_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("beginning");
    QTest::newRow("Teskra") << "teskraLicenseBtn"
                            << "Teskra License"
                            << "Teskra View";
    QTest::newRow("Apache") << "apacheLicenseBtn"
                            << "Apache License"
                            << "Apache License";
    QTest::newRow("GPL2") << "gplLicenseBtn"
                          << "GPL2 License"
                          << "GNU GENERAL PUBLIC LICENSE";
    QTest::newRow("LGPL3") << "lgplLienceBtn"
                           << "LGPL3 License"
                           << "GNU LESSER GENERAL PUBLIC LICENSE";
}

void TestAboutMenu::licenseButtons()
{
    QFETCH(QString, button);
    QFETCH(QString, title);
    QFETCH(QString, beginning);
    aboutMenu about;
    about.show();
    QTest::mouseClick(about.findChild<QPushButton *>(button), Qt::LeftButton);
    const QList<QWidget *> viewers = visibleTopLevels(licenseViewer::staticMetaObject);
    // Exactly one viewer may be open; this relies on cleanup() having closed the viewers of
    // earlier rows.
    QCOMPARE(viewers.size(), 1);
    // The cast needs no check, since visibleTopLevels() returned only widgets that inherit
    // licenseViewer.
    auto *viewer = static_cast<licenseViewer *>(viewers.first());
    QCOMPARE(viewer->windowTitle(), title);
    QVERIFY2(viewer->text().trimmed().startsWith(beginning), qPrintable(viewer->text().left(80)));
    QVERIFY(viewer->text().size() > 1000);
    QVERIFY(viewer->testAttribute(Qt::WA_DeleteOnClose));
    QPointer<QWidget> guard = viewer;
    // Closing only schedules the deletion, so the guarded pointer becomes null after the event
    // loop has run. That is why the check below retries.
    viewer->close();
    QTRY_VERIFY(guard.isNull());
}

void TestAboutMenu::missingLicenseResource()
{
    MessageBoxWatcher boxes;
    licenseViewer *viewer = nullptr;
    // The box is modal: construct the viewer from the event loop so the watcher can answer it.
    QTimer::singleShot(0, [&viewer] { viewer = new licenseViewer(nullptr, ":/licenses/none.txt", "Missing License"); });
    QTRY_VERIFY(viewer != nullptr);
    QCOMPARE(boxes.titles, QStringList{"info"});
    QVERIFY(!boxes.texts.first().isEmpty());
    QCOMPARE(viewer->windowTitle(), QString("Missing License"));
    QVERIFY(viewer->text().isEmpty());
    // The viewer was built without a parent and is never closed here, so the test has to free it.
    delete viewer;
}

void TestAboutMenu::helpWindow()
{
    helpMenu help;
    help.show();
    QCOMPARE(help.windowTitle(), QString("Help"));
    QCOMPARE(help.size(), QSize(600, 747));
    const QString text = help.findChild<QWidget *>("deviceWindow")->findChild<QLabel *>()->text();
    for (const char *topic :
         {"Capture a Screenshot", "Capture a Recording", "Sleep or Wake Device", "Transfer Files or APKs",
          ":/icons/cameraBtnIcon.svg", ":/icons/content_copy_white_24dp.svg"}) {
        QVERIFY2(text.contains(QLatin1String(topic)), topic);
    }
    QVERIFY(help.findChild<QWidget *>("deviceManager")->findChild<QLabel *>()->text().contains("Device Manager"));
}

void TestAboutMenu::mainWindowHelpMenuOpensNewWindows()
{
    SimulatedAdb sim;
    sim.install();
    MainWindow window;
    // The window lives on the stack, so it must not delete itself when it is closed.
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    // Index 2 is the third menu of the bar, Help; in it, entry 0 opens the help window and entry 1
    // the About window.
    const QList<QAction *> help = window.menuBar()->actions().at(2)->menu()->actions();
    help.at(0)->trigger();
    help.at(0)->trigger();
    // Two triggers must give two separate windows, unlike in a device window, where the second
    // request shows the first window again.
    QCOMPARE(visibleTopLevels(helpMenu::staticMetaObject).size(), 2);
    help.at(1)->trigger();
    QCOMPARE(visibleTopLevels(aboutMenu::staticMetaObject).size(), 1);
    // Closing one of them frees it.
    QPointer<QWidget> about = visibleTopLevels(aboutMenu::staticMetaObject).first();
    about->close();
    QTRY_VERIFY(about.isNull());
}

void TestAboutMenu::deviceWindowKeepsItsOwnWindows()
{
    auto *form = new VideoForm(nullptr, nullptr);
    // Finds an action by its full text, including the ampersand that marks the mnemonic. Both
    // return statements must have the type QAction * for the lambda's return type to be deduced,
    // hence the cast of nullptr.
    auto action = [form](const QString &text) {
        for (QAction *candidate : form->findChildren<QAction *>()) {
            if (candidate->text() == text) {
                return candidate;
            }
        }
        return static_cast<QAction *>(nullptr);
    };
    action("H&elp")->trigger();
    action("H&elp")->trigger();
    action("&About")->trigger();
    // One of each, shown again on every request.
    QList<QWidget *> helps = visibleTopLevels(helpMenu::staticMetaObject);
    QList<QWidget *> abouts = visibleTopLevels(aboutMenu::staticMetaObject);
    QCOMPARE(helps.size(), 1);
    QCOMPARE(abouts.size(), 1);
    QPointer<QWidget> help = helps.first();
    QPointer<QWidget> about = abouts.first();
    help->close();
    QVERIFY(help); // closing hides it
    delete form;   // the window's own help and about windows go with it
    // No retry is needed here: a parent destroys its children within its own destructor, so both
    // pointers must be null as soon as delete returns.
    QVERIFY(help.isNull());
    QVERIFY(about.isNull());
}

TESKRA_TEST_MAIN(TestAboutMenu)
#include "tst_aboutmenu.moc"
