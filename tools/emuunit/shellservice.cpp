/*
 * Answers shell command lines, mostly from canned text, and starts a real child process for
 * app_process. The line is split into words, cut down to its last command and handed to one
 * dispatcher, which checks the fault switches before choosing a branch. Replies pass through two
 * helpers that hide the difference between the plain and the v2 form. Branches that end at once
 * send their output and then the exit, which finishes the stream; the server start and a live
 * logcat go on through callbacks that look the stream up by its id.
 */
#include "shellservice.h"

#include "adbwire.h"
#include "emulatedunit.h"
#include "servicesupport.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QTimer>

#include <csignal>

namespace {

// In v2 a packet is one id byte (1 for stdout, 2 for stderr), a four-byte length and the data, so
// 3 bytes of output become 8 on the stream. The plain form has no ids, and both outputs run
// together.
void shellOutput(AdbTransport *t, AdbTransport::Stream *stream, bool v2, int id, const QByteArray &data)
{
    if (data.isEmpty()) {
        return;
    }
    if (!v2) {
        t->send(stream, data);
        return;
    }
    QByteArray packet(1, static_cast<char>(id));
    appendU32(packet, static_cast<quint32>(data.size()));
    t->send(stream, packet + data);
}

// Must come after the last output, because it finishes the stream. In v2 the code travels as
// packet 3 with one byte, so 256 would arrive as 0; in the plain form the code is not sent at all.
void shellExit(AdbTransport *t, AdbTransport::Stream *stream, bool v2, int code)
{
    if (v2) {
        QByteArray packet(1, 3);
        appendU32(packet, 1);
        packet.append(static_cast<char>(code & 0xFF));
        t->send(stream, packet);
    }
    t->finish(stream);
}

// Reads the environment words, checks that the class path was pushed, then runs the glasses
// program with the stream as its output. The arguments after the class name are passed on
// unchanged.
void serverStart(AdbTransport *t, AdbTransport::Stream *stream, const QStringList &words, bool v2)
{
    QMap<QString, QString> env;
    int at = 0;
    for (; at < words.size() && words.at(at) != "app_process"; ++at) {
        // Splits at the first '=' only: "CLASSPATH=/data/local/tmp/a.jar" gives that path, and a
        // value may hold further '=' signs.
        env.insert(words.at(at).section('=', 0, 0), words.at(at).section('=', 1));
    }
    // app_process DIR CLASS ARGS...
    const QString className = words.value(at + 2);
    // Skips app_process itself, its folder and the class name.
    const QStringList args = words.mid(at + 3);
    const QString classPath = env.value("CLASSPATH");
    const QJsonValue fault = t->unit()->faultFor("server", t->serial());
    if (isOn(fault)) {
        shellOutput(t, stream, v2, 2, (fault.isString() ? fault.toString() : QString("Aborted")).toUtf8() + "\n");
        shellExit(t, stream, v2, 134);
        return;
    }
    // Device paths live below files/, where the sync service writes its pushes, so a start without
    // an earlier push fails here.
    if (classPath.isEmpty() || !QFileInfo(t->folder() + "/files/" + classPath).isFile()) {
        shellOutput(t, stream, v2, 2,
                    ("Exception in thread \"main\" java.lang.ClassNotFoundException: Didn't find class \"" + className +
                     "\" on path: DexPathList[[zip file \"" + classPath +
                     "\"],nativeLibraryDirectories=[/system/lib64, /system/lib]]\n")
                        .toUtf8());
        shellExit(t, stream, v2, 1);
        return;
    }
    auto *process = new QProcess(t);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child inherits this process's environment and learns from these two values which state
    // folder and which serial it belongs to.
    environment.insert("TESKRA_SIMADB_STATE", t->unit()->settings().state);
    environment.insert("TESKRA_SIM_SERIAL", t->serial());
    process->setProcessEnvironment(environment);
    process->setProgram(t->unit()->settings().glassesProgram);
    process->setArguments(args);
    // Set before the start, so that the handlers below can clear it when the process ends or fails
    // to start.
    stream->process = process;
    // The handlers may run after the stream has gone, so they hold its number and not the pointer.
    const quint32 id = stream->localId;
    QObject::connect(process, &QProcess::readyReadStandardOutput, t, [t, id, v2, process]() {
        if (AdbTransport::Stream *s = t->stream(id)) {
            shellOutput(t, s, v2, 1, process->readAllStandardOutput());
        }
    });
    QObject::connect(process, &QProcess::readyReadStandardError, t, [t, id, v2, process]() {
        if (AdbTransport::Stream *s = t->stream(id)) {
            shellOutput(t, s, v2, 2, process->readAllStandardError());
        }
    });
    QObject::connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), t,
                     [t, id, v2, process](int code, QProcess::ExitStatus status) {
                         AdbTransport::Stream *s = t->stream(id);
                         // The process is released even when its stream is already gone; where the
                         // stream remains, its pointer is cleared so that it does not refer to a
                         // deleted object.
                         process->deleteLater();
                         if (s) {
                             s->process = nullptr;
                             // A crash has no usable exit code, so it is reported as a shell
                             // reports a kill: 128 + 9 = 137.
                             shellExit(t, s, v2, status == QProcess::CrashExit ? 128 + SIGKILL : code);
                         }
                     });
    QObject::connect(process, &QProcess::errorOccurred, t, [t, id, v2, process](QProcess::ProcessError error) {
        AdbTransport::Stream *s = t->stream(id);
        // QProcess does not emit finished when the start fails, so the exit has to be sent here.
        // After a crash finished does follow, and acting on it here as well would end the stream
        // twice.
        if (error == QProcess::FailedToStart && s) {
            s->process = nullptr;
            process->deleteLater();
            shellOutput(t, s, v2, 2, ("/system/bin/sh: " + process->program() + ": not found\n").toUtf8());
            shellExit(t, s, v2, 127);
        }
    });
    process->start();
}

