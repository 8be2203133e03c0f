/*
 * Checks AdbProcess in two ways: its text parsers are fed literal adb output, and its process
 * handling is run against a simulated adb executable. For each test or data row, init creates a
 * SimulatedAdb, puts its directory first on PATH and turns developer mode on. A test then sets the
 * answers or faults it wants and starts a command. It compares the result codes in order, along
 * with arguments, output or log messages. PATH, the Config setting, the adb path AdbProcess
 * remembers and the captured messages are shared by the whole process, so init and cleanup reset
 * what one test could leave to the next. Tests that read the log swap in a message handler and put
 * the old one back before they compare.
 */
#include "adb/adbprocess.h"
#include "app/config.h"
#include "common/resultrecorder.h"
#include "common/simulatedadb.h"
#include "common/testenvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QScopedPointer>

#include <csignal>
#include <memory>
#include <sys/types.h>

namespace {
// These are globals because a Qt message handler is a plain function pointer and cannot carry an
// object. They keep growing until a test clears them, so each test that reads them does so just
// before it installs the handler.
QStringList capturedMessages;
QStringList capturedWarnings; // of those, the warnings and worse
// Holds what qInstallMessageHandler returned, both for passing messages on while capturing and for
// putting the handler back afterwards.
QtMessageHandler previousHandler = nullptr;

// Records messages of the "teskra.adb" category and passes everything except debug messages on to
// the handler that was active before. Debug messages of the category can therefore be asserted on
// although they don't show up in the test output.
void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Wrapping the category in a QByteArray compares the characters; comparing the two pointers
    // would depend on where the literals are stored.
    if (context.category && QByteArray(context.category) == "teskra.adb") {
        capturedMessages << message;
        // QtMsgType values are not in order of severity (QtInfoMsg has the highest number), so the
        // two harmless types are excluded by name and not by a less-than test.
        if (type != QtDebugMsg && type != QtInfoMsg) {
            capturedWarnings << message;
        }
    }
    // A message logged between installing the handler and assigning previousHandler would find it
    // still null the first time, hence the check.
    if (previousHandler && type != QtDebugMsg) {
        previousHandler(type, context, message);
    }
}

// Text that is not a valid JSON object gives an empty object, not an error, so a typing mistake in
// a literal means that no fault is set.
QJsonObject parseObject(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}
} // namespace

// Qt Test runs the private slots in the order they are declared and calls a slot named x_data
// first to fill the rows for x. init and cleanup run around each row, not just around each
// function, so no row sees the simulated adb of the one before.
class TestAdbProcess : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test recognises these four by name and does not count them as tests: the first and last
    // run once, the middle two around every test or row.
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void devicesFromText_data();
    void devicesFromText();
    void listedDevicesFromText_data();
    void listedDevicesFromText();
    void deviceIpFromText_data();
    void deviceIpFromText();
    void failureTexts_data();
    void failureTexts();

    void idsAreConsecutive();
    void finishHandler_data();
    void finishHandler();
    void argumentLists_data();
    void argumentLists();
    void commandsAgainstSimulatedAdb_data();
    void commandsAgainstSimulatedAdb();
    void answersAcrossReads_data();
    void answersAcrossReads();
    void outputWithPercentIsLoggedAsPrinted();
    void outputIsWarnedOfOnlyOnFailure_data();
    void outputIsWarnedOfOnlyOnFailure();
    void destroyingARunningCommandKillsItQuietly();

    void adbPathWithDeveloperModeOff();
    void adbPathWithDeveloperModeOn();
    void adbPathRemembersTheLastChoice();
    void missingAdbReportsNotFoundOnly();
    void fallBackToBundledAdb();
    void crashingAdbReportsErrorThenFailure();

private:
    // Helpers must stay outside the slots section, or Qt Test would try to run those without
    // arguments as tests.
    void linkBundledAdb(const QString &target);
    QString bundledAdb() const;

    // Replaced in init and released in cleanup, so it is valid only while a test or one of its
    // rows runs.
    QScopedPointer<SimulatedAdb> sim;
    // PATH as it was before any test changed it. init builds on this copy and not on the current
    // value, so the simulated directory is not prepended again and again.
    QByteArray savedPath;
};

void TestAdbProcess::initTestCase()
{
    // A failure in initTestCase makes Qt Test skip all test functions, so a missing executable
    // gives one clear message in place of a failure in nearly every test.
    QVERIFY2(QFile::exists(SimulatedAdb::simulatedAdbPath()), "the simulated adb is not built");
    savedPath = qgetenv("PATH");
}

void TestAdbProcess::init()
{
    sim.reset(new SimulatedAdb);
    // Developer mode with the simulated adb first on the search path.
    qputenv("PATH", QFile::encodeName(SimulatedAdb::simulatedAdbDir()) + ':' + savedPath);
    // The order matters: fallBackToBundledAdb switches the system adb setting off, so setting it
    // to true has to come second. adbPathRemembersTheLastChoice also relies on nothing being
    // remembered when it starts, although earlier tests have already found an adb on the search
    // path.
    AdbProcess::fallBackToBundledAdb();
    Config::instance().setUseSystemAdb(true);
}

// Qt Test calls this after a failed test too, so a QVERIFY that returns early cannot leave a
// changed PATH or a bundled link for the next test.
void TestAdbProcess::cleanup()
{
    sim.reset();
    qputenv("PATH", savedPath);
    // Removing a symbolic link deletes the link and not the simulated adb it points to. When no
    // link was made, the call merely returns false.
    QFile::remove(bundledAdb());
}

void TestAdbProcess::cleanupTestCase()
{
    // Deletes the directory beside the test executable with whatever it holds, not just the link,
    // so nothing worth keeping may be stored there.
    QDir(QCoreApplication::applicationDirPath() + "/platform-tools").removeRecursively();
}

// Must name the same place that adbPath gives with developer mode off; adbPathWithDeveloperModeOff
// spells that path out and compares.
QString TestAdbProcess::bundledAdb() const
{
    return QCoreApplication::applicationDirPath() + "/platform-tools/adb";
}

void TestAdbProcess::linkBundledAdb(const QString &target)
{
    QDir().mkpath(QCoreApplication::applicationDirPath() + "/platform-tools");
    // QFile::link does not replace an existing file, so a link left by an interrupted run has to
    // go first. mkpath, in contrast, succeeds when the directory is already there.
    QFile::remove(bundledAdb());
    QVERIFY(QFile::link(target, bundledAdb()));
}

