#ifndef FILEHANDLER_H
#define FILEHANDLER_H

#include "adb/adbprocess.h"

#include <QMap>
#include <QObject>
#include <QString>

// Copies dropped files to a unit (adb push) and installs dropped packages (adb install -r).
// Every file gets an adb process of its own, started at once, so several transfers run at
// the same time; each process's progress is reported by fileHandlerResult with the name of
// the file it transfers. GUI thread only.
class FileHandler : public QObject
{
    Q_OBJECT
public:
    enum FILE_HANDLER_RESULT {
        FAR_RUNNING = 0, // the adb process for the file has started
        FAR_SUCCESS = 1, // the command succeeded
        FAR_ERROR = 2,   // the process could not start, failed while running, or the command failed
    };
    Q_ENUM(FILE_HANDLER_RESULT)

    explicit FileHandler(QObject *parent = nullptr);
    // Transfers still running end with their owner: their adb processes are killed and
    // nothing more is reported.
    ~FileHandler() override;

    void installApk(const QString &serial, const QString &apkPath, const QString &fileName);
    void pushFile(const QString &serial, const QString &localPath, const QString &fileName, const QString &devicePath);

signals:
    // Per file: FAR_RUNNING once the process runs, then exactly one of FAR_SUCCESS or
    // FAR_ERROR (FAR_ERROR alone when adb cannot be started). With FAR_ERROR, `reason` is
    // adb's own reason in words (AdbFailure), e.g. "INSTALL_FAILED_VERSION_DOWNGRADE" or
    // "remote couldn't create file: Read-only file system".
    void fileHandlerResult(FileHandler::FILE_HANDLER_RESULT processResult, QString fileName,
                           QString reason = QString());

private:
    AdbProcess *startTransfer(const QString &fileName, bool isInstall);
    void onAdbProcessResult(AdbProcess *process, bool isInstall, AdbProcess::ADB_EXEC_RESULT processResult,
                            int adbProcessId);

    // Process id of each running transfer's adb process -> the name of the file it transfers.
    // An entry goes with the file's final result, so that a process that reports its end twice
    // (a crash gives ADB_START_FAILED and then ADB_EXEC_FAILED) counts once.
    QMap<int, QString> fileNames;
};

#endif // FILEHANDLER_H
