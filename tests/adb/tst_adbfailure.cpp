/*
 * Checks how the output and exit status of a finished adb run become one line of text for the
 * user. No process is started: the strings, the crash flag and the exit code are handed straight
 * to the two functions under test. Each function has a table slot ending in _data, and Qt Test
 * runs the slot of the same name once for every row of it. The comparison is exact, so a changed
 * word or a leftover prefix fails the row.
 */
#include "adb/adbfailure.h"

#include <QtTest>

// What the user is told when an adb command fails: adb's own reason, without its prefixes,
// the paths the user gave, or the summary line of a failed push.
class TestAdbFailure : public QObject
{
    Q_OBJECT

private slots:
    void reason_data();
    void reason();
    void serverReason_data();
    void serverReason();
};

// Values in a row follow the order of the addColumn() calls: both output streams, the crash flag,
// the exit code, then the expected text.
void TestAdbFailure::reason_data()
{
    QTest::addColumn<QString>("standardOutput");
    QTest::addColumn<QString>("errorOutput");
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected");

    // The reason has a colon of its own, so keeping just the text after the last colon would lose
    // its first half. The path with a space must go as a whole.
    QTest::newRow("push refused, summary after the error")
        << "adb: error: failed to copy '/tmp/a b/x.apk' to '/data/local/tmp/x.apk': remote couldn't create file: "
           "Read-only file system\n/tmp/a b/x.apk: 0 files pushed, 0 skipped. 0.0 MB/s (37 bytes in 0.001s)\n"
        << "" << false << 1 << "remote couldn't create file: Read-only file system";
    // The progress line on standard output is no reason; the code between the brackets on error
    // output is.
    QTest::newRow("install failure, new adb")
        << "Performing Streamed Install\n"
        << "adb: failed to install app.apk: Failure [INSTALL_FAILED_VERSION_DOWNGRADE]\n"
        << false << 1 << "INSTALL_FAILED_VERSION_DOWNGRADE";
    // The exit code is 0 although the install failed, so the reason has to come from the text.
    QTest::newRow("install failure, old adb on standard output") << "Failure [INSTALL_FAILED_ALREADY_EXISTS]\n"
                                                                 << "" << false << 0 << "INSTALL_FAILED_ALREADY_EXISTS";
    // The quoted target contains a colon too, and must be dropped together with the words before
    // it.
    QTest::newRow("connect refused") << "failed to connect to '192.168.1.99:5555': Connection refused\n"
                                     << "" << false << 0 << "Connection refused";
    QTest::newRow("error output wins over standard output") << "something else\n"
                                                            << "error: device 'X' not found\n"
                                                            << false << 1 << "device 'X' not found";
    // A summary line says nothing about the cause, so the exit code is named instead.
    QTest::newRow("only a summary line") << "x: 0 files pushed, 0 skipped.\n"
                                         << "" << false << 1 << "adb ended with exit code 1";
    // The crash flag decides here: exit code 0 must not appear in the text.
    QTest::newRow("crash without output") << ""
                                          << "" << true << 0 << "adb ended unexpectedly";
}

void TestAdbFailure::reason()
{
    // QFETCH looks a column up by name at run time, so names and types must match those registered
    // in reason_data().
    QFETCH(QString, standardOutput);
    QFETCH(QString, errorOutput);
    QFETCH(bool, crashed);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);
    QCOMPARE(
        AdbFailure::reason(standardOutput, errorOutput, crashed ? QProcess::CrashExit : QProcess::NormalExit, exitCode),
        expected);
}

