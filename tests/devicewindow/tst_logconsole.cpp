/*
 * Drives the log console through its saved report, its live view and the device window's capture
 * action, and checks the adb commands, the files and the messages that result. init() attaches a
 * unit and opens a Device whose package push is held, so a connection exists throughout the test;
 * setFaults() adds that hold to each set of faults. Save dialogs are answered by a polling helper
 * and message boxes by a watcher, both created before the action that opens them. Expected reports
 * are rebuilt from the banners, the unit's own getprop answer and the time line read from the
 * file.
 */
#include "app/config.h"
#include "common/messageboxwatcher.h"
#include "common/simulatedadb.h"
#include "common/testenvironment.h"
#include "device/device.h"
#include "devicewindow/devicesession.h"
#include "devicewindow/logconsole.h"
#include "devicewindow/videoform.h"
#include "resources/resourceinit.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopedPointer>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>

#include <sys/stat.h>

namespace {

// A file's permission bits, in octal ("600").
QString fileMode(const QString &path)
{
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        // A word that no mode can equal, so a comparison with "600" fails and shows why.
        return "missing";
    }
    // The mask drops the file type bits: a regular file's 0100600 becomes 600.
    return QString::number(status.st_mode & 07777, 8);
}

const QString unitName = "ABC123";

// These banners are compared byte for byte with the written files, line ends included.
const QByteArray systemBanner = "===============TESKRA VIEW SYSTEM DETAILS==================\n";
const QByteArray propertiesBanner = "==================DEVICE PROP DETAILS=====================\n";
const QByteArray logcatBanner = "==================LOGCAT (WITH KERNEL)====================\n";

// Answers the save dialogs the console opens: with a path, by cancelling (an empty path),
// or not at all (hold), and remembers how each dialog was set up.
class SaveDialogAnswerer : public QObject
{
    Q_OBJECT
public:
    explicit SaveDialogAnswerer(const QString &answerPath = QString(), bool holdOpen = false)
        : path(answerPath)
        , hold(holdOpen)
    {
        connect(&timer, &QTimer::timeout, this, &SaveDialogAnswerer::poll);
        // Polling also works while a dialog runs an event loop of its own, because timers fire
        // there too.
        timer.start(20);
    }

    // Read at each answer, so a test can change it between two saves.
    QString path;
    bool hold;
    // One entry for each dialog shown, so its size also tells how many dialogs there have been.
    QStringList captions;
    QStringList directories;
    QList<QStringList> filters;

    // Null when no file dialog is on screen. Closing tests use this to check that the dialog went
    // away with its console.
    static QFileDialog *visibleDialog()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            if (dialog && dialog->isVisible()) {
                return dialog;
            }
        }
        return nullptr;
    }

private:
    void poll()
    {
        QFileDialog *dialog = visibleDialog();
        // accept() can open a question with its own event loop, in which this timer goes on
        // firing. Without the flag, poll() would then fill in and accept the same dialog again.
        if (!dialog || answering) {
            return;
        }
        // The mark sits on the dialog object, so a dialog is recorded once however many polls see
        // it, and the next dialog starts without the mark.
        if (!dialog->property("seen").toBool()) {
            dialog->setProperty("seen", true);
            captions << dialog->windowTitle();
            directories << dialog->directory().absolutePath();
            filters << dialog->nameFilters();
        }
        // Comes after the recording: a held dialog is still counted, it just gets no answer.
        if (hold) {
            return;
        }
        if (path.isEmpty()) {
            dialog->reject();
            return;
        }
        // What typing the whole path into the name field and pressing the dialog's own
        // button does (selectFile() leaves a focused name field alone).
        answering = true;
        if (auto *name = dialog->findChild<QLineEdit *>("fileNameEdit")) {
            name->setText(path);
        }
        // QFileDialog makes accept() protected, but as a slot it can be called by name.
        QMetaObject::invokeMethod(dialog, "accept");
        answering = false;
    }

    bool answering = false; // accept() may wait in a question of its own
    QTimer timer;
};

// A file that cannot be opened reads as empty. The tests look for text in the result, so a missing
// file fails them.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Finds the console that belongs to the device window among the top-level widgets, or null. With
// several consoles open the last one in the list would be returned, so it is called before a test
// makes its own.
logConsole *windowConsole()
{
    logConsole *found = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *console = qobject_cast<logConsole *>(widget)) {
            found = console;
        }
    }
    return found;
}
} // namespace

