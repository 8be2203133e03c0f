#ifndef SINGLEAPPLICATION_H
#define SINGLEAPPLICATION_H

#include <QApplication>
#include <QByteArray>
#include <QLocalServer>
#include <QLockFile>
#include <QScopedPointer>

// The application object that keeps one instance per user. The first launch takes a lock
// file in the user's runtime folder and listens on a local socket; a later launch finds
// the lock taken, tells the running instance through the socket (within timeoutMs) and
// ends its own process with exit code 0 inside the constructor. A lock left behind by an
// instance that died is taken over, so a new launch after the first ends starts normally.
// The lock and the socket live only in a folder that is this user's alone ($XDG_RUNTIME_DIR,
// else a 0700 folder of ours in the temporary folder); without one, every launch runs on its
// own, and says so.
class SingleApplication : public QApplication
{
    Q_OBJECT
public:
    enum class Mode { User = 1 << 0, System = 1 << 1 };

    SingleApplication(int &argc, char **argv, bool allowSecondary = false, Mode mode = Mode::User, int timeoutMs = 1000,
                      const QByteArray &userData = QByteArray());
    ~SingleApplication() override;

    bool isPrimary() const { return isPrimaryInstance; }

    // The largest message a later launch may hand over.
    static constexpr int maximumMessageSize = 4 * 1024 * 1024;

signals:
    // A second launch reached this instance; userData is what that launch was given,
    // whole (emitted when that launch has disconnected).
    void instanceStarted(const QByteArray &userData);

private:
    QString instanceKey(Mode mode) const;
    // Where the lock and the socket go: a folder of this user's alone, or empty when none can
    // be had (then there is no single instance).
    QString runtimeFolder() const;
    static QString privateTempFolder();
    bool notifyPrimary(const QString &serverName, int timeoutMs, const QByteArray &userData);
    void startServer(const QString &serverName);

    QScopedPointer<QLockFile> lockFile;
    QLocalServer *server = nullptr;
    bool isPrimaryInstance = false;
};

#endif // SINGLEAPPLICATION_H
