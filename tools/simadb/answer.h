#ifndef SIMADB_ANSWER_H
#define SIMADB_ANSWER_H

#include <QByteArray>
#include <QString>

// What one command prints and the exit code it ends with. Every answer is written in one
// write per stream, as adb writes its short answers; the "split" switch of faults.json cuts
// one in two on purpose.
struct Answer {
    QByteArray out;
    QByteArray err;
    int exitCode = 0;
};

// An answer with only an error line (text and a line break) on the standard error.
Answer failure(const QString &text, int exitCode = 1);

// Writes all of data to fd, across short writes and interruptions.
void writeAll(int fd, const QByteArray &data);

#endif // SIMADB_ANSWER_H
