#ifndef EMUUNIT_SERVICESUPPORT_H
#define EMUUNIT_SERVICESUPPORT_H

// What the unit's services share: reading a fault switch, a device shell's word split, and
// reading a file of the unit's folder.

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>

// Whether a fault switch is set: present, and neither null nor false.
bool isOn(const QJsonValue &fault);
// A device shell's split of one command line: words at unquoted white space, quotes
// consumed, backslash escapes; an unquoted ';' ends a command and becomes a word of its own.
QStringList shellWords(const QString &line);
// The file's content; empty when it cannot be read.
QByteArray readFile(const QString &path);

#endif // EMUUNIT_SERVICESUPPORT_H
