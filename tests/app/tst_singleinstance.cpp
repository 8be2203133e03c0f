#include "common/simulatedadb.h"
#include "common/testenvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <sys/stat.h>
#include <unistd.h>

// Launches the real application executable several times as the same user.
class TestSingleInstance : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void secondLaunchExitsAndFirstKeepsRunning();
    void launchAfterTheFirstEndedStartsNormally();
    void secondLaunchRaisesTheFirst();
    void withoutDisplayTheReasonIsSaid_data();
    void withoutDisplayTheReasonIsSaid();
    void debugLinesOnlyWhenAsked_data();
    void debugLinesOnlyWhenAsked();
    void noOtherUserHoldsTheLaunches_data();
    void noOtherUserHoldsTheLaunches();
    void cleanup();
    void cleanupTestCase();

private:
    QProcess *launch(const QProcessEnvironment &extra = QProcessEnvironment(), const QStringList &unset = {},
                     bool captureErrors = false);
    // The name of the X window that has the input focus, or of its nearest named ancestor.
    static QString focusedWindowName(const QByteArray &displayName);
    // Whether a top-level window of that name is mapped on the display.
    static bool isWindowShown(const QByteArray &displayName, const QString &name);
    // A display of this test's own (other tests' windows share the common one and take the
    // focus at any time); empty if none could be started.
    QByteArray startPrivateDisplay();

    QProcess *privateServer = nullptr;
    // The lock and socket of the first instance in that folder (the runtime folder by default).
    bool waitUntilPrimary(QProcess *process, QString runtime = QString());

    QString executable;
    QList<QProcess *> processes;
    SimulatedAdb sim; // the application lists devices through it, never through a real adb
};

void TestSingleInstance::initTestCase()
{
    executable = TestEnvironment::buildDir() + "/teskra-view";
    QVERIFY(QFileInfo(executable).isExecutable());
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X display (run under xvfb-run)");
    sim.install();
}

QProcess *TestSingleInstance::launch(const QProcessEnvironment &extra, const QStringList &unset, bool captureErrors)
{
    auto *process = new QProcess(this);
    process->setProcessChannelMode(captureErrors ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.remove("QT_LOGGING_RULES");
    for (const QString &name : extra.keys()) {
        env.insert(name, extra.value(name));
    }
    for (const QString &name : unset) {
        env.remove(name);
    }
    process->setProcessEnvironment(env);
    process->start(executable, QStringList());
    processes.append(process);
    return process;
}

bool TestSingleInstance::waitUntilPrimary(QProcess *process, QString runtime)
{
    // The first instance holds a lock file naming its process id in the runtime folder.
    if (runtime.isEmpty()) {
        runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    }
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000 && process->state() == QProcess::Running) {
        for (const QFileInfo &info : QDir(runtime).entryInfoList({"teskra-single-*.lock"}, QDir::Files)) {
            QFile lock(info.absoluteFilePath());
            if (lock.open(QIODevice::ReadOnly) && lock.readLine().trimmed().toLongLong() == process->processId() &&
                !QDir(runtime).entryList({"teskra-single-*.socket"}, QDir::System | QDir::Files).isEmpty()) {
                return true;
            }
        }
        QTest::qWait(50);
    }
    return false;
}

void TestSingleInstance::secondLaunchExitsAndFirstKeepsRunning()
{
    QProcess *first = launch();
    QVERIFY(first->waitForStarted(5000));
    QVERIFY(waitUntilPrimary(first));

    QProcess *second = launch();
    QElapsedTimer timer;
    timer.start();
    QVERIFY(second->waitForFinished(5000));
    qInfo("second launch ended after %lld ms", timer.elapsed());
    QCOMPARE(second->exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->exitCode(), 0);
    QVERIFY(timer.elapsed() < 3000);

    QTest::qWait(300);
    QCOMPARE(first->state(), QProcess::Running);
    first->kill();
    QVERIFY(first->waitForFinished(5000));
}

