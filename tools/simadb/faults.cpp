/*
 * Looks up the fault switches for a command and turns them into waits, cut answers or canned
 * answers. A unit's own entry under "units" is tried before the global one, but each lookup has
 * its own rule for when the global one still counts. A command usually waits in hangFor, passes
 * the result of faultFor to genericFault, and reads what is left with isOn and faultText.
 */
#include "faults.h"

#include "statefiles.h"

#include <csignal>
#include <unistd.h>

Faults::Faults(const QJsonObject &faultSwitches, const QString &folder)
    : switches(faultSwitches)
    , stateDir(folder)
{ }

QJsonValue Faults::faultFor(const QString &command, const QString &serial) const
{
    if (!serial.isEmpty()) {
        const QJsonObject unit = switches.value("units").toObject().value(serial).toObject();
        // The key's presence decides, not its value: a unit's false or null turns a global switch
        // off for that unit.
        if (unit.contains(command)) {
            return unit.value(command);
        }
    }
    return switches.value(command);
}

void Faults::hangFor(const QString &command, const QString &serial) const
{
    int ms = 0;
    if (!serial.isEmpty()) {
        ms = switches.value("units").toObject().value(serial).toObject().value("hang").toObject().value(command).toInt(
            0);
    }
    // Unlike in faultFor, a unit's 0 does not cancel the global wait.
    if (ms <= 0) {
        ms = switches.value("hang").toObject().value(command).toInt(0);
    }
    // Whole slices of 20 ms: a hang of 50 waits three of them, about 60 ms.
    for (int waited = 0; waited < ms && pathExists(stateDir); waited += 20) {
        ::usleep(20 * 1000);
    }
}

bool Faults::splitFor(const QString &command, const QString &serial, Split *split) const
{
    QJsonValue value;
    if (!serial.isEmpty()) {
        value = switches.value("units").toObject().value(serial).toObject().value("split").toObject().value(command);
    }
    // A unit's object hides the global one even when its "at" is 0, which leaves the answer whole.
    if (!value.isObject()) {
        value = switches.value("split").toObject().value(command);
    }
    if (!value.isObject()) {
        return false;
    }
    const QJsonObject o = value.toObject();
    split->onStandardError = o.value("stream").toString() == "stderr";
    split->atByte = o.value("at").toInt(0);
    split->pauseMs = o.value("pauseMs").toInt(0);
    return split->atByte > 0;
}

bool Faults::genericFault(const QJsonValue &fault, Answer *answer)
{
    if (fault.isString() && fault.toString() == "crash") {
        ::signal(SIGKILL, SIG_DFL);
        ::raise(SIGKILL);
    }
    if (fault.isString() && fault.toString() == "segfault") {
        answer->out = "Segmentation fault\n";
        answer->exitCode = 0;
        return true;
    }
    if (fault.isObject()) {
        const QJsonObject o = fault.toObject();
        // An object with none of these keys is left for the command itself to interpret.
        if (o.contains("stdout") || o.contains("stderr") || o.contains("exit")) {
            answer->out = o.value("stdout").toString().toUtf8();
            answer->err = o.value("stderr").toString().toUtf8();
            answer->exitCode = o.value("exit").toInt(0);
            return true;
        }
    }
    return false;
}

QString Faults::faultText(const QJsonValue &fault, const QString &defaultText)
{
    return fault.isString() ? fault.toString() : defaultText;
}

bool Faults::isOn(const QJsonValue &fault)
{
    return !(fault.isUndefined() || fault.isNull() || (fault.isBool() && !fault.toBool()));
}
