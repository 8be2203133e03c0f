/*
 * Answers the forward, reverse and tcpip commands of a simulated adb by reading and changing state
 * kept under the state folder. Except for forward --list, a command first selects its unit, then
 * consults the fault settings for that unit, and then does its work. Forward mappings are held by
 * Forwards, reverse mappings are files in the unit's reverse folder, and tcpip rewrites a USB
 * unit's record as a network one. The result is an Answer, which the exported wrappers hand to
 * invocation.finish for the exit code.
 */
#include "tunnelcommands.h"

#include "forwards.h"
#include "invocation.h"
#include "statefiles.h"
#include "units.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>

namespace {

// Maps "localabstract:demo" to "demo" (the prefix is 14 characters) and leaves other text
// unchanged. Creating and removing both go through here, so either spelling reaches the same file.
QString reverseName(const QString &remote)
{
    return remote.startsWith("localabstract:") ? remote.mid(14) : remote;
}

Answer forward(const Invocation &invocation)
{
    const QStringList &args = invocation.args;
    const Forwards forwards(invocation.stateDir);
    // Listing comes before unit selection, so it covers the forwards of all units and works with
    // no unit or several attached.
    if (args.value(1) == "--list") {
        Answer a;
        for (const Forward &f : forwards.list()) {
            a.out += (f.serial + " tcp:" + QString::number(f.port) + ' ' + f.remote + '\n').toUtf8();
        }
        a.out += '\n'; // adb ends the list with an empty line
        return a;
    }
    Unit unit;
    QString reason;
    if (!selectUnit(invocation, &unit, &reason)) {
        return failure("adb: error: " + reason);
    }
    invocation.faults.hangFor("forward", unit.serial);
    Answer a;
    const QJsonValue fault = invocation.faults.faultFor("forward", unit.serial);
    // On true the answer is already filled in, and the command must return it without touching any
    // mapping.
    if (Faults::genericFault(fault, &a)) {
        return a;
    }
    if (args.value(1) == "--remove-all") {
        for (const Forward &f : forwards.list()) {
            if (f.serial == unit.serial) {
                forwards.stop(f);
            }
        }
        return a;
    }
    if (args.value(1) == "--remove") {
        const QString local = args.value(2);
        for (const Forward &f : forwards.list()) {
            // The port and the serial must both match, so another unit's forward on the same port
            // is left alone and reported as not found. The comparison is textual: "tcp:5000"
            // matches port 5000, "tcp:05000" does not.
            if ("tcp:" + QString::number(f.port) == local && f.serial == unit.serial) {
                forwards.stop(f);
                return a;
            }
        }
        return failure("adb: error: listener '" + local + "' not found");
    }
    // Tested after the removals, so a command-specific fault makes only the creation of a forward
    // fail.
    if (Faults::isOn(fault)) {
        return failure(Faults::faultText(fault, "adb: error: cannot bind listener: Address already in use"));
    }
    const bool noRebind = args.value(1) == "--no-rebind";
    const int first = noRebind ? 2 : 1;
    // args.at(0) is the command itself: a plain call has 1 + 2 entries, one with --no-rebind has 2
    // + 2. Past this check both at() calls below are in range.
    if (args.size() != first + 2) {
        return failure("adb: usage: forward requires two arguments");
    }
    return forwards.start(unit.serial, args.at(first), args.at(first + 1), noRebind);
}

Answer reverse(const Invocation &invocation)
{
    const QStringList &args = invocation.args;
    Unit unit;
    QString reason;
    if (!selectUnit(invocation, &unit, &reason)) {
        return failure((args.value(1) == "--list" ? "error: " : "adb: error: ") + reason);
    }
    invocation.faults.hangFor("reverse", unit.serial);
    Answer a;
    const QJsonValue fault = invocation.faults.faultFor("reverse", unit.serial);
    if (Faults::genericFault(fault, &a)) {
        return a;
    }
    QDir dir(invocation.unitDir(unit.serial) + "/reverse");
    if (args.value(1) == "--list") {
        // The file name is the unit's end of the mapping and the content is the computer's end. A
        // folder that does not exist yet gives no entries, just the closing empty line.
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
            a.out += ("host-" + QString::number(unit.transportId) + " localabstract:" + name + ' ' +
                      QString::fromUtf8(readFile(dir.filePath(name))).trimmed() + '\n')
                         .toUtf8();
        }
        a.out += '\n'; // adb ends the list with an empty line
        return a;
    }
    // Unlike in forward, this fault also stops --remove and --remove-all; only --list gets past
    // it.
    if (Faults::isOn(fault)) {
        return failure(Faults::faultText(fault, "adb: error: closed"));
    }
    if (args.value(1) == "--remove-all") {
        dir.removeRecursively();
        return a;
    }
    if (args.value(1) == "--remove") {
        const QString name = reverseName(args.value(2));
        if (!dir.exists(name)) {
            return failure("adb: error: listener '" + args.value(2) + "' not found");
        }
        dir.remove(name);
        return a;
    }
    const bool noRebind = args.value(1) == "--no-rebind";
    const int first = noRebind ? 2 : 1;
    if (args.size() != first + 2) {
        return failure("adb: usage: reverse requires two arguments");
    }
    const QString name = reverseName(args.at(first));
    if (noRebind && dir.exists(name)) {
        return failure("adb: error: cannot rebind existing socket");
    }
    writeFile(dir.filePath(name), args.at(first + 1).toUtf8());
    return a;
}

