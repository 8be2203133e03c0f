/*
 * Answers shell and logcat for the unit that selectUnit picks. shellCommand joins its arguments,
 * splits them again as a device shell would, takes leading NAME=VALUE words as environment and
 * branches on the program name. The simple programs build an Answer and hand it to
 * invocation.finish, after a look at the fault switches. The app_process branch instead forks the
 * simulated glasses, registers its own pid below the unit's folder and waits, sharing two
 * variables with a signal handler. logcatCommand prints one block of text and, without -d, goes on
 * with numbered lines.
 */
#include "shellcommands.h"

#include "invocation.h"
#include "statefiles.h"
#include "units.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <cerrno>
#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

// The device shell's parsing of a command line: words split at unquoted white space,
// single and double quotes consumed, backslash escapes outside single quotes.
QStringList shellWords(const QString &line)
{
    QStringList words;
    QString word;
    bool inWord = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c == '\\' && i + 1 < line.size()) {
            ++i;
            if (line.at(i) != '\n') {
                word += line.at(i);
                inWord = true;
            }
        } else if (c == '\'') {
            // Set before any character is read, so that '' yields an empty word instead of none. A
            // missing closing quote ends at the end of the line.
            inWord = true;
            for (++i; i < line.size() && line.at(i) != '\''; ++i) {
                word += line.at(i);
            }
        } else if (c == '"') {
            inWord = true;
            for (++i; i < line.size() && line.at(i) != '"'; ++i) {
                // Between double quotes a backslash escapes only $, a backquote, a double quote, a
                // backslash and a newline: "a\$b" becomes a$b, while "a\tb" keeps its backslash.
                // An escaped newline is dropped.
                if (line.at(i) == '\\' && i + 1 < line.size() && QString("$`\"\\\n").contains(line.at(i + 1))) {
                    ++i;
                    if (line.at(i) == '\n') {
                        continue;
                    }
                }
                word += line.at(i);
            }
        } else if (c == ' ' || c == '\t' || c == '\n') {
            // Runs of white space give no empty words, because only an open word is stored.
            if (inWord) {
                words << word;
                word.clear();
                inWord = false;
            }
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord) {
        words << word;
    }
    return words;
}

// Collects what getprop can print. The map keeps its keys sorted, so the full listing comes out in
// key order.
QMap<QString, QString> properties(const Unit &unit)
{
    QMap<QString, QString> props;
    props.insert("ro.serialno", unit.serial);
    props.insert("ro.product.model", unit.info.value("model").toString().replace('_', ' '));
    props.insert("ro.product.name", unit.info.value("product").toString());
    props.insert("ro.product.device", unit.info.value("device").toString());
    props.insert("ro.product.manufacturer", "Teskra");
    props.insert("ro.build.version.release", "10");
    props.insert("ro.build.version.sdk", "29");
    // Inserted last, so an entry in the unit's "props" object replaces a built-in value:
    // "ro.build.version.sdk": 30 turns 29 into 30. The detour over QVariant lets numbers and
    // booleans be given as well as strings.
    const QJsonObject own = unit.info.value("props").toObject();
    for (auto it = own.begin(); it != own.end(); ++it) {
        props.insert(it.key(), it.value().toVariant().toString());
    }
    return props;
}

Answer ip(const Invocation &invocation, const Unit &unit, const QStringList &words)
{
    invocation.faults.hangFor("ip", unit.serial);
    Answer a;
    const QJsonValue fault = invocation.faults.faultFor("ip", unit.serial);
    if (Faults::genericFault(fault, &a)) {
        return a;
    }
    // The word after "show" names the interface; a command that ends with "show" gets wlan0.
    const QString interface = words.value(words.indexOf("show") + 1, "wlan0");
    const QString mode = Faults::faultText(fault, "nointerface");
    if ((Faults::isOn(fault) && mode == "nointerface") || interface != "wlan0") {
        return failure("Device \"" + interface + "\" does not exist.");
    }
    const QString wlan = unit.info.value("wlan").toString();
    // A unit without a "wlan" entry answers like the noinet fault: success with no output.
    if ((Faults::isOn(fault) && mode == "noinet") || wlan.isEmpty()) {
        return a; // no IPv4 address: ip prints nothing for the interface
    }
    // The first three parts of the address are kept to match the /24 printed below, so a.b.c.d
    // gives a.b.c.255.
    QString broadcast = wlan.section('.', 0, 2) + ".255";
    a.out = ("30: wlan0: <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 1500 qdisc mq state UP group default qlen 3000\n"
             "    inet " +
             wlan + "/24 brd " + broadcast +
             " scope global wlan0\n"
             "       valid_lft forever preferred_lft forever\n")
                .toUtf8();
    return a;
}

