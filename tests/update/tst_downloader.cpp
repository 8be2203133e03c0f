#include "app/config.h"
#include "common/testenvironment.h"
#include "update/downloader.h"
#include "httpsserver.h"
#include "outputcapture.h"
#include "testpki.h"

#include <QSignalSpy>
#include <QStandardPaths>

#include <memory>

class TestDownloader : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void targetPathFor_data();
    void targetPathFor();
    void targetPathForTakenNames();
    void download_data();
    void download();
    void untrustedConnection_data();
    void untrustedConnection();
    void cancelledDownloadReportsNothing();
    void deletingStopsRunningDownloads();

private:
    QString dataFolder() const { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

    TestPki pki;
    std::unique_ptr<HttpsServer> server;
};

void TestDownloader::initTestCase()
{
    QVERIFY2(pki.create(), qPrintable(pki.error()));
    server.reset(new HttpsServer(pki.certificate("server"), pki.key("server")));
    QVERIFY(server->start());
}

void TestDownloader::init()
{
    Config::instance().setUpdateTrustStore(pki.trustedAuthority());
    QDir(dataFolder()).removeRecursively();
    QVERIFY(QDir().mkpath(dataFolder()));
    server->requests.clear();
}

void TestDownloader::targetPathFor_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::newRow("file name") << "https://h/teskra-view/release.json" << "release.json";
    QTest::newRow("decoded") << "https://h/teskra-view/new%20release.json" << "new release.json";
    QTest::newRow("folder address") << "https://h/teskra-view/" << "download";
    QTest::newRow("no path") << "https://h" << "download";
    QTest::newRow("parent folder") << "https://h/teskra-view/.." << "download";
    QTest::newRow("encoded separators") << "https://h/x/..%2F..%2Fevil.sh" << "evil.sh";
    QTest::newRow("encoded backslash") << "https://h/x/..%5C..%5Cevil.sh" << "download";
}

void TestDownloader::targetPathFor()
{
    QFETCH(QString, url);
    QFETCH(QString, name);
    QCOMPARE(Downloader::targetPathFor(QUrl(url)), dataFolder() + "/" + name);
}

void TestDownloader::targetPathForTakenNames()
{
    const QUrl url("https://h/teskra-view/release.json");
    for (const char *expected : {"release.json", "release.json.0", "release.json.1"}) {
        const QString path = Downloader::targetPathFor(url);
        QCOMPARE(path, dataFolder() + "/" + QString(expected));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
}

void TestDownloader::download_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("savedName");     // empty: nothing may be saved
    QTest::addColumn<bool>("completed");
    QTest::addColumn<QString>("standardOutput"); // %1 the URL, %2 the saved path
    QTest::addColumn<QString>("errorOutput");

    const QString succeeded = "Download of %1 succeeded (saved to %2)\n";
    QTest::newRow("saved") << 200 << QByteArray("{\"Version\":\"2.2.0\"}") << "/teskra-view/release.json"
                           << "release.json" << true << succeeded << "";
    QTest::newRow("folder address") << 200 << QByteArray("x") << "/teskra-view/" << "download" << true << succeeded << "";
    QTest::newRow("empty body") << 200 << QByteArray() << "/teskra-view/empty.json" << "empty.json" << false
                                << "Download of %1 failed to saved to %2)\n" << "";
    QTest::newRow("not found") << 404 << QByteArray("gone") << "/teskra-view/missing.json" << "" << false << ""
                               << "Download of %1 failed: ";
    for (int status : {301, 302, 307, 308}) {
        QTest::addRow("redirect %d", status) << status << QByteArray("moved") << "/teskra-view/moved.json" << ""
                                             << false << "" << "Request was redirected.\n";
    }
}

