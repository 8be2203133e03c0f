/*
 * Runs Downloader against a local HTTPS server and checks the signals it emits, the text it prints
 * and the files it leaves in the update folder. The certificates and the shared server are made
 * once in initTestCase(); init() then restores the trust store, a fresh folder and an empty
 * request list before each test. A test typically registers an answer under a path, attaches
 * signal spies, starts a download and waits. The server lives in the same process and event loop
 * as the downloader, so waiting with a running event loop is what lets both sides make progress.
 */
#include "app/config.h"
#include "common/testenvironment.h"
#include "httpsserver.h"
#include "outputcapture.h"
#include "testpki.h"
#include "update/downloader.h"
#include "update/updatefolder.h"

#include <QSignalSpy>
#include <QStandardPaths>

#include <memory>
#include <unistd.h>

namespace {

// Resident memory of this process in bytes.
qint64 residentBytes()
{
    QFile status("/proc/self/status");
    // -1 stands for "not available"; the memory test requires a positive baseline before it goes
    // on.
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            // For a line such as "VmRSS: 51200 kB", mid(6) drops the label, trimmed() the padding,
            // and the first word gives 51200. Times 1024 that is 52428800 bytes.
            return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
        }
    }
    return -1;
}

} // namespace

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
    void plantedLinkIsNotFollowed();
    void sizeLimits_data();
    void sizeLimits();
    void endlessBodyKeepsMemorySmall();
    void unsafeFolderIsRefused();
    void cancelledDownloadReportsNothing();
    void deletingStopsRunningDownloads();

private:
    // Tests build their expected paths from this location instead of asking Downloader, so a file
    // saved elsewhere is noticed.
    QString dataFolder() const { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); }

    // Its temporary folder holds the certificates and keys and lasts as long as this object, so
    // tests can start further servers or switch trust stores at any time.
    TestPki pki;
    std::unique_ptr<HttpsServer> server;
};

void TestDownloader::initTestCase()
{
    // Has to succeed first, as the server is constructed from the files made here.
    QVERIFY2(pki.create(), qPrintable(pki.error()));
    server.reset(new HttpsServer(pki.certificate("server"), pki.key("server")));
    QVERIFY(server->start());
}

void TestDownloader::init()
{
    // untrustedConnection() changes this setting; left in place, its value would make later
    // downloads fail.
    Config::instance().setUpdateTrustStore(pki.trustedAuthority());
    // Removing the whole folder also drops planted links and the loosened permissions of
    // unsafeFolderIsRefused(). A leftover release.json would shift the next download to
    // release.json.0.
    QDir(dataFolder()).removeRecursively();
    QString error;
    QVERIFY2(UpdateFolder::open(&error).isValid(), qPrintable(error));
    // Routes stay registered from test to test; only the log is emptied, because tests check which
    // paths were requested.
    server->requests.clear();
}