// A logcat.txt in the unit's folder replaces the built-in text; an empty or unreadable one counts
// as absent. The added final newline keeps lines printed later from running into the last one.
QByteArray logcatText(const Invocation &invocation, const Unit &unit)
{
    const QByteArray own = readFile(invocation.unitDir(unit.serial) + "/logcat.txt");
    if (!own.isEmpty()) {
        return own.endsWith('\n') ? own : own + '\n';
    }
    const QString stamp = QDateTime::currentDateTime().toString("MM-dd hh:mm:ss.zzz");
    QByteArray text = "--------- beginning of main\n";
    text += (stamp + "  1234  1234 I ActivityManager: Start proc for " + unit.serial + "\n").toUtf8();
    text += (stamp + "  1234  1250 D PixtunServer: ready 100%\n").toUtf8();
    text += "--------- beginning of system\n";
    text += (stamp + "   567   567 I SystemServer: Entered the Android system server!\n").toUtf8();
    return text;
}

// Both are shared with the SIGUSR1 handler. shellChild stays 0 until the fork has returned in the
// parent; a signal before that only sets transportLost, and the wait loop does the killing.
volatile sig_atomic_t transportLost = 0;
volatile pid_t shellChild = 0;

void onTransportLost(int)
{
    transportLost = 1;
    // The check matters because kill with pid 0 would signal this process's whole group.
    if (shellChild > 0) {
        ::kill(shellChild, SIGKILL);
    }
}

// The server start: app_process with the package pushed to CLASSPATH runs the simulated
// glasses in the foreground; they die with this process.
int runAppProcess(Invocation &invocation, const Unit &unit, const QMap<QString, QString> &env, const QStringList &words)
{
    invocation.faults.hangFor("server", unit.serial);
    Answer a;
    const QJsonValue fault = invocation.faults.faultFor("server", unit.serial);
    if (Faults::genericFault(fault, &a)) {
        return invocation.finish(a);
    }
    if (Faults::isOn(fault)) {
        return invocation.finish(failure(Faults::faultText(fault, "Aborted"), 134));
    }
    const QString classPath = env.value("CLASSPATH");
    // Word 0 is app_process, word 2 the class, and the words from 3 on are the arguments passed to
    // the glasses. The class name is used only in the error message.
    const QString className = words.value(2);
    // The start fails unless CLASSPATH names a regular file in the unit's simulated file system,
    // so the package must have been pushed first.
    if (words.size() < 3 || classPath.isEmpty() || !QFileInfo(devicePath(invocation, unit, classPath)).isFile()) {
        return invocation.finish(
            failure("Exception in thread \"main\" java.lang.ClassNotFoundException: Didn't find class \"" + className +
                        "\" on path: DexPathList[[zip file \"" + classPath +
                        "\"],nativeLibraryDirectories=[/system/lib64, /system/lib]]",
                    1));
    }
    // The variable takes precedence; otherwise the path is derived from the folder of this
    // executable.
    QString glasses = QString::fromLocal8Bit(qgetenv("TESKRA_SIM_GLASSES"));
    if (glasses.isEmpty()) {
        glasses = QFileInfo(selfPath()).absolutePath() + "/../simglasses/teskra-sim-glasses";
    }
    if (!QFileInfo(glasses).isExecutable()) {
        return invocation.finish(failure("/system/bin/sh: app_process: simulated glasses not found: " + glasses, 127));
    }

    // Owns the bytes that childArgv points to, so it is filled completely before the pointers are
    // taken and must not change before execv. The words app_process / Demo a b become the glasses'
    // path, a and b.
    QList<QByteArray> argvData;
    argvData << QFile::encodeName(glasses);
    for (int i = 3; i < words.size(); ++i) {
        argvData << words.at(i).toUtf8();
    }
    std::vector<char *> childArgv;
    for (QByteArray &arg : argvData) {
        childArgv.push_back(arg.data());
    }
    // execv finds the end of the list by this null pointer.
    childArgv.push_back(nullptr);
    // Called ahead of the fork, so that whatever it writes comes before the output of the glasses.
    invocation.flushServerMessage();
    const QByteArray stateValue = QFile::encodeName(invocation.stateDir);
    const QByteArray serialValue = unit.serial.toUtf8();

    // The handler must be in place before the registration file appears: SIGUSR1 would otherwise
    // end this process by default, leaving the file behind.
    struct sigaction action { };
    action.sa_handler = onTransportLost;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, nullptr);

    // The shell is registered before the glasses start: once they can be seen running, a
    // transport change (tcpip, a unit leaving) finds the shell and ends it.
    const pid_t parent = ::getpid();
    // The file name carries the pid to signal; the file itself is empty.
    const QString registration = invocation.unitDir(unit.serial) + "/shells/" + QString::number(parent);
    writeFile(registration, QByteArray());
    const pid_t child = ::fork();
    // PR_SET_PDEATHSIG has the kernel kill the child when its parent dies, even by SIGKILL. It
    // does not cover a parent that died before the call, hence the comparison of getppid with the
    // pid taken before the fork. _exit leaves without running the parent's exit handlers in the
    // child.
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(1); // adb already gone
        }
        ::signal(SIGUSR1, SIG_DFL);
        ::setenv("TESKRA_SIMADB_STATE", stateValue.constData(), 1);
        ::setenv("TESKRA_SIM_SERIAL", serialValue.constData(), 1);
        ::execv(childArgv[0], childArgv.data());
        ::_exit(127);
    }
    if (child < 0) {
        QFile::remove(registration);
        return invocation.finish(failure("/system/bin/sh: cannot fork", 1));
    }
    shellChild = child;

    int status = 0;
    // Polls every 20 ms instead of blocking in waitpid, because the disappearance of the state
    // folder sends no signal. After a kill the loop goes on until the child has been collected.
    for (;;) {
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        if (done == child) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            break;
        }
        // The transport may have gone before shellChild was set, when the handler could not
        // end the child itself.
        if (transportLost || !invocation.stateExists()) {
            ::kill(child, SIGKILL);
        }
        ::usleep(20 * 1000);
    }
    // Removed on every way out of the loop, so that no pid stays registered after the shell has
    // ended.
    QFile::remove(registration);
    if (transportLost) {
        return 0; // adb ends a shell whose transport went away with exit code 0
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    // A child ended by a signal gives 128 plus the signal number, as in a shell: SIGKILL (9) gives
    // 137.
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1;
}

} // namespace