void TestDownloader::download()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, path);
    QFETCH(QString, savedName);
    QFETCH(bool, completed);
    QFETCH(QString, standardOutput);
    QFETCH(QString, errorOutput);

    HttpsServer::Response response{status, body, QByteArray(), false};
    if (status >= 300 && status < 400) {
        response.location = server->url("/teskra-view/target.json").toLatin1();
        server->serve("/teskra-view/target.json", "followed");
    }
    server->route(path, response);
    const QString url = server->url(path);
    const QString savedPath = savedName.isEmpty() ? QString() : dataFolder() + "/" + savedName;

    Downloader downloader;
    QSignalSpy completions(&downloader, &Downloader::downloadCompleted);
    QSignalSpy failures(&downloader, &Downloader::downloadFailed);
    OutputCapture capture;
    downloader.startDownload(QUrl(url));
    QTRY_COMPARE_WITH_TIMEOUT(completions.count() + failures.count(), 1, 10000);
    QTest::qWait(100); // a second report would arrive from the same event

    QCOMPARE(completions.count(), completed ? 1 : 0);
    QCOMPARE(failures.count(), completed ? 0 : 1);
    if (completed) {
        QCOMPARE(completions.at(0).at(0).toString(), savedPath);
        QFile file(savedPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), body);
    }
    if (savedName.isEmpty()) {
        QCOMPARE(QDir(dataFolder()).entryList(QDir::Files), QStringList());
    } else {
        QVERIFY(QFileInfo(savedPath).isFile());
    }
    const auto expand = [&](QString text) { return text.replace("%1", url).replace("%2", savedPath); };
    QCOMPARE(capture.standardOutput(), expand(standardOutput));
    const QString errors = capture.errorOutput();
    if (errorOutput.isEmpty()) {
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
    } else {
        QVERIFY2(errors.startsWith(expand(errorOutput)), qPrintable(errors));
    }
    // Redirects are never followed.
    QVERIFY(!server->requests.contains("/teskra-view/target.json"));
}

void TestDownloader::untrustedConnection_data()
{
    QTest::addColumn<QString>("serverCertificate");
    QTest::addColumn<QString>("trustStore");
    QTest::newRow("server of another authority") << "rogue-server" << pki.trustedAuthority();
    QTest::newRow("trust store missing") << "server" << pki.path("missing.pem");
    QTest::newRow("system store") << "server" << "";
}

void TestDownloader::untrustedConnection()
{
    QFETCH(QString, serverCertificate);
    QFETCH(QString, trustStore);
    Config::instance().setUpdateTrustStore(trustStore);
    HttpsServer other(pki.certificate(serverCertificate), pki.key(serverCertificate));
    QVERIFY(other.start());
    other.serve("/teskra-view/release.json", "{}");

    Downloader downloader;
    QSignalSpy completions(&downloader, &Downloader::downloadCompleted);
    QSignalSpy failures(&downloader, &Downloader::downloadFailed);
    OutputCapture capture;
    downloader.startDownload(QUrl(other.url("/teskra-view/release.json")));
    QVERIFY(failures.wait(10000));
    QCOMPARE(completions.count(), 0);
    QVERIFY(other.requests.isEmpty());
    QCOMPARE(QDir(dataFolder()).entryList(QDir::Files), QStringList());
    const QString errors = capture.errorOutput();
    QVERIFY2(errors.startsWith("SSL error: "), qPrintable(errors));
    QVERIFY2(errors.contains("Download of " + other.url("/teskra-view/release.json") + " failed: "), qPrintable(errors));
}

void TestDownloader::cancelledDownloadReportsNothing()
{
    server->route("/teskra-view/slow.sh", {200, "#!/bin/sh\n", QByteArray(), true});
    Downloader downloader;
    QSignalSpy completions(&downloader, &Downloader::downloadCompleted);
    QSignalSpy failures(&downloader, &Downloader::downloadFailed);
    downloader.startDownloadWithProgress(QUrl(server->url("/teskra-view/slow.sh")));
    QTRY_VERIFY_WITH_TIMEOUT(server->requests.contains("/teskra-view/slow.sh"), 10000);
    downloader.cancelDownload();
    server->release();
    QTest::qWait(300);
    QCOMPARE(completions.count(), 0);
    QCOMPARE(failures.count(), 0);
    QCOMPARE(QDir(dataFolder()).entryList(QDir::Files), QStringList());
}

void TestDownloader::deletingStopsRunningDownloads()
{
    server->route("/teskra-view/slow.sh", {200, "#!/bin/sh\n", QByteArray(), true});
    auto *downloader = new Downloader;
    QSignalSpy completions(downloader, &Downloader::downloadCompleted);
    downloader->startDownloadWithProgress(QUrl(server->url("/teskra-view/slow.sh")));
    downloader->startDownload(QUrl(server->url("/teskra-view/slow.sh")));
    QTRY_COMPARE_WITH_TIMEOUT(server->requests.count(), 2, 10000);
    delete downloader;
    server->release();
    QTest::qWait(300);
    QCOMPARE(completions.count(), 0);
    QCOMPARE(QDir(dataFolder()).entryList(QDir::Files), QStringList());
}

TESKRA_TEST_MAIN(TestDownloader)
#include "tst_downloader.moc"
