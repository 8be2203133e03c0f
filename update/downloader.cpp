/*
 * Downloads files over the network into the update folder, driven by the signals of each reply.
 * issue() starts a request and records it in both activeReplies and transfers; checkHeaders() then
 * judges the headers, receive() moves body pieces to disk, and downloadFinished() settles the
 * result. Failures run through fail(), which removes the partial file, drops the records and only
 * then emits. A reply missing from the records is ignored by the handlers, which is how late
 * signals of an ended download are kept out.
 */
#include "downloader.h"

#include "app/config.h"
#include "update/updatefolder.h"

#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressDialog>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Bytes Qt may hold for a reply before it stops reading the socket; the body is moved to
// the file in pieces of this size.
const qint64 chunkBytes = 256 * 1024;

// A name that stays inside the data folder: no separators, not "." or "..".
bool isSafeFileName(const QString &name)
{
    // The NUL test is there because a C path ends at the first NUL, so the system would see a
    // shorter name than the one checked.
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\\') &&
        !name.contains(QChar(0));
}

// The name is checked after percent-decoding, in the form that reaches the disk. "a%5Cb" becomes
// "a\b" and is replaced by "download", as is the empty name of a URL that ends in "/".
QString baseNameFor(const QUrl &url)
{
    const QString name = url.fileName(QUrl::FullyDecoded);
    return isSafeFileName(name) ? name : QStringLiteral("download");
}

// Callers take constData() from the temporary result, which lives until the end of the full
// statement; do not keep that pointer any longer.
QByteArray local(const QString &text)
{
    return text.toLocal8Bit();
}

// A reply without an HTTP status reads as 0 and so does not count as a redirect.
bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 305 || status == 307 || status == 308;
}

// One write() may take less than it was given: if 4096 of 65536 bytes go out, the loop carries on
// with the other 61440. After false, errno still holds the cause, which receive() puts into its
// message.
bool writeAll(int fd, const char *data, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// Whole mebibytes are shown as such: 1048576 gives "1 MiB", while 1500000 gives "1500000 bytes".
QString sizeText(qint64 bytes)
{
    return bytes % (1 << 20) == 0 ? QString("%1 MiB").arg(bytes >> 20) : QString("%1 bytes").arg(bytes);
}

} // namespace

// Qt hands redirect answers over instead of following them, so that checkHeaders() can refuse
// them. The one connection to the manager covers the end of each request.
Downloader::Downloader(QObject *parent)
    : QObject(parent)
{
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    connect(&manager, &QNetworkAccessManager::finished, this, &Downloader::downloadFinished);
}

Downloader::~Downloader()
{
    // Must come before the aborts: abort() makes the manager emit finished(), which would call
    // downloadFinished() in the middle of the teardown.
    disconnect(&manager, nullptr, this, nullptr);
    const QVector<QNetworkReply *> replies = activeReplies;
    activeReplies.clear();
    for (QNetworkReply *reply : replies) {
        closeTarget(transfers[reply], false);
        reply->disconnect(this);
        reply->abort();
        // Deleted at once rather than later, because the manager they belong to is a member and is
        // about to go.
        delete reply;
    }
    transfers.clear();
    delete progressDialog.data();
    manager.clearAccessCache();
    manager.clearConnectionCache();
}

// Only looks and creates nothing, so the name may be taken before a download gets there.
// createTarget() tries names in the same order: with "a" and "a.0" present, both arrive at "a.1".
QString Downloader::targetPathFor(const QUrl &url)
{
    const QString name = baseNameFor(url);
    const QString folder = UpdateFolder::path() + "/";
    if (!UpdateFolder::entryExists(name)) {
        return folder + name;
    }
    for (int n = 0;; ++n) {
        const QString candidate = name + "." + QString::number(n);
        if (!UpdateFolder::entryExists(candidate)) {
            return folder + candidate;
        }
    }
}

QNetworkReply *Downloader::issue(const QUrl &url, qint64 limitBytes)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const QString trustStore = Config::instance().updateTrustStore();
    if (!trustStore.isEmpty()) {
        // An unreadable bundle leaves no trusted authority, so every connection fails.
        QFile bundle(trustStore);
        QList<QSslCertificate> authorities;
        if (bundle.open(QIODevice::ReadOnly)) {
            // At most 1 MiB of the bundle is read; certificates beyond that are left out.
            authorities = QSslCertificate::fromData(bundle.read(Downloader::signatureLimit), QSsl::Pem);
        }
        QSslConfiguration ssl = request.sslConfiguration();
        ssl.setCaCertificates(authorities);
        request.setSslConfiguration(ssl);
    }
    QNetworkReply *reply = manager.get(request);
    // With this buffer full, Qt stops reading the socket, so a slow disk slows the sender down
    // instead of filling memory.
    reply->setReadBufferSize(chunkBytes);
    Transfer transfer;
    transfer.limitBytes = limitBytes;
    // The entry has to exist before the first signal is handled, since the handlers ignore a reply
    // without one. It is moved in because it owns a descriptor.
    transfers.emplace(reply, std::move(transfer));
    connect(reply, &QNetworkReply::sslErrors, this, &Downloader::sslErrors);
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] { checkHeaders(reply); });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] { receive(reply); });
    activeReplies.append(reply);
    return reply;
}

