/*
 * Carries out the commands about the server and the unit list on files of the state folder. There,
 * server.running stands for the server, devices/<serial>/info.json for an attached unit and
 * network/<address>.json for a unit that can be connected. Connecting derives info.json from the
 * network file, and disconnecting or killing the server deletes it again while the network file
 * stays. Commands that heed the fault switches wait out their hang before they touch any of this,
 * and the answers all go out through Invocation::finish, which also supplies the exit code.
 */
#include "hostcommands.h"

#include "forwards.h"
#include "invocation.h"
#include "statefiles.h"
#include "units.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <fcntl.h>
#include <unistd.h>

namespace {

QString serverPort()
{
    const QByteArray port = qgetenv("ANDROID_ADB_SERVER_PORT");
    return port.isEmpty() ? QStringLiteral("5037") : QString::fromLatin1(port);
}

// Replaces each character that is not a letter, digit, underscore, hyphen or dot: "Glass 2"
// becomes "Glass_2", so a space cannot break up the fields of a devices -l line.
QString sanitized(const QString &text)
{
    QString out = text;
    for (QChar &c : out) {
        if (!(c.isLetterOrNumber() || c == '_' || c == '-' || c == '.')) {
            c = '_';
        }
    }
    return out;
}

// The result serves as serial and as file name, so connect and disconnect must both use it: "unit"
// and "unit:5555" then mean the same unit.
QString withDefaultPort(const QString &address)
{
    QString host;
    int port = 5555;
    splitHostPort(address, &host, &port);
    if (host.startsWith('[') || address.count(':') > 1) {
        return address; // IPv6 literal: taken as given
    }
    return host + ':' + QString::number(port);
}

} // namespace

QByteArray ensureServer(const Invocation &invocation)
{
    const QByteArray path = QFile::encodeName(invocation.stateDir + "/server.running");
    // O_EXCL makes creating the file the test itself: of several commands started at once, one
    // creates it and reports the start, and the others find the server running.
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        return QByteArray();
    }
    ::close(fd);
    return "* daemon not running; starting now at tcp:" + serverPort().toLatin1() +
        "\n"
        "* daemon started successfully\n";
}

int versionCommand(Invocation &invocation)
{
    invocation.faults.hangFor("version");
    Answer a;
    if (Faults::genericFault(invocation.faults.faultFor("version"), &a)) {
        return invocation.finish(a);
    }
    a.out = ("Android Debug Bridge version 1.0.41\nVersion 29.0.6-debian\nInstalled as " + selfPath() + '\n').toUtf8();
    return invocation.finish(a);
}

int killServerCommand(Invocation &invocation)
{
    invocation.faults.hangFor("kill-server");
    Answer a;
    // main does not call ensureServer for this command, so the file's absence means that no server
    // ran before it. The message goes to the standard error, yet the exit code stays 0.
    if (!QFile::exists(invocation.stateDir + "/server.running")) {
        a.err = "cannot connect to daemon at tcp:" + serverPort().toLatin1() + ": Connection refused\n";
        return invocation.finish(a);
    }
    // The server goes first: what it relayed notices only afterwards, and an adb command
    // run meanwhile finds no server.
    QFile::remove(invocation.stateDir + "/server.running");
    Forwards(invocation.stateDir).killAll();
    // units() returns its list by value, so deleting info.json inside the loop does not disturb
    // the iteration.
    for (const Unit &unit : units(invocation)) {
        endShells(invocation, unit.serial);
        // The units drop their reverse mappings with the connection to the server.
        QDir(invocation.unitDir(unit.serial) + "/reverse").removeRecursively();
        if (unit.isNetwork()) {
            // The server kept its network units in memory only: the next one lists none
            // of them until they are connected again (the network/ file stays).
            QFile::remove(invocation.unitDir(unit.serial) + "/info.json");
        }
    }
    return invocation.finish(a);
}

int startServerCommand(Invocation &invocation)
{
    // main has already called ensureServer and put its text in serverMessage, so an empty answer
    // is enough: finish prints the start message, or nothing if the server was running.
    return invocation.finish(Answer());
}

