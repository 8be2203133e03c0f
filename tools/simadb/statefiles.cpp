#include "statefiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Written whole under another name, then renamed over the old file: another process that
// reads the file meanwhile (a forward's relay checks its mapping all the time) sees the old
// contents or the new, never an empty file between the two.
bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    f.setDirectWriteFallback(false);
    if (!f.open(QIODevice::WriteOnly)) {
        return false;
    }
    return f.write(data) == data.size() && f.commit();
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
