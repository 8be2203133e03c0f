#ifndef TESTENVIRONMENT_H
#define TESTENVIRONMENT_H

#include <QApplication>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

// Points HOME and the XDG folders at a fresh temporary folder, so that a test never
// touches the user's own settings, data or runtime folder. Built before the application
// object, so that everything Qt reads from the environment sees the temporary folders.
// The caller's adb variables (server port, address, socket, serial) are cleared: a test
// that needs one sets its own, and none reaches the user's adb server by accident.
//
// Every process the test starts inherits a mark (TESKRA_TEST_RUN, this environment's
// folder). finish() looks for marked processes still running once the test is done, such
// as an adb server a test started and never stopped: each is named, killed, and fails the
// test.
class TestEnvironment
{
public:
    TestEnvironment();
    ~TestEnvironment();

    QString root() const { return dir.path(); }
    QString configHome() const;
    QString dataHome() const;
    QString documents() const;

    // The test's exit code, or 1 when a process the test started is still running a few
    // seconds after it ended (each is then killed and named on stderr).
    int finish(int result) const;

    // Paths of the programs the build makes.
    static QString buildDir();
    static QString sourceDir();

private:
    QTemporaryDir dir;
};

// Like QTEST_MAIN, but inside a TestEnvironment and with the application's identity set.
#define TESKRA_TEST_MAIN(TestObject)                                                                                   \
    int main(int argc, char *argv[])                                                                                   \
    {                                                                                                                  \
        TestEnvironment environment;                                                                                   \
        QCoreApplication::setOrganizationName("Teskra");                                                               \
        QCoreApplication::setApplicationName("Teskra View");                                                           \
        QApplication app(argc, argv);                                                                                  \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                                       \
        TestObject tc;                                                                                                 \
        QTEST_SET_MAIN_SOURCE_PATH                                                                                     \
        return environment.finish(QTest::qExec(&tc, argc, argv));                                                      \
    }

#endif // TESTENVIRONMENT_H
