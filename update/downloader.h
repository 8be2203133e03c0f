#ifndef DOWNLOADER_H
#define DOWNLOADER_H

#include "app/uniquefd.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QUrl>
#include <QVector>

#include <map>

class QNetworkReply;
class QProgressDialog;

// Fetches files by URL into the update folder (UpdateFolder) and reports each saved path.
// Redirects are not followed and TLS errors are never ignored. When the update trust
// store setting names a PEM bundle, the connections trust exactly the authorities in it;
// otherwise the system's authorities. The body is written to its file as it arrives, so
// memory stays small whatever the server sends, and a download stops once it passes its
// size limit. Files are created exclusively (never through a planted link), mode 0600.
class Downloader : public QObject
{
    Q_OBJECT
public:
    explicit Downloader(QObject *parent = nullptr);
    // Stops the transfers still running: nothing is reported for them.
    ~Downloader() override;

    // Size limits by kind of file.
    static constexpr qint64 manifestLimit = 1 << 20;
    static constexpr qint64 signatureLimit = 1 << 20;
    static constexpr qint64 installerLimit = qint64(1) << 30;

    void startDownload(const QUrl &url, qint64 limitBytes = manifestLimit);
    void startDownloadWithProgress(const QUrl &url, qint64 limitBytes = installerLimit);

    // Where a download of this URL is saved: its file name (or "download") in the
    // application-data folder, with ".0", ".1", ... appended when that name is taken.
    static QString targetPathFor(const QUrl &url);

public slots:
    void downloadFinished(QNetworkReply *reply);
    void sslErrors(const QList<QSslError> &errors);
    void updateProgress(qlonglong bytesReceived, qlonglong bytesTotal);
    void cancelDownload();

signals:
    // The file was saved with at least one byte.
    void downloadCompleted(QString file_path);
    // The download ended without a saved file (network or TLS error, redirect, too large,
    // nothing written, the update folder unsafe); reason says which, in words. Not emitted
    // for a cancelled download.
    void downloadFailed(QUrl url, QString reason);

private:
    struct Transfer {
        qint64 limitBytes = 0;
        qint64 received = 0; // body bytes seen, written or not
        UniqueFd fd;         // the target file, once created
        QString path;
    };

    QNetworkReply *issue(const QUrl &url, qint64 limitBytes);
    void checkHeaders(QNetworkReply *reply);
    // Writes what has arrived; false when the download was stopped.
    bool receive(QNetworkReply *reply);
    bool createTarget(QNetworkReply *reply, Transfer &transfer);
    // Ends a download without a saved file and removes a partial file; stop also prints
    // the cause on the error output.
    void stop(QNetworkReply *reply, const QString &reason);
    void fail(QNetworkReply *reply, const QString &reason);
    void closeTarget(Transfer &transfer, bool keep);
    void forget(QNetworkReply *reply);

    QNetworkAccessManager manager;
    QVector<QNetworkReply *> activeReplies;
    std::map<QNetworkReply *, Transfer> transfers; // a Transfer owns its descriptor: not copied
    QPointer<QProgressDialog> progressDialog;
    // The download the progress dialog shows.
    QPointer<QNetworkReply> progressReply;
};

#endif // DOWNLOADER_H
