#ifndef OUTPUTCAPTURE_H
#define OUTPUTCAPTURE_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Redirects the process's standard output and error into files while it lives, so that
// a test can read what was printed. On destruction the captured text is passed on to
// the real streams, so nothing (a test failure message included) is lost.
class OutputCapture
{
public:
    OutputCapture()
    {
        fflush(stdout);
        fflush(stderr);
        out = redirect(STDOUT_FILENO, "out", savedOut);
        err = redirect(STDERR_FILENO, "err", savedErr);
    }

    ~OutputCapture()
    {
        const QByteArray outText = read(out);
        const QByteArray errText = read(err);
        dup2(savedOut, STDOUT_FILENO);
        dup2(savedErr, STDERR_FILENO);
        close(savedOut);
        close(savedErr);
        close(out);
        close(err);
        fwrite(outText.constData(), 1, size_t(outText.size()), stdout);
        fwrite(errText.constData(), 1, size_t(errText.size()), stderr);
        fflush(stdout);
        fflush(stderr);
    }

    QString standardOutput() const { return QString::fromLocal8Bit(read(out)); }
    QString errorOutput() const { return QString::fromLocal8Bit(read(err)); }

private:
    static int redirect(int stream, const char *name, int &saved)
    {
        const QByteArray path =
            QFile::encodeName(QDir::tempPath() + "/teskra-capture-" + name + "-" + QString::number(getpid()));
        const int fd = open(path.constData(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        unlink(path.constData());
        saved = dup(stream);
        dup2(fd, stream);
        return fd;
    }

    static QByteArray read(int fd)
    {
        fflush(stdout);
        fflush(stderr);
        QByteArray text;
        char buffer[4096];
        for (off_t offset = 0;;) {
            const ssize_t n = pread(fd, buffer, sizeof buffer, offset);
            if (n <= 0) {
                break;
            }
            text.append(buffer, int(n));
            offset += n;
        }
        return text;
    }

    int out = -1;
    int err = -1;
    int savedOut = -1;
    int savedErr = -1;
};

#endif // OUTPUTCAPTURE_H
