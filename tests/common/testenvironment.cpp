/*
 * Builds a throwaway folder tree and redirects HOME and the XDG variables into it, so programs
 * that the test starts inherit the same folders. The path getters derive from the same root as the
 * variables, which keeps both in agreement, and the tree is removed with the object.
 */
#include "testenvironment.h"

#include <QDir>

TestEnvironment::TestEnvironment()
{
    dir.setAutoRemove(true);
    const QString base = dir.path();
    for (const char *sub : {"config", "data", "runtime", "cache", "home/Documents"}) {
        QDir().mkpath(base + "/" + sub);
    }
    // The XDG specification asks for a runtime folder that its owner alone can access.
    QFile::setPermissions(base + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("HOME", (base + "/home").toUtf8());
    qputenv("XDG_CONFIG_HOME", configHome().toUtf8());
    qputenv("XDG_DATA_HOME", dataHome().toUtf8());
    qputenv("XDG_CACHE_HOME", (base + "/cache").toUtf8());
    qputenv("XDG_RUNTIME_DIR", (base + "/runtime").toUtf8());
    qputenv("XDG_DOCUMENTS_DIR", documents().toUtf8());
}

TestEnvironment::~TestEnvironment() = default;

QString TestEnvironment::configHome() const
{
    return dir.path() + "/config";
}
QString TestEnvironment::dataHome() const
{
    return dir.path() + "/data";
}
QString TestEnvironment::documents() const
{
    return dir.path() + "/home/Documents";
}

QString TestEnvironment::buildDir()
{
    return QStringLiteral(TESKRA_BUILD_DIR);
}
QString TestEnvironment::sourceDir()
{
    return QStringLiteral(TESKRA_SOURCE_DIR);
}
