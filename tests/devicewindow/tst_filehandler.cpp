/*
 * Runs pushes and installs through FileHandler against a simulated adb and checks what it reports
 * and where the bytes land. A test writes a local file, starts a transfer, records
 * fileHandlerResult with a signal spy and compares the recorded kind and name pairs with the
 * expected sequence. init() gives each test a fresh adb with one unit attached and a new temporary
 * folder, and cleanup() drops both. A message handler installed once for the whole program also
 * gathers the adb log category, which the progress test reads back under a mutex.
 */
#include "adb/adbprocess.h"
#include "app/config.h"
#include "common/descriptorshortage.h"
#include "common/simulatedadb.h"
#include "common/testenvironment.h"
#include "devicewindow/filehandler.h"
#include "resources/resourceinit.h"
#include "ui/mainwindow.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutex>
#include <QScopedPointer>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {
const QString serial = "ABC123";

using Result = QPair<int, QString>; // result kind, file name
using Results = QList<Result>;

// Keeps the first two arguments of each recorded signal. The third one, the reason text, is left
// out so that comparisons do not depend on its wording; startFailureKeepsTheAdb() reads it from
// the spy itself.
Results results(const QSignalSpy &spy)
{
    Results list;
    for (const QList<QVariant> &arguments : spy) {
        list << Result(arguments.at(0).toInt(), arguments.at(1).toString());
    }
    return list;
}

// Failure text for the comparisons: kind 2 for a.bin and kind 3 for b.bin would read "(2, a.bin),
// (3, b.bin)".
QString describe(const Results &list)
{
    QStringList parts;
    for (const Result &r : list) {
        parts << QString("(%1, %2)").arg(r.first).arg(r.second);
    }
    return parts.join(", ");
}

// Debug messages of the adb runner, as they were logged.
QMutex logMutex;
// Guarded by logMutex, because Qt calls the message handler on whichever thread logs.
QStringList adbLog;
QtMessageHandler previousHandler = nullptr;
void collectAdbLog(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The category pointer may be null, so it is tested first. The QByteArray makes this a
    // comparison of text and not of pointers.
    if (context.category && QByteArray(context.category) == "teskra.adb") {
        QMutexLocker lock(&logMutex);
        adbLog << message;
    }
    // The lock ended with the block above, so the earlier handler runs without logMutex held. It
    // gets every message, collected or not, which keeps the normal test output going.
    previousHandler(type, context, message);
}
// A device row is a group box named after the unit that sits directly in the scroll area's widget;
// one nested deeper does not count. A missing scroll area or an empty one gives false, so the
// function can be polled while the window fills.
bool hasDeviceRow(MainWindow &window, const QString &unit)
{
    auto *scroll = window.findChild<QScrollArea *>("devicesScrollArea");
    QWidget *container = scroll ? scroll->widget() : nullptr;
    return container && container->findChild<QGroupBox *>(unit, Qt::FindDirectChildrenOnly);
}
} // namespace

Q_DECLARE_METATYPE(Results)

// FileHandler against the simulated adb: every transfer is one adb command whose outcome is
// reported once, under the name of its own file, and lands where adb puts it.
class TestFileHandler : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void transfer_data();
    void transfer();
    void adbMissingIsOneError();
    void parallelTransfersKeepTheirNames();
    void pushProgressIsLoggedAsPrinted();
    void runningTransferEndsWithItsHandler();
    void startFailureKeepsTheAdb();

private:
    QString makeFile(const QString &name, const QByteArray &content);

    QScopedPointer<SimulatedAdb> sim;
    QScopedPointer<QTemporaryDir> local;
};

void TestFileHandler::initTestCase()
{
    initTeskraResources();
    // Without this rule the category's debug messages could be filtered out before they reach
    // collectAdbLog(), and the progress test would find nothing to search.
    QLoggingCategory::setFilterRules("teskra.adb.debug=true");
    previousHandler = qInstallMessageHandler(collectAdbLog);
}

void TestFileHandler::init()
{
    // Starts from empty settings, so that what one test stored does not reach the next.
    QSettings().clear();
    sim.reset(new SimulatedAdb);
    sim->install();
    sim->addUsbUnit(serial, "Demo_Unit");
    local.reset(new QTemporaryDir);
}

