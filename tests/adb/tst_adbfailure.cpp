/*
 * Checks the one-line reason that AdbFailure::reason draws from the output, exit status and exit
 * code of a finished adb. Each row of reason_data() is one such end, and reason() passes it on and
 * compares the text. The rows also fix the order of choice: error output, then standard output,
 * then a sentence made from the way the process ended.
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
};

void TestAdbFailure::reason_data()
{
    QTest::addColumn<QString>("standardOutput");
    QTest::addColumn<QString>("errorOutput");
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected");

    // The reason holds a colon itself, so cutting at the last colon would lose "remote couldn't
    // create file". The summary line that follows must not be taken for the reason.
    QTest::newRow("push refused, summary after the error")
        << "adb: error: failed to copy '/tmp/a b/x.apk' to '/data/local/tmp/x.apk': remote couldn't create file: "
           "Read-only file system\n/tmp/a b/x.apk: 0 files pushed, 0 skipped. 0.0 MB/s (37 bytes in 0.001s)\n"
        << "" << false << 1 << "remote couldn't create file: Read-only file system";
    QTest::newRow("install failure, new adb")
        << "Performing Streamed Install\n"
        << "adb: failed to install app.apk: Failure [INSTALL_FAILED_VERSION_DOWNGRADE]\n"
        << false << 1 << "INSTALL_FAILED_VERSION_DOWNGRADE";
    // Exit code 0 does not rule out a failure; the text in brackets still gives the reason.
    QTest::newRow("install failure, old adb on standard output") << "Failure [INSTALL_FAILED_ALREADY_EXISTS]\n"
                                                                 << "" << false << 0 << "INSTALL_FAILED_ALREADY_EXISTS";
    QTest::newRow("connect refused") << "failed to connect to '192.168.1.99:5555': Connection refused\n"
                                     << "" << false << 0 << "Connection refused";
    QTest::newRow("error output wins over standard output") << "something else\n"
                                                            << "error: device 'X' not found\n"
                                                            << false << 1 << "device 'X' not found";
    // Without the summary line nothing is left to quote, so the exit code is named.
    QTest::newRow("only a summary line") << "x: 0 files pushed, 0 skipped.\n"
                                         << "" << false << 1 << "adb ended with exit code 1";
    // The crash takes precedence over the exit code, which is 0 here and would tell nothing.
    QTest::newRow("crash without output") << ""
                                          << "" << true << 0 << "adb ended unexpectedly";
}

void TestAdbFailure::reason()
{
    QFETCH(QString, standardOutput);
    QFETCH(QString, errorOutput);
    QFETCH(bool, crashed);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);
    QCOMPARE(
        AdbFailure::reason(standardOutput, errorOutput, crashed ? QProcess::CrashExit : QProcess::NormalExit, exitCode),
        expected);
}

QTEST_GUILESS_MAIN(TestAdbFailure)
#include "tst_adbfailure.moc"