void TestDownloader::targetPathFor_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("name");
    QTest::newRow("file name") << "https://h/teskra-view/release.json"
                               << "release.json";
    QTest::newRow("decoded") << "https://h/teskra-view/new%20release.json"
                             << "new release.json";
    // This row and the next two have no usable last part in their path, so the fixed name
    // "download" is expected.
    QTest::newRow("folder address") << "https://h/teskra-view/"
                                    << "download";
    QTest::newRow("no path") << "https://h"
                             << "download";
    QTest::newRow("parent folder") << "https://h/teskra-view/.."
                                   << "download";
    // Decoded, the path ends in ../../evil.sh. Only what follows the last slash is kept, so the
    // file stays inside the folder.
    QTest::newRow("encoded separators") << "https://h/x/..%2F..%2Fevil.sh"
                                        << "evil.sh";
    // A backslash is no separator in a URL path, so the decoded last part is ..\..\evil.sh as a
    // whole. It is not shortened to evil.sh but replaced by the fallback name.
    QTest::newRow("encoded backslash") << "https://h/x/..%5C..%5Cevil.sh"
                                       << "download";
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
    // Each turn creates the file it was given, so the next call finds one more name taken and
    // moves on: no suffix, then .0, then .1.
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
    QTest::addColumn<QString>("savedName"); // empty: nothing may be saved
    QTest::addColumn<bool>("completed");
    QTest::addColumn<QString>("standardOutput"); // %1 the URL, %2 the saved path
    QTest::addColumn<QString>("errorOutput");

    const QString succeeded = "Download of %1 succeeded (saved to %2)\n";
    QTest::newRow("saved") << 200 << QByteArray("{\"Version\":\"2.2.0\"}") << "/teskra-view/release.json"
                           << "release.json" << true << succeeded << "";
    QTest::newRow("folder address") << 200 << QByteArray("x") << "/teskra-view/"
                                    << "download" << true << succeeded << "";
    // The one row that names a file although completed is false: an empty body is reported as a
    // failure, but the empty file stays in the folder.
    QTest::newRow("empty body") << 200 << QByteArray() << "/teskra-view/empty.json"
                                << "empty.json" << false << "Download of %1 failed to saved to %2)\n"
                                << "";
    // The expected error text is only a beginning, since the network layer's own wording follows
    // it.
    QTest::newRow("not found") << 404 << QByteArray("gone") << "/teskra-view/missing.json"
                               << "" << false << ""
                               << "Download of %1 failed: ";
    for (int status : {301, 302, 307, 308}) {
        QTest::addRow("redirect %d", status) << status << QByteArray("moved") << "/teskra-view/moved.json"
                                             << "" << false << ""
                                             << "Request was redirected.\n";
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
    // The target is really served, so a followed redirect would succeed and leave its path in the
    // request log, which the last check of this test looks at.
    if (status >= 300 && status < 400) {
        response.location = server->url("/teskra-view/target.json").toLatin1();
        server->serve("/teskra-view/target.json", "followed");
    }
    server->route(path, response);
    const QString url = server->url(path);
    const QString savedPath = savedName.isEmpty() ? QString() : dataFolder() + "/" + savedName;

    Downloader downloader;
    // The spies are attached before the start so that no report can be missed.
    QSignalSpy completions(&downloader, &Downloader::downloadCompleted);
    QSignalSpy failures(&downloader, &Downloader::downloadFailed);
    // Created after the setup, so the exact comparison of the output further down sees only what
    // is printed from here on.
    OutputCapture capture;
    downloader.startDownload(QUrl(url));
    // Either signal may end the download, so the sum is awaited; which one it was is checked
    // afterwards.
    QTRY_COMPARE_WITH_TIMEOUT(completions.count() + failures.count(), 1, 10000);
    QTest::qWait(100); // a second report would arrive from the same event

    QCOMPARE(completions.count(), completed ? 1 : 0);
    QCOMPARE(failures.count(), completed ? 0 : 1);
    if (completed) {
        QCOMPARE(completions.at(0).at(0).toString(), savedPath);
        QFile file(savedPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), body);
        // Private until checked, and never executable.
        QCOMPARE(file.permissions() & 0x7777,
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    }
    if (savedName.isEmpty()) {
        // Not even a partial file may remain after a failed request.
        QCOMPARE(QDir(dataFolder()).entryList(QDir::Files), QStringList());
    } else {
        QVERIFY(QFileInfo(savedPath).isFile());
    }
    // replace() leaves a text without placeholders as it is, whereas arg() would print a warning
    // for it, and that would land in the captured error output.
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
    // Here the server's certificate is the odd one out. The other two rows use the usual
    // certificate and change only the trust store, so there the refusal has to come from the
    // store.
    QTest::newRow("server of another authority") << "rogue-server" << pki.trustedAuthority();
    QTest::newRow("trust store missing") << "server" << pki.path("missing.pem");
    QTest::newRow("system store") << "server"
                                  << "";
}

void TestDownloader::untrustedConnection()
{
    QFETCH(QString, serverCertificate);
    QFETCH(QString, trustStore);
    Config::instance().setUpdateTrustStore(trustStore);
    // The shared server presents one fixed certificate, so each row gets a server of its own.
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
    // The connection ended during the TLS handshake: the server never got to read a request, so
    // not even the path was sent to it.
    QVERIFY(other.requests.isEmpty());
    QCOMPARE(QDir(dataFolder()).entryList(QDir::Files), QStringList());
    const QString errors = capture.errorOutput();
    QVERIFY2(errors.startsWith("SSL error: "), qPrintable(errors));
    // Two messages are expected: the SSL error comes first, the usual failure line with the URL
    // somewhere after it.
    QVERIFY2(errors.contains("Download of " + other.url("/teskra-view/release.json") + " failed: "),
             qPrintable(errors));
}

