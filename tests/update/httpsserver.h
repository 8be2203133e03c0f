#ifndef HTTPSSERVER_H
#define HTTPSSERVER_H

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QStringList>
#include <QTcpServer>

// A small HTTPS server on 127.0.0.1 that answers GET requests from a table of paths.
// Unknown paths get 404. A held path answers only when released. An endless answer sends
// its body, over and over, without a length until the client goes; it writes only as
// fast as the client reads, so the server's own memory stays small.
class HttpsServer : public QTcpServer
{
    Q_OBJECT
public:
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray location;
        bool held = false;
        bool endless = false;
        qint64 announcedLength = -1;            // Content-Length sent instead of the body's size
        QByteArray reasonPhrase = QByteArray(); // empty: the usual one of the status
    };

    HttpsServer(const QString &certificatePath, const QString &keyPath);

    bool start();
    QString url(const QString &path) const;
    void route(const QString &path, const Response &response) { routes.insert(path, response); }
    void serve(const QString &path, const QByteArray &body) { route(path, {200, body, QByteArray(), false}); }
    // Sends the answers of held requests.
    void release();

    QStringList requests;

private:
    void incomingConnection(qintptr descriptor) override;
    void readRequest(QSslSocket *socket);
    void answer(QSslSocket *socket, const Response &response);
    void refill(QSslSocket *socket, const QByteArray &chunk);

    QSslCertificate certificate;
    QSslKey privateKey;
    QHash<QString, Response> routes;
    QHash<QSslSocket *, QByteArray> pending;
    QList<QPair<QPointer<QSslSocket>, Response>> heldAnswers;
};

#endif // HTTPSSERVER_H