void TestFileHandler::cleanup()
{
    sim.reset();
    local.reset();
}

// Returns the path even if the file could not be opened. The QFile closes as the function ends, so
// the content is written out before a transfer is given the path.
QString TestFileHandler::makeFile(const QString &name, const QByteArray &content)
{
    QString path = local->filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(content);
    }
    return path;
}

void TestFileHandler::transfer_data()
{
    QTest::addColumn<bool>("install");
    QTest::addColumn<QJsonObject>("faults");
    QTest::addColumn<int>("finalResult");

    const QJsonObject none;
    QTest::newRow("push") << false << none << int(FileHandler::FAR_SUCCESS);
    QTest::newRow("install") << true << none << int(FileHandler::FAR_SUCCESS);
    QTest::newRow("push fails") << false << QJsonObject{{"push", true}} << int(FileHandler::FAR_ERROR);
    QTest::newRow("push crashes (reported once)")
        << false << QJsonObject{{"push", "crash"}} << int(FileHandler::FAR_ERROR);
    QTest::newRow("install fails, adb 1.0.41")
        << true << QJsonObject{{"install", "INSTALL_FAILED_VERSION_DOWNGRADE"}} << int(FileHandler::FAR_ERROR);
    QTest::newRow("install fails, older adb with exit code 0")
        << true << QJsonObject{{"install", QJsonObject{{"failure", "INSTALL_FAILED_ALREADY_EXISTS"}, {"style", "old"}}}}
        << int(FileHandler::FAR_ERROR);
    // Here the exit code is 0 and the failure stands only in the printed line, with a sentence
    // after the code inside the brackets. The row expects FAR_ERROR, so an install cannot be
    // judged by its exit code alone.
    QTest::newRow("install fails with a reason, exit code 0")
        << true
        << QJsonObject{{"install",
                        QJsonObject{{"stdout",
                                     "Failure [INSTALL_FAILED_UPDATE_INCOMPATIBLE: Package com.demo "
                                     "signatures do not match the previously installed version]\n"},
                                    {"exit", 0}}}}
        << int(FileHandler::FAR_ERROR);
}

void TestFileHandler::transfer()
{
    QFETCH(bool, install);
    QFETCH(QJsonObject, faults);
    QFETCH(int, finalResult);
    sim->setFaults(faults);

    const QByteArray content = "transferred bytes\n";
    const QString name = install ? "app.apk" : "photo.jpg";
    const QString path = makeFile(name, content);
    FileHandler handler;
    QSignalSpy spy(&handler, &FileHandler::fileHandlerResult);
    if (install) {
        handler.installApk(serial, path, name);
    } else {
        handler.pushFile(serial, path, name, "/sdcard/" + name);
    }
    // Two signals make a complete transfer: FAR_RUNNING, then the final kind.
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 2, 10000);
    // One command per file: the process goes after its result, and nothing more arrives.
    QTRY_VERIFY_WITH_TIMEOUT(handler.findChildren<AdbProcess *>().isEmpty(), 5000);
    // A crashed QProcess emits both errorOccurred and finished, so a second report would come just
    // after the first. The pause lets it arrive and show up as a third entry in the comparison
    // below.
    QTest::qWait(200);
    const Results expected{{FileHandler::FAR_RUNNING, name}, {finalResult, name}};
    QVERIFY2(results(spy) == expected, qPrintable(describe(results(spy))));

    const QStringList arguments = install ? QStringList{"-s", serial, "install", "-r", path}
                                          : QStringList{"-s", serial, "push", path, "/sdcard/" + name};
    QCOMPARE(sim->invocations(), QList<QStringList>{arguments});

    // An install lands under packages by file name. A push lands under files followed by its
    // remote path, so /sdcard/photo.jpg becomes files/sdcard/photo.jpg.
    const QString landed =
        install ? sim->unitFolder(serial) + "/packages/" + name : sim->unitFolder(serial) + "/files/sdcard/" + name;
    QFile file(landed);
    if (finalResult == FileHandler::FAR_SUCCESS) {
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(landed));
        QCOMPARE(file.readAll(), content);
    } else {
        QVERIFY(!file.exists());
    }
}