void TestDownloader::plantedLinkIsNotFollowed()
{
    // Another program left links where the next downloads would go.
    QTemporaryDir elsewhere;
    // The target does not exist. Writing through the link would create it, which the check after
    // the download would reveal.
    const QString dangling = elsewhere.filePath("planted-target");
    QVERIFY(QFile::link(dangling, dataFolder() + "/release.json"));
    const QString existing = elsewhere.filePath("existing");
    QFile existingFile(existing);
    QVERIFY(existingFile.open(QIODevice::WriteOnly));
    existingFile.write("keep");
    existingFile.close();
    // The second link leads to a real file, whose content would be lost if the download wrote
    // through it.
    QVERIFY(QFile::link(existing, dataFolder() + "/release.json.0"));

    server->serve("/teskra-view/release.json", "{\"Version\":\"2.2.0\"}");
    Downloader downloader;
    QSignalSpy completions(&downloader, &Downloader::downloadCompleted);
    downloader.startDownload(QUrl(server->url("/teskra-view/release.json")));
    QVERIFY(completions.wait(10000));
    // Both links count as taken names, which leaves release.json.1. The first is the harder case,
    // because QFileInfo::exists() reports false for a link whose target is missing.
    QCOMPARE(completions.at(0).at(0).toString(), dataFolder() + "/release.json.1");
    QVERIFY(!QFileInfo::exists(dangling));
    QCOMPARE(QFileInfo(dataFolder() + "/release.json").symLinkTarget(), dangling);
    QVERIFY(existingFile.open(QIODevice::ReadOnly));
    QCOMPARE(existingFile.readAll(), QByteArray("keep"));
    QVERIFY(!QFileInfo(dataFolder() + "/release.json.1").isSymLink());
}

void TestDownloader::sizeLimits_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("endless");
    QTest::addColumn<qint64>("announced"); // -1: the body's own length
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("reason"); // empty: saved
    const qint64 mib = 1 << 20;
    const QString larger = "The file is larger than 1 MiB";
    QTest::newRow("endless manifest") << QByteArray() << true << qint64(-1) << 200 << larger;
    // One byte over the limit: 1048577 bytes are refused, while the last row's 1048576 are saved.
    QTest::newRow("oversized manifest") << QByteArray(mib + 1, '{') << false << qint64(-1) << 200 << larger;
    // The body has just two bytes, so the announced 50 MiB alone has to cause the refusal.
    QTest::newRow("announced length too large") << QByteArray("{}") << false << 50 * mib << 200 << larger;
    // The limit covers the body of an error answer as well; otherwise this download would never
    // end.
    QTest::newRow("endless error page") << QByteArray() << true << qint64(-1) << 404 << larger;
    QTest::newRow("exactly the limit") << QByteArray(mib, ' ') << false << qint64(-1) << 200 << QString();
}

void TestDownloader::sizeLimits()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, endless);
    QFETCH(qint64, announced);
    QFETCH(int, status);
    QFETCH(QString, reason);
    HttpsServer::Response response{status, body, QByteArray(), false};
    response.endless = endless;
    response.announcedLength = announced;
    server->route("/teskra-view/big.json", response);
    const QString url = server->url("/teskra-view/big.json");

    Downloader downloader;
    QSignalSpy completions(&downloader, &Downloader::downloadCompleted);
    QSignalSpy failures(&downloader, &Downloader::downloadFailed);
    OutputCapture capture;
    downloader.startDownload(QUrl(url));
    QTRY_COMPARE_WITH_TIMEOUT(completions.count() + failures.count(), 1, 30000);
    if (reason.isEmpty()) {
        QCOMPARE(completions.count(), 1);
        // For the row at the limit this confirms that nothing was cut off: the saved file has all
        // 1048576 bytes.
        QCOMPARE(QFileInfo(completions.at(0).at(0).toString()).size(), body.size());
        return;
    }
    QCOMPARE(failures.count(), 1);
    // The second argument of downloadFailed carries the reason. Only its beginning is compared, so
    // more text may follow.
    QVERIFY2(failures.at(0).at(1).toString().startsWith(reason), qPrintable(failures.at(0).at(1).toString()));
    QVERIFY2(capture.errorOutput().contains("Download of " + url + " stopped: " + reason),
             qPrintable(capture.errorOutput()));
    // The partial file is gone.
    QCOMPARE(QDir(dataFolder()).entryList(QDir::Files), QStringList());
}