void TestAdbProcess::devicesFromText_data()
{
    QTest::addColumn<QString>("output");
    // Each expected entry is "serial:model", and only units whose state is exactly "device" may
    // appear.
    QTest::addColumn<QStringList>("entries");

    const QString heading = "List of devices attached\n";
    QTest::newRow("usb unit") << heading +
            "ABC123                 device usb:1-1 product:demo model:Demo_Unit device:demo transport_id:1\n\n"
                              << QStringList{"ABC123:Demo_Unit"};
    QTest::newRow("unauthorized and device") << heading +
            "DEF456                 unauthorized usb:1-2 transport_id:2\n"
            "ABC123                 device usb:1-1 product:demo model:Demo_Unit device:demo transport_id:1\n"
                                             << QStringList{"ABC123:Demo_Unit"};
    // An offline unit is left out entirely, even though its line has a serial and is otherwise
    // well formed.
    QTest::newRow("offline") << heading + "ABC123                 offline usb:1-1 transport_id:1\n" << QStringList();
    QTest::newRow("no model field") << heading + "ABC123                 device usb:1-1 transport_id:1\n"
                                    << QStringList{"ABC123:Unknown Device"};
    // A model field that is present but empty stays empty; "Unknown Device" is only for a line
    // without the field, as in the row before.
    QTest::newRow("empty model") << heading + "ABC123 device model: transport_id:1\n" << QStringList{"ABC123:"};
    // "xmodel:Foo" contains "model:Foo", so a plain substring search would wrongly report Foo. The
    // field has to begin with "model:".
    QTest::newRow("model as a prefix only") << heading + "ABC123 device xmodel:Foo transport_id:1\n"
                                            << QStringList{"ABC123:Unknown Device"};
    QTest::newRow("network unit") << heading +
            "192.168.1.20:5555      device product:demo model:Demo_Unit device:demo transport_id:3\n"
                                  << QStringList{"192.168.1.20:5555:Demo_Unit"};
    // With Windows line ends a parser that splits at "\n" alone would read the state as "device\r"
    // and drop both units. The tab shows that the separator need not be spaces.
    QTest::newRow("short form with tab, windows line ends")
        << "List of devices attached\r\nABC123\tdevice\r\nXYZ\tdevice\r\n\r\n"
        << QStringList{"ABC123:Unknown Device", "XYZ:Unknown Device"};
    QTest::newRow("heading only") << heading + "\n" << QStringList();
    QTest::newRow("empty") << QString() << QStringList();
    QTest::newRow("state is case sensitive") << heading + "ABC123 Device model:X\n" << QStringList();
    // The length of 29 is needed because the text has a NUL in the middle, where a conversion
    // without a length would stop. The literal is split after \x01 because a hex escape takes in
    // every hex digit that follows, so "\x01C" would be one character. Each control character
    // becomes one U+FFFD, and the unit on the next line must still be found. Count the bytes again
    // when changing the text.
    QTest::newRow("control characters in serial and model") << heading +
            QString::fromUtf8("AB\x01"
                              "C device model:Demo\0Unit\x7F\n",
                              29) +
            "DEF device model:Two\n" << QStringList{QString::fromUtf8("AB\uFFFDC:Demo\uFFFDUnit\uFFFD"), "DEF:Two"};
    // B comes before A, which would fail if the list were sorted.
    QTest::newRow("order kept") << heading + "B device model:Two\nA device model:One\n"
                                << QStringList{"B:Two", "A:One"};
}

void TestAdbProcess::devicesFromText()
{
    QFETCH(QString, output);
    QFETCH(QStringList, entries);
    QCOMPARE(AdbProcess::devicesFromText(output), entries);
}

void TestAdbProcess::listedDevicesFromText_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("units"); // serial|state|model

    const QString heading = "List of devices attached\n";
    QTest::newRow("every state, in order")
        << heading +
            "DEF456                 unauthorized usb:1-2 transport_id:2\n"
            "ABC123                 device usb:1-1 product:demo model:Demo_Unit device:demo transport_id:1\n"
            "GHI789                 offline usb:1-3 transport_id:3\n"
            "192.168.1.20:5555      offline transport_id:4\n\n"
        << QStringList{"DEF456|unauthorized|Unknown Device", "ABC123|device|Demo_Unit", "GHI789|offline|Unknown Device",
                       "192.168.1.20:5555|offline|Unknown Device"};
    // The state here is two words followed by a long explanation with brackets, colons and a link.
    // Only "no permissions" is kept; taking the first word would give "no", and taking the rest of
    // the line would give the explanation.
    QTest::newRow("no permissions spelled out") << heading +
            "JKL012                 no permissions (user in plugdev group; are your udev rules wrong?); "
            "see [http://developer.android.com/tools/device.html] usb:1-4 transport_id:5\n"
                                                << QStringList{"JKL012|no permissions|Unknown Device"};
    // Without a state there is nothing to report about the unit, so the line is dropped and not
    // listed with an empty state.
    QTest::newRow("a serial alone is skipped") << heading + "ABC123\n" << QStringList();
}

void TestAdbProcess::listedDevicesFromText()
{
    QFETCH(QString, output);
    QFETCH(QStringList, units);
    // Flattening each unit into one string lets QCOMPARE check the whole list, including order and
    // length, without needing a comparison for ListedDevice.
    QStringList got;
    for (const AdbProcess::ListedDevice &unit : AdbProcess::listedDevicesFromText(output)) {
        got << unit.serial + "|" + unit.state + "|" + unit.model;
    }
    QCOMPARE(got, units);
}

void TestAdbProcess::deviceIpFromText_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("address");

    // The line holds a second address after "brd", and the prefix length "/24" follows the wanted
    // one directly: the result must be the address after "inet", cut before the slash.
    QTest::newRow("address with prefix length") << "30: wlan0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500\n    inet "
                                                   "192.168.1.20/24 brd 192.168.1.255 scope global wlan0\n"
                                                << "192.168.1.20";
    QTest::newRow("no inet line") << "30: wlan0: <BROADCAST,MULTICAST> mtu 1500\n" << QString();
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("upper case") << "INET 10.0.0.7 brd"
                                << "10.0.0.7";
    // "inet6" begins with "inet", so the word must be followed by a space and digits for its
    // address to count.
    QTest::newRow("inet6 is not inet") << "inet6 fe80::1/64 scope link" << QString();
    QTest::newRow("first match wins") << "inet 10.0.0.1/8\ninet 10.0.0.2/8"
                                      << "10.0.0.1";
    QTest::newRow("inet without digits") << "inet x" << QString();
}

