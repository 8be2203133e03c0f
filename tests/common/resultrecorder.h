#ifndef RESULTRECORDER_H
#define RESULTRECORDER_H

#include <QList>
#include <QString>
#include <QStringList>

class AdbProcess;

// Collects every result an AdbProcess reports, as plain numbers.
class ResultRecorder
{
public:
    explicit ResultRecorder(AdbProcess *process);
    QList<int> codes;
    QList<int> ids;
    // True once a final code (anything but ADB_STARTED and ADB_START_FAILED) was reported.
    bool finished() const;
};

// Runs the command on process and waits (bounded) for its final result.
QList<int> runToEnd(AdbProcess &process, const QString &serial, const QStringList &args, int timeoutMs = 15000);

#endif // RESULTRECORDER_H
