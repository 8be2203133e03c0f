#include "downloader.h"

#include "app/config.h"

#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProgressDialog>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>

#include <cstdio>

namespace {

// A name that stays inside the data folder: no separators, not "." or "..".
bool isSafeFileName(const QString &name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\\')
            && !name.contains(QChar(0));
}

QByteArray local(const QString &text)
{
    return text.toLocal8Bit();
}

} // namespace

Downloader::Downloader(QObject *parent)
    : QObject(parent)
{
    manager.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    connect(&manager, &QNetworkAccessManager::finished, this, &Downloader::downloadFinished);
}

Downloader::~Downloader()
{
    disconnect(&manager, nullptr, this, nullptr);
    const QVector<QNetworkReply *> replies = activeReplies;
    activeReplies.clear();
    for (QNetworkReply *reply : replies) {
        reply->disconnect(this);
        reply->abort();
        delete reply;
    }
    delete progressDialog.data();
    manager.clearAccessCache();
    manager.clearConnectionCache();
}

QString Downloader::targetPathFor(const QUrl &url)
{
    QString name = url.fileName(QUrl::FullyDecoded);
    if (!isSafeFileName(name)) {
        name = "download";
    }
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/" + name;
    if (!QFile::exists(base)) {
        return base;
    }
    for (int n = 0;; ++n) {
        const QString candidate = base + "." + QString::number(n);
        if (!QFile::exists(candidate)) {
            return candidate;
        }
    }
}

QNetworkReply *Downloader::issue(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const QString trustStore = Config::instance().updateTrustStore();
    if (!trustStore.isEmpty()) {
        // An unreadable bundle leaves no trusted authority, so every connection fails.
        QFile bundle(trustStore);
        QList<QSslCertificate> authorities;
        if (bundle.open(QIODevice::ReadOnly)) {
            authorities = QSslCertificate::fromData(bundle.readAll(), QSsl::Pem);
        }
        QSslConfiguration ssl = request.sslConfiguration();
        ssl.setCaCertificates(authorities);
        request.setSslConfiguration(ssl);
    }
    QNetworkReply *reply = manager.get(request);
    connect(reply, &QNetworkReply::sslErrors, this, &Downloader::sslErrors);
    activeReplies.append(reply);
    return reply;
}

void Downloader::startDownload(const QUrl &url)
{
    issue(url);
}

void Downloader::startDownloadWithProgress(const QUrl &url)
{
    QNetworkReply *reply = issue(url);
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
    activeReplies.removeAll(reply);
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

void Downloader::sslErrors(const QList<QSslError> &errors)
{
    for (const QSslError &error : errors) {
        fprintf(stderr, "SSL error: %s\n", local(error.errorString()).constData());
    }
    fflush(stderr);
}

void Downloader::downloadFinished(QNetworkReply *reply)
{
    // A cancelled download, or one this downloader no longer tracks.
    if (!activeReplies.contains(reply)) {
        return;
    }
    const QUrl url = reply->url();
    const QByteArray urlText = url.toEncoded();
    const QString path = targetPathFor(url);
    qint64 written = -1;

    if (reply->error() != QNetworkReply::NoError) {
        fprintf(stderr, "Download of %s failed: %s\n", urlText.constData(), local(reply->errorString()).constData());
    } else {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 301 || status == 302 || status == 303 || status == 305 || status == 307 || status == 308) {
            fprintf(stderr, "Request was redirected.\n");
        } else {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                fprintf(stderr, "Could not open %s for writing: %s\n", local(path).constData(),
                        local(file.errorString()).constData());
            } else {
                written = file.write(reply->readAll());
                file.close();
            }
            if (written > 0) {
                fprintf(stdout, "Download of %s succeeded (saved to %s)\n", urlText.constData(), local(path).constData());
                fflush(stdout);
                forget(reply);
                emit downloadCompleted(path);
                return;
            }
            fprintf(stdout, "Download of %s failed to saved to %s)\n", urlText.constData(), local(path).constData());
            fflush(stdout);
        }
    }
    fflush(stderr);
    forget(reply);
    emit downloadFailed(url);
}

void Downloader::forget(QNetworkReply *reply)
{
    activeReplies.removeAll(reply);
    if (reply == progressReply) {
        // A failed download would otherwise leave its dialog open at a partial value.
        if (progressDialog) {
            progressDialog->deleteLater();
        }
        progressReply = nullptr;
    }
    reply->deleteLater();
}