void TestAdbProcess::deviceIpFromText()
{
    QFETCH(QString, output);
    QFETCH(QString, address);
    // QCOMPARE treats a null and an empty QString as equal, so rows without an address accept
    // either.
    QCOMPARE(AdbProcess::deviceIpFromText(output), address);
}

void TestAdbProcess::failureTexts_data()
{
    QTest::addColumn<QString>("output");
    // In these rows a refused or timed out connection is also a failure, while a failure need be
    // neither. Refused and timed out exclude each other.
    QTest::addColumn<bool>("failure");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("timedOut");

    // 10061 and 10060 are the Windows socket codes for a refused and a timed out connection. They
    // count in parentheses only, see the last row.
    QTest::newRow("windows refused") << "cannot connect to 192.168.1.20:5555: No connection could be made because the "
                                        "target machine actively refused it. (10061)"
                                     << true << true << false;
    // The words "timed out" don't occur in this text, so the code in parentheses alone has to
    // decide.
    QTest::newRow("windows timed out") << "cannot connect to 192.168.1.20:5555: A connection attempt failed (10060)"
                                       << true << false << true;
    QTest::newRow("linux refused") << "failed to connect to '127.0.0.1:1': Connection refused" << true << true << false;
    QTest::newRow("linux timed out") << "failed to connect to '10.1.1.1:5555': Connection timed out" << true << false
                                     << true;
    QTest::newRow("linux other connect failure")
        << "failed to connect to '10.1.1.1:5555': No route to host" << true << false << false;
    QTest::newRow("unresolvable host") << "failed to resolve host: 'nosuch.invalid': Name or service not known" << true
                                       << false << false;
    // The line with the failure is not the first one, so the whole text has to be searched.
    QTest::newRow("old install failure") << "\tpkg: /data/local/tmp/a.apk\nFailure [INSTALL_FAILED_VERSION_DOWNGRADE]"
                                         << true << false << false;
    // With a space inside the brackets this is not a failure code, so the word "Failure" in front
    // is not enough.
    QTest::newRow("failure code must be bracketed word") << "Failure [INSTALL FAILED]" << false << false << false;
    QTest::newRow("failure is case sensitive") << "failure [INSTALL_FAILED_X]" << false << false << false;
    QTest::newRow("segmentation fault") << "Segmentation fault" << true << false << false;
    QTest::newRow("connected") << "connected to 192.168.1.20:5555" << false << false << false;
    QTest::newRow("already connected") << "already connected to 192.168.1.20:5555" << false << false << false;
    QTest::newRow("install success") << "Performing Streamed Install\nSuccess" << false << false << false;
    // A bare 10061 could be any number in ordinary output, such as a size or a port, so it must
    // not turn a good command into a failed one.
    QTest::newRow("code without parentheses") << "error 10061" << false << false << false;
}

void TestAdbProcess::failureTexts()
{
    QFETCH(QString, output);
    QFETCH(bool, failure);
    QFETCH(bool, refused);
    QFETCH(bool, timedOut);
    QCOMPARE(AdbProcess::textHasFailure(output), failure);
    QCOMPARE(AdbProcess::textHasRefused(output), refused);
    QCOMPARE(AdbProcess::textHasTimedOut(output), timedOut);
}

// If first has id n, second gets n+1 and third n+2. Destroying third does not give n+2 back, so
// fourth gets n+3, which is second plus two. The differences are compared and not fixed numbers,
// because tests that ran earlier may have used ids too.
void TestAdbProcess::idsAreConsecutive()
{
    AdbProcess first;
    AdbProcess second;
    auto third = std::make_unique<AdbProcess>();
    QCOMPARE(second.adbProcessId(), first.adbProcessId() + 1);
    QCOMPARE(third->adbProcessId(), second.adbProcessId() + 1);
    third.reset();
    AdbProcess fourth;
    QCOMPARE(fourth.adbProcessId(), second.adbProcessId() + 2); // never reused

    // The recorder is attached before execute so that it also sees a result reported early.
    ResultRecorder recorder(&second);
    second.execute(QString(), {"devices", "-l"});
    // The macro keeps the event loop turning while it waits, which the process needs to report its
    // end; a plain sleep would block it.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.finished(), 10000);
    // Two entries because a successful run reports twice, ADB_STARTED and ADB_EXEC_OK, and both
    // must carry the id of the object that ran the command.
    QCOMPARE(recorder.ids, QList<int>({second.adbProcessId(), second.adbProcessId()}));
}

// The finish handler on real process ends: the simulated adb answers with the given
// standard output and exit code.
void TestAdbProcess::finishHandler_data()
{
    QTest::addColumn<QString>("stdoutText");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QList<int>>("codes");

    // Every row expects ADB_STARTED first, since the process does start; the rows differ in how
    // its end is judged.
    const QList<int> ok{AdbProcess::ADB_STARTED, AdbProcess::ADB_EXEC_OK};
    const QList<int> failed{AdbProcess::ADB_STARTED, AdbProcess::ADB_EXEC_FAILED};
    QTest::newRow("exit 0") << "List of devices attached\n\n" << 0 << ok;
    QTest::newRow("exit 1") << "" << 1 << failed;
    // The output holds no failure text here, so the exit code alone must give ADB_EXEC_FAILED.
    QTest::newRow("exit 255") << "fine" << 255 << failed;
    // From here on the exit code is 0 and the text decides: a known failure on standard output
    // overrides a successful exit. Trusting the exit code alone would report these commands as
    // done.
    QTest::newRow("install failure with exit 0") << "Failure [INSTALL_FAILED_VERSION_DOWNGRADE]\n" << 0 << failed;
    QTest::newRow("10061 with exit 0") << "cannot connect to 1.2.3.4:5555: refused (10061)\n" << 0 << failed;
    QTest::newRow("10060 with exit 0") << "cannot connect to 1.2.3.4:5555: timed out (10060)\n" << 0 << failed;
    QTest::newRow("linux refused with exit 0") << "failed to connect to '1.2.3.4:5555': Connection refused\n"
                                               << 0 << failed;
    QTest::newRow("segmentation fault with exit 0") << "Segmentation fault\n" << 0 << failed;
}

void TestAdbProcess::finishHandler()
{
    QFETCH(QString, stdoutText);
    QFETCH(int, exitCode);
    QFETCH(QList<int>, codes);
    // The fault replaces the simulated adb's usual answer to "devices", so the command run below
    // can print install or connect errors that it would not normally give.
    sim->setFaults({{"devices", QJsonObject{{"stdout", stdoutText}, {"exit", exitCode}}}});
    AdbProcess adb;
    QCOMPARE(runToEnd(adb, QString(), {"devices", "-l"}), codes);
    // standardOutput gives the text trimmed: "List of devices attached\n\n" comes back without its
    // two line ends.
    QCOMPARE(adb.standardOutput(), stdoutText.trimmed());
}

