#ifndef ADBSERVERWATCH_H
#define ADBSERVERWATCH_H

#include <QObject>
#include <QString>

// Counts the starts of adb's server that this application's adb commands have seen. adb
// starts its server with the first command that finds none running and tells so on that
// command's error output ("* daemon started successfully"); every AdbProcess hands its
// error lines here as they arrive. A start after the first one means that the server went
// away (adb kill-server, a crash) and took every connection through it along: its network
// units, tunnels and shell commands. GUI thread only.
class AdbServerWatch : public QObject
{
    Q_OBJECT
public:
    static AdbServerWatch &instance();

    // Server starts seen so far.
    int starts() const { return startCount; }
    // Lines of an adb command's error output: a server start in them is counted and told.
    void noteErrorLines(const QString &lines);
    // Whether the text holds adb's words for a server it has just started.
    static bool textTellsServerStart(const QString &text);

signals:
    void serverStarted(int starts);

private:
    AdbServerWatch() = default;

    int startCount = 0;
};

#endif // ADBSERVERWATCH_H
