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
// Unknown paths get 404. A held path answers only when released.
class HttpsServer : public QTcpServer
{
    Q_OBJECT
public:
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray location;
        bool held = false;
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

    QSslCertificate certificate;
    QSslKey privateKey;
    QHash<QString, Response> routes;
    QHash<QSslSocket *, QByteArray> pending;
    QList<QPair<QPointer<QSslSocket>, Response>> heldAnswers;
};

#endif // HTTPSSERVER_H
