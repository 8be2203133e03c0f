#ifndef RECEIVER_H
#define RECEIVER_H

#include <QObject>
#include <QPointer>
#include <QTcpSocket>

// Reads the device's messages from the control socket and puts the device clipboard texts
// on the computer's clipboard. An incomplete message waits in the socket's buffer until the
// rest arrives. After a message of an unsupported kind it reads no more messages and drops
// every byte that comes, so a unit that goes on sending costs no memory.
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
    bool stopped = false; // an unsupported kind came: drop everything from here on
};

#endif // RECEIVER_H
