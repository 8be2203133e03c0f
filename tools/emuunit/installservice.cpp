/*
 * Takes in a package that arrives over a stream and leaves it in the unit's packages folder. The
 * word check and the setup of a .part file run at once; the bytes come later through the stream's
 * data callback, which counts them and calls a shared closing step when the announced size is
 * reached. That step reads the install fault switch, then keeps or drops the file and answers.
 */
#include "installservice.h"

#include "emulatedunit.h"
#include "servicesupport.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>

#include <memory>

// exec:cmd package 'install' [OPTIONS] -S SIZE, then SIZE bytes of the package.
void installService(AdbTransport *t, AdbTransport::Stream *stream, const QStringList &words)
{
    const int sizeAt = words.indexOf("-S");
    if (words.value(0) != "cmd" || words.value(1) != "package" || words.value(2) != "install" || sizeAt < 0) {
        t->send(stream, "Failure [INSTALL_FAILED_INVALID_URI]\n");
        t->finish(stream);
        return;
    }
    // A missing or unreadable number gives 0, and the install then finishes at the end of this
    // function without waiting for data.
    const qint64 size = words.value(sizeAt + 1).toLongLong();
    const QString target = t->folder() + "/packages/install-" + QString::number(t->nextInstallNumber()) + ".apk";
    QDir().mkpath(t->folder() + "/packages");
    auto file = std::make_shared<QFile>(target + ".part");
    file->open(QIODevice::WriteOnly | QIODevice::Truncate);
    auto received = std::make_shared<qint64>(0);
    const quint32 id = stream->localId;
    auto done = [t, id, file, target]() {
        AdbTransport::Stream *s = t->stream(id);
        if (!s) {
            return;
        }
        file->close();
        const QJsonValue fault = t->unit()->faultFor("install", t->serial());
        if (isOn(fault)) {
            file->remove();
            QString code = fault.isString() ? fault.toString() : fault.toObject().value("failure").toString();
            if (code.isEmpty()) {
                code = "INSTALL_FAILED_INTERNAL_ERROR";
            }
            t->send(s, "Failure [" + code.toUtf8() + "]\n");
        } else {
            // QFile::rename does not overwrite, so an older file of this name has to go first.
            QFile::remove(target);
            file->rename(target);
            t->send(s, "Success\n");
        }
        t->finish(s);
    };
    stream->onData = [file, received, size, done](const QByteArray &data) {
        file->write(data);
        *received += data.size();
        if (*received >= size) {
            done();
        }
    };
    stream->onClosed = [file]() {
        // A successful rename also changes fileName(), so a finished package no longer matches and
        // only a broken-off transfer is removed.
        if (file->fileName().endsWith(".part")) {
            file->remove();
        }
    };
    if (size <= 0) {
        done();
    }
}
