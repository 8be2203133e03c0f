#ifndef TESTENVIRONMENT_H
#define TESTENVIRONMENT_H

#include <QApplication>
#include <QString>
#include <QTemporaryDir>
#include <QtTest>

// Points HOME and the XDG folders at a fresh temporary folder, so that a test never
// touches the user's own settings, data or runtime folder. Built before the application
// object, so that everything Qt reads from the environment sees the temporary folders.
class TestEnvironment
{
public:
    TestEnvironment();
    ~TestEnvironment();

    QString root() const { return dir.path(); }
    QString configHome() const;
    QString dataHome() const;
    QString documents() const;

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
        return QTest::qExec(&tc, argc, argv);                                                                          \
    }

#endif // TESTENVIRONMENT_H