void TestSingleInstance::launchAfterTheFirstEndedStartsNormally()
{
    // The previous instance was killed outright: its lock file is stale and is taken over.
    QProcess *next = launch();
    QVERIFY(next->waitForStarted(5000));
    QVERIFY(waitUntilPrimary(next));
    QVERIFY(!next->waitForFinished(1000));
    // It runs normally: it reads the device list.
    QTRY_VERIFY_WITH_TIMEOUT(!sim.invocationsWith({"devices", "-l"}).isEmpty(), 5000);
    next->terminate();
    QVERIFY(next->waitForFinished(5000));
}

QByteArray TestSingleInstance::startPrivateDisplay()
{
    // Xvfb picks a free display number itself and writes it to its standard output once it
    // takes connections: no race with other X servers started at the same time.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto *server = new QProcess(this);
        server->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // -noreset: the probe below is the server's first client; the server must not start over
        // when it leaves, while the application is connecting.
        server->start("Xvfb", {"-displayfd", "1", "-noreset", "-nolisten", "tcp", "-screen", "0", "1024x768x24"});
        if (!server->waitForStarted(5000)) {
            delete server;
            return QByteArray();
        }
        QByteArray number;
        QElapsedTimer timer;
        timer.start();
        while (!number.contains('\n') && timer.elapsed() < 20000 && server->state() == QProcess::Running) {
            server->waitForReadyRead(100);
            number += server->readAllStandardOutput();
        }
        const QByteArray name = ":" + number.trimmed();
        if (number.contains('\n')) {
            if (Display *display = XOpenDisplay(name.constData())) {
                XCloseDisplay(display);
                privateServer = server;
                processes.append(server);
                return name;
            }
        }
        server->kill();
        server->waitForFinished(5000);
        delete server;
    }
    return QByteArray();
}

bool TestSingleInstance::isWindowShown(const QByteArray &displayName, const QString &name)
{
    Display *display = XOpenDisplay(displayName.constData());
    if (!display) {
        return false;
    }
    Window root = 0, parent = 0;
    Window *children = nullptr;
    unsigned int count = 0;
    bool shown = false;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !shown; ++i) {
            char *text = nullptr;
            XWindowAttributes attributes;
            if (XFetchName(display, children[i], &text) && text) {
                shown = QString::fromUtf8(text) == name && XGetWindowAttributes(display, children[i], &attributes) &&
                    attributes.map_state == IsViewable;
                XFree(text);
            }
        }
        if (children) {
            XFree(children);
        }
    }
    XCloseDisplay(display);
    return shown;
}

QString TestSingleInstance::focusedWindowName(const QByteArray &displayName)
{
    Display *display = XOpenDisplay(displayName.constData());
    if (!display) {
        return QStringLiteral("?");
    }
    Window window = 0;
    int revert = 0;
    XGetInputFocus(display, &window, &revert);
    QString name;
    while (window > 1 && name.isEmpty()) { // 0 and 1 are None and PointerRoot
        char *text = nullptr;
        if (XFetchName(display, window, &text) && text) {
            name = QString::fromUtf8(text);
            XFree(text);
        }
        Window root = 0, parent = 0;
        Window *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, window, &root, &parent, &children, &count)) {
            break;
        }
        if (children) {
            XFree(children);
        }
        window = parent == root ? 0 : parent;
    }
    XCloseDisplay(display);
    return name;
}

