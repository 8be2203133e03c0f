#ifndef ADBTRANSPORT_H
#define ADBTRANSPORT_H

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class EmulatedUnit;
class QFile;
class QProcess;
class QTcpServer;
class QTcpSocket;
class QTimer;

// One connection of an adb server to the emulated unit: adb's message transport (24-byte
// headers, CNXN, OPEN/OKAY/WRTE/CLSE) and the services the host opens on it (shell, sync,
// install, reverse, localabstract, tcpip). Every stream keeps at most one WRTE of its own
// unacknowledged, as adb's flow control asks.
// Life: deletes itself when the connection ends; its streams' children (glasses, relayed
// sockets, device-side listeners of reverse tunnels) end with it.
class AdbTransport : public QObject
{
    Q_OBJECT
public:
    AdbTransport(QTcpSocket *socket, const QString &serial, EmulatedUnit *unit);
    ~AdbTransport() override;

private:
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

    void onReadyRead();
    void handleMessage(quint32 command, quint32 arg0, quint32 arg1, const QByteArray &data);
    void sendMessage(quint32 command, quint32 arg0, quint32 arg1, const QByteArray &data = {});
    void openService(quint32 remoteId, const QString &service);
    void startService(Stream *stream, const QString &service);

    Stream *newStream(quint32 remoteId);
    void send(Stream *stream, const QByteArray &data);
    void finish(Stream *stream); // sends what is queued, then closes
    void pump(Stream *stream);
    void closeStream(Stream *stream, bool tellHost);
    void refuse(Stream *stream);
    void relay(Stream *stream, QTcpSocket *socket);
    void readRelayed(Stream *stream);

    // Services.
    void shellService(Stream *stream, const QString &options, const QString &commandLine);
    void shellCommand(Stream *stream, const QStringList &words, bool v2);
    void serverStart(Stream *stream, const QStringList &words, bool v2);
    void syncService(Stream *stream);
    void installService(Stream *stream, const QStringList &words);
    void reverseService(Stream *stream, const QString &request);
    void localAbstract(Stream *stream, const QString &name);
    void tcpipService(Stream *stream, const QString &port);
    void openReverseStream(const QString &hostTarget, QTcpSocket *deviceSide);

    void shellOutput(Stream *stream, bool v2, int id, const QByteArray &data);
    void shellExit(Stream *stream, bool v2, int code);
    QString commandName(const QString &service) const;
    QString folder() const;

    QTcpSocket *socket = nullptr;
    QString serial;
    EmulatedUnit *unit = nullptr;
    QByteArray input;
    int maxData = 256 * 1024;
    bool connected = false;
    quint32 nextId = 1;
    QHash<quint32, Stream *> streams;
    // Reverse tunnels of this transport: device-side name -> host target ("tcp:PORT"),
    // each with a loopback listener that stands in for the abstract socket.
    QMap<QString, QString> reverseTargets;
    QMap<QString, QTcpServer *> reverseListeners;
    int installCount = 0;
};

#endif // ADBTRANSPORT_H
