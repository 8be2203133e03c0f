/*
 * Gathers the codes an AdbProcess signals. runToEnd keeps the event loop turning until one of them
 * is final or the time runs out, and returns what was collected either way.
 */
#include "common/resultrecorder.h"

#include "adb/adbprocess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QtTest>

ResultRecorder::ResultRecorder(AdbProcess *process)
{
    // The process is the connection's context, so the connection does not end with the recorder it
    // writes to. runToEnd cuts it before its local recorder goes away.
    QObject::connect(process, &AdbProcess::adbProcessResult, process, [this](AdbProcess::ADB_EXEC_RESULT code, int id) {
        codes << int(code);
        ids << id;
    });
}

bool ResultRecorder::finished() const
{
    for (int code : codes) {
        if (code == AdbProcess::ADB_EXEC_OK || code == AdbProcess::ADB_EXEC_FAILED ||
            code == AdbProcess::ADB_NOT_FOUND) {
            return true;
        }
    }
    return false;
}

QList<int> runToEnd(AdbProcess &process, const QString &serial, const QStringList &args, int timeoutMs)
{
    ResultRecorder recorder(&process);
    process.execute(serial, args);
    QElapsedTimer timer;
    timer.start();
    while (!recorder.finished() && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    // Give a following signal of the same command (there is none after a final code) no room.
    process.disconnect(&process, &AdbProcess::adbProcessResult, &process, nullptr);
    return recorder.codes;
}
