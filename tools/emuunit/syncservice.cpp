/*
 * Handles file requests on one stream: stat, push and pull against the unit's files folder.
 * Incoming bytes are gathered in a buffer, and a loop takes out each complete request and answers
 * it, leaving a partial one for the next call. A push spans several requests, so its open file and
 * its failure flag are kept in a shared state that both the data and the close callback hold.
 * Failures during a push are only remembered, and the host hears of them at DONE.
 */
#include "syncservice.h"

#include "adbwire.h"
#include "emulatedunit.h"
#include "servicesupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>
#include <sys/stat.h>

// sync: one request after another, each an id and a length; a push is SEND, DATA... DONE.
void syncService(AdbTransport *t, AdbTransport::Stream *stream)
{
    // State between calls: file is set from SEND until DONE or the closing of the stream, and
    // receiving is true for the same span of a push.
    struct Sync {
        QByteArray buffer;
        QFile *file = nullptr;
        QString path;
        bool receiving = false;
        bool failed = false;
    };
    auto sync = std::make_shared<Sync>();
    const quint32 id = stream->localId;
    // A file still set here belongs to a push that never reached DONE, so its partial content is
    // deleted.
    stream->onClosed = [sync]() {
        if (sync->file) {
            sync->file->remove();
            delete sync->file;
            sync->file = nullptr;
        }
    };
    const QString files = t->folder() + "/files";
    stream->onData = [t, id, sync, files](const QByteArray &data) {
        sync->buffer += data;
        auto statReply = [&](const QByteArray &kind, const QString &path) {
            QFileInfo info(files + path);
            struct ::stat st { };
            bool exists = ::stat(QFile::encodeName(info.absoluteFilePath()).constData(), &st) == 0;
            // The folders every unit has, whether or not anything was pushed there yet.
            static const QStringList standardFolders{"/",     "/sdcard",     "/sdcard/Download",
                                                     "/data", "/data/local", "/data/local/tmp"};
            QString bare = path;
            while (bare.size() > 1 && bare.endsWith('/')) {
                bare.chop(1);
            }
            // Trailing slashes were cut for this comparison, so "/sdcard/" matches too, while "/"
            // keeps its only character.
            if (!exists && standardFolders.contains(bare)) {
                st = {};
                st.st_mode = S_IFDIR | 0771;
                st.st_nlink = 2;
                exists = true;
            }
            QByteArray reply = kind;
            // STAT answers in 16 bytes: the kind and three 32-bit fields. The other two kinds
            // answer in 72 bytes, with an error field first (0 or 2) and 64-bit sizes and times. A
            // missing path still gets a full reply, with zeros, because the host reads a fixed
            // length.
            if (kind == "STAT") {
                appendU32(reply, exists ? st.st_mode : 0);
                appendU32(reply, exists ? static_cast<quint32>(st.st_size) : 0);
                appendU32(reply, exists ? static_cast<quint32>(st.st_mtime) : 0);
            } else {
                appendU32(reply, exists ? 0 : 2);
                appendU64(reply, exists ? st.st_dev : 0);
                appendU64(reply, exists ? st.st_ino : 0);
                appendU32(reply, exists ? st.st_mode : 0);
                appendU32(reply, exists ? static_cast<quint32>(st.st_nlink) : 0);
                appendU32(reply, 0);
                appendU32(reply, 0);
                appendU64(reply, exists ? static_cast<quint64>(st.st_size) : 0);
                appendU64(reply, exists ? static_cast<quint64>(st.st_atime) : 0);
                appendU64(reply, exists ? static_cast<quint64>(st.st_mtime) : 0);
                appendU64(reply, exists ? static_cast<quint64>(st.st_ctime) : 0);
            }
            return reply;
        };
        // Eight bytes are the header: a four-letter kind and a 32-bit number.
        while (sync->buffer.size() >= 8) {
            // Looked up anew for each request, as the stream may have gone since the last one.
            AdbTransport::Stream *stream = t->stream(id);
            if (!stream) {
                return;
            }
            const QByteArray kind = sync->buffer.left(4);
            const quint32 length = u32At(sync->buffer, 4);
            // In DONE the number is the file's time and not a length, so counting it as payload
            // would wait for bytes that never come.
            const bool hasPayload = kind != "DONE" && kind != "QUIT";
            // The limit of 1 MiB bounds the buffer and also keeps the casts to int below in range.
            if (hasPayload && length > 1024u * 1024) {
                t->closeStream(stream, true);
                return;
            }
            // A payload of 100 bytes needs 108 in the buffer; until then nothing is taken out, and
            // the next call starts again at the same header.
            if (hasPayload && sync->buffer.size() < 8 + static_cast<int>(length)) {
                return;
            }
            const QByteArray payload = hasPayload ? sync->buffer.mid(8, static_cast<int>(length)) : QByteArray();
            sync->buffer.remove(0, 8 + payload.size());
            const QString path = QString::fromUtf8(payload);
            if (kind == "QUIT") {
                t->finish(stream);
                return;
            } else if (kind == "STAT" || kind == "STA2" || kind == "LST2") {
                t->send(stream, statReply(kind == "STAT" ? "STAT" : kind, path));
            } else if (kind == "SEND") {
                // SEND carries "PATH,MODE". Cutting at the last comma turns
                // "/sdcard/a,b.txt,33188" into "/sdcard/a,b.txt"; without a comma the result is
                // empty and the whole text is the path.
                sync->path = path.section(',', 0, -2);
                if (sync->path.isEmpty()) {
                    sync->path = path;
                }
                const QString target = files + sync->path;
                QDir().mkpath(QFileInfo(target).absolutePath());
                sync->file = new QFile(target);
                // With the push fault on, the file is not even opened.
                sync->failed = isOn(t->unit()->faultFor("push", t->serial())) ||
                    !sync->file->open(QIODevice::WriteOnly | QIODevice::Truncate);
                sync->receiving = true;
            } else if (kind == "DATA" && sync->receiving) {
                // After a failure the remaining blocks are still consumed but not written, so the
                // stream stays in step up to DONE.
                if (!sync->failed && sync->file->write(payload) != payload.size()) {
                    sync->failed = true;
                }
            } else if (kind == "DONE" && sync->receiving) {
                sync->receiving = false;
                QByteArray reply;
                const QJsonValue fault = t->unit()->faultFor("push", t->serial());
                if (sync->failed) {
                    sync->file->remove();
                    const QByteArray message =
                        (fault.isString() ? fault.toString() : QString("couldn't create file: Read-only file system"))
                            .toUtf8();
                    reply = "FAIL";
                    appendU32(reply, static_cast<quint32>(message.size()));
                    reply += message;
                } else {
                    sync->file->close();
                    reply = "OKAY";
                    appendU32(reply, 0);
                }
                // Cleared so that the close callback does not remove a completed file.
                delete sync->file;
                sync->file = nullptr;
                t->send(stream, reply);
            } else if (kind == "RECV") {
                const QByteArray content = readFile(files + path);
                QByteArray reply;
                // The content goes out in blocks of at most 64 KiB: 100 KiB become blocks of 64
                // and 36, then DONE. Empty content gives DONE alone.
                for (int at = 0; at < content.size(); at += 64 * 1024) {
                    const QByteArray chunk = content.mid(at, 64 * 1024);
                    reply += "DATA";
                    appendU32(reply, static_cast<quint32>(chunk.size()));
                    reply += chunk;
                }
                reply += "DONE";
                appendU32(reply, 0);
                t->send(stream, reply);
            } else {
                QByteArray reply = "FAIL";
                const QByteArray message = "unsupported sync request";
                appendU32(reply, static_cast<quint32>(message.size()));
                // The stream stays open after this reply, and the loop goes on with the next
                // request.
                t->send(stream, reply + message);
            }
        }
    };
}