// Returns at once; the outcome comes later as downloadCompleted or downloadFailed.
void Downloader::startDownload(const QUrl &url, qint64 limitBytes)
{
    issue(url, limitBytes);
}

// There is one dialog at a time. A second call replaces it and points progressReply at the new
// reply, while the earlier download runs on without a display.
void Downloader::startDownloadWithProgress(const QUrl &url, qint64 limitBytes)
{
    QNetworkReply *reply = issue(url, limitBytes);
    connect(reply, &QNetworkReply::downloadProgress, this, &Downloader::updateProgress);
    delete progressDialog.data();
    progressDialog = new QProgressDialog("Downloading Update...", "Cancel", 0, int(reply->size()));
    progressDialog->setWindowModality(Qt::WindowModal);
    connect(progressDialog, &QProgressDialog::canceled, this, &Downloader::cancelDownload);
    progressReply = reply;
}

void Downloader::updateProgress(qlonglong bytesReceived, qlonglong bytesTotal)
{
    if (!progressDialog || progressDialog->wasCanceled()) {
        return;
    }
    progressDialog->setRange(0, int(bytesTotal));
    // For a modal dialog Qt handles pending events inside setValue(), so cancelDownload() may run
    // during this call. Nothing may use the dialog or the reply after it.
    progressDialog->setValue(int(bytesReceived));
}