int shellCommand(Invocation &invocation)
{
    const QStringList &args = invocation.args;
    Unit unit;
    QString reason;
    if (!selectUnit(invocation, &unit, &reason)) {
        return invocation.finish(failure("error: " + reason));
    }
    // The arguments are joined with single blanks and split again, so quoting done by the caller's
    // shell is lost: the arguments echo and "a  b" arrive as the three words echo, a and b.
    const QStringList words = shellWords(args.mid(1).join(' '));
    if (words.isEmpty()) {
        return invocation.finish(failure("adb: the simulated unit has no interactive shell"));
    }
    QMap<QString, QString> env;
    int first = 0;
    // Only words before the program count as assignments, and the first = splits them: A=1 B=x=y
    // gives A the value 1 and B the value x=y. The result is used by app_process alone.
    while (first < words.size() && words.at(first).contains('=') && !words.at(first).startsWith('=')) {
        env.insert(words.at(first).section('=', 0, 0), words.at(first).section('=', 1));
        ++first;
    }
    const QStringList command = words.mid(first);
    const QString program = command.value(0);
    // Returns the exit code of the glasses directly; its fault switches are those under "server".
    if (program == "app_process") {
        return runAppProcess(invocation, unit, env, command);
    }

    Answer a;
    if (program == "ip") {
        return invocation.finish(ip(invocation, unit, command));
    }
    if (program == "getprop") {
        invocation.faults.hangFor("getprop", unit.serial);
        const QJsonValue fault = invocation.faults.faultFor("getprop", unit.serial);
        if (Faults::genericFault(fault, &a)) {
            return invocation.finish(a);
        }
        const QMap<QString, QString> props = properties(unit);
        // With a name only the value is printed; an unknown name gives an empty line and still
        // succeeds.
        if (command.size() > 1) {
            a.out = (props.value(command.at(1)) + '\n').toUtf8();
            return invocation.finish(a);
        }
        for (auto it = props.begin(); it != props.end(); ++it) {
            a.out += ('[' + it.key() + "]: [" + it.value() + "]\n").toUtf8();
        }
        return invocation.finish(a);
    }
    // app_process, ip and getprop have returned by now, each with a switch of its own, so the
    // "shell" switch covers echo, true and unknown programs.
    invocation.faults.hangFor("shell", unit.serial);
    if (Faults::genericFault(invocation.faults.faultFor("shell", unit.serial), &a)) {
        return invocation.finish(a);
    }
    if (program == "echo") {
        a.out = (command.mid(1).join(' ') + '\n').toUtf8();
        return invocation.finish(a);
    }
    if (program == "true") {
        return 0;
    }
    // Also reached when the line held nothing but assignments; program is then empty.
    return invocation.finish(failure("/system/bin/sh: " + program + ": inaccessible or not found", 127));
}

int logcatCommand(Invocation &invocation)
{
    const QStringList &args = invocation.args;
    Unit unit;
    QString reason;
    if (!selectUnit(invocation, &unit, &reason)) {
        return invocation.finish(failure("error: " + reason));
    }
    invocation.faults.hangFor("logcat", unit.serial);
    Answer a;
    const QJsonValue fault = invocation.faults.faultFor("logcat", unit.serial);
    if (Faults::genericFault(fault, &a)) {
        return invocation.finish(a);
    }
    if (Faults::isOn(fault)) {
        return invocation.finish(failure(Faults::faultText(fault, "error: closed")));
    }
    a.out = logcatText(invocation, unit);
    // Accepted at any position among the arguments.
    if (args.contains("-d")) {
        return invocation.finish(a);
    }
    // Continuous: keeps printing until killed or the state folder disappears.
    writeAll(STDOUT_FILENO, a.out);
    // The folder is checked before each half-second wait, so one more line may still appear after
    // it has gone.
    for (int line = 1; invocation.stateExists(); ++line) {
        ::usleep(500 * 1000);
        const QString stamp = QDateTime::currentDateTime().toString("MM-dd hh:mm:ss.zzz");
        writeAll(STDOUT_FILENO, (stamp + "  1234  1250 I SimLogcat: line " + QString::number(line) + '\n').toUtf8());
    }
    // The text has already been written piece by piece, so the final answer is empty.
    return invocation.finish(Answer());
}
