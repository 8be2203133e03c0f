/*
 * Reads, writes and probes state files and processes, turning failures into empty values or false
 * so that callers need no error handling of their own.
 */
#include "statefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    return f.write(data) == data.size();
}

QJsonObject readJson(const QString &path)
{
    // A missing file, invalid JSON and a top-level array all give an empty object.
    return QJsonDocument::fromJson(readFile(path)).object();
}

bool pathExists(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

QString selfPath()
{
    char buffer[4096];
    // readlink adds no terminating null, so the returned length bounds the string.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? QString::fromLocal8Bit(buffer, static_cast<int>(n)) : QString();
}

bool processRuns(pid_t pid, const char *marker)
{
    if (pid <= 0 || ::kill(pid, 0) != 0) {
        return false;
    }
    // Arguments are separated by null bytes here, so marker must lie within a single one.
    const QByteArray cmdline = readFile(QString("/proc/%1/cmdline").arg(pid));
    return cmdline.contains(marker);
}