Answer tcpip(const Invocation &invocation)
{
    Unit unit;
    QString reason;
    if (!selectUnit(invocation, &unit, &reason)) {
        return failure("error: " + reason);
    }
    const QString port = invocation.args.value(1);
    // toInt gives 0 for text that is not a number, so "abc", "0" and "-1" all end in the usage
    // message, before any fault is consulted.
    if (port.isEmpty() || port.toInt() <= 0) {
        return failure("adb: usage: tcpip PORT");
    }
    invocation.faults.hangFor("tcpip", unit.serial);
    Answer a;
    const QJsonValue fault = invocation.faults.faultFor("tcpip", unit.serial);
    if (Faults::genericFault(fault, &a)) {
        return a;
    }
    if (Faults::isOn(fault)) {
        return failure(Faults::faultText(fault, "error: closed"));
    }
    a.out = ("restarting in TCP mode port: " + port + '\n').toUtf8();
    const QString wlan = unit.info.value("wlan").toString();
    // A unit that is already on the network, or has no wlan entry, gets the same message but its
    // state stays as it is.
    if (!unit.isNetwork() && !wlan.isEmpty()) {
        // The unit's daemon now listens on the network; its USB connection ends.
        const QString address = wlan + ':' + port;
        QJsonObject networkUnit = unit.info;
        // Without "usb" the record counts as a network unit; without "transportId" units() numbers
        // it by its place in the list.
        networkUnit.remove("usb");
        networkUnit.remove("transportId");
        writeFile(invocation.stateDir + "/network/" + address + ".json", QJsonDocument(networkUnit).toJson());
        const QString glasses = invocation.unitDir(unit.serial) + "/glasses.json";
        // A glasses.json already present for the network address is kept.
        if (QFile::exists(glasses) && !QFile::exists(invocation.unitDir(address) + "/glasses.json")) {
            writeFile(invocation.unitDir(address) + "/glasses.json", readFile(glasses));
        }
        endShells(invocation, unit.serial);
        const QString info = invocation.unitDir(unit.serial) + "/info.json";
        // units() skips a folder without info.json, so the rename detaches the USB unit while its
        // other files stay. QFile::rename does not overwrite, hence the removal of an earlier copy
        // first.
        QFile::remove(info + ".tcpip");
        QFile::rename(info, info + ".tcpip");
    }
    return a;
}

} // namespace

int forwardCommand(Invocation &invocation)
{
    return invocation.finish(forward(invocation));
}

int reverseCommand(Invocation &invocation)
{
    return invocation.finish(reverse(invocation));
}

int tcpipCommand(Invocation &invocation)
{
    return invocation.finish(tcpip(invocation));
}
