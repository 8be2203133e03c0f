#ifndef LOOPBACKPAIR_H
#define LOOPBACKPAIR_H

#include <QByteArray>
#include <QHostAddress>
#include <QScopedPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

// Two connected TCP sockets on 127.0.0.1: "application" is the side the Controller gets,
// "device" the side the glasses would hold.
struct LoopbackPair {
    QScopedPointer<QTcpSocket> application;
    QScopedPointer<QTcpSocket> device;

    bool open()
    {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, 0)) {
            return false;
        }
        application.reset(new QTcpSocket);
        application->connectToHost(QHostAddress::LocalHost, server.serverPort());
        if (!server.waitForNewConnection(5000) || !application->waitForConnected(5000)) {
            return false;
        }
        QTcpSocket *accepted = server.nextPendingConnection();
        accepted->setParent(nullptr);
        device.reset(accepted);
        return true;
    }

    // Reads from the device side until size bytes have arrived (or 5 s have passed).
    static QByteArray readExactly(QTcpSocket *socket, int size)
    {
        QByteArray bytes;
        QElapsedTimer timer;
        timer.start();
        while (bytes.size() < size && timer.elapsed() < 5000) {
            if (socket->bytesAvailable() == 0) {
                QTest::qWait(5);
            }
            bytes += socket->read(size - bytes.size());
        }
        return bytes;
    }
};

#endif // LOOPBACKPAIR_H