void TestAdbProcess::argumentLists_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QStringList>("expected");

    // Without a serial there must be no "-s" at all; "-s" with an empty value would name a unit
    // that doesn't exist.
    QTest::newRow("execute without serial") << "execute"
                                            << "" << QStringList{"devices", "-l"};
    QTest::newRow("execute with serial") << "execute"
                                         << "ABC123" << QStringList{"-s", "ABC123", "devices", "-l"};
    QTest::newRow("push") << "push"
                          << "ABC123" << QStringList{"-s", "ABC123", "push", "/tmp/f.txt", "/sdcard/f.txt"};
    QTest::newRow("push without serial") << "push"
                                         << "" << QStringList{"push", "/tmp/f.txt", "/sdcard/f.txt"};
    // install adds "-r" itself, which lets adb replace an app that is already installed while
    // keeping its data.
    QTest::newRow("install") << "install"
                             << "ABC123" << QStringList{"-s", "ABC123", "install", "-r", "/tmp/a.apk"};
    // The order of the two ends follows adb's syntax: forward names the port on the computer
    // first, reverse the socket on the device first. The matching remove commands take only that
    // first end, so removeForward needs the port and removeReverse the socket name.
    QTest::newRow("forward") << "forward"
                             << "ABC123" << QStringList{"-s", "ABC123", "forward", "tcp:27183", "localabstract:pixtun"};
    QTest::newRow("removeForward") << "removeForward"
                                   << "ABC123" << QStringList{"-s", "ABC123", "forward", "--remove", "tcp:27183"};
    QTest::newRow("reverse") << "reverse"
                             << "ABC123" << QStringList{"-s", "ABC123", "reverse", "localabstract:pixtun", "tcp:27183"};
    QTest::newRow("removeReverse") << "removeReverse"
                                   << "ABC123"
                                   << QStringList{"-s", "ABC123", "reverse", "--remove", "localabstract:pixtun"};
    QTest::newRow("low port without leading zeros")
        << "forward5"
        << "ABC123" << QStringList{"-s", "ABC123", "forward", "tcp:5", "localabstract:pixtun"};
}

void TestAdbProcess::argumentLists()
{
    QFETCH(QString, operation);
    QFETCH(QString, serial);
    QFETCH(QStringList, expected);
    AdbProcess adb;
    ResultRecorder recorder(&adb);
    // The operation column picks the method to call, with fixed arguments that match the expected
    // lists. A name without a branch starts nothing and fails at the comparison of the arguments.
    if (operation == "execute") {
        adb.execute(serial, {"devices", "-l"});
    } else if (operation == "push") {
        adb.push(serial, "/tmp/f.txt", "/sdcard/f.txt");
    } else if (operation == "install") {
        adb.install(serial, "/tmp/a.apk");
    } else if (operation == "forward") {
        adb.forward(serial, 27183, "pixtun");
    } else if (operation == "forward5") {
        adb.forward(serial, 5, "pixtun");
    } else if (operation == "removeForward") {
        adb.removeForward(serial, 27183);
    } else if (operation == "reverse") {
        adb.reverse(serial, "pixtun", 27183);
    } else if (operation == "removeReverse") {
        adb.removeReverse(serial, "pixtun");
    }
    // Checked twice on purpose: here what AdbProcess set up, and after the end what the simulated
    // adb really received. The result code is not looked at, because no unit has been added and
    // most of these commands need one.
    QCOMPARE(adb.arguments(), expected);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.finished(), 10000);
    // One list inside the outer list means that exactly one process was started, with no extra adb
    // call before or after.
    QCOMPARE(sim->invocations(), QList<QStringList>({expected}));
}

