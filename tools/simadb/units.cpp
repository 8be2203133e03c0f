/*
 * Lists the attached units from the state folder and picks the one a command is meant for. units()
 * reads the devices folder afresh on each call, and selectUnit() narrows that list by transport
 * kind, then by transport id, serial or being the only one left, and finally requires the state
 * "device". splitHostPort() serves the matching of network serials, devicePath() maps unit paths
 * into the folder, and endShells() stops the shells registered for a unit.
 */
#include "units.h"

#include "invocation.h"
#include "statefiles.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <algorithm>
#include <csignal>

namespace {

// What -s accepts: the serial itself, a network unit's host without its port, usb:PATH,
// or product:, model: and device: qualifiers.
bool matchesTarget(const Unit &unit, const QString &target)
{
    if (unit.serial == target) {
        return true;
    }
    if (unit.isNetwork()) {
        QString serialHost, targetHost;
        int serialPort = 0;
        if (splitHostPort(unit.serial, &serialHost, &serialPort)) {
            // splitHostPort leaves the port untouched when there is no colon, so a bare "HOST"
            // takes over the unit's own port and matches it, while "HOST:5556" does not match the
            // unit "HOST:5555".
            int targetPort = serialPort;
            splitHostPort(target, &targetHost, &targetPort);
            if (serialHost == targetHost && serialPort == targetPort) {
                return true;
            }
        }
    }
    const QString usb = unit.info.value("usb").toString();
    // The check for an empty path keeps a bare "usb:" from matching units that have no USB path.
    if (!usb.isEmpty() && target == "usb:" + usb) {
        return true;
    }
    for (const char *key : {"product", "model", "device"}) {
        const QString prefix = QString::fromLatin1(key) + ':';
        if (target.startsWith(prefix) && target.mid(prefix.size()) == unit.info.value(key).toString()) {
            return true;
        }
    }
    return false;
}

// Gives the text for a unit whose state is not "device". A state without a text of its own is
// quoted: "connecting" becomes "device still connecting".
QString stateError(const QString &state)
{
    if (state == "unauthorized") {
        return "device unauthorized.\n"
               "This adb server's $ADB_VENDOR_KEYS is not set\n"
               "Try 'adb kill-server' if that seems wrong.\n"
               "Otherwise check for a confirmation dialog on your device.";
    }
    if (state == "no permissions") {
        return "insufficient permissions for device: user in plugdev group; are your udev rules wrong?\n"
               "See [http://developer.android.com/tools/device.html] for more information";
    }
    if (state == "offline") {
        return "device offline";
    }
    return "device still " + state;
}

} // namespace

QList<Unit> units(const Invocation &invocation)
{
    QStringList serials = QDir(invocation.stateDir + "/devices").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // QDir's default order ignores case; this sort compares character codes, so "B1" comes before
    // "a1". The fallback transport ids below depend on this order.
    std::sort(serials.begin(), serials.end());
    QList<Unit> list;
    for (const QString &serial : serials) {
        const QString infoPath = invocation.unitDir(serial) + "/info.json";
        // A folder can outlive its unit: tcpip renames info.json away, and the unit then no longer
        // counts as attached.
        if (!QFile::exists(infoPath)) {
            continue;
        }
        Unit unit;
        unit.serial = serial;
        unit.info = readJson(infoPath);
        // Without a stored id the unit gets its place among the attached ones, starting at 1.
        // Skipped folders do not count: if the second of three has no info.json, the third gets 2.
        unit.transportId = unit.info.value("transportId").toInt(list.size() + 1);
        list << unit;
    }
    return list;
}

QString devicePath(const Invocation &invocation, const Unit &unit, const QString &path)
{
    // "sdcard/a" and "/sdcard/a" lead to the same file.
    return invocation.unitDir(unit.serial) + "/files" + (path.startsWith('/') ? path : '/' + path);
}

bool splitHostPort(const QString &address, QString *host, int *port)
{
    // The last colon separates the port, so the host part may contain colons itself. A port that
    // is not a number becomes 0.
    const int colon = address.lastIndexOf(':');
    if (colon < 0) {
        *host = address;
        return false;
    }
    *host = address.left(colon);
    *port = address.mid(colon + 1).toInt();
    return true;
}

bool selectUnit(const Invocation &invocation, Unit *selected, QString *reason)
{
    const char transportKind = invocation.transportKind;
    const QString &transportFilter = invocation.transportFilter;
    const QString &selectedSerial = invocation.selectedSerial;
    QList<Unit> candidates;
    for (const Unit &unit : units(invocation)) {
        // This filter runs before the other choices, so a serial or transport id that -d or -e
        // rules out is reported as not found.
        if ((transportKind == 'd' && unit.isNetwork()) || (transportKind == 'e' && !unit.isNetwork())) {
            continue;
        }
        candidates << unit;
    }
    bool found = false;
    if (!transportFilter.isEmpty()) {
        for (const Unit &unit : candidates) {
            if (!found && QString::number(unit.transportId) == transportFilter) {
                *selected = unit;
                found = true;
            }
        }
        if (!found) {
            *reason = "no device with transport id '" + transportFilter + "'";
            return false;
        }
    } else if (!selectedSerial.isEmpty()) {
        int matches = 0;
        for (const Unit &unit : candidates) {
            if (unit.serial == selectedSerial) {
                *selected = unit; // an exact serial always wins
                // Resets the count, because looser matches seen earlier in the loop may already
                // have raised it and would make the exact serial look ambiguous.
                matches = 1;
                found = true;
                break;
            }
            if (matchesTarget(unit, selectedSerial)) {
                // The first match is stored even if a second one follows, so *selected means
                // something to the caller only when true is returned.
                if (!found) {
                    *selected = unit;
                }
                found = true;
                ++matches;
            }
        }
        if (matches > 1) {
            // A host without its port names every unit on that host.
            *reason = "more than one device";
            return false;
        }
        if (!found) {
            *reason = "device '" + selectedSerial + "' not found";
            return false;
        }
    } else if (candidates.isEmpty()) {
        *reason = transportKind == 'd' ? "no devices found"
            : transportKind == 'e'     ? "no emulators found"
                                       : "no devices/emulators found";
        return false;
    } else if (candidates.size() > 1) {
        *reason = transportKind == 'd' ? "more than one device"
            : transportKind == 'e'     ? "more than one emulator"
                                       : "more than one device/emulator";
        return false;
    } else {
        *selected = candidates.first();
    }
    // The state is checked last, so units that are not ready still count above: one ready and one
    // offline unit without a serial give "more than one".
    if (selected->state() != "device") {
        *reason = stateError(selected->state());
        return false;
    }
    return true;
}

void endShells(const Invocation &invocation, const QString &serial)
{
    QDir shells(invocation.unitDir(serial) + "/shells");
    for (const QString &name : shells.entryList(QDir::Files)) {
        const pid_t pid = name.toInt();
        // A shell may have ended without removing its file, so the signal depends on this check.
        // The file is removed either way.
        if (processRuns(pid, "shell")) {
            ::kill(pid, SIGUSR1);
        }
        shells.remove(name);
    }
}
