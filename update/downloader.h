#ifndef DOWNLOADER_H
#define DOWNLOADER_H

#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QUrl>
#include <QVector>

class QNetworkReply;
class QProgressDialog;

// Fetches files by URL into the application-data folder and reports each saved path.
// Redirects are not followed and TLS errors are never ignored. When the update trust
// store setting names a PEM bundle, the connections trust exactly the authorities in it.
class Downloader : public QObject
{
    Q_OBJECT
public:
    explicit Downloader(QObject *parent = nullptr);
    // Stops the transfers still running: nothing is reported for them.
    ~Downloader() override;

    void startDownload(const QUrl &url);
    void startDownloadWithProgress(const QUrl &url);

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
    // The download ended without a saved file (network or TLS error, redirect, nothing
    // written). Not emitted for a cancelled download.
    void downloadFailed(QUrl url);

private:
    QNetworkReply *issue(const QUrl &url);
    void forget(QNetworkReply *reply);

    QNetworkAccessManager manager;
    QVector<QNetworkReply *> activeReplies;
    QPointer<QProgressDialog> progressDialog;
    // The download the progress dialog shows.
    QPointer<QNetworkReply> progressReply;
};

#endif // DOWNLOADER_H