// One row per command family and fault switch: the results reported, and what the
// parsers make of the output.
void TestAdbProcess::commandsAgainstSimulatedAdb_data()
{
    QTest::addColumn<QString>("faults");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("finalCode");
    // Empty means that standard output is not checked, not that it must be empty.
    QTest::addColumn<QString>("outputHas");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<bool>("timedOut");

    // Qt Test requires a value to have exactly the type of its column, so the enumerators are
    // turned into int before they are streamed into the rows.
    const int ok = AdbProcess::ADB_EXEC_OK;
    const int failed = AdbProcess::ADB_EXEC_FAILED;
    const QString apk = QDir::tempPath() + "/tst_adbprocess_app.apk";
    const QString file = QDir::tempPath() + "/tst_adbprocess_file.txt";

    QTest::newRow("devices") << "{}"
                             << "" << QStringList{"devices", "-l"} << ok << "ABC123" << false << false;
    QTest::newRow("devices hanging briefly")
        << R"({"hang": {"devices": 300}})"
        << "" << QStringList{"devices", "-l"} << ok << "List of devices attached" << false << false;
    QTest::newRow("version") << "{}"
                             << "" << QStringList{"--version"} << ok << "Android Debug Bridge version 1.0.41" << false
                             << false;
    // No unit is set up at this address, so the connection is refused without any fault being set.
    QTest::newRow("connect not connectable")
        << "{}"
        << "" << QStringList{"connect", "192.168.1.99"} << failed << "Connection refused" << true << false;
    // The same address is connectable in a later row, so this shows the fault taking precedence
    // over the unit that is there.
    QTest::newRow("connect refused") << R"({"connect": "refused"})"
                                     << "" << QStringList{"connect", "192.168.1.30:5555"} << failed
                                     << "failed to connect to '192.168.1.30:5555'" << true << false;
    QTest::newRow("connect timed out") << R"({"connect": "timeout"})"
                                       << "" << QStringList{"connect", "192.168.1.30"} << failed
                                       << "Connection timed out" << false << true;
    // The address is given without a port and the answer names 5555, adb's default. This is also
    // the name under which the test stores the unit.
    QTest::newRow("connect connectable") << "{}"
                                         << "" << QStringList{"connect", "192.168.1.30"} << ok
                                         << "connected to 192.168.1.30:5555" << false << false;
    QTest::newRow("disconnect unknown") << "{}"
                                        << "" << QStringList{"disconnect", "192.168.1.99"} << failed << "" << false
                                        << false;
    QTest::newRow("push") << "{}"
                          << "ABC123" << QStringList{"push", file, "/sdcard/"} << ok << "1 file pushed" << false
                          << false;
    QTest::newRow("push failing") << R"({"push": true})"
                                  << "ABC123" << QStringList{"push", file, "/sdcard/"} << failed << "" << false
                                  << false;
    QTest::newRow("push missing file") << "{}"
                                       << "ABC123" << QStringList{"push", "/nonexistent/x", "/sdcard/"} << failed << ""
                                       << false << false;
    QTest::newRow("install") << "{}"
                             << "ABC123" << QStringList{"install", "-r", apk} << ok << "Success" << false << false;
    // No text is expected on standard output here, so this failure has to be recognised by the
    // exit code, with its reason on standard error. The next row has the older form, where the
    // reason is printed on standard output.
    QTest::newRow("install failing as adb 1.0.41")
        << R"({"install": "INSTALL_FAILED_VERSION_DOWNGRADE"})"
        << "ABC123" << QStringList{"install", "-r", apk} << failed << "" << false << false;
    // This fault is set for one unit and not for the command in general, and it chooses the older
    // style of message.
    QTest::newRow("install failing as older adb")
        << R"({"units": {"ABC123": {"install": {"failure": "INSTALL_FAILED_VERSION_DOWNGRADE", "style": "old"}}}})"
        << "ABC123" << QStringList{"install", "-r", apk} << failed << "Failure [INSTALL_FAILED_VERSION_DOWNGRADE]"
        << false << false;
    QTest::newRow("reverse") << "{}"
                             << "ABC123" << QStringList{"reverse", "localabstract:pixtun", "tcp:27183"} << ok << ""
                             << false << false;
    QTest::newRow("reverse failing") << R"({"reverse": true})"
                                     << "ABC123" << QStringList{"reverse", "localabstract:pixtun", "tcp:27183"}
                                     << failed << "" << false << false;
    // Removing something that was never set up is reported as a failure, so code that removes a
    // reverse as a precaution has to expect ADB_EXEC_FAILED.
    QTest::newRow("remove unknown reverse")
        << "{}"
        << "ABC123" << QStringList{"reverse", "--remove", "localabstract:pixtun"} << failed << "" << false << false;
    QTest::newRow("forward failing") << R"({"forward": true})"
                                     << "ABC123" << QStringList{"forward", "tcp:0", "localabstract:pixtun"} << failed
                                     << "" << false << false;
    QTest::newRow("remove unknown forward")
        << "{}"
        << "ABC123" << QStringList{"forward", "--remove", "tcp:1"} << failed << "" << false << false;
    QTest::newRow("address query") << "{}"
                                   << "ABC123" << QStringList{"shell", "ip", "-f", "inet", "addr", "show", "wlan0"}
                                   << ok << "inet 192.168.1.20/24" << false << false;
    // The command itself succeeds but has no address to show, so success alone does not mean that
    // an address was found. In the next row the interface is missing and the command fails.
    QTest::newRow("address query without wi-fi")
        << R"({"ip": "noinet"})"
        << "ABC123" << QStringList{"shell", "ip", "-f", "inet", "addr", "show", "wlan0"} << ok << "" << false << false;
    QTest::newRow("address query without wlan0")
        << R"({"ip": "nointerface"})"
        << "ABC123" << QStringList{"shell", "ip", "-f", "inet", "addr", "show", "wlan0"} << failed << "" << false
        << false;
    QTest::newRow("tcpip") << "{}"
                           << "ABC123" << QStringList{"tcpip", "5555"} << ok << "restarting in TCP mode port: 5555"
                           << false << false;
    QTest::newRow("getprop") << "{}"
                             << "ABC123" << QStringList{"shell", "getprop"} << ok << "[ro.product.model]: [Demo Unit]"
                             << false << false;
    QTest::newRow("segmentation fault") << R"({"getprop": "segfault"})"
                                        << "ABC123" << QStringList{"shell", "getprop"} << failed << "Segmentation fault"
                                        << false << false;
    // adb shell joins its arguments into one line for the shell on the device. That is why
    // CLASSPATH= can stand in front as a variable for app_process, and why the last argument
    // brings its own quotes.
    QTest::newRow("server start failing") << R"({"server": true})"
                                          << "ABC123" << QStringList{"shell",
                                                                     "CLASSPATH=/data/local/tmp/TeskraViewServer.apk",
                                                                     "app_process",
                                                                     "/",
                                                                     "com.tolvane.pixtun.Server",
                                                                     "\"{}\""}
                                          << failed << "" << false << false;
    QTest::newRow("server package not pushed")
        << "{}"
        << "ABC123" << QStringList{"shell",
                                   "CLASSPATH=/data/local/tmp/TeskraViewServer.apk",
                                   "app_process",
                                   "/",
                                   "com.tolvane.pixtun.Server",
                                   "\"{}\""}
        << failed << "" << false << false;
    QTest::newRow("unknown serial") << "{}"
                                    << "NOPE" << QStringList{"shell", "getprop"} << failed << "" << false << false;
    QTest::newRow("unauthorized unit") << "{}"
                                       << "DEF456" << QStringList{"shell", "getprop"} << failed << "" << false << false;
    // Both ABC123 and DEF456 are attached, so without "-s" adb cannot tell which unit is meant and
    // refuses the command.
    QTest::newRow("two units and no serial") << "{}"
                                             << "" << QStringList{"shell", "getprop"} << failed << "" << false << false;
}