// Finds the program behind leading NAME=VALUE words, applies the fault switch that belongs to it
// and runs the matching branch.
void shellCommand(AdbTransport *t, AdbTransport::Stream *stream, const QStringList &words, bool v2)
{
    int first = 0;
    while (first < words.size() && words.at(first).contains('=') && !words.at(first).startsWith('=')) {
        ++first;
    }
    const QString program = words.value(first);
    const QStringList args = words.mid(first + 1);
    // Commands without a switch of their own, such as echo, share the one called "shell".
    QString name = "shell";
    if (program == "app_process") {
        name = "server";
    } else if (program == "logcat" || program == "getprop" || program == "ip") {
        name = program;
    }
    const QJsonValue fault = t->unit()->faultFor(name, t->serial());
    // An object with "stdout" or "exit" replaces the command's whole answer, and the exit code is
    // 0 if not given. Other kinds of fault are left to the branches, which read them in their own
    // way.
    if (fault.isObject() && (fault.toObject().contains("stdout") || fault.toObject().contains("exit"))) {
        const QJsonObject o = fault.toObject();
        shellOutput(t, stream, v2, 1, o.value("stdout").toString().toUtf8());
        shellOutput(t, stream, v2, 2, o.value("stderr").toString().toUtf8());
        shellExit(t, stream, v2, o.value("exit").toInt(0));
        return;
    }

    if (program == "app_process") {
        // Gets all the words, because the assignments skipped above include the class path.
        serverStart(t, stream, words, v2);
    } else if (program == "getprop") {
        QMap<QString, QString> props;
        props.insert("ro.serialno", t->serial());
        // The setting has underscores in place of spaces: Demo_Unit is reported as "Demo Unit".
        props.insert("ro.product.model", QString(t->unit()->settings().model).replace('_', ' '));
        props.insert("ro.product.name", t->unit()->settings().product);
        props.insert("ro.product.device", t->unit()->settings().device);
        props.insert("ro.product.manufacturer", "Teskra");
        props.insert("ro.build.version.release", "10");
        props.insert("ro.build.version.sdk", "29");
        QByteArray text;
        if (!args.isEmpty()) {
            // An unknown property prints an empty line and still exits with 0.
            text = props.value(args.first()).toUtf8() + "\n";
        } else {
            for (auto it = props.begin(); it != props.end(); ++it) {
                text += "[" + it.key().toUtf8() + "]: [" + it.value().toUtf8() + "]\n";
            }
        }
        shellOutput(t, stream, v2, 1, text);
        shellExit(t, stream, v2, 0);
    } else if (program == "ip") {
        // For "addr show wlan0" the word "show" is at 1, so the interface is taken from 2; with
        // nothing after "show" it is wlan0.
        const QString interface = args.value(args.indexOf("show") + 1, "wlan0");
        // A string names the mode directly, and another set value means "nointerface". With
        // "noinet" the interface is listed without its address line, as it also is when no Wi-Fi
        // address is configured.
        const QString mode = fault.isString() ? fault.toString() : QString(isOn(fault) ? "nointerface" : "");
        const QString wlan = t->unit()->settings().wlan;
        if (mode == "nointerface" || interface != "wlan0") {
            shellOutput(t, stream, v2, 2, "Device \"" + interface.toUtf8() + "\" does not exist.\n");
            shellExit(t, stream, v2, 1);
            return;
        }
        QByteArray text =
            "30: wlan0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state UP group default qlen 3000\n";
        if (mode != "noinet" && !wlan.isEmpty()) {
            text += "    inet " + wlan.toUtf8() +
                "/8 brd 127.255.255.255 scope global wlan0\n"
                "       valid_lft forever preferred_lft forever\n";
        }
        shellOutput(t, stream, v2, 1, text);
        shellExit(t, stream, v2, 0);
    } else if (program == "logcat") {
        if (isOn(fault)) {
            shellOutput(t, stream, v2, 2,
                        (fault.isString() ? fault.toString() : QString("error: closed")).toUtf8() + "\n");
            shellExit(t, stream, v2, 1);
            return;
        }
        const QString stamp = QDateTime::currentDateTime().toString("MM-dd hh:mm:ss.zzz");
        // A logcat.txt in the unit's folder replaces the built-in lines; it is read afresh for
        // each command.
        QByteArray text = readFile(t->folder() + "/logcat.txt");
        if (text.isEmpty()) {
            text = "--------- beginning of main\n" +
                (stamp + "  1234  1234 I ActivityManager: Start proc for " + t->serial() + "\n").toUtf8() +
                (stamp + "  1234  1250 D PixtunServer: ready 100%\n").toUtf8() + "--------- beginning of system\n" +
                (stamp + "   567   567 I SystemServer: Entered the Android system server!\n").toUtf8();
        } else if (!text.endsWith('\n')) {
            text += '\n';
        }
        shellOutput(t, stream, v2, 1, text);
        if (args.contains("-d")) {
            shellExit(t, stream, v2, 0);
            return;
        }
        // A live logcat: a line every 500 ms until the stream closes.
        auto *timer = new QTimer(t);
        const quint32 id = stream->localId;
        QObject::connect(timer, &QTimer::timeout, t, [t, id, v2]() {
            if (AdbTransport::Stream *s = t->stream(id)) {
                const QString now = QDateTime::currentDateTime().toString("MM-dd hh:mm:ss.zzz");
                shellOutput(t, s, v2, 1, (now + "  1234  1250 I PixtunServer: frame sent\n").toUtf8());
            }
        });
        // The timer is the transport's child and would go on firing after the stream has closed.
        stream->onClosed = [timer]() { timer->deleteLater(); };
        timer->start(500);
    } else if (program == "echo") {
        shellOutput(t, stream, v2, 1, args.join(' ').toUtf8() + "\n");
        shellExit(t, stream, v2, 0);
    } else if (program == "true" || program.isEmpty()) {
        shellExit(t, stream, v2, 0);
    } else if (program == "false") {
        shellExit(t, stream, v2, 1);
    } else if (program == "exit") {
        // Without an argument the code is 0.
        shellExit(t, stream, v2, args.value(0).toInt());
    } else {
        shellOutput(t, stream, v2, 2, "/system/bin/sh: " + program.toUtf8() + ": inaccessible or not found\n");
        shellExit(t, stream, v2, 127);
    }
}

} // namespace

void shellService(AdbTransport *t, AdbTransport::Stream *stream, const QString &options, const QString &commandLine)
{
    // The options are compared whole, so "v2" is found in "v2,raw" but not inside a longer word.
    const bool v2 = options.split(',').contains("v2");
    QStringList words = shellWords(commandLine);
    // "export NAME=VALUE; exec PROGRAM ..." (as adb sends logcat) runs PROGRAM.
    const int lastSeparator = words.lastIndexOf(";");
    // Just the part after the last ';' is run; assignments in the parts before it have no effect.
    if (lastSeparator >= 0) {
        words = words.mid(lastSeparator + 1);
    }
    if (words.value(0) == "exec") {
        words.removeFirst();
    }
    if (v2) {
        // Input packets (stdin, close stdin, window size) are accepted and not used.
        stream->onData = [](const QByteArray &) {};
    }
    shellCommand(t, stream, words, v2);
}
