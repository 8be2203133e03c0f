/*
 * Gives each connection its own encrypted socket, gathers its bytes until the request head is
 * complete, and answers from the route table. Requested paths are recorded in order of arrival,
 * unknown ones included, so a test can see what the client asked for. Held requests wait with
 * their response until release() sends them through the same answer() as the others.
 */
#include "httpsserver.h"

#include <QFile>

namespace {

// A file that cannot be opened reads as empty, which leaves a null certificate or key and makes
// start() return false.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray reason(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

} // namespace

HttpsServer::HttpsServer(const QString &certificatePath, const QString &keyPath)
    : certificate(readFile(certificatePath), QSsl::Pem)
    , privateKey(readFile(keyPath), QSsl::Ec, QSsl::Pem)
{ }

bool HttpsServer::start()
{
    // Port 0 lets the system pick a free port, so url() is meaningful only after start() has
    // succeeded.
    return !certificate.isNull() && !privateKey.isNull() && listen(QHostAddress::LocalHost, 0);
}

QString HttpsServer::url(const QString &path) const
{
    // The path goes in last, so a percent sequence in it, as in "/a%20b", is not taken for a
    // placeholder.
    return QString("https://127.0.0.1:%1%2").arg(serverPort()).arg(path);
}

void HttpsServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(certificate);
    socket->setPrivateKey(privateKey);
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { readRequest(socket); });
    connect(socket, &QSslSocket::disconnected, this, [this, socket] {
        // Drops the partial request too, so that a later socket at the same address cannot inherit
        // its bytes.
        pending.remove(socket);
        socket->deleteLater();
    });
    // A client that refuses the certificate ends the handshake; the socket goes with it.
    connect(socket, &QSslSocket::errorOccurred, this, [this, socket] {
        pending.remove(socket);
        socket->deleteLater();
    });
    socket->startServerEncryption();
}

void HttpsServer::readRequest(QSslSocket *socket)
{
    // A request may arrive in pieces, so they are joined here until the blank line that ends the
    // head.
    QByteArray &buffer = pending[socket];
    buffer += socket->readAll();
    const int end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        return;
    }
    const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
    // This invalidates the buffer reference; the request line was copied out before.
    pending.remove(socket);
    const QString path = requestLine.size() >= 2 ? QString::fromLatin1(requestLine.at(1)) : QString();
    requests << path;
    Response response = routes.value(path, {404, "not found", QByteArray(), false});
    if (response.held) {
        // The list keeps a QPointer, which turns null if the client leaves before release().
        heldAnswers.append({socket, response});
        return;
    }
    answer(socket, response);
}

void HttpsServer::answer(QSslSocket *socket, const Response &response)
{
    const QByteArray phrase = response.reasonPhrase.isEmpty() ? reason(response.status) : response.reasonPhrase;
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " " + phrase + "\r\n";
    if (response.endless) {
        socket->write(head + "Connection: close\r\n\r\n");
        const QByteArray chunk = response.body.isEmpty() ? QByteArray(64 * 1024, 'x') : response.body;
        connect(socket, &QSslSocket::encryptedBytesWritten, this, [this, socket, chunk] { refill(socket, chunk); });
        refill(socket, chunk);
        return;
    }
    // A length of 0 or more replaces the real one: announcing 10 for a 5-byte body sends 5 bytes
    // and then closes.
    const qint64 length = response.announcedLength >= 0 ? response.announcedLength : response.body.size();
    head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    if (!response.location.isEmpty()) {
        head += "Location: " + response.location + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    socket->write(head + response.body);
    // Closes only after the data still waiting has been written.
    socket->disconnectFromHost();
}

void HttpsServer::refill(QSslSocket *socket, const QByteArray &chunk)
{
    // Counts plain and encrypted bytes still waiting, and tops them up to about 256 KiB whenever
    // some have left.
    while (socket->state() == QAbstractSocket::ConnectedState &&
           socket->bytesToWrite() + socket->encryptedBytesToWrite() < 256 * 1024) {
        socket->write(chunk);
    }
}

void HttpsServer::release()
{
    // Working on a copy of the emptied list means no held request is answered twice.
    const auto held = heldAnswers;
    heldAnswers.clear();
    for (const auto &entry : held) {
        if (entry.first) {
            answer(entry.first, entry.second);
        }
    }
}