void TestAdbProcess::commandsAgainstSimulatedAdb()
{
    QFETCH(QString, faults);
    QFETCH(QString, serial);
    QFETCH(QStringList, args);
    QFETCH(int, finalCode);
    QFETCH(QString, outputHas);
    QFETCH(bool, refused);
    QFETCH(bool, timedOut);

    // ABC123 is ready for use and DEF456 is unauthorized. The network unit is only reachable: it
    // does not count as attached before a connect, which is why the devices rows below expect
    // ABC123 alone.
    sim->addBareUnit("ABC123");
    sim->addBareUnit("DEF456", "unauthorized");
    sim->writeStateJson("network/192.168.1.30:5555.json", {{"model", "Net_Unit"}});
    sim->setFaults(QJsonDocument::fromJson(faults.toUtf8()).object());
    // The files that the push and install rows name are written anew for each row. Each QFile
    // closes at the end of its turn in the loop, so the content is on disk before adb runs.
    for (const QString &path :
         {QDir::tempPath() + "/tst_adbprocess_app.apk", QDir::tempPath() + "/tst_adbprocess_file.txt"}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("content");
    }

    AdbProcess adb;
    const QList<int> codes = runToEnd(adb, serial, args);
    // The whole list is compared, so a result that is reported twice or an extra error in between
    // fails the row too.
    QCOMPARE(codes, QList<int>({AdbProcess::ADB_STARTED, finalCode}));
    if (!outputHas.isEmpty()) {
        QVERIFY2(adb.standardOutput().contains(outputHas), qPrintable(adb.standardOutput()));
    }
    QCOMPARE(adb.outputHasRefused(), refused);
    QCOMPARE(adb.outputHasTimedOut(), timedOut);
    // A failure must leave something to show the user, on one stream or the other.
    if (finalCode == AdbProcess::ADB_EXEC_FAILED && adb.standardOutput().isEmpty()) {
        QVERIFY2(!adb.errorOutput().isEmpty(), "a failure without any output");
    }
    // QStringList::contains compares whole elements, so this picks the "shell ip ..." rows and
    // leaves out the one with "tcpip".
    if (args.contains("ip")) {
        // Of the three rows that ask for the address only the plain one yields it. With "noinet"
        // the command succeeds without an address, and with "nointerface" it fails; both must give
        // an empty string.
        QCOMPARE(adb.deviceIpFromOutput(),
                 QString(finalCode == AdbProcess::ADB_EXEC_OK && !faults.contains("noinet") ? "192.168.1.20" : ""));
    }
    if (args.first() == "devices") {
        // DEF456 is attached as well but unauthorized, so it must be missing here.
        QCOMPARE(adb.devicesFromOutput(), QStringList({"ABC123:Demo_Unit"}));
    }
}

// adb's answer reaches the runner in two reads (the simulated adb cuts it at a byte offset
// and pauses): what the callers read is the whole answer, as if it had come in one.
void TestAdbProcess::answersAcrossReads_data()
{
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<QString>("stream"); // the one that is cut
    QTest::addColumn<int>("at");         // 0: not cut
    QTest::addColumn<QString>("expectedOut");
    QTest::addColumn<QString>("expectedErr");
    QTest::addColumn<QStringList>("devices");

    // The cut positions are worked out from the sizes of these pieces, so the text can be changed
    // without counting bytes again.
    const QByteArray heading = "List of devices attached\n";
    const QByteArray first = "ABC123                 device usb:1-1 product:p model:First device:d transport_id:1\n";
    const QByteArray second = "DEF456                 device usb:1-2 product:p model:Second device:d transport_id:2\n";
    const QByteArray twoUnits = heading + first + second + "\n";
    // The first read ends exactly at a line end and looks like a complete answer with one unit.
    // Code that parsed or kept only one of the reads would lose a unit here.
    QTest::newRow("two units, cut after the first")
        << twoUnits << QByteArray() << "stdout" << int(heading.size() + first.size())
        << QString::fromUtf8(twoUnits).trimmed() << QString() << QStringList{"ABC123:First", "DEF456:Second"};
    // Ten bytes into the second line the first read has the serial DEF456 and some of the blanks
    // after it, but no state yet. Only the joined text gives the second unit.
    QTest::newRow("two units, cut inside the second")
        << twoUnits << QByteArray() << "stdout" << int(heading.size() + first.size() + 10)
        << QString::fromUtf8(twoUnits).trimmed() << QString() << QStringList{"ABC123:First", "DEF456:Second"};

    const QByteArray accented = heading + "ABC123 device model:Caf\xC3\xA9_\xE2\x82\xAC transport_id:1\n\n";
    // The é is the two bytes C3 A9; cutting one past C3 puts them into different reads. Decoding
    // each read by itself would give replacement characters, so the bytes have to be joined or the
    // decoder has to keep its state.
    QTest::newRow("character cut in two") << accented << QByteArray() << "stdout" << int(accented.indexOf('\xC3') + 1)
                                          << QString::fromUtf8(accented).trimmed() << QString()
                                          << QStringList{QString::fromUtf8("ABC123:Caf\u00E9_\u20AC")};
    // The euro sign is the three bytes E2 82 AC. The first read ends with E2 82, so two bytes must
    // be carried over, not just one.
    QTest::newRow("three-byte character cut after two")
        << accented << QByteArray() << "stdout" << int(accented.indexOf('\xE2') + 2)
        << QString::fromUtf8(accented).trimmed() << QString()
        << QStringList{QString::fromUtf8("ABC123:Caf\u00E9_\u20AC")};

    // The model shows where the NUL was (U+FFFD); the units after it are listed.
    QByteArray withNul = heading + "ABC123 device model:Demo_Unit transport_id:1\n" + second + "\n";
    // The NUL is put in by replacing, with an explicit length of 9, because appending a plain
    // literal would stop at the NUL and lose the rest of the line.
    withNul.replace("Demo_Unit", QByteArray("Demo\0Unit", 9));
    // Only the device list shows U+FFFD. The expected standard output is converted with its size
    // and so still holds the NUL itself.
    QTest::newRow("NUL in a model") << withNul << QByteArray() << "stdout" << 0
                                    << QString::fromUtf8(withNul.constData(), withNul.size()).trimmed() << QString()
                                    << QStringList{QString::fromUtf8("ABC123:Demo\uFFFDUnit"), "DEF456:Second"};

    const QByteArray serverFailed = "* daemon not running; starting now at tcp:21410\n"
                                    "ADB server didn't ACK\n"
                                    "* failed to start daemon\n";
    // The cut falls after the first of the three lines. The row still expects ADB_EXEC_OK: these
    // words on standard error don't turn the result into a failure.
    QTest::newRow("error lines in two reads")
        << QByteArray() << serverFailed << "stderr" << int(serverFailed.indexOf("ADB server")) << QString()
        << QString::fromUtf8(serverFailed).trimmed() << QStringList();
}

