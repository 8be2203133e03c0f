/*
 * Builds error-only answers and writes bytes straight to a descriptor, with no buffer in between.
 */
#include "answer.h"

#include <cerrno>
#include <unistd.h>

Answer failure(const QString &text, int exitCode)
{
    Answer a;
    a.err = text.toUtf8() + '\n';
    a.exitCode = exitCode;
    return a;
}

void writeAll(int fd, const QByteArray &data)
{
    const char *p = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Any other error drops the rest of the data without telling the caller.
            return;
        }
        p += n;
        left -= n;
    }
}
