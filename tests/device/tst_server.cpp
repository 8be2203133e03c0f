#include "app/config.h"
#include "common/expectedoptions.h"
#include "common/testenvironment.h"
#include "device/server.h"

#include <QTcpServer>
#include <QTcpSocket>

// The options text and the device-information block, without adb.
class TestServer : public QObject
{
    Q_OBJECT
private slots:
    void optionsForTheDeviceList();
    void optionsVariants_data();
    void optionsVariants();
    void deviceInfoBlock_data();
    void deviceInfoBlock();
};

void TestServer::optionsForTheDeviceList()
{
    Server::StartParams params;
    params.serial = "ABC123";
    params.maxSize = 1080;
    const QString expected = deviceListOptions();
    QCOMPARE(Server::serverOptions(params, false, Config::instance().logLevel()), expected);
}

void TestServer::optionsVariants_data()
{
    QTest::addColumn<QString>("crop");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<QString>("present");
    QTest::addColumn<QString>("absent");
    QTest::newRow("empty crop left out") << "" << false << "\"displayId\": 0" << "\"crop\"";
    QTest::newRow("forward tunnel") << "-" << true << "\"tunnelForward\": true" << "\"tunnelForward\": false";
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
    QVERIFY2(options.contains(present), qPrintable(options));
    QVERIFY2(!options.contains(absent), qPrintable(options));
    QVERIFY(options.contains("\"logLevel\": \"debug\""));
}

void TestServer::deviceInfoBlock_data()
{
    QTest::addColumn<QByteArray>("block");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QSize>("size");

    auto make = [](const QByteArray &name, quint8 w1, quint8 w2, quint8 h1, quint8 h2) {
        QByteArray block = name.left(64);
        block.append(QByteArray(64 - block.size(), '\0'));
        block.append(char(w1)).append(char(w2)).append(char(h1)).append(char(h2));
        return block;
    };
    QTest::newRow("name and portrait size") << make("Demo_Unit", 0x04, 0x38, 0x07, 0x80) << true << "Demo_Unit" << QSize(1080, 1920);
    QTest::newRow("64 bytes of name keep 63") << make(QByteArray(64, 'n'), 0x02, 0xd0, 0x05, 0x00) << true
                                              << QString(63, 'n') << QSize(720, 1280);
    QTest::newRow("UTF-8 name") << make("Brille \xc3\xa9", 0x05, 0x00, 0x02, 0xd0) << true << QString::fromUtf8("Brille \xc3\xa9")
                                << QSize(1280, 720);
    QTest::newRow("short block") << QByteArray(40, 'x') << false << "" << QSize();
}

void TestServer::deviceInfoBlock()
{
    QFETCH(QByteArray, block);
    QFETCH(bool, ok);
    QFETCH(QString, name);
    QFETCH(QSize, size);

    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 0));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, listener.serverPort());
    QVERIFY(listener.waitForNewConnection(2000));
    QTcpSocket *peer = listener.nextPendingConnection();
    QVERIFY(client.waitForConnected(2000));
    peer->write(block);
    peer->flush();

    if (!ok) {
        QTest::ignoreMessage(QtInfoMsg, "Could not retrieve device information");
    }
    QString readName;
    QSize readSize;
    QCOMPARE(Server::readDeviceInfo(&client, readName, readSize), ok);
    if (ok) {
        QCOMPARE(readName, name);
        QCOMPARE(readSize, size);
    }
    delete peer;
}

TESKRA_TEST_MAIN(TestServer)
#include "tst_server.moc"