void TestAdbProcess::answersAcrossReads()
{
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(QString, stream);
    QFETCH(int, at);
    QFETCH(QString, expectedOut);
    QFETCH(QString, expectedErr);
    QFETCH(QStringList, devices);

    // The same object runs two commands one after the other, so the comparisons below also show
    // that output of the first run is not kept for the second.
    AdbProcess adb;
    runToEnd(adb, QString(), {"start-server"}); // no start message in front of the answer
    // The sizes are passed so that a NUL in the answer survives the conversion and reaches the
    // simulated adb.
    QJsonObject faults{{"devices",
                        QJsonObject{{"stdout", QString::fromUtf8(out.constData(), out.size())},
                                    {"stderr", QString::fromUtf8(err.constData(), err.size())}}}};
    // The split is a separate switch beside the answer: after "at" bytes of the named stream the
    // simulated adb pauses, which gives the runner time to read the first part by itself.
    if (at > 0) {
        faults.insert("split", QJsonObject{{"devices", QJsonObject{{"at", at}, {"pauseMs", 300}, {"stream", stream}}}});
    }
    sim->setFaults(faults);

    // Cleared and installed only now, so nothing from the start-server run gets into the captured
    // log.
    capturedMessages.clear();
    previousHandler = qInstallMessageHandler(captureMessage);
    const QList<int> codes = runToEnd(adb, QString(), {"devices", "-l"});
    // The handler is put back before the first comparison, because a failing QCOMPARE leaves the
    // function at once and would leave captureMessage installed for later tests.
    qInstallMessageHandler(previousHandler);
    QCOMPARE(codes, QList<int>({AdbProcess::ADB_STARTED, AdbProcess::ADB_EXEC_OK}));
    QCOMPARE(adb.devicesFromOutput(), devices);
    QCOMPARE(adb.standardOutput(), expectedOut);
    QCOMPARE(adb.errorOutput(), expectedErr);

    // The log tells every line whole, however the reads fell.
    const QString logged = capturedMessages.join('\n');
    // Blank lines are skipped since finding an empty string in the log proves nothing. Both values
    // go into one arg call, which replaces them in a single pass, so a percent sign in the line is
    // not taken for a placeholder.
    for (const QString &line : (expectedOut + '\n' + expectedErr).split('\n', Qt::SkipEmptyParts)) {
        QVERIFY2(logged.contains(line), qPrintable(QString("line \"%1\" not logged whole in:\n%2").arg(line, logged)));
    }
}

