// adblog: appends its arguments as a JSON array to $TESKRA_SIMADB_STATE/adb.log, then
// becomes the real adb ($TESKRA_REAL_ADB, else /usr/bin/adb) with the same arguments, so
// that a test sees what the application asked of adb while adb itself answers.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
    const char *state = std::getenv("TESKRA_SIMADB_STATE");
    if (state && *state) {
        QJsonArray args;
        for (int i = 1; i < argc; ++i) {
            args.append(QString::fromLocal8Bit(argv[i]));
        }
        const QByteArray line = QJsonDocument(args).toJson(QJsonDocument::Compact) + '\n';
        const QByteArray path = QByteArray(state) + "/adb.log";
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ssize_t ignored = ::write(fd, line.constData(), static_cast<size_t>(line.size()));
            (void)ignored;
            ::close(fd);
        }
    }
    const char *real = std::getenv("TESKRA_REAL_ADB");
    if (!real || !*real) {
        real = "/usr/bin/adb";
    }
    argv[0] = const_cast<char *>(real);
    ::execv(real, argv);
    std::fprintf(stderr, "adb: cannot run %s: %s\n", real, std::strerror(errno));
    return 127;
}