// Why the device-side server ended, from the output of the adb shell command that ran it:
// its own error lines, never its other log lines.
void TestAdbFailure::serverReason_data()
{
    QTest::addColumn<QString>("standardOutput");
    QTest::addColumn<QString>("errorOutput");
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected");

    // A QString, so that rows can append to it with +, which binds tighter than the << that fills
    // the columns.
    const QString started = "[server] INFO: Device: Teskra T1 (Android 11)\n";
    // Exit code 0 counts as an unexplained end as well, since the server was not expected to stop.
    QTest::newRow("only the start line, exit 0")
        << started << "" << false << 0 << "it ended with exit code 0 without an error message";
    QTest::newRow("log lines of every level but error")
        << started + "[server] DEBUG: Using encoder 'c2.qti.avc.encoder'\n[server] WARN: Display rotated\n"
        << "" << false << 1 << "it ended with exit code 1 without an error message";
    // The error is on the other stream than the start line, so both streams have to be searched.
    QTest::newRow("an error line after the start line")
        << started << "[server] ERROR: Could not open the video encoder\n"
        << false << 1 << "Could not open the video encoder";
    // Later errors often just follow from the first, so "Broken pipe" must not replace "Encoding
    // failed".
    QTest::newRow("the first error is the cause")
        << started + "[server] ERROR: Encoding failed\n[server] ERROR: Broken pipe\n"
        << "" << false << 1 << "Encoding failed";
    // The two streams are joined: the error line from standard output, a colon, then the exception
    // line from error output. The indented "at" lines are dropped.
    QTest::newRow("error with its exception, stack trace left out")
        << started + "[server] ERROR: Exception on thread Thread[main,5,main]\n"
        << "java.lang.IllegalArgumentException: The server version (1.16) does not match the client (1.17)\n"
           "\tat com.tolvane.pixtun.Options.parse(Options.java:42)\n\tat "
           "com.tolvane.pixtun.Server.main(Server.java:17)\n"
        << false << 1
        << "Exception on thread Thread[main,5,main]: java.lang.IllegalArgumentException: The server version (1.16) "
           "does not match the client (1.17)";
    // The exception on error output is already part of the error line, so appending it again would
    // say the same thing twice.
    QTest::newRow("error that holds its exception already")
        << "[server] ERROR: Could not connect: java.io.IOException: Connection refused\n"
        << "java.io.IOException: Connection refused\n\tat a.b.C.d(C.java:1)\n"
        << false << 1 << "Could not connect: java.io.IOException: Connection refused";
    // Without a server error line the exception line stands by itself, complete with its thread.
    // The "... 3 more" line belongs to the stack trace and goes too.
    QTest::newRow("an exception alone")
        << ""
        << "Exception in thread \"main\" java.lang.ClassNotFoundException: Didn't find class \"X\"\n"
           "\tat dalvik.system.BaseDexClassLoader.findClass(BaseDexClassLoader.java:207)\n\t... 3 more\n"
        << false << 1 << "Exception in thread \"main\" java.lang.ClassNotFoundException: Didn't find class \"X\"";
    // The runner keeps output in trimmed chunks, so two log lines can arrive as one.
    QTest::newRow("log lines glued together")
        << "[server] INFO: Device: Teskra T1 (Android 11)[server] ERROR: Video encoding stopped"
        << "" << false << 1 << "Video encoding stopped";
    // With no server error to report, adb's own message is used, without its "error: " prefix.
    QTest::newRow("adb's own text after the start line") << started << "error: device offline\n"
                                                         << false << 1 << "device offline";
    QTest::newRow("adb's transport lost") << started << "error: closed\n" << false << 1 << "closed";
    // Text on error output wins over the exit code: the result is "Aborted", not a sentence about
    // code 134.
    QTest::newRow("the shell reports an abort") << ""
                                                << "Aborted\n"
                                                << false << 134 << "Aborted";
    // The start line is no error, so a crash after it reads the same as a crash without output.
    QTest::newRow("adb crashed after the start line") << started << "" << true << 0 << "adb ended unexpectedly";
    // Of 1000 characters the first 300 stay and three dots follow, 303 in total; the "[server]
    // ERROR: " prefix does not count towards the 300.
    QTest::newRow("a long error is cut") << "[server] ERROR: " + QString(1000, 'x') << "" << false << 1
                                         << QString(300, 'x') + "...";
}

// The table's bool is turned into the QProcess exit status here, which keeps the rows short.
void TestAdbFailure::serverReason()
{
    QFETCH(QString, standardOutput);
    QFETCH(QString, errorOutput);
    QFETCH(bool, crashed);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);
    QCOMPARE(AdbFailure::serverReason(standardOutput, errorOutput, crashed ? QProcess::CrashExit : QProcess::NormalExit,
                                      exitCode),
             expected);
}

QTEST_GUILESS_MAIN(TestAdbFailure)
#include "tst_adbfailure.moc"