void TestSingleInstance::secondLaunchRaisesTheFirst()
{
    const QByteArray displayName = startPrivateDisplay();
    if (displayName.isEmpty()) {
        QSKIP("Xvfb could not be started for a display of this test's own");
    }
    QProcessEnvironment extra;
    extra.insert("DISPLAY", QString::fromLatin1(displayName));
    QProcess *first = launch(extra);
    QVERIFY(first->waitForStarted(5000));
    QVERIFY(waitUntilPrimary(first));
    QTRY_VERIFY_WITH_TIMEOUT(focusedWindowName(displayName) != "?", 1000); // the display answers
    // The first window is up before the other one takes the focus: all the X events the first
    // instance has seen are then older than that focus change.
    QTRY_VERIFY_WITH_TIMEOUT(isWindowShown(displayName, "Teskra View"), 10000);

    // Another window has the focus; the second launch gives it to the first instance's window.
    Display *display = XOpenDisplay(displayName.constData());
    QVERIFY(display);
    const Window other = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
    XStoreName(display, other, "Other Window");
    XSelectInput(display, other, StructureNotifyMask);
    XMapWindow(display, other);
    XEvent event;
    do {
        XNextEvent(display, &event);
    } while (event.type != MapNotify);
    XSetInputFocus(display, other, RevertToParent, CurrentTime);
    XSync(display, False);
    QCOMPARE(focusedWindowName(displayName), QString("Other Window"));

    QProcess *second = launch(extra);
    QVERIFY(second->waitForFinished(10000));
    QCOMPARE(second->exitCode(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(focusedWindowName(displayName), QString("Teskra View"), 10000);
    XCloseDisplay(display);
    first->kill();
    QVERIFY(first->waitForFinished(5000));
    privateServer->terminate(); // ended normally, it leaves no lock file behind
    QVERIFY(privateServer->waitForFinished(5000));
}

void TestSingleInstance::withoutDisplayTheReasonIsSaid_data()
{
    QTest::addColumn<QString>("display"); // empty: DISPLAY unset
    QTest::addColumn<QString>("words");
    QTest::newRow("no DISPLAY") << ""
                                << "needs a graphical display";
    QTest::newRow("unreachable DISPLAY") << ":987"
                                         << "cannot open the display \":987\"";
}

void TestSingleInstance::withoutDisplayTheReasonIsSaid()
{
    QFETCH(QString, display);
    QFETCH(QString, words);
    QProcessEnvironment extra;
    QStringList unset{"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    if (display.isEmpty()) {
        unset << "DISPLAY";
    } else {
        extra.insert("DISPLAY", display);
    }
    QProcess *process = launch(extra, unset, true);
    QVERIFY(process->waitForFinished(10000));
    const QString errors = QString::fromUtf8(process->readAllStandardError());
    QCOMPARE(process->exitStatus(), QProcess::NormalExit); // no abort inside Qt
    QCOMPARE(process->exitCode(), 1);
    QVERIFY2(errors.contains(words), qPrintable(errors));
}

void TestSingleInstance::debugLinesOnlyWhenAsked_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<bool>("shown");
    QTest::newRow("default") << "" << false;
    QTest::newRow("asked for") << "teskra.*.debug=true" << true;
}

void TestSingleInstance::debugLinesOnlyWhenAsked()
{
    QFETCH(QString, rules);
    QFETCH(bool, shown);
    QProcessEnvironment extra;
    if (!rules.isEmpty()) {
        extra.insert("QT_LOGGING_RULES", rules);
    }
    QProcess *process = launch(extra, {}, true);
    QVERIFY(process->waitForStarted(5000));
    QVERIFY(waitUntilPrimary(process));
    // The device list is read at start: with debug lines on, that is logged.
    QString errors;
    auto logged = [&]() {
        errors += QString::fromUtf8(process->readAllStandardError());
        return errors.contains("adb devices found");
    };
    if (shown) {
        QTRY_VERIFY_WITH_TIMEOUT(logged(), 10000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!sim.invocationsWith({"devices", "-l"}).isEmpty(), 5000);
        QTest::qWait(2000); // the list has been read and shown by now
        QVERIFY2(!logged(), qPrintable(errors));
    }
    process->terminate();
    QVERIFY(process->waitForFinished(5000));
}

void TestSingleInstance::noOtherUserHoldsTheLaunches_data()
{
    QTest::addColumn<QString>("runtime"); // XDG_RUNTIME_DIR: none, or a folder of that kind
    QTest::addColumn<QString>("planted"); // what is in the way in the temporary folder
    QTest::addColumn<bool>("single");     // whether a second launch is handed to the first
    QTest::newRow("no runtime folder") << ""
                                       << "" << true;
    QTest::newRow("a runtime folder open to others") << "open"
                                                     << "" << true;
    QTest::newRow("another user's folder in the way") << ""
                                                      << "foreign" << false;
    QTest::newRow("a folder of ours open to others in the way") << ""
                                                                << "open" << false;
    QTest::newRow("a link in the way") << ""
                                       << "link" << false;
}

// Without a runtime folder of its own the application uses a private one in the temporary
// folder; one that another user made first is never used: each launch then runs on its own,
// and nothing is written into the other user's folder.
void TestSingleInstance::noOtherUserHoldsTheLaunches()
{
    QFETCH(QString, runtime);
    QFETCH(QString, planted);
    QFETCH(bool, single);
    QTemporaryDir temp;
    const QString own = temp.path() + "/teskra-view-" + QString::number(::getuid());
    const QByteArray ownName = QFile::encodeName(own);
    if (planted == "foreign") {
        if (::geteuid() != 0) {
            QSKIP("giving a folder to another user needs root");
        }
        QVERIFY(::mkdir(ownName.constData(), 0700) == 0 && ::chown(ownName.constData(), 65534, 65534) == 0);
    } else if (planted == "open") {
        QVERIFY(::mkdir(ownName.constData(), 0700) == 0 && ::chmod(ownName.constData(), 0777) == 0);
    } else if (planted == "link") {
        QVERIFY(QDir().mkpath(temp.path() + "/elsewhere"));
        QVERIFY(QFile::link(temp.path() + "/elsewhere", own));
    }
    QProcessEnvironment env;
    env.insert("TMPDIR", temp.path());
    QStringList unset{"XDG_RUNTIME_DIR"};
    if (runtime == "open") {
        const QString open = temp.path() + "/open-runtime";
        QVERIFY(::mkdir(QFile::encodeName(open).constData(), 0700) == 0);
        QVERIFY(::chmod(QFile::encodeName(open).constData(), 0777) == 0);
        env.insert("XDG_RUNTIME_DIR", open);
        unset.clear();
    }
    QProcess *first = launch(env, unset, true);
    QVERIFY(first->waitForStarted(5000));
    if (single) {
        QVERIFY(waitUntilPrimary(first, own));
        struct stat info;
        QVERIFY(::lstat(ownName.constData(), &info) == 0);
        QCOMPARE(info.st_mode & 07777, mode_t(0700));
        QProcess *second = launch(env, unset, true);
        QVERIFY(second->waitForFinished(5000));
        QCOMPARE(second->exitCode(), 0);
    } else {
        QByteArray said;
        QTRY_VERIFY2_WITH_TIMEOUT((said += first->readAllStandardError()).contains("No private runtime folder"),
                                  said.constData(), 10000);
        QProcess *second = launch(env, unset, true);
        QVERIFY(second->waitForStarted(5000));
        QTest::qWait(1500);
        QCOMPARE(second->state(), QProcess::Running); // not held back by the planted folder
        const QString inside = planted == "link" ? temp.path() + "/elsewhere" : own;
        QVERIFY2(QDir(inside).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).isEmpty(),
                 qPrintable(QDir(inside).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).join(", ")));
        second->kill();
        QVERIFY(second->waitForFinished(5000));
    }
    first->kill();
    QVERIFY(first->waitForFinished(5000));
}

void TestSingleInstance::cleanup()
{
    // A failed test must not leave its instance running as the primary of the next one.
    cleanupTestCase();
}

void TestSingleInstance::cleanupTestCase()
{
    for (QProcess *process : processes) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
}

TESKRA_TEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