void Downloader::cancelDownload()
{
    // The dialog's own download; otherwise the newest one.
    QNetworkReply *reply = progressReply && activeReplies.contains(progressReply.data())
        ? progressReply.data()
        : (activeReplies.isEmpty() ? nullptr : activeReplies.last());
    if (!reply) {
        return;
    }
    // The records go before abort(), because the manager still reports finished() for the reply;
    // downloadFinished() then finds it untracked and emits nothing.
    closeTarget(transfers[reply], false);
    transfers.erase(reply);
    activeReplies.removeAll(reply);
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

// Only prints. As the errors are not ignored, Qt fails the connection and downloadFinished()
// reports it.
void Downloader::sslErrors(const QList<QSslError> &errors)
{
    for (const QSslError &error : errors) {
        fprintf(stderr, "SSL error: %s\n", local(error.errorString()).constData());
    }
    fflush(stderr);
}

void Downloader::checkHeaders(QNetworkReply *reply)
{
    if (transfers.count(reply) == 0) {
        return;
    }
    Transfer &transfer = transfers[reply];
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (isRedirect(status)) {
        // Nothing of a redirect's body is wanted.
        fprintf(stderr, "Request was redirected.\n");
        fail(reply, "The server redirected the request to another address; redirects are not followed.");
        return;
    }
    bool known = false;
    const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    // Refuses an oversized file before its body is saved. With a limit of 1048576, an announced
    // 1048576 passes and 1048577 stops. Without a usable length, the count in receive() is what
    // enforces the limit.
    if (known && length > transfer.limitBytes) {
        stop(reply,
             QString("The file is larger than %1 (the server announced %2 bytes).")
                 .arg(sizeText(transfer.limitBytes))
                 .arg(length));
    }
}

// Drains what Qt has buffered; a read of zero or less just ends this round, and network errors are
// left to downloadFinished(). After false the transfer has been erased, so a caller must not use
// its reference again.
bool Downloader::receive(QNetworkReply *reply)
{
    if (transfers.count(reply) == 0) {
        return false;
    }
    Transfer &transfer = transfers[reply];
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const bool wanted = status >= 200 && status < 300;
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = reply->read(buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        transfer.received += n;
        // Counted before writing, so bytes past the limit do not reach the file. Sixteen full
        // pieces make exactly 1 MiB and pass that limit; one more byte stops the download.
        if (transfer.received > transfer.limitBytes) {
            stop(reply, QString("The file is larger than %1.").arg(sizeText(transfer.limitBytes)));
            return false;
        }
        if (!wanted) {
            continue; // an error page: read to keep the transfer moving, never saved
        }
        // The file is created with the first wanted byte, so a request that fails earlier leaves
        // nothing on disk.
        if (!transfer.fd.isValid() && !createTarget(reply, transfer)) {
            return false;
        }
        if (!writeAll(transfer.fd.get(), buffer, n)) {
            stop(reply, QString("Could not write %1: %2").arg(transfer.path, QString::fromLocal8Bit(strerror(errno))));
            return false;
        }
    }
    return true;
}

// Picks the name by creating the file, so there is no gap between testing a name and taking it. On
// failure it has already ended the download, and callers just return.
bool Downloader::createTarget(QNetworkReply *reply, Transfer &transfer)
{
    QString error;
    const UniqueFd folder = UpdateFolder::open(&error);
    if (!folder.isValid()) {
        stop(reply, error);
        return false;
    }
    const QString name = baseNameFor(reply->url());
    for (int n = -1;; ++n) {
        const QString candidate = n < 0 ? name : name + "." + QString::number(n);
        UniqueFd fd = UpdateFolder::createFile(folder.get(), candidate, &error);
        if (fd.isValid()) {
            transfer.fd = std::move(fd);
            transfer.path = UpdateFolder::path() + "/" + candidate;
            break;
        }
        // Only a taken name is worth another try; any other error would repeat without end. This
        // relies on createFile() leaving errno as the failed call set it.
        if (errno != EEXIST) {
            break;
        }
    }
    if (!transfer.fd.isValid()) {
        fprintf(stderr, "Could not open %s for writing: %s\n", local(UpdateFolder::path() + "/" + name).constData(),
                local(error).constData());
        fail(reply, error);
        return false;
    }
    return true;
}

void Downloader::downloadFinished(QNetworkReply *reply)
{
    // A cancelled or stopped download, or one this downloader no longer tracks.
    if (!activeReplies.contains(reply)) {
        return;
    }
    const QByteArray urlText = reply->url().toEncoded();
    if (reply->error() != QNetworkReply::NoError) {
        fprintf(stderr, "Download of %s failed: %s\n", urlText.constData(), local(reply->errorString()).constData());
        fail(reply, QString("The download failed: %1").arg(reply->errorString()));
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (isRedirect(status)) {
        fprintf(stderr, "Request was redirected.\n");
        fail(reply, "The server redirected the request to another address; redirects are not followed.");
        return;
    }
    // Data may still sit in the buffer when the reply finishes, so the rest is written before the
    // file is judged.
    if (!receive(reply)) {
        return;
    }
    Transfer &transfer = transfers[reply];
    // An empty body still leaves its (empty) file, as a failed save.
    if (!transfer.fd.isValid() && !createTarget(reply, transfer)) {
        return;
    }
    // Copied because forget() erases the transfer, and it runs before the signal so that a slot
    // meets records without this download.
    const QString path = transfer.path;
    const bool saved = transfer.received > 0;
    closeTarget(transfer, true);
    if (saved) {
        fprintf(stdout, "Download of %s succeeded (saved to %s)\n", urlText.constData(), local(path).constData());
        fflush(stdout);
        forget(reply);
        emit downloadCompleted(path);
        return;
    }
    fprintf(stdout, "Download of %s failed to saved to %s)\n", urlText.constData(), local(path).constData());
    fflush(stdout);
    const QUrl url = reply->url();
    forget(reply);
    emit downloadFailed(url, "The server sent an empty file.");
}

void Downloader::stop(QNetworkReply *reply, const QString &reason)
{
    fprintf(stderr, "Download of %s stopped: %s\n", reply->url().toEncoded().constData(), local(reason).constData());
    fflush(stderr);
    fail(reply, reason);
}

void Downloader::fail(QNetworkReply *reply, const QString &reason)
{
    const QUrl url = reply->url();
    // The lookup is guarded since operator[] would add an empty entry for an unknown reply.
    if (transfers.count(reply) != 0) {
        closeTarget(transfers[reply], false);
    }
    // Deleting the reply ends its transfer; aborting from inside one of its own signals
    // upsets the network code. Until then Qt holds at most its read buffer for it.
    reply->disconnect(this);
    forget(reply);
    emit downloadFailed(url, reason);
}

// A valid descriptor marks a file that is still open. Once closed with keep set, the file is out
// of reach of a later call, which finds no descriptor and removes nothing.
void Downloader::closeTarget(Transfer &transfer, bool keep)
{
    if (transfer.fd.isValid()) {
        transfer.fd.reset();
        if (!keep) {
            QFile::remove(transfer.path);
        }
    }
}

// Invalidates references into transfers for this reply. The reply is deleted later, not here, as
// this often runs inside one of its own signals.
void Downloader::forget(QNetworkReply *reply)
{
    activeReplies.removeAll(reply);
    transfers.erase(reply);
    if (reply == progressReply) {
        // A failed download would otherwise leave its dialog open at a partial value.
        if (progressDialog) {
            progressDialog->deleteLater();
        }
        progressReply = nullptr;
    }
    reply->deleteLater();
}
