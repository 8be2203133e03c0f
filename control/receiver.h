#ifndef RECEIVER_H
#define RECEIVER_H

#include <QObject>
#include <QPointer>
#include <QTcpSocket>

// Reads the device's messages from the control socket and puts the device clipboard texts
// on the computer's clipboard. Keeps no state of its own: an incomplete message waits in
// the socket's buffer until the rest arrives.
class Receiver : public QObject
{
    Q_OBJECT
public:
    explicit Receiver(QObject *parent = nullptr);
    ~Receiver() override;

    // Ignored for a null socket or while a socket is attached.
    void attachSocket(QTcpSocket *socket);

public slots:
    void onReadyRead();

private:
    QPointer<QTcpSocket> controlSocket;
};

#endif // RECEIVER_H
