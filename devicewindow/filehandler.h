#ifndef FILEHANDLER_H
#define FILEHANDLER_H

#include "adb/adbprocess.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QQueue>
#include <QString>

// Copies dropped files to one unit (adb push) and installs dropped packages (adb install -r).
// Every file gets an adb process of its own, but only a few run at once: the others wait in
// a queue, in the order they were given, and start as running ones end. A drop of hundreds
// of files so neither starts hundreds of adb processes (each holds pipes and a connection
// to the adb server) nor makes the unit copy them all at the same time. Each file's progress
// is reported by fileHandlerResult with its name; the files given between beginDrop() and
// endDrop() are one drop, whose outcome dropFinished tells once they have all ended.
// GUI thread only.
class FileHandler : public QObject
{
    Q_OBJECT
public:
    enum FILE_HANDLER_RESULT {
        FAR_RUNNING = 0, // the adb process for the file has started
        FAR_SUCCESS = 1, // the command succeeded
        FAR_ERROR = 2,   // the process could not start, failed while running, or the command failed
        FAR_WAITING = 3, // queued behind the running transfers; FAR_RUNNING follows when it starts
    };
    Q_ENUM(FILE_HANDLER_RESULT)

    // One file of a drop that did not reach the unit.
    struct Failure {
        QString fileName;
        QString reason; // adb's own reason in words, as with FAR_ERROR
        bool isInstall = false;
    };

    // Transfers of one unit that run at the same time; the rest wait.
    static constexpr int maxRunningTransfers = 2;

    explicit FileHandler(QObject *parent = nullptr);
    // Transfers still running end with their owner: their adb processes are killed, the
    // waiting ones are never started, and nothing more is reported.
    ~FileHandler() override;

    // The transfers given from here to endDrop() form one drop. Without it, every transfer
    // is a drop of its own.
    void beginDrop();
    void endDrop();
    void installApk(const QString &serial, const QString &apkPath, const QString &fileName);
    void pushFile(const QString &serial, const QString &localPath, const QString &fileName, const QString &devicePath);

signals:
    // Per file: FAR_WAITING when it has to wait for a free place, FAR_RUNNING once its process
    // runs, then exactly one of FAR_SUCCESS or FAR_ERROR (FAR_ERROR alone when adb cannot be
    // started). With FAR_ERROR, `reason` is adb's own reason in words (AdbFailure), e.g.
    // "INSTALL_FAILED_VERSION_DOWNGRADE" or "remote couldn't create file: Read-only file system".
    void fileHandlerResult(FileHandler::FILE_HANDLER_RESULT processResult, QString fileName,
                           QString reason = QString());
    // Every file of a drop has ended: `fileCount` transfers, of which `failures` did not
    // reach the unit (in the order they ended).
    void dropFinished(int fileCount, const QList<FileHandler::Failure> &failures);

private:
    struct Transfer {
        QString serial;
        QString localPath;
        QString fileName;
        QString devicePath; // empty for an install
        bool isInstall = false;
        int dropId = 0;
    };
    struct Drop {
        int fileCount = 0;
        int endedCount = 0;
        bool isOpen = true; // files may still be added (between beginDrop and endDrop)
        QList<Failure> failures;
    };

    void enqueue(Transfer transfer);
    // Starts waiting transfers while there is a free place.
    void startWaiting();
    void start(const Transfer &transfer);
    void onAdbProcessResult(AdbProcess *process, bool isInstall, AdbProcess::ADB_EXEC_RESULT processResult,
                            int adbProcessId);
    // Counts an ended transfer in its drop; emits dropFinished when that was the drop's last.
    void countInDrop(int dropId, const Failure *failure);
    void finishDropIfDone(int dropId);

    // Process id of each running transfer's adb process -> the name of the file it transfers.
    // An entry goes with the file's final result, so that a process that reports its end twice
    // (a crash gives ADB_START_FAILED and then ADB_EXEC_FAILED) counts once.
    QMap<int, QString> fileNames;
    QHash<int, int> dropOfProcess; // process id -> the drop of its transfer, beside fileNames
    QQueue<Transfer> waiting;      // not started yet, in the order given
    QMap<int, Drop> drops;         // drops with transfers that have not all ended
    int openDropId = 0;            // the drop between beginDrop and endDrop, 0 outside
    int lastDropId = 0;
    bool isStarting = false; // startWaiting() is on the stack: a nested call leaves the work to it
};

Q_DECLARE_METATYPE(FileHandler::Failure)

#endif // FILEHANDLER_H