// With no adb to start there is no FAR_RUNNING either: the one signal is the error, and the wait
// after it would reveal another.
void TestFileHandler::adbMissingIsOneError()
{
    Config::instance().setUseSystemAdb(false); // the adb beside the test program: there is none
    const QString path = makeFile("photo.jpg", "x");
    FileHandler handler;
    QSignalSpy spy(&handler, &FileHandler::fileHandlerResult);
    handler.pushFile(serial, path, "photo.jpg", "/sdcard/photo.jpg");
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 5000);
    QTest::qWait(200);
    QVERIFY2(results(spy) == (Results{{FileHandler::FAR_ERROR, "photo.jpg"}}), qPrintable(describe(results(spy))));
}

void TestFileHandler::parallelTransfersKeepTheirNames()
{
    // The first unit answers slowly, so the transfer started second finishes first.
    sim->addUsbUnit("DEF456", "Demo_Unit");
    // The hang is set under the first unit's serial, so it delays pushes to that unit and leaves
    // the install on DEF456 alone.
    sim->setFaults({{"units", QJsonObject{{serial, QJsonObject{{"hang", QJsonObject{{"push", 1500}}}}}}}});
    const QString slow = makeFile("slow.bin", "slow");
    const QString fast = makeFile("fast.apk", "fast");
    FileHandler handler;
    QSignalSpy spy(&handler, &FileHandler::fileHandlerResult);
    handler.pushFile(serial, slow, "slow.bin", "/sdcard/slow.bin");
    handler.installApk("DEF456", fast, "fast.apk");
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 4, 10000);
    const Results got = results(spy);
    // Both ran at once: the transfer started second finished first. (When a loaded machine
    // tells of the slow transfer's start late, that start may be reported after the fast
    // transfer's end; each file's start still comes before its own end.)
    Results ends;
    for (const Result &result : got) {
        if (result.first == FileHandler::FAR_SUCCESS) {
            // Keeps the order of arrival, so the list comparison below also checks which transfer
            // ended first.
            ends << result;
        }
    }
    QVERIFY2(ends == (Results{{FileHandler::FAR_SUCCESS, "fast.apk"}, {FileHandler::FAR_SUCCESS, "slow.bin"}}),
             qPrintable(describe(got)));
    for (const QString &name : {QString("slow.bin"), QString("fast.apk")}) {
        const int started = got.indexOf(Result(FileHandler::FAR_RUNNING, name));
        // indexOf() gives -1 for a missing entry. A missing start fails the first condition; a
        // missing end fails the second, since no valid index is below -1.
        QVERIFY2(started >= 0 && started < got.indexOf(Result(FileHandler::FAR_SUCCESS, name)),
                 qPrintable(describe(got)));
    }
    QVERIFY(QFile::exists(sim->unitFolder(serial) + "/files/sdcard/slow.bin"));
    QVERIFY(QFile::exists(sim->unitFolder("DEF456") + "/packages/fast.apk"));
}

void TestFileHandler::pushProgressIsLoggedAsPrinted()
{
    sim->setFaults({{"pushProgress", true}});
    const QString path = makeFile("photo.jpg", "x");
    {
        // Drops what earlier steps logged. The inner block releases the mutex before the push
        // starts, because collectAdbLog() takes the same mutex for the push's own messages.
        QMutexLocker lock(&logMutex);
        adbLog.clear();
    }
    FileHandler handler;
    QSignalSpy spy(&handler, &FileHandler::fileHandlerResult);
    handler.pushFile(serial, path, "photo.jpg", "/sdcard/photo.jpg");
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 2, 10000);
    QCOMPARE(spy.at(1).at(0).toInt(), int(FileHandler::FAR_SUCCESS));
    // Taken after the last wait, since messages arriving while events run need this mutex. Being
    // declared last, the lock is also released before the handler is destroyed.
    QMutexLocker lock(&logMutex);
    const QString output = adbLog.filter("AdbProcess::out:").join('\n');
    // The three progress lines must follow one another with just a line end between them, as adb
    // printed them.
    QVERIFY2(output.contains("[  0%] /sdcard/photo.jpg\n[ 42%] /sdcard/photo.jpg\n[100%] /sdcard/photo.jpg\n"),
             qPrintable(output));
}