// The log console against the simulated adb (or, with TESKRA_TEST_ADB=real, through the real
// adb and an emulated unit). Its Device is a connection whose server package push never
// ends, so the unit is attached but no tunnel is opened.
class TestLogConsole : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void form();
    void savesPropertiesLogcatAndComputer_data();
    void savesPropertiesLogcatAndComputer();
    void secondSaveStartsAfresh();
    void commandFailures_data();
    void commandFailures();
    void saveFailures_data();
    void saveFailures();
    void liveView();
    void liveViewEndingIsReported();
    void deviceWindowCapturesLog();
    void closingStopsTheCommand_data();
    void closingStopsTheCommand();

private:
    void writeUnit();
    void setFaults(const QJsonObject &faults);
    // The live log's lines: the simulated unit numbers them, the emulated one does not.
    static QString liveLine(int number);
    void writeLogcat(const QByteArray &text);
    QByteArray realGetprop();
    QByteArray expectedFile(const QByteArray &properties, const QByteArray &logcat, const QByteArray &time) const;
    static QByteArray timeLine(const QByteArray &file);
    // The same QProcess runs getprop and then logcat, and it exists before the first command, so a
    // test can connect to it in advance.
    static QProcess *process(logConsole *console) { return console->findChild<QProcess *>(); }

    QScopedPointer<SimulatedAdb> sim;
    QScopedPointer<QTemporaryDir> out;
    // The Device can be deleted while a test runs, for example by closing its window; the pointer
    // then becomes null, and deleting it in cleanup() does nothing.
    QPointer<Device> device;
    QString serial; // the unit as adb knows it
};

void TestLogConsole::initTestCase()
{
    initTeskraResources();
    // Fixes the "Version: 2.1.0" line that expectedFile() and the window test look for.
    QCoreApplication::setApplicationVersion("2.1.0");
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X display (run under xvfb-run)");
}

void TestLogConsole::init()
{
    QSettings().clear();
    sim.reset(new SimulatedAdb);
    sim->install();
    // The real adb decides for itself what the unit is called, so its answer is used. With the
    // simulated one, the unit is the folder that writeUnit() fills, under unitName.
    serial = SimulatedAdb::isReal() ? sim->addUsbUnit(unitName, "Demo_Unit") : unitName;
    QVERIFY(!serial.isEmpty());
    writeUnit();
    sim->setGlasses(serial, {});
    // Even an empty set of faults holds the push, and it must be in place before the Device below
    // starts to connect.
    setFaults({});
    writeLogcat("--------- beginning of main\n01-02 03:04:05.678  1234  1234 I Teskra: started\n");
    out.reset(new QTemporaryDir);

    Device::DeviceParams params;
    params.serial = serial;
    device = new Device(params);
    new DeviceSession(device);
    // Once the push has been asked for, the connection has reached the step at which it is held.
    QTRY_VERIFY_WITH_TIMEOUT(!sim->invocationsWith({"push"}).isEmpty(), 5000);
    // device would be null here if the connection had given up and deleted itself.
    QVERIFY2(device, "the connection to the unit ended while its push was held");
}

void TestLogConsole::cleanup()
{
    // Goes first, while the adb it talks to still exists.
    delete device.data();
    // Deleting one dialog may delete another in this list that is its child. The QPointers turn
    // null in that case, so nothing is deleted twice.
    QList<QPointer<QWidget>> leftovers;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QMessageBox *>(widget) || qobject_cast<QFileDialog *>(widget)) {
            leftovers << widget;
        }
    }
    for (const QPointer<QWidget> &widget : leftovers) {
        delete widget.data();
    }
    sim->killServer();
    sim.reset();
    out.reset();
}

// A unit with properties of its own beside the simulated adb's defaults.
void TestLogConsole::writeUnit()
{
    // commandFailures() writes this file again to bring the unit back after it was removed. The
    // note property has a CR LF inside its value, which shows whether line ends are also converted
    // within the properties.
    const QJsonObject info{{"state", "device"},
                           {"model", "Demo_Unit"},
                           {"product", "demo"},
                           {"device", "demo"},
                           {"usb", "1-1"},
                           {"props",
                            QJsonObject{{"persist.sys.locale", "de-DE"},
                                        {"ro.build.fingerprint", "teskra/demo:10/QP1A/42:user"},
                                        {"teskra.note", "two\r\nlines"}}}};
    const QString folder = sim->unitFolder(unitName);
    QDir().mkpath(folder);
    QFile file(folder + "/info.json");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(info).toJson());
}

// Adds the held push to the caller's faults. insert() replaces an existing key, so a caller's own
// "units" entry would be lost.
void TestLogConsole::setFaults(const QJsonObject &faults)
{
    QJsonObject all = faults;
    all.insert("units", QJsonObject{{unitName, QJsonObject{{"hang", QJsonObject{{"push", 600000}}}}}});
    sim->setFaults(all);
}

