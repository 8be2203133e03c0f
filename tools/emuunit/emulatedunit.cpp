/*
 * Listens on TCP addresses and turns every accepted socket into an AdbTransport that carries the
 * serial of the address it arrived on. listen() creates the folder of that serial and records the
 * server; restartInTcpMode() adds a further address through the same path. The fault lookups share
 * no cached state: each call reads faults.json again, so edits take effect while the process runs.
 */
#include "emulatedunit.h"

#include "adbtransport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>

EmulatedUnit::EmulatedUnit(const UnitSettings &settings, QObject *parent)
    : QObject(parent)
    , unitSettings(settings)
{ }

bool EmulatedUnit::listen(const QHostAddress &address, quint16 port, QString *error)
{
    auto *server = new QTcpServer(this);
    if (!server->listen(address, port)) {
        if (error) {
            *error = server->errorString();
        }
        delete server;
        return false;
    }
    // Built from the bound port, not the requested one: with port 0 the serial names the port the
    // system chose.
    const QString serial = address.toString() + ":" + QString::number(server->serverPort());
    QDir().mkpath(unitFolder(serial));
    connect(server, &QTcpServer::newConnection, this, [this, server, serial]() {
        // One signal can stand for several waiting connections, so the queue is emptied each time.
        while (QTcpSocket *socket = server->nextPendingConnection()) {
            new AdbTransport(socket, serial, this);
        }
    });
    listeners << server;
    return true;
}

QString EmulatedUnit::firstSerial() const
{
    if (listeners.isEmpty()) {
        return QString();
    }
    const QTcpServer *server = listeners.first();
    return server->serverAddress().toString() + ":" + QString::number(server->serverPort());
}

QJsonObject EmulatedUnit::faults() const
{
    QFile file(unitSettings.state + "/faults.json");
    if (!file.open(QIODevice::ReadOnly)) {
        // A missing file means no faults; text that does not parse as a JSON object gives the same
        // empty result.
        return {};
    }
    return QJsonDocument::fromJson(file.readAll()).object();
}

QJsonValue EmulatedUnit::faultFor(const QString &command, const QString &serial) const
{
    const QJsonObject all = faults();
    const QJsonObject own = all.value("units").toObject().value(serial).toObject();
    // Presence decides, not the value: an own entry of false still hides a global true.
    return own.contains(command) ? own.value(command) : all.value(command);
}

int EmulatedUnit::hangMsFor(const QString &command, const QString &serial) const
{
    const QJsonObject all = faults();
    const int own =
        all.value("units").toObject().value(serial).toObject().value("hang").toObject().value(command).toInt(0);
    // Unlike in faultFor(), an own value of 0 does not cancel a global hang; it falls through to
    // it.
    return own > 0 ? own : all.value("hang").toObject().value(command).toInt(0);
}

QString EmulatedUnit::unitFolder(const QString &serial) const
{
    return unitSettings.state + "/devices/" + serial;
}

void EmulatedUnit::restartInTcpMode(quint16 port, const QString &fromSerial)
{
    if (unitSettings.wlan.isEmpty()) {
        return;
    }
    const QString serial = unitSettings.wlan + ":" + QString::number(port);
    // A repeated request for the same port changes nothing, while another port adds one more
    // listener.
    for (const QTcpServer *server : qAsConst(listeners)) {
        if (server->serverAddress().toString() == unitSettings.wlan && server->serverPort() == port) {
            return;
        }
    }
    // The new address starts with the glasses' settings of the address that asked.
    const QString glasses = unitFolder(serial) + "/glasses.json";
    QDir().mkpath(unitFolder(serial));
    // An existing file is kept, so settings already made for this address survive. The copy comes
    // before listen(), so it is in place before a connection can arrive.
    if (!QFile::exists(glasses)) {
        QFile::copy(unitFolder(fromSerial) + "/glasses.json", glasses);
    }
    QString error;
    if (!listen(QHostAddress(unitSettings.wlan), port, &error)) {
        QTextStream(stderr) << "teskra-emu-unit: cannot listen on " << serial << ": " << error << '\n';
    }
}