int devicesCommand(Invocation &invocation)
{
    invocation.faults.hangFor("devices");
    Answer a;
    if (Faults::genericFault(invocation.faults.faultFor("devices"), &a)) {
        return invocation.finish(a);
    }
    const bool longForm = invocation.args.contains("-l");
    QByteArray text = "List of devices attached\n";
    for (const Unit &unit : units(invocation)) {
        QString state = unit.state();
        if (state == "no permissions") {
            state = "no permissions (user in plugdev group; are your udev rules wrong?); see "
                    "[http://developer.android.com/tools/device.html]";
        }
        if (!longForm) {
            text += (unit.serial + '\t' + state + '\n').toUtf8();
            continue;
        }
        // The negative width pads the serial on the right to 22 characters; a longer serial is not
        // cut.
        QString line = QString("%1 %2").arg(unit.serial, -22).arg(state);
        const QString usb = unit.info.value("usb").toString();
        if (!usb.isEmpty()) {
            line += " usb:" + usb;
        }
        // Units that are not ready do not tell their product, model and device yet.
        if (unit.state() == "device") {
            for (const char *key : {"product", "model", "device"}) {
                QString value = unit.info.value(key).toString();
                if (!value.isEmpty()) {
                    if (QLatin1String(key) == QLatin1String("model")) {
                        value = sanitized(value);
                    }
                    line += ' ' + QString::fromLatin1(key) + ':' + value;
                }
            }
        }
        line += " transport_id:" + QString::number(unit.transportId);
        text += (line + '\n').toUtf8();
    }
    // The list ends with an empty line, also when no unit is attached.
    text += '\n';
    a.out = text;
    return invocation.finish(a);
}

int connectCommand(Invocation &invocation)
{
    const QStringList &args = invocation.args;
    // The command name is args[0], so exactly one address makes two.
    if (args.size() != 2) {
        return invocation.finish(failure("adb: usage: adb connect HOST[:PORT]"));
    }
    const QString address = withDefaultPort(args.at(1));
    invocation.faults.hangFor("connect", address);
    const QJsonValue fault = invocation.faults.faultFor("connect", address);
    Answer a;
    if (Faults::genericFault(fault, &a)) {
        return invocation.finish(a);
    }
    if (Faults::isOn(fault)) {
        // A switch of true means "refused"; any text other than "timeout" and "refused" is printed
        // as the reason itself. A failed connect is reported on the standard output with exit code
        // 0, so a caller has to read the text.
        const QString kind = Faults::faultText(fault, "refused");
        const QString reason = kind == "timeout" ? "Connection timed out"
            : kind == "refused"                  ? "Connection refused"
                                                 : kind;
        a.out = ("failed to connect to '" + address + "': " + reason + '\n').toUtf8();
        return invocation.finish(a);
    }
    const QString info = invocation.unitDir(address) + "/info.json";
    const QString reachable = invocation.stateDir + "/network/" + address + ".json";
    if (QFile::exists(info)) {
        a.out = ("already connected to " + address + '\n').toUtf8();
    } else if (QFile::exists(reachable)) {
        QJsonObject unit = readJson(reachable);
        // Unit::isNetwork() goes by the absence of this key. If it stayed, kill-server and a
        // disconnect without an address would pass over the unit.
        unit.remove("usb");
        if (!unit.contains("state")) {
            unit.insert("state", "device");
        }
        if (!unit.contains("transportId")) {
            // The new unit has no info.json yet and is not in the count: with two units attached
            // it gets 100 + 2 + 1 = 103.
            unit.insert("transportId", 100 + units(invocation).size() + 1);
        }
        writeFile(info, QJsonDocument(unit).toJson());
        a.out = ("connected to " + address + '\n').toUtf8();
    } else {
        a.out = ("failed to connect to '" + address + "': Connection refused\n").toUtf8();
    }
    return invocation.finish(a);
}

int disconnectCommand(Invocation &invocation)
{
    const QStringList &args = invocation.args;
    Answer a;
    // Without an address every network unit goes and the USB units stay. The switches for
    // disconnect are not consulted on this path.
    if (args.size() < 2) {
        for (const Unit &unit : units(invocation)) {
            if (unit.isNetwork()) {
                endShells(invocation, unit.serial);
                QFile::remove(invocation.unitDir(unit.serial) + "/info.json");
            }
        }
        a.out = "disconnected everything\n";
        return invocation.finish(a);
    }
    const QString address = withDefaultPort(args.at(1));
    invocation.faults.hangFor("disconnect", address);
    if (Faults::genericFault(invocation.faults.faultFor("disconnect", address), &a)) {
        return invocation.finish(a);
    }
    const QString info = invocation.unitDir(address) + "/info.json";
    // A unit with a USB entry is answered like an unknown one, since disconnect applies to network
    // units.
    if (!QFile::exists(info) || !readJson(info).value("usb").toString().isEmpty()) {
        return invocation.finish(failure("error: no such device '" + address + "'"));
    }
    endShells(invocation, address);
    QFile::remove(info);
    a.out = ("disconnected " + address + '\n').toUtf8();
    return invocation.finish(a);
}

int getStateCommand(Invocation &invocation)
{
    Unit unit;
    QString reason;
    if (!selectUnit(invocation, &unit, &reason)) {
        return invocation.finish(failure("error: " + reason));
    }
    Answer a;
    // Prints the state as stored; the longer text for "no permissions" belongs to devices alone.
    a.out = (unit.state() + '\n').toUtf8();
    return invocation.finish(a);
}
