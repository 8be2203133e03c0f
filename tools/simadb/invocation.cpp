/*
 * Turns one command line and its environment into an Invocation, and writes the answer of the
 * command that ran. parse must succeed before a command runs, because it sets the state folder,
 * the fault switches and the selection of the unit. finish joins a pending server message with the
 * answer's error text and, if a split switch asks for it, cuts one stream in two.
 */
#include "invocation.h"

#include "statefiles.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <fcntl.h>
#include <unistd.h>

namespace {

void appendToLog(const QString &stateDir, int argc, char **argv)
{
    QJsonArray args;
    for (int i = 1; i < argc; ++i) {
        args.append(QString::fromLocal8Bit(argv[i]));
    }
    // One compact JSON array per call; line breaks inside an argument are escaped, so each call
    // stays on one line.
    const QByteArray line = QJsonDocument(args).toJson(QJsonDocument::Compact) + '\n';
    // O_APPEND puts each write at the end of the file, so runs that overlap do not overwrite each
    // other's entries.
    const int fd =
        ::open(QFile::encodeName(stateDir + "/adb.log").constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        writeAll(fd, line);
        ::close(fd);
    }
}

} // namespace

bool Invocation::parse(int argc, char **argv, Answer *error)
{
    stateDir = QString::fromLocal8Bit(qgetenv("TESKRA_SIMADB_STATE"));
    if (stateDir.isEmpty() || !QFileInfo(stateDir).isDir()) {
        *error = failure("adb (simulated): TESKRA_SIMADB_STATE must name an existing folder");
        return false;
    }
    stateDir = QFileInfo(stateDir).absoluteFilePath();
    // Logged before the options are taken off, so the log shows the call as it was given.
    appendToLog(stateDir, argc, argv);
    faults = Faults(readJson(stateDir + "/faults.json"), stateDir);

    for (int i = 1; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
    }
    // Read before the options, so that -s overrides it.
    selectedSerial = QString::fromLocal8Bit(qgetenv("ANDROID_SERIAL"));
    // Stops at the first argument that is not a global option, leaving later ones such as the -l
    // of devices to the command. An option without its value also stops it and is then taken for
    // the command.
    while (!args.isEmpty()) {
        const QString option = args.first();
        if (option == "-s" && args.size() > 1) {
            selectedSerial = args.at(1);
            args = args.mid(2);
        } else if (option == "-t" && args.size() > 1) {
            transportFilter = args.at(1);
            args = args.mid(2);
        } else if ((option == "-H" || option == "-P" || option == "-L") && args.size() > 1) {
            // Accepted with their value, which has no effect here.
            args = args.mid(2);
        } else if (option == "-d" || option == "-e" || option == "-a") {
            transportKind = option == "-a" ? 0 : option.at(1).toLatin1();
            args = args.mid(1);
        } else {
            break;
        }
    }
    return true;
}

int Invocation::finish(const Answer &answer)
{
    const QByteArray err = serverMessage + answer.err;
    // Cleared so that a later write cannot print it twice.
    serverMessage.clear();
    Faults::Split split;
    if (!faults.splitFor(command(), selectedSerial, &split)) {
        writeAll(STDOUT_FILENO, answer.out);
        writeAll(STDERR_FILENO, err);
        return answer.exitCode;
    }
    // The cut stream goes out in two writes with the pause between them; the other one
    // whole, after the first part, so that a reader sees the streams interleave.
    const int cutFd = split.onStandardError ? STDERR_FILENO : STDOUT_FILENO;
    const int otherFd = split.onStandardError ? STDOUT_FILENO : STDERR_FILENO;
    // On the standard error the offset counts from the start of the server message, not of the
    // answer's own text.
    const QByteArray &cut = split.onStandardError ? err : answer.out;
    // With an offset past the end, everything goes out here and the second write is empty.
    writeAll(cutFd, cut.left(split.atByte));
    writeAll(otherFd, split.onStandardError ? answer.out : err);
    ::usleep(useconds_t(qMax(0, split.pauseMs)) * 1000);
    writeAll(cutFd, cut.mid(split.atByte));
    return answer.exitCode;
}

void Invocation::flushServerMessage()
{
    if (!serverMessage.isEmpty()) {
        writeAll(STDERR_FILENO, serverMessage);
        serverMessage.clear();
    }
}

bool Invocation::stateExists() const
{
    return pathExists(stateDir);
}
