/*
 * Turns connection parameters into option text, and raw header bytes into a name and size, then
 * compares both with fixed expectations. The slots share no state: each builds its own parameters
 * or block. Qt Test runs a slot once per row of the table filled by its `_data` partner, so column
 * names and types must match the QFETCH lines. Only the shell check starts a process, a local
 * `/bin/sh`.
 */
#include "app/config.h"
#include "common/expectedoptions.h"
#include "common/testenvironment.h"
#include "device/server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

// The options text, its quoting for the device shell and the device-information block,
// without adb.
class TestServer : public QObject
{
    Q_OBJECT
private slots:
    void optionsForTheDeviceList();
    void optionsVariants_data();
    void optionsVariants();
    void optionsSurviveTheShell_data();
    void optionsSurviveTheShell();
    void deviceInfoBlock_data();
    void deviceInfoBlock();
};

void TestServer::optionsForTheDeviceList()
{
    Server::StartParams params;
    params.serial = "ABC123";
    params.mirroring.maxSize = 1080;
    // The level comes from the configuration rather than a literal, so the expected text has to
    // agree with the level set when the test runs.
    QCOMPARE(Server::serverOptions(params, false, Config::instance().logLevel()), deviceListOptions());
}

void TestServer::optionsVariants_data()
{
    QTest::addColumn<QString>("crop");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<QString>("present");
    QTest::addColumn<QString>("absent");
    // The key itself must be missing, not merely hold an empty value; finding displayId shows that
    // the other options are still written.
    QTest::newRow("empty crop left out") << "" << false << "\"displayId\": 0"
                                         << "\"crop\"";
    QTest::newRow("forward tunnel") << "-" << true << "\"tunnelForward\": true"
                                    << "\"tunnelForward\": false";
}

void TestServer::optionsVariants()
{
    QFETCH(QString, crop);
    QFETCH(bool, forward);
    QFETCH(QString, present);
    QFETCH(QString, absent);
    Server::StartParams params;
    params.crop = crop;
    const QString options = Server::serverOptions(params, forward, "debug");
    // Both checks look for raw substrings, so the single space after each colon in the rows is
    // significant.
    QVERIFY2(options.contains(present), qPrintable(options));
    QVERIFY2(!options.contains(absent), qPrintable(options));
    QVERIFY(options.contains("\"logLevel\": \"debug\""));
}

// What a POSIX shell makes of the command line that adb hands to the unit: the options
// arrive as one word holding exactly the JSON text, whatever the log level setting holds.
void TestServer::optionsSurviveTheShell_data()
{
    // Each value holds characters that a shell would split, expand or run if they were left
    // unquoted.
    QTest::addColumn<QString>("logLevel");
    QTest::newRow("plain") << "info";
    QTest::newRow("command injection") << "info;echo INJECTED-uid-$(id -u);";
    QTest::newRow("back quotes") << "`echo INJECTED`";
    QTest::newRow("single quotes") << "it's ''quoted'";
    QTest::newRow("double quotes and backslashes") << "say \"hi\" \\ \\\\n";
    QTest::newRow("white space and a glob") << "  two   words *\t";
}

void TestServer::optionsSurviveTheShell()
{
    QFETCH(QString, logLevel);
    Server::StartParams params;
    const QString json = Server::serverOptionsJson(params, false, logLevel);
    // Parsing the JSON first separates a fault in JSON escaping from one in shell quoting.
    QCOMPARE(QJsonDocument::fromJson(json.toUtf8()).object().value("logLevel").toString(), logLevel);

    // The words adb sends, joined by spaces as adb joins them, run by the shell: the last
    // word is printed back between markers, and its count proves it stayed one word.
    const QString line =
        "set -- CLASSPATH=/data/local/tmp/TeskraViewServer.apk app_process / com.tolvane.pixtun.Server " +
        Server::serverOptions(params, false, logLevel) + "; printf '%s|' \"$#\"; shift 4; printf '%s' \"$1\"";
    QProcess shell;
    shell.start("/bin/sh", {"-c", line});
    QVERIFY(shell.waitForFinished(10000));
    QCOMPARE(shell.exitCode(), 0);
    const QString output = QString::fromUtf8(shell.readAllStandardOutput());
    // `set --` yields five words: the CLASSPATH assignment, app_process, /, the class name and the
    // options. After `shift 4` the options are `$1`; a stray split would raise the 5.
    QCOMPARE(output, "5|" + json);
    QCOMPARE(QString::fromUtf8(shell.readAllStandardError()), QString());
}

void TestServer::deviceInfoBlock_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");

    // Builds 68 bytes: the name cut or NUL-padded to 64, then width and height, high byte first.
    // For example, 0x04 0x38 is 4 * 256 + 56 = 1080.
    auto make = [](const QByteArray &name, quint8 w1, quint8 w2, quint8 h1, quint8 h2) {
        QByteArray block = name.left(64);
        block.append(QByteArray(64 - block.size(), '\0'));
        block.append(char(w1)).append(char(w2)).append(char(h1)).append(char(h2));
        return block;
    };
    QTest::newRow("name and portrait size")
        << make("Demo_Unit", 0x04, 0x38, 0x07, 0x80) << true << "Demo_Unit" << QSize(1080, 1920);
    // No NUL fits in a full name field, and the parser is expected to drop the last byte.
    QTest::newRow("64 bytes of name keep 63")
        << make(QByteArray(64, 'n'), 0x02, 0xd0, 0x05, 0x00) << true << QString(63, 'n') << QSize(720, 1280);
    QTest::newRow("UTF-8 name") << make("Brille \xc3\xa9", 0x05, 0x00, 0x02, 0xd0) << true
                                << QString::fromUtf8("Brille \xc3\xa9") << QSize(1280, 720);
    // The explicit length 5 keeps the bytes behind the NUL, where a plain literal would end at
    // "ab".
    QTest::newRow("bytes after the first NUL ignored")
        << make(QByteArray("ab\0cd", 5), 0, 2, 0, 3) << true << "ab" << QSize(2, 3);
    // Guards against reading the bytes as signed, which would give -1 instead of 65535.
    QTest::newRow("largest size") << make("x", 0xff, 0xff, 0xff, 0xff) << true << "x" << QSize(65535, 65535);
    QTest::newRow("stream bytes after the block")
        << make("s", 0, 4, 0, 5) + QByteArray(12, '\xff') << true << "s" << QSize(4, 5);
    QTest::newRow("one byte short") << make("short", 0, 1, 0, 1).left(67) << false << "" << QSize();
    QTest::newRow("empty") << QByteArray() << false << "" << QSize();
}

void TestServer::deviceInfoBlock()
{
    QFETCH(QByteArray, block);
    QFETCH(bool, ok);
    QFETCH(QString, name);
    QFETCH(QSize, size);
    // Recognisable starting values show that a rejected block leaves both outputs untouched.
    QString readName = "unchanged";
    QSize readSize(-7, -7);
    QCOMPARE(Server::parseDeviceInfo(block, readName, readSize), ok);
    QCOMPARE(readName, ok ? name : QString("unchanged"));
    QCOMPARE(readSize, ok ? size : QSize(-7, -7));
}

TESKRA_TEST_MAIN(TestServer)
#include "tst_server.moc"
