#ifndef ADBTRANSPORT_H
#define ADBTRANSPORT_H

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class EmulatedUnit;
class ReverseTunnels;
class QProcess;
class QTcpSocket;

// One connection of an adb server to the emulated unit: adb's message transport (24-byte
// headers, CNXN, OPEN/OKAY/WRTE/CLSE) and the services the host opens on it (shell, sync,
// install, reverse, localabstract, tcpip), each in a file of its own. Every stream keeps at
// most one WRTE of its own unacknowledged, as adb's flow control asks.
// Life: deletes itself when the connection ends; its streams' children (glasses, relayed
// sockets, device-side listeners of reverse tunnels) end with it.
class AdbTransport : public QObject
{
    Q_OBJECT
public:
    AdbTransport(QTcpSocket *socket, const QString &serial, EmulatedUnit *unit);
    ~AdbTransport() override;

    // What the services (shellservice.h, syncservice.h, ...) work with: their stream, the
    // unit and its folder, and the stream operations below.
    struct Stream {
        quint32 localId = 0;
        quint32 remoteId = 0; // 0 until the host accepted a stream the unit opened
        QByteArray out;       // waiting to go to the host
        bool writeInFlight = false;
        bool closeWhenFlushed = false;
        bool okayOwed = false; // host data taken but not yet acknowledged
        std::function<void(const QByteArray &)> onData;
        std::function<void()> onClosed;
        QPointer<QTcpSocket> socket; // a relayed connection
        QPointer<QProcess> process;  // a shell command's process
    };

    // The stream with this id while it is open, else null: a service's callbacks look their
    // stream up again, since it may have closed meanwhile.
    Stream *stream(quint32 localId) const { return streams.value(localId); }
    EmulatedUnit *unit() const { return ownUnit; }
    const QString &serial() const { return ownSerial; }
    QString folder() const;
    int nextInstallNumber() { return ++installCount; }

    void sendMessage(quint32 command, quint32 arg0, quint32 arg1, const QByteArray &data = {});
    Stream *newStream(quint32 remoteId);
    void send(Stream *stream, const QByteArray &data);
    void finish(Stream *stream); // sends what is queued, then closes
    void closeStream(Stream *stream, bool tellHost);
    void refuse(Stream *stream);
    void relay(Stream *stream, QTcpSocket *socket);
    void readRelayed(Stream *stream);
    // Ends the connection to the adb server (the daemon restarts); the transport then goes.
    void closeConnection();

private:
    void onReadyRead();
    void handleMessage(quint32 command, quint32 arg0, quint32 arg1, const QByteArray &data);
    void openService(quint32 remoteId, const QString &service);
    void startService(Stream *stream, const QString &service);
    void pump(Stream *stream);
    QString commandName(const QString &service) const;

    QTcpSocket *socket = nullptr;
    QString ownSerial;
    EmulatedUnit *ownUnit = nullptr;
    QByteArray input;
    int maxData = 256 * 1024;
    bool connected = false;
    quint32 nextId = 1;
    QHash<quint32, Stream *> streams;
    std::unique_ptr<ReverseTunnels> reverse;
    int installCount = 0;
};

#endif // ADBTRANSPORT_H
