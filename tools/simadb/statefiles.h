#ifndef SIMADB_STATEFILES_H
#define SIMADB_STATEFILES_H

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <sys/types.h>

// Small file helpers for the state folder. A file that cannot be read reads as empty.
QByteArray readFile(const QString &path);
// Creates the file's folder first.
bool writeFile(const QString &path, const QByteArray &data);
QJsonObject readJson(const QString &path);
// Whether the path exists at all (a removed state folder ends long waits early).
bool pathExists(const QString &path);
// This executable, for the relays and the "Installed as" line.
QString selfPath();
// Whether pid runs and its command line contains marker (so a reused pid does not count).
bool processRuns(pid_t pid, const char *marker);

#endif // SIMADB_STATEFILES_H