void TestLogConsole::writeLogcat(const QByteArray &text)
{
    QFile file(sim->unitFolder(unitName) + "/logcat.txt");
    // Truncating makes each call replace the whole log, which is how secondSaveStartsAfresh()
    // gives its two saves different content.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// What the unit answers to getprop, asked directly.
QByteArray TestLogConsole::realGetprop()
{
    QProcess adb;
    adb.start(sim->adbPath(), {"-s", serial, "shell", "getprop"});
    // On a time-out the answer is empty. Otherwise the bytes are returned as adb printed them,
    // with any CR LF still inside, and the callers convert them where needed.
    if (!adb.waitForFinished(5000)) {
        return QByteArray();
    }
    return adb.readAllStandardOutput();
}

QString TestLogConsole::liveLine(int number)
{
    return SimulatedAdb::isReal() ? QString("I PixtunServer: frame sent") : QString("I SimLogcat: line %1").arg(number);
}

// Rebuilds the whole report for a byte for byte comparison. The time is passed in because the
// exact second cannot be foreseen; the computer's details come from QSysInfo on the machine that
// runs the test.
QByteArray TestLogConsole::expectedFile(const QByteArray &properties, const QByteArray &logcat,
                                        const QByteArray &time) const
{
    QByteArray text = systemBanner;
    text += "Version: 2.1.0\n";
    text += "System Time: " + time + "\n";
    text += "CPU Architecture: " + QSysInfo::currentCpuArchitecture().toUtf8() + "\n";
    text += "Product Type: " + QSysInfo::productType().toUtf8() + "\n";
    text += "Product Version: " + QSysInfo::productVersion().toUtf8() + "\n";
    text += "Product Name: " + QSysInfo::prettyProductName().toUtf8() + "\n";
    text += propertiesBanner;
    text += properties;
    // Properties that end without a line end get one, so "[a]: [b]" does not run into the next
    // banner. With no properties at all the text already ends with the banner's own line end, and
    // no empty line is added.
    if (!text.endsWith('\n')) {
        text += '\n';
    }
    text += logcatBanner;
    text += logcat;
    return text;
}

QByteArray TestLogConsole::timeLine(const QByteArray &file)
{
    // The leading line end makes the prefix match just at the start of a line. From "2.1.0\nSystem
    // Time: X\nCPU" the function returns "X"; without such a line it returns an empty array.
    const QByteArray prefix = "\nSystem Time: ";
    const int start = file.indexOf(prefix);
    if (start < 0) {
        return QByteArray();
    }
    const int from = start + prefix.size();
    return file.mid(from, file.indexOf('\n', from) - from);
}

void TestLogConsole::form()
{
    logConsole console(serial);
    QCOMPARE(console.objectName(), QString("logConsole"));
    QCOMPARE(console.windowTitle(), QString("Logs Console"));
    QCOMPARE(console.size(), QSize(519, 508));
    auto *grid = console.findChild<QGridLayout *>("gridLayout");
    auto *row = console.findChild<QHBoxLayout *>("horizontalLayout");
    auto *view = console.findChild<QTextBrowser *>("textBrowser");
    auto *display = console.findChild<QPushButton *>("displayLogcatBtn");
    auto *save = console.findChild<QPushButton *>("saveLogsBtn");
    // The checks below use these pointers, so a missing or renamed object has to end the test
    // here. Other tests find the same objects by these names.
    QVERIFY(grid && row && view && display && save);
    QCOMPARE(grid->itemAtPosition(0, 0)->layout(), row);
    QCOMPARE(grid->itemAtPosition(1, 0)->widget(), view);
    QCOMPARE(display->text(), QString("Display Logcat"));
    QCOMPARE(save->text(), QString("Save"));
    QCOMPARE(display->minimumWidth(), 100);
    QCOMPARE(save->minimumWidth(), 100);
    // The two buttons and the fixed spacer after them.
    QCOMPARE(row->count(), 3);
    QCOMPARE(row->itemAt(0)->widget(), display);
    QCOMPARE(row->itemAt(1)->widget(), save);
    QSpacerItem *spacer = row->itemAt(2)->spacerItem();
    QVERIFY(spacer);
    QCOMPARE(spacer->sizeHint(), QSize(200, 20));
    QCOMPARE(spacer->sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(spacer->sizePolicy().verticalPolicy(), QSizePolicy::Minimum);
}

void TestLogConsole::savesPropertiesLogcatAndComputer_data()
{
    QTest::addColumn<QByteArray>("logcat");
    // A null value means that getprop answers normally; otherwise it is the fault to set, and its
    // stdout is the properties text to expect.
    QTest::addColumn<QJsonValue>("getpropFault");
    QTest::addColumn<QString>("typedName");
    QTest::addColumn<QString>("writtenName");
    QTest::addColumn<QByteArray>("expectedLogcat");

    const QByteArray plain = "--------- beginning of main\n01-02 03:04:05.678  1234  1234 I Teskra: started\n"
                             "--------- beginning of kernel\n<6>[    0.000000] Booting Linux\n";
    QTest::newRow("unit's properties and log") << plain << QJsonValue() << "log.txt"
                                               << "log.txt" << plain;
    // The empty line in the middle must stay: "\r\n\r\n" becomes "\n\n", not a single line end.
    QTest::newRow("CR LF becomes one line end")
        << QByteArray("first\r\nsecond\r\n\r\nfourth\r\n") << QJsonValue() << "log.txt"
        << "log.txt" << QByteArray("first\nsecond\n\nfourth\n");
    // The "%s" and "%d" must come through as plain text, so a console that used the log as a
    // format string would fail here.
    QTest::newRow("UTF-8 text") << QByteArray("I Grüße: ✓ 100%s %d\n") << QJsonValue() << "log.txt"
                                << "log.txt" << QByteArray("I Grüße: ✓ 100%s %d\n");
    QTest::newRow("name without extension gets .txt") << plain << QJsonValue() << "device-log"
                                                      << "device-log.txt" << plain;
    QTest::newRow("properties without final line end")
        << plain << QJsonValue(QJsonObject{{"stdout", "[a]: [b]"}, {"exit", 0}}) << "log.txt"
        << "log.txt" << plain;
    QTest::newRow("no properties at all") << plain << QJsonValue(QJsonObject{{"stdout", ""}, {"exit", 0}}) << "log.txt"
                                          << "log.txt" << plain;
}

void TestLogConsole::savesPropertiesLogcatAndComputer()
{
    QFETCH(QByteArray, logcat);
    QFETCH(QJsonValue, getpropFault);
    QFETCH(QString, typedName);
    QFETCH(QString, writtenName);
    QFETCH(QByteArray, expectedLogcat);

    writeLogcat(logcat);
    if (!getpropFault.isNull()) {
        setFaults({{"getprop", getpropFault}});
    }
    logConsole console(serial);
    QSignalSpy saved(&console, &logConsole::logsSaved);
    // Must exist before the save starts, since nothing else answers the dialog.
    SaveDialogAnswerer answerer(out->filePath(typedName));
    MessageBoxWatcher boxes;
    // The file's time has whole seconds. A save begun at 12:00:00.7 is stamped 12:00:00, which
    // would seem to be before the start without this second of margin.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    console.collectDeviceLogs();
    // Busy as soon as the call returns, before adb has answered.
    QVERIFY(console.isBusy());
    QVERIFY(saved.wait(10000));
    const QString path = out->filePath(writtenName);
    // The signal names the file actually written, with the extension that was added.
    QCOMPARE(saved.first().first().toString(), path);
    QVERIFY(!console.isBusy());
    QVERIFY(boxes.texts.isEmpty());

    QCOMPARE(answerer.captions, QStringList{"Save Log"});
    QCOMPARE(answerer.directories, QStringList{QDir::homePath()});
    QCOMPARE(answerer.filters, QList<QStringList>{QStringList{"Text files (*.txt)"}});

    // Checked before realGetprop() below, which runs getprop through the same adb.
    QCOMPARE(sim->invocationsWith({"getprop"}), (QList<QStringList>{{"-s", serial, "shell", "getprop"}}));
    // With -d logcat prints what it has and ends, and -b all takes in all buffers. The live view's
    // command has neither option.
    QCOMPARE(sim->invocationsWith({"logcat"}), (QList<QStringList>{{"-s", serial, "logcat", "-d", "-b", "all"}}));

    QByteArray properties = getpropFault.toObject().value("stdout").toString().toUtf8();
    if (getpropFault.isNull()) {
        properties = realGetprop();
        // Makes sure the answer used for comparison is a real one; an empty one from a time-out
        // stops here.
        QVERIFY(properties.contains("[ro.product.model]: [Demo Unit]\n"));
        if (!SimulatedAdb::isReal()) { // the unit's own properties: only the simulated unit has them
            QVERIFY(properties.contains("[persist.sys.locale]: [de-DE]\n"));
            QVERIFY(properties.contains("[teskra.note]: [two\r\nlines]\n"));
        }
        // Converted only now, because the check above looks for the CR LF in the raw answer.
        properties.replace("\r\n", "\n");
    }
    const QByteArray file = readFile(path);
    // Taken out of the file, checked on its own for format, zone and range, and then put into the
    // expected text.
    const QByteArray time = timeLine(file);
    const QDateTime stamp = QDateTime::fromString(QString::fromUtf8(time), Qt::TextDate);
    QVERIFY2(stamp.isValid(), time.constData());
    // The text has to name its zone; a date without one would be read back as local time.
    QCOMPARE(stamp.timeSpec(), Qt::UTC);
    QVERIFY(stamp >= before && stamp <= QDateTime::currentDateTimeUtc().addSecs(1));
    QCOMPARE(file, expectedFile(properties, expectedLogcat, time));
}

void TestLogConsole::secondSaveStartsAfresh()
{
    logConsole console(serial);
    QSignalSpy saved(&console, &logConsole::logsSaved);
    SaveDialogAnswerer answerer(out->filePath("first.txt"));
    writeLogcat("I first: only in the first log\n");
    console.collectDeviceLogs();
    // A press while the chain runs starts nothing more.
    console.collectDeviceLogs();
    QVERIFY(saved.wait(10000));
    QCOMPARE(sim->invocationsWith({"getprop"}).size(), 1);
    // One getprop and one logcat in spite of the two calls.
    QCOMPARE(sim->invocationsWith({"logcat"}).size(), 1);

    answerer.path = out->filePath("second.txt");
    writeLogcat("I second: only in the second log\n");
    console.collectDeviceLogs();
    // wait() returns on a new signal, so the first save's cannot satisfy it.
    QVERIFY(saved.wait(10000));
    const QByteArray second = readFile(out->filePath("second.txt"));
    // A single banner shows that the first report's text was dropped before the second was put
    // together.
    QCOMPARE(second.count(systemBanner), 1);
    QCOMPARE(second.count(logcatBanner), 1);
    QVERIFY(second.contains("only in the second log"));
    QVERIFY(!second.contains("only in the first log"));
    QVERIFY(readFile(out->filePath("first.txt")).contains("only in the first log"));
}

void TestLogConsole::commandFailures_data()
{
    QTest::addColumn<QJsonObject>("faults");
    // What the test itself breaks: "unplug" removes the unit, "no adb" points the settings at a
    // folder without adb, and an empty text leaves things as they are.
    QTest::addColumn<QString>("breakage");
    QTest::addColumn<QString>("message");
    // Tells how far the chain may get. A failed getprop must end it, so logcat is started only in
    // the rows where getprop succeeded.
    QTest::addColumn<bool>("logcatStarted");

    const QString noProperties = "Could not read the device properties: ";
    const QString noLog = "Could not read the device log: ";
    QTest::newRow("getprop fails") << QJsonObject{{"getprop", QJsonObject{{"stderr", "error: closed"}, {"exit", 1}}}}
                                   << "" << noProperties + "error: closed" << false;
    QTest::newRow("markup in adb's answer")
        << QJsonObject{{"getprop", QJsonObject{{"stderr", "<h1>closed</h1><img src=/etc/x.png>"}, {"exit", 1}}}} << ""
        << noProperties + "<h1>closed</h1><img src=/etc/x.png>" << false;
    // adb printed nothing here, so the message has to fall back on the exit code.
    QTest::newRow("getprop fails silently") << QJsonObject{{"getprop", QJsonObject{{"exit", 3}}}} << ""
                                            << noProperties + "adb ended with exit code 3" << false;
    QTest::newRow("getprop crashes") << QJsonObject{{"getprop", "crash"}} << "" << noProperties + "adb crashed"
                                     << false;
    QTest::newRow("logcat fails") << QJsonObject{{"logcat", true}} << "" << noLog + "error: closed" << true;
    QTest::newRow("logcat crashes") << QJsonObject{{"logcat", "crash"}} << "" << noLog + "adb crashed" << true;
    QTest::newRow("unit vanished") << QJsonObject{} << "unplug" << noProperties + "error: device 'ABC123' not found"
                                   << false;
    QTest::newRow("getprop never ends") << QJsonObject{{"hang", QJsonObject{{"getprop", 600000}}}} << ""
                                        << "The device did not answer in time; no log file was written." << false;
    QTest::newRow("logcat never ends") << QJsonObject{{"hang", QJsonObject{{"logcat", 600000}}}} << ""
                                       << "The device did not answer in time; no log file was written." << true;
    // Just the beginning of the message; the system's reason follows the colon, and the test
    // compares this row with startsWith().
    QTest::newRow("adb missing") << QJsonObject{} << "no adb"
                                 << "Could not start adb (" + QCoreApplication::applicationDirPath() +
            "/platform-tools/adb): "
                                 << false;
}

void TestLogConsole::commandFailures()
{
    QFETCH(QJsonObject, faults);
    QFETCH(QString, breakage);
    QFETCH(QString, message);
    QFETCH(bool, logcatStarted);
    if (SimulatedAdb::isReal()) {
        if (faults.value("getprop") == QJsonValue("crash") || faults.value("logcat") == QJsonValue("crash")) {
            QSKIP("Only the simulated adb can crash in the middle of a command");
        }
        if (breakage == "unplug") {
            QSKIP("The simulated adb's text for a unit that is gone, and plugging it in again");
        }
    }

    setFaults(faults);
    if (breakage == "unplug") {
        sim->removeUnit(serial);
    } else if (breakage == "no adb") {
        Config::instance().setUseSystemAdb(false);
    }
    logConsole console(serial);
    // Shortens the wait for the rows in which a command never ends.
    console.setCommandTimeout(1000);
    QSignalSpy saved(&console, &logConsole::logsSaved);
    SaveDialogAnswerer answerer(out->filePath("log.txt"));
    MessageBoxWatcher boxes;
    QList<Qt::TextFormat> formats; // adb's words are shown as they are, never as markup
    boxes.setOnShown([&formats](QMessageBox *box) { formats << box->textFormat(); });
    QList<qint64> pids;
    // Noted at each start, because both commands share one QProcess and it reports 0 as its
    // process id once a command has ended.
    connect(process(&console), &QProcess::started, this, [&]() { pids << process(&console)->processId(); });
    console.collectDeviceLogs();

    QTRY_COMPARE_WITH_TIMEOUT(boxes.texts.size(), 1, 10000);
    QCOMPARE(formats, QList<Qt::TextFormat>{Qt::PlainText});
    QCOMPARE(boxes.titles, QStringList{"Teskra View"});
    if (breakage == "no adb") {
        QVERIFY2(boxes.texts.first().startsWith(message), qPrintable(boxes.texts.first()));
    } else {
        QCOMPARE(boxes.texts.first(), message);
    }
    QVERIFY(!console.isBusy());
    QCOMPARE(!sim->invocationsWith({"logcat"}).isEmpty(), logcatStarted);
    // A start that fails emits no started signal, so the row without adb has no ids. The others
    // have one for getprop and a second if logcat followed.
    QCOMPARE(pids.size(), breakage == "no adb" ? 0 : (logcatStarted ? 2 : 1));
    for (qint64 pid : pids) {
        // Checked as soon as the message is up: a command that ran out of time must have been
        // stopped by then, not left running.
        QVERIFY(!SimulatedAdb::processAlive(pid));
    }
    // A failed command must not lead to a save dialog, a signal or a partly written file.
    QVERIFY(answerer.captions.isEmpty());
    QVERIFY(saved.isEmpty());
    QVERIFY(QDir(out->path()).isEmpty());

    // The console recovers: the next press, with the fault gone, saves the file.
    setFaults({});
    Config::instance().setUseSystemAdb(true);
    if (breakage == "unplug") {
        // removeUnit() took the unit away, so it has to be described again before the second
        // attempt.
        writeUnit();
    }
    console.collectDeviceLogs();
    QVERIFY(saved.wait(10000));
    QVERIFY(readFile(out->filePath("log.txt")).contains(logcatBanner));
}

void TestLogConsole::saveFailures_data()
{
    QTest::addColumn<bool>("live");
    // An empty path cancels the dialog, one that starts with a slash is used as it is, and any
    // other is placed in the temporary folder.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("fails");
    QTest::newRow("cancelled") << false << "" << false;
    // The test makes "blocker" an ordinary file, so no file can be created below it.
    QTest::newRow("folder is a file") << false << "blocker/log.txt" << true;
    QTest::newRow("live view, cancelled") << true << "" << false;
    // The live view's dialog adds no extension, so the name stays that of the device.
    QTest::newRow("live view, disk full") << true << "/dev/full" << true;
}

void TestLogConsole::saveFailures()
{
    QFETCH(bool, live);
    QFETCH(QString, path);
    QFETCH(bool, fails);

    QFile blocker(out->filePath("blocker"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QString target = path.isEmpty() || path.startsWith('/') ? path : out->filePath(path);

    logConsole console(serial);
    QSignalSpy saved(&console, &logConsole::logsSaved);
    SaveDialogAnswerer answerer(target);
    // Yes to the dialog's question whether /dev/full may be replaced.
    MessageBoxWatcher boxes(QMessageBox::Yes);
    if (live) {
        // The Save button writes what the view shows, so setting the text is enough and no logcat
        // has to run.
        console.findChild<QTextBrowser *>("textBrowser")->setPlainText("I Unit: a line to save");
        console.on_saveLogsBtn_clicked();
    } else {
        console.collectDeviceLogs();
    }
    // Both the cancelled and the failing rows must get as far as showing the dialog.
    QTRY_COMPARE_WITH_TIMEOUT(answerer.captions.size(), 1, 10000);
    if (!fails) {
        QTRY_VERIFY(!console.isBusy());
        QTest::qWait(200); // a message would be shown at once
        QVERIFY(boxes.texts.isEmpty());
    } else {
        const QString expected = "Could not save the log file " + target + ": ";
        // The last text is examined because the question about replacing the file may have come
        // before it.
        QTRY_VERIFY2_WITH_TIMEOUT(!boxes.texts.isEmpty() && boxes.texts.last().startsWith(expected),
                                  qPrintable(boxes.texts.join(" | ")), 5000);
        QVERIFY2(boxes.texts.last().size() > expected.size(), "the reason is given");
        QCOMPARE(boxes.titles.last(), QString("Teskra View"));
    }
    QVERIFY(saved.isEmpty());
    // The blocker is the sole entry, so a failed save leaves no half-written or temporary file
    // behind.
    QCOMPARE(QDir(out->path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot), QStringList{"blocker"});
    QVERIFY(!QFile::exists("/dev/full.txt"));
    QVERIFY(!console.isBusy());
}

void TestLogConsole::liveView()
{
    // Markup and multi-byte text stay exactly what the unit printed.
    const QByteArray first = "--------- beginning of main\n"
                             "01-02 03:04:05.678  1234  1234 I Html: <b>bold</b> & <i>x\n"
                             "01-02 03:04:05.679  1234  1234 I Text: Grüße ✓\n";
    writeLogcat(first);
    logConsole console(serial);
    console.show();
    QVERIFY(QTest::qWaitForWindowExposed(&console));
    auto *view = console.findChild<QTextBrowser *>("textBrowser");
    auto *display = console.findChild<QPushButton *>("displayLogcatBtn");
    QTest::mouseClick(display, Qt::LeftButton);
    QVERIFY(console.isBusy());
    // Kept in a variable, since the QProcess no longer knows the number once the command has
    // ended.
    const qint64 pid = process(&console)->processId();
    QVERIFY(SimulatedAdb::processAlive(pid));
    // The second live line shows that the first one is complete. The emulated unit's lines carry
    // no number and all look alike, so there two of them are awaited.
    QTRY_VERIFY_WITH_TIMEOUT(view->toPlainText().count(liveLine(2)) >= (SimulatedAdb::isReal() ? 2 : 1), 10000);
    QTest::mouseClick(display, Qt::LeftButton); // already running: nothing more starts
    QCOMPARE(sim->invocationsWith({"logcat"}), (QList<QStringList>{{"-s", serial, "logcat"}}));

    const QStringList lines = view->toPlainText().split('\n');
    // The view must show the tags as text: "<b>bold</b>" has to come back from toPlainText()
    // unchanged.
    QCOMPARE(lines.mid(0, 3), QString::fromUtf8(first).split('\n').mid(0, 3));
    // The three prepared lines have the indexes 0 to 2, so index 3 is the first live one.
    QVERIFY(lines.at(3).endsWith(liveLine(1)));

    QSignalSpy saved(&console, &logConsole::logsSaved);
    SaveDialogAnswerer answerer(out->filePath("live.log"));
    QTest::mouseClick(console.findChild<QPushButton *>("saveLogsBtn"), Qt::LeftButton);
    QVERIFY(saved.wait(5000));
    QCOMPARE(answerer.captions, QStringList{"Save Log"});
    QCOMPARE(answerer.directories, QStringList{QDir::homePath()});
    QVERIFY(!answerer.filters.first().contains("Text files (*.txt)"));
    const QByteArray file = readFile(out->filePath("live.log"));
    QVERIFY(file.startsWith(first + lines.at(3).toUtf8() + "\n"));
    // The unit's log is this user's alone.
    QCOMPARE(fileMode(out->filePath("live.log")), QString("600"));
    // More lines may have arrived since the save, so the file need only match the beginning of the
    // view.
    QVERIFY(view->toPlainText().toUtf8().startsWith(file));

    // Closing the console stops the live logcat; nothing of it is left.
    QVERIFY(SimulatedAdb::processAlive(pid));
    console.close();
    // No waiting here: the process has to be gone by the time close() returns.
    QVERIFY(!SimulatedAdb::processAlive(pid));
    QVERIFY(!console.isBusy());
    // Lines read late would change the view after closing, so its text is compared again after a
    // pause.
    const QString shown = view->toPlainText();
    QTest::qWait(700); // longer than the unit's line interval
    QCOMPARE(view->toPlainText(), shown);
}

void TestLogConsole::liveViewEndingIsReported()
{
    setFaults({{"logcat", true}});
    logConsole console(serial);
    MessageBoxWatcher boxes;
    console.on_displayLogcatBtn_clicked();
    // The live log should run until it is stopped, so its ending is reported together with adb's
    // own words.
    QTRY_COMPARE_WITH_TIMEOUT(boxes.texts, QStringList{"The live log stopped: error: closed"}, 5000);
    QVERIFY(!console.isBusy());
}

void TestLogConsole::deviceWindowCapturesLog()
{
    QVERIFY2(device, "the connection to the unit has ended");
    VideoForm *form = DeviceSession::windowOf(device);
    QVERIFY(form);
    QAction *capture = nullptr;
    for (QAction *action : form->findChildren<QAction *>()) {
        // The action is looked up by its text, mnemonic mark included.
        if (action->text() == "&Capture Device Log") {
            capture = action;
        }
    }
    QVERIFY(capture);
    SaveDialogAnswerer answerer(out->filePath("window.txt"));
    capture->trigger();
    // The window's console is not watched through its signal here, so the file itself is polled
    // until the report is in it.
    QTRY_VERIFY_WITH_TIMEOUT(readFile(out->filePath("window.txt")).startsWith(systemBanner), 10000);
    // The unit's properties and log are this user's alone.
    QCOMPARE(fileMode(out->filePath("window.txt")), QString("600"));
    const QByteArray file = readFile(out->filePath("window.txt"));
    QVERIFY(file.startsWith(systemBanner + "Version: 2.1.0\n"));
    QByteArray properties = realGetprop();
    QVERIFY(properties.contains("[ro.product.model]: [Demo Unit]\n"));
    properties.replace("\r\n", "\n");
    // Properties and log must follow each other directly, with nothing between the sections but
    // the banner.
    QVERIFY(file.contains(propertiesBanner + properties + logcatBanner));
    QVERIFY(file.endsWith(logcatBanner +
                          "--------- beginning of main\n01-02 03:04:05.678  1234  1234 I Teskra: started\n"));
}

void TestLogConsole::closingStopsTheCommand_data()
{
    QTest::addColumn<QString>("during");
    QTest::addColumn<bool>("closeWindow");
    // Three moments times two ways of closing make six rows. The first two names are also the adb
    // commands to hold.
    for (const QString &during : {QString("getprop"), QString("logcat"), QString("file dialog")}) {
        QTest::newRow(qPrintable(during + ", console closed")) << during << false;
        QTest::newRow(qPrintable(during + ", device window closed")) << during << true;
    }
}

void TestLogConsole::closingStopsTheCommand()
{
    QFETCH(QString, during);
    QFETCH(bool, closeWindow);
    if (during != "file dialog") {
        setFaults({{"hang", QJsonObject{{during, 600000}}}});
    }
    // The dialog is left open, so the close happens while it waits for an answer.
    SaveDialogAnswerer answerer(out->filePath("log.txt"), true);
    MessageBoxWatcher boxes;
    // The device window's own console, not one made by the test. The QPointer shows whether it was
    // deleted along with that window.
    QPointer<logConsole> console = windowConsole();
    QVERIFY(console);
    QSignalSpy saved(console.data(), &logConsole::logsSaved);
    // Called by name through the meta-object, which works whatever the slot's access is.
    QMetaObject::invokeMethod(DeviceSession::windowOf(device), "on_logcatBtn_clicked");

    // Stays 0 in the dialog rows, where both commands have ended and there is no process to check.
    qint64 pid = 0;
    if (during == "file dialog") {
        QTRY_COMPARE_WITH_TIMEOUT(answerer.captions.size(), 1, 10000);
    } else {
        // The hang keeps the command running once adb has recorded it, so its process id can be
        // read afterwards.
        QTRY_VERIFY_WITH_TIMEOUT(!sim->invocationsWith({during}).isEmpty(), 10000);
        pid = process(console)->processId();
        QVERIFY(SimulatedAdb::processAlive(pid));
    }

    if (closeWindow) {
        DeviceSession::windowOf(device)->close();
        // Closing the device window ends the connection, and the console must be gone by then as
        // well. Closing the console alone leaves the object alive but idle.
        QTRY_VERIFY(device.isNull());
        QVERIFY(console.isNull());
    } else {
        console->close();
        QVERIFY(!console->isBusy());
    }
    QVERIFY(!SaveDialogAnswerer::visibleDialog());
    if (pid) {
        QVERIFY(!SimulatedAdb::processAlive(pid));
    }
    // Gives a leftover step time to show itself: the next command, a dialog, or a message about
    // the stopped process.
    QTest::qWait(300);
    QVERIFY(!SaveDialogAnswerer::visibleDialog());
    QCOMPARE(answerer.captions.size(), during == "file dialog" ? 1 : 0);
    QVERIFY(boxes.texts.isEmpty());
    QVERIFY(saved.isEmpty());
    QVERIFY(QDir(out->path()).isEmpty());
    if (during != "logcat") {
        // Closing during getprop must keep logcat from starting. In the dialog rows it had already
        // run once, and it must not run again.
        QVERIFY(sim->invocationsWith({"logcat"}).size() == (during == "file dialog" ? 1 : 0));
    }
}

TESKRA_TEST_MAIN(TestLogConsole)
#include "tst_logconsole.moc"
