#ifndef TCPSERVER_H
#define TCPSERVER_H

#include <QTcpServer>

// The listening socket of the reverse tunnel. The first connection it ever accepts is the
// video connection and is handed out as a VideoSocket; every later one as a plain socket.
class TcpServer : public QTcpServer
{
    Q_OBJECT
public:
    explicit TcpServer(QObject *parent = nullptr);
    ~TcpServer() override;

protected:
    void incomingConnection(qintptr handle) override;

private:
    bool nextIsVideo = true;
};

#endif // TCPSERVER_H