void TestFileHandler::runningTransferEndsWithItsHandler()
{
    sim->setFaults({{"hang", QJsonObject{{"push", 20000}}}});
    const QString path = makeFile("photo.jpg", "x");
    // Held by pointer so that the test can destroy the handler in the middle of the push.
    QScopedPointer<FileHandler> handler(new FileHandler);
    QSignalSpy spy(handler.data(), &FileHandler::fileHandlerResult);
    handler->pushFile(serial, path, "photo.jpg", "/sdcard/photo.jpg");
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 5000);
    auto *process = handler->findChild<AdbProcess *>();
    QVERIFY(process);
    // Noted now because the process object is a child of the handler and goes with it; afterwards
    // the number is the one way left to ask about the process.
    const qint64 pid = process->processId();
    QVERIFY(SimulatedAdb::processAlive(pid));
    handler.reset();
    QTRY_VERIFY_WITH_TIMEOUT(!SimulatedAdb::processAlive(pid), 5000);
    QTest::qWait(100);
    // Still just the FAR_RUNNING entry: a handler that is destroyed reports no end for its
    // transfer.
    QCOMPARE(spy.size(), 1);
}

void TestFileHandler::startFailureKeepsTheAdb()
{
    // Developer mode's adb is in place, but the system has no descriptor left to start it:
    // the transfer fails with that cause, and the main window keeps reading its device list
    // through the same adb once descriptors are free again.
    const QString path = makeFile("photo.jpg", "x");
    MainWindow window;
    // The window lives on the stack, so closing it must not make Qt delete it.
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(hasDeviceRow(window, serial), 5000);
    const QString adb = AdbProcess::adbPath();
    QCOMPARE(adb, sim->adbPath());
    const int listings = sim->invocationsWith({"devices"}).size();

    FileHandler handler;
    QSignalSpy spy(&handler, &FileHandler::fileHandlerResult);
    QSignalSpy drops(&handler, &FileHandler::dropFinished);
    {
        // The shortage lasts for this block. The push and the refresh are both asked for inside
        // it, and their outcomes are awaited after it.
        DescriptorShortage shortage;
        QVERIFY2(shortage.isInPlace, strerror(errno));
        handler.pushFile(serial, path, "photo.jpg", "/sdcard/photo.jpg");
        // The device list is asked for now, while nothing can start.
        window.findChild<QAction *>("actionRefresh_Device_List")->trigger();
    }
    QTRY_COMPARE_WITH_TIMEOUT(spy.size(), 1, 5000);
    QVERIFY2(results(spy) == (Results{{FileHandler::FAR_ERROR, "photo.jpg"}}), qPrintable(describe(results(spy))));
    const QString reason = spy.first().at(2).toString();
    // strerror(EMFILE) is the system's text for a process that has used up its descriptors, so the
    // reason must name the cause and not just say that the start failed.
    QVERIFY2(reason.startsWith("adb could not be started") && reason.contains(strerror(EMFILE)), qPrintable(reason));
    QCOMPARE(drops.size(), 1);

    QTest::qWait(200); // the main window's answer to the failed listing has run
    // A failed start must not be treated as a missing adb: both the setting and the path in use
    // stay as they were.
    QVERIFY(Config::instance().useSystemAdb());
    QCOMPARE(AdbProcess::adbPath(), adb);
    window.findChild<QAction *>("actionRefresh_Device_List")->trigger();
    // The refresh during the shortage never got as far as running adb, so it is not among the
    // recorded commands and the count rises by exactly one.
    QTRY_COMPARE_WITH_TIMEOUT(sim->invocationsWith({"devices"}).size(), listings + 1, 5000);
    QVERIFY(hasDeviceRow(window, serial));
}

TESKRA_TEST_MAIN(TestFileHandler)
#include "tst_filehandler.moc"
