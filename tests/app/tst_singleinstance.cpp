#include "common/simulatedadb.h"
#include "common/testenvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>

// Launches the real application executable several times as the same user.
class TestSingleInstance : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void secondLaunchExitsAndFirstKeepsRunning();
    void launchAfterTheFirstEndedStartsNormally();
    void cleanupTestCase();

private:
    QProcess *launch();
    bool waitUntilPrimary(QProcess *process);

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

QProcess *TestSingleInstance::launch()
{
    auto *process = new QProcess(this);
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    process->setProcessEnvironment(env);
    process->start(executable, QStringList());
    processes.append(process);
    return process;
}

bool TestSingleInstance::waitUntilPrimary(QProcess *process)
{
    // The first instance holds a lock file naming its process id in the runtime folder.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000 && process->state() == QProcess::Running) {
        for (const QFileInfo &info : QDir(runtime).entryInfoList({"teskra-single-*.lock"}, QDir::Files)) {
            QFile lock(info.absoluteFilePath());
            if (lock.open(QIODevice::ReadOnly) && lock.readLine().trimmed().toLongLong() == process->processId()
                && !QDir(runtime).entryList({"teskra-single-*.socket"}, QDir::System | QDir::Files).isEmpty()) {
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
