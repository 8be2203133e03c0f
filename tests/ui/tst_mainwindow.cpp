#include "app/config.h"
#include "common/testenvironment.h"
#include "resources/resourceinit.h"
#include "ui/mainwindow.h"

#include <QAction>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QMenuBar>
#include <QPointer>
#include <QScrollArea>
#include <QSignalSpy>

class TestMainWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void windowTree();
    void menusAndActions_data();
    void menusAndActions();
    void helpMenuIsThird();
    void leftoverUpdateIsDeletedAtStart_data();
    void leftoverUpdateIsDeletedAtStart();
    void exitQuitsWithoutQuestion();
    void closingDeletesTheWindow();
};

void TestMainWindow::initTestCase()
{
    initTeskraResources();
}

void TestMainWindow::windowTree()
{
    MainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.objectName(), QString("MainWindow"));
    QCOMPARE(window.size(), QSize(400, 575));
    QCOMPARE(window.minimumSize(), QSize(400, 575));
    QCOMPARE(window.maximumSize(), QSize(400, 575));
    QVERIFY(window.testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(window.windowFlags() & Qt::WindowMinimizeButtonHint);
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
    QCOMPARE(scroll->styleSheet(), QString("background-color: rgb(200, 200, 200);\n"));
    QVERIFY(scroll->widget());

    auto *menubar = window.findChild<QMenuBar *>("menubar");
    QCOMPARE(window.menuBar(), menubar);
    QCOMPARE(menubar->styleSheet(), QString("background-color: rgb(200, 200, 200);\n"));
}

void TestMainWindow::menusAndActions_data()
{
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("shortcuts");
    QTest::newRow("File") << "menuFile" << QStringList{"actionPreferences", "actionExit"}
                          << QStringList{"Preferences...", "Exit"} << QStringList{"", ""};
    QTest::newRow("Devices") << "menuDevices"
                             << QStringList{"actionConnect_over_Network", "", "actionRefresh_Device_List", "actionStop_all_Devices"}
                             << QStringList{"Connect over Network...", "", "Refresh Device List", "Stop all Devices"}
                             << QStringList{"", "", "F5", "Ctrl+S"};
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
    QCOMPARE(list.size(), actions.size());
    for (int i = 0; i < list.size(); ++i) {
        if (actions.at(i).isEmpty()) {
            QVERIFY(list.at(i)->isSeparator());
            continue;
        }
        QCOMPARE(list.at(i)->objectName(), actions.at(i));
        QCOMPARE(list.at(i)->text(), texts.at(i));
        QCOMPARE(list.at(i)->shortcut().toString(), shortcuts.at(i));
        // Connected by name: every action reaches its slot.
        const QByteArray slot = "on_" + actions.at(i).toLatin1() + "_triggered()";
        QVERIFY2(window.metaObject()->indexOfSlot(slot.constData()) >= 0, slot.constData());
    }
}

void TestMainWindow::helpMenuIsThird()
{
    MainWindow window;
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    const QList<QAction *> top = window.menuBar()->actions();
    QCOMPARE(top.size(), 3);
    QCOMPARE(top.at(0)->text(), QString("File"));
    QCOMPARE(top.at(1)->text(), QString("Devices"));
    QCOMPARE(top.at(2)->text(), QString("&Help"));
    const QList<QAction *> help = top.at(2)->menu()->actions();
    QCOMPARE(help.size(), 3);
    QCOMPARE(help.at(0)->text(), QString("H&elp"));
    QCOMPARE(help.at(0)->statusTip(), QString("Show the application's Help information"));
    QCOMPARE(help.at(1)->text(), QString("&About"));
    QCOMPARE(help.at(1)->statusTip(), QString("Show the application's About box"));
    QCOMPARE(help.at(2)->text(), QString("About &Qt"));
    QCOMPARE(help.at(2)->statusTip(), QString("Show the Qt library's About box"));
    for (QAction *action : help) {
        QVERIFY(action->shortcut().isEmpty());
    }
}

void TestMainWindow::leftoverUpdateIsDeletedAtStart_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("regular file") << "file";
    QTest::newRow("missing file") << "missing";
    QTest::newRow("directory is kept") << "directory";
}

void TestMainWindow::leftoverUpdateIsDeletedAtStart()
{
    QFETCH(QString, kind);
    const QString path = QDir::homePath() + "/Teskra_View_Setup.run";
    if (kind == "file") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("installer");
    } else if (kind == "directory") {
        QVERIFY(QDir().mkpath(path));
    }
    Config::instance().setUpdateFile(path);
    Config::instance().setUpdating(true);

    MainWindow window;
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    QCOMPARE(QFileInfo::exists(path), kind == "directory");
    QCOMPARE(Config::instance().updateFile(), QString());
    QCOMPARE(Config::instance().updating(), false);
    QDir(path).removeRecursively();
}

void TestMainWindow::exitQuitsWithoutQuestion()
{
    MainWindow window;
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    QSignalSpy quit(qApp, &QCoreApplication::aboutToQuit);
    auto *exit = window.findChild<QAction *>("actionExit");
    // quit() only takes effect in a running loop: run one that the trigger ends.
    QTimer::singleShot(0, exit, &QAction::trigger);
    QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(1); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
}

void TestMainWindow::closingDeletesTheWindow()
{
    QPointer<MainWindow> window = new MainWindow;
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.data()));
    window->close();
    QTRY_VERIFY(window.isNull());
}

TESKRA_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