// The target name holds "%s", "%d" and "%1", which printf-style logging and QString::arg would
// replace or misread. Output has to be logged as data and not used as a format.
void TestAdbProcess::outputWithPercentIsLoggedAsPrinted()
{
    sim->addBareUnit("ABC123");
    sim->setFaults({{"pushProgress", true}});
    const QString file = QDir::tempPath() + "/tst_adbprocess_percent.txt";
    {
        // The inner block closes the file, and so writes its content out, before adb is started on
        // it.
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    capturedMessages.clear();
    previousHandler = qInstallMessageHandler(captureMessage);
    AdbProcess adb;
    const QList<int> codes = runToEnd(adb, "ABC123", {"push", file, "/sdcard/%s%d%1.txt"});
    qInstallMessageHandler(previousHandler);
    QCOMPARE(codes.last(), int(AdbProcess::ADB_EXEC_OK));

    // filter keeps the messages that contain the marker for output lines. The command's arguments
    // hold the same name, so searching the whole log could succeed without any output having been
    // logged.
    const QString out = capturedMessages.filter("AdbProcess::out:").join('\n');
    QVERIFY2(out.contains("[ 42%] /sdcard/%s%d%1.txt"), qPrintable(out));
    QVERIFY2(out.contains("[100%] /sdcard/%s%d%1.txt"), qPrintable(out));
    // Progress lines are kept as separate lines from 0% on, with the padding inside the brackets
    // unchanged.
    QVERIFY(adb.standardOutput().startsWith("[  0%] /sdcard/%s%d%1.txt\n[ 42%]"));
    QVERIFY(!capturedMessages.filter("AdbProcess::Path:").isEmpty());
}

void TestAdbProcess::outputIsWarnedOfOnlyOnFailure_data()
{
    // The column type is QJsonValue, so each object is wrapped explicitly; a QJsonObject would not
    // match the type of the column.
    QTest::addColumn<QJsonValue>("answer"); // of `adb devices -l`
    QTest::addColumn<QString>("warning");   // empty: none at all
    const QString chatter = "* daemon not running; starting now at tcp:5037\n* daemon started successfully\n";
    QTest::newRow("start-up chatter of a command that works")
        << QJsonValue(QJsonObject{{"stdout", "List of devices attached\n"}, {"stderr", chatter}, {"exit", 0}})
        << QString();
    // Both start-up lines are part of the expected warning: once a command fails, its standard
    // error is shown as it came, with only the line end at the close trimmed.
    QTest::newRow("a failure with its errors")
        << QJsonValue(QJsonObject{{"stderr", chatter + "error: cannot connect to daemon\n"}, {"exit", 1}})
        << "adb devices -l failed (exit code 1):\n" + chatter + "error: cannot connect to daemon";
    // With nothing on standard error the warning falls back to standard output, so a failure is
    // not logged without its reason.
    QTest::newRow("a failure without errors shows its output")
        << QJsonValue(QJsonObject{{"stdout", "no permissions\n"}, {"exit", 1}})
        << "adb devices -l failed (exit code 1):\nno permissions";
    QString many;
    QStringList last;
    // Builds err-01 to err-30 and collects those above 10, so the warning must hold err-11 to
    // err-30, the last 20 lines. The zero padding keeps err-1 from being a part of err-10.
    for (int i = 1; i <= 30; ++i) {
        many += QString("err-%1\n").arg(i, 2, 10, QChar('0'));
        if (i > 10) {
            last << QString("err-%1").arg(i, 2, 10, QChar('0'));
        }
    }
    QTest::newRow("only the last lines of a long failure")
        << QJsonValue(QJsonObject{{"stderr", many}, {"exit", 1}})
        << "adb devices -l failed (exit code 1):\n" + last.join('\n');
}

// adb's own chatter on a command that works is no warning; a failing command is told once,
// with its last lines.
void TestAdbProcess::outputIsWarnedOfOnlyOnFailure()
{
    QFETCH(QJsonValue, answer);
    QFETCH(QString, warning);
    AdbProcess starter; // the simulated adb's own start-up lines come before the rows' answers
    runToEnd(starter, QString(), {"start-server"});
    sim->setFaults({{"devices", answer}});
    capturedMessages.clear();
    // Cleared together with the messages, since warnings captured by an earlier row would
    // otherwise be counted in this one.
    capturedWarnings.clear();
    previousHandler = qInstallMessageHandler(captureMessage);
    AdbProcess adb;
    const QList<int> codes = runToEnd(adb, QString(), {"devices", "-l"});
    qInstallMessageHandler(previousHandler);
    QCOMPARE(codes.last(), int(warning.isEmpty() ? AdbProcess::ADB_EXEC_OK : AdbProcess::ADB_EXEC_FAILED));
    // Comparing whole lists checks the number as well as the text: no warning at all after
    // success, exactly one after a failure.
    QCOMPARE(capturedWarnings, warning.isEmpty() ? QStringList() : QStringList{warning});
}

void TestAdbProcess::destroyingARunningCommandKillsItQuietly()
{
    // The delay is far longer than the wait of 5000 below, so the command is sure to be still
    // running when the object is destroyed.
    sim->setFaults(parseObject(R"({"hang": {"devices": 20000}})"));
    auto adb = std::make_unique<AdbProcess>();
    ResultRecorder recorder(adb.get());
    adb->execute(QString(), {"devices", "-l"});
    // Waits for the start to be reported, because before that there may be no process yet and so
    // no valid id to read.
    QTRY_VERIFY_WITH_TIMEOUT(recorder.codes.contains(AdbProcess::ADB_STARTED), 5000);
    QVERIFY(adb->isRunning());
    // The id has to be read now, as the object that knows it is gone after the reset.
    const qint64 pid = adb->processId();
    adb.reset();
    // The recorder outlives the object and would show a failure or error reported while it was
    // being destroyed; nothing may follow ADB_STARTED.
    QCOMPARE(recorder.codes, QList<int>({AdbProcess::ADB_STARTED}));
    // Signal 0 delivers nothing and only asks whether the process exists. A killed process exists
    // until its parent has collected its exit status, and no event loop runs in between, so the
    // destructor must both kill it and wait for its end.
    QVERIFY(::kill(pid_t(pid), 0) != 0);
}

void TestAdbProcess::adbPathWithDeveloperModeOff()
{
    Config::instance().setUseSystemAdb(false);
    // No bundled adb is linked at this point, so adbPath gives the place where it belongs whether
    // or not a file is there.
    QCOMPARE(AdbProcess::adbPath(), QCoreApplication::applicationDirPath() + "/platform-tools/adb");

    // Developer mode off runs the bundled adb even with another one on the search path.
    linkBundledAdb(SimulatedAdb::simulatedAdbPath());
    AdbProcess adb;
    QCOMPARE(runToEnd(adb, QString(), {"devices", "-l"}).last(), int(AdbProcess::ADB_EXEC_OK));
    // The program is the path of the link and not that of the simulated adb behind it, which shows
    // that the bundled location was used.
    QCOMPARE(adb.program(), bundledAdb());
}

void TestAdbProcess::adbPathWithDeveloperModeOn()
{
    // Two directories that both hold an adb, so that only their order on the search path can
    // decide. They and their links are deleted when the test ends.
    QTemporaryDir first;
    QTemporaryDir second;
    QVERIFY(QFile::link(SimulatedAdb::simulatedAdbPath(), second.filePath("adb")));
    QVERIFY(QFile::link(SimulatedAdb::simulatedAdbPath(), first.filePath("adb")));
    // Empty entries and entries without adb are passed over; the first entry that holds adb wins.
    qputenv("PATH", QFile::encodeName("/nonexistent::" + first.path() + ':' + second.path()));
    QCOMPARE(AdbProcess::adbPath(), first.path() + "/adb");
    // The first directory's adb was chosen just before and still exists, yet the new order must
    // win: a remembered path does not take precedence over one found on the current search path.
    qputenv("PATH", QFile::encodeName("/nonexistent:" + second.path() + ':' + first.path()));
    QCOMPARE(AdbProcess::adbPath(), second.path() + "/adb");

    AdbProcess adb;
    QCOMPARE(runToEnd(adb, QString(), {"--version"}).last(), int(AdbProcess::ADB_EXEC_OK));
    // adbPath is one thing and the program started another; this ties the two together for a real
    // run.
    QCOMPARE(adb.program(), second.path() + "/adb");
}

void TestAdbProcess::adbPathRemembersTheLastChoice()
{
    // An existing directory without adb, so the search has a valid entry to look into and still
    // finds nothing.
    QTemporaryDir empty;
    // Nothing on the search path at the first call: the bundled adb.
    qputenv("PATH", QFile::encodeName(empty.path()));
    QCOMPARE(AdbProcess::adbPath(), bundledAdb());
    // Found once, it is kept while the search path holds none.
    qputenv("PATH", QFile::encodeName(SimulatedAdb::simulatedAdbDir()));
    QCOMPARE(AdbProcess::adbPath(), SimulatedAdb::simulatedAdbPath());
    qputenv("PATH", QFile::encodeName(empty.path()));
    // PATH is the same as for the first call but the answer differs, because an adb was found in
    // between. Code that calls adbPath must not assume that it depends on PATH alone.
    QCOMPARE(AdbProcess::adbPath(), SimulatedAdb::simulatedAdbPath());
}

void TestAdbProcess::missingAdbReportsNotFoundOnly()
{
    QTemporaryDir empty;
    qputenv("PATH", QFile::encodeName(empty.path()));
    // Makes sure that the last resort is missing too, even if an interrupted earlier run left a
    // link behind.
    QFile::remove(bundledAdb());
    AdbProcess adb;
    // Just one code, without ADB_STARTED before it or ADB_EXEC_FAILED after it. Code that waits
    // for a command to end must therefore treat ADB_NOT_FOUND as an end too.
    QCOMPARE(runToEnd(adb, QString(), {"devices", "-l"}), QList<int>({AdbProcess::ADB_NOT_FOUND}));
    QVERIFY(!adb.isRunning());
}

void TestAdbProcess::fallBackToBundledAdb()
{
    // Checks the starting point first, so the comparison at the end shows a change made by the
    // call and not a setting that was already in place.
    QCOMPARE(AdbProcess::adbPath(), SimulatedAdb::simulatedAdbPath());
    AdbProcess::fallBackToBundledAdb();
    // The call changes the shared setting and not just the next path, so the choice holds for
    // later commands until the setting is turned on again, as init does.
    QVERIFY(!Config::instance().useSystemAdb());
    QCOMPARE(AdbProcess::adbPath(), bundledAdb());
}

void TestAdbProcess::crashingAdbReportsErrorThenFailure()
{
    sim->setFaults({{"devices", "crash"}});
    AdbProcess adb;
    // ADB_START_FAILED comes after ADB_STARTED here, so it does not prove that the process never
    // ran. It is not the last code either: code that cleans up on it has to cope with
    // ADB_EXEC_FAILED following.
    QCOMPARE(runToEnd(adb, QString(), {"devices", "-l"}),
             QList<int>({AdbProcess::ADB_STARTED, AdbProcess::ADB_START_FAILED, AdbProcess::ADB_EXEC_FAILED}));
}

// The class with Q_OBJECT is declared in this source file and not in a header, so the code moc
// generates for it must be included here, after the class. Without it the slots could not be found
// by name and the program would not link.
TESKRA_TEST_MAIN(TestAdbProcess)
#include "tst_adbprocess.moc"
