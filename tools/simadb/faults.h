#ifndef SIMADB_FAULTS_H
#define SIMADB_FAULTS_H

#include "answer.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// The fault switches of faults.json in the state folder (the forms are in README.md),
// read once per invocation. A command asks for its switch by name; a unit's own switch
// ("units" -> serial -> command) comes before the global one.
class Faults
{
public:
    Faults() = default;
    Faults(const QJsonObject &switches, const QString &stateDir);

    // The switch for a command; undefined when the command runs normally.
    QJsonValue faultFor(const QString &command, const QString &serial = QString()) const;
    // Waits as long as "hang" asks for the command (the unit's value first), in slices so
    // that a removed state folder ends the wait early.
    void hangFor(const QString &command, const QString &serial = QString()) const;
    // Where "split" asks to cut a command's answer (the unit's entry first): the stream, the
    // byte offset and the pause between the two writes. False when the answer goes out whole.
    struct Split {
        bool onStandardError = false;
        int atByte = 0;
        int pauseMs = 0;
    };
    bool splitFor(const QString &command, const QString &serial, Split *split) const;
    // A switch that is read but not per command (e.g. "pushProgress").
    QJsonValue value(const QString &name) const { return switches.value(name); }

    // The switch forms every command understands: "crash" (killed by a signal), "segfault"
    // ("Segmentation fault" on the standard output, exit 0) and an object with "stdout",
    // "stderr" and "exit" (a canned answer). Returns true and fills answer when one applies.
    static bool genericFault(const QJsonValue &fault, Answer *answer);
    // A failure text from a switch: the text itself, or defaultText for true.
    static QString faultText(const QJsonValue &fault, const QString &defaultText);
    // Whether a switch is set (anything but missing, null or false).
    static bool isOn(const QJsonValue &fault);

private:
    QJsonObject switches;
    QString stateDir;
};

#endif // SIMADB_FAULTS_H