void TestDownloader::endlessBodyKeepsMemorySmall()
{
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("AddressSanitizer keeps freed memory in quarantine: the resident size measures that, not the download");
#endif
    // Warm up: the first TLS connection allocates once for the process.
    server->serve("/teskra-view/small.json", "{}");
    {
        Downloader warmUp;
        QSignalSpy completions(&warmUp, &Downloader::downloadCompleted);
        warmUp.startDownload(QUrl(server->url("/teskra-view/small.json")));
        QVERIFY(completions.wait(10000));
    }
    // Objects of the warm-up may still be waiting for deleteLater(). Deleting them now keeps them
    // out of the baseline, which would otherwise hide some of the later growth.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const qint64 idle = residentBytes();
    QVERIFY(idle > 0);

    // A body far larger than the allowed growth, streamed to the file on the way.
    const qint64 limit = qint64(64) << 20;
    HttpsServer::Response response{200, QByteArray(), QByteArray(), false};
    response.endless = true;
    server->route("/teskra-view/endless.sh", response);
    Downloader downloader;
    QSignalSpy failures(&downloader, &Downloader::downloadFailed);
    qint64 peak = idle;
    QTimer sampler;
    // The sampler runs in the same event loop as the transfer, so it takes its readings between
    // chunks of it.
    connect(&sampler, &QTimer::timeout, [&peak] { peak = qMax(peak, residentBytes()); });
    sampler.start(20);
    OutputCapture capture;
    downloader.startDownloadWithProgress(QUrl(server->url("/teskra-view/endless.sh")), limit);
    QVERIFY(failures.wait(120000));
    sampler.stop();
    // Covers growth since the last tick of the sampler.
    peak = qMax(peak, residentBytes());
    QVERIFY2(failures.at(0).at(1).toString().startsWith("The file is larger than 64 MiB"),
             qPrintable(failures.at(0).at(1).toString()));
    // The shift binds tighter than the comparison, so growth must stay under 20971520 bytes. From
    // an idle 50 MiB the peak may come close to 70; holding the whole body would take it to about
    // 114. The server's buffers count too, as it shares the process.
    QVERIFY2(peak - idle < qint64(20) << 20,
             qPrintable(QString("idle %1 MiB, peak %2 MiB").arg(idle >> 20).arg(peak >> 20)));
    qInfo("resident memory: idle %lld MiB, peak %lld MiB", idle >> 20, peak >> 20);
    // small.json is left from the warm-up; the partial endless.sh has to be gone.
    QCOMPARE(QDir(dataFolder()).entryList(QDir::Files), QStringList{"small.json"});
}

void TestDownloader::unsafeFolderIsRefused()
{
    server->serve("/teskra-view/release.json", "{}");
    // Amounts to mode 770. Write access for the group is enough to have the folder refused.
    QVERIFY(QFile::setPermissions(dataFolder(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                      QFile::WriteGroup | QFile::ExeGroup));
    Downloader downloader;
    QSignalSpy failures(&downloader, &Downloader::downloadFailed);
    OutputCapture capture;
    downloader.startDownload(QUrl(server->url("/teskra-view/release.json")));
    QVERIFY(failures.wait(10000));
    const QString reason = failures.at(0).at(1).toString();
    QCOMPARE(reason,
             "The update folder " + dataFolder() + " can be changed by other users; make it private (mode 700).");
    QVERIFY(capture.errorOutput().contains(reason));
    // Nothing was created in the folder before the refusal.
    QCOMPARE(QDir(dataFolder()).entryList(QDir::Files), QStringList());
}

void TestDownloader::cancelledDownloadReportsNothing()
{
    // The last value marks the answer as held, so the download cannot finish before it is
    // cancelled.
    server->route("/teskra-view/slow.sh", {200, "#!/bin/sh\n", QByteArray(), true});
    Downloader downloader;
    QSignalSpy completions(&downloader, &Downloader::downloadCompleted);
    QSignalSpy failures(&downloader, &Downloader::downloadFailed);
    downloader.startDownloadWithProgress(QUrl(server->url("/teskra-view/slow.sh")));
    // Waits until the server has the request, so that cancelling hits a transfer under way and not
    // one yet to connect.
    QTRY_VERIFY_WITH_TIMEOUT(server->requests.contains("/teskra-view/slow.sh"), 10000);
    downloader.cancelDownload();
    server->release();
    // The answer has been released by now; this pause gives a late signal or file the chance to
    // show up before the checks.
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
    // One downloader now runs two transfers, one from each start function, and deleting it has to
    // stop both.
    downloader->startDownload(QUrl(server->url("/teskra-view/slow.sh")));
    // Both requests must have arrived before the deletion, or one of them might not have been
    // under way.
    QTRY_COMPARE_WITH_TIMEOUT(server->requests.count(), 2, 10000);
    delete downloader;
    server->release();
    QTest::qWait(300);
    // The spy outlives the downloader and keeps its count, so it can still be read here.
    QCOMPARE(completions.count(), 0);
    QCOMPARE(QDir(dataFolder()).entryList(QDir::Files), QStringList());
}

TESKRA_TEST_MAIN(TestDownloader)
#include "tst_downloader.moc"
