/*
 * Exercises the run-time loading of FFmpeg at three levels. Separate FfmpegLibrary objects are
 * loaded with good and bad library names, so one test's outcome does not carry over into another
 * object. Plain av_ calls then go through the process-wide shared() instance. Finally the built
 * application is inspected with ldd and started with a false libavcodec, where the result is read
 * from its standard error and from the calls the simulated adb recorded.
 */
#include "common/simulatedadb.h"
#include "common/testenvironment.h"
#include "video/ffmpeglibrary.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <dlfcn.h>

#include <atomic>
#include <thread>
#include <vector>

// FFmpeg opened at run time: every function resolved from the libraries named, failures told
// with the loader's cause and without a crash, and the plain FFmpeg calls of the rest of the
// program reaching the loaded libraries.
class TestFfmpegLibrary : public QObject
{
    Q_OBJECT

private slots:
    void sonamesFollowTheHeaders();
    void applicationStartsWithoutFfmpeg();
    void resolvesEveryFunction();
    void concurrentLoadsShareOneLoad();
    // QTest calls the _data slot first and then runs the slot of the same name once per row.
    void failureIsToldWithItsCause_data();
    void failureIsToldWithItsCause();
    void plainCallsReachTheLoadedLibrary();
    void unitRefusedWithTheCauseWhenFfmpegIsBroken();
};

// The expected names are built from the version macros this test was compiled with: a major
// version of 58 must give "libavcodec.so.58". FFmpeg's struct layouts may change between major
// versions, so a library of another major would not fit the compiled code.
void TestFfmpegLibrary::sonamesFollowTheHeaders()
{
    const QStringList names = FfmpegLibrary::defaultSonames();
    QCOMPARE(names.size(), int(FfmpegLibrary::LibraryCount));
    QCOMPARE(names.at(FfmpegLibrary::Util), QString("libavutil.so.%1").arg(LIBAVUTIL_VERSION_MAJOR));
    QCOMPARE(names.at(FfmpegLibrary::Codec), QString("libavcodec.so.%1").arg(LIBAVCODEC_VERSION_MAJOR));
    QCOMPARE(names.at(FfmpegLibrary::Format), QString("libavformat.so.%1").arg(LIBAVFORMAT_VERSION_MAJOR));
    QCOMPARE(names.at(FfmpegLibrary::Scale), QString("libswscale.so.%1").arg(LIBSWSCALE_VERSION_MAJOR));
}

// ldd also lists indirect dependencies, so an FFmpeg library pulled in through some other library
// would fail this test too.
void TestFfmpegLibrary::applicationStartsWithoutFfmpeg()
{
    QProcess ldd;
    ldd.start("ldd", {TestEnvironment::buildDir() + "/teskra-view"});
    QVERIFY(ldd.waitForFinished(30000));
    QCOMPARE(ldd.exitCode(), 0);
    const QString libraries = QString::fromLocal8Bit(ldd.readAllStandardOutput());
    // Proves that ldd really listed the dependencies; with empty output the absence checks below
    // would pass without testing anything.
    QVERIFY2(libraries.contains("libQt5Widgets"), qPrintable(libraries));
    for (const QString &soname : FfmpegLibrary::defaultSonames()) {
        // Only the part before the first dot is searched for, "libavutil" out of "libavutil.so.N",
        // so a link to a different major version is caught as well.
        QVERIFY2(!libraries.contains(soname.section('.', 0, 0)), qPrintable(libraries));
    }
}

void TestFfmpegLibrary::resolvesEveryFunction()
{
    FfmpegLibrary library;
    QVERIFY2(library.load(), qPrintable(library.errorText()));
    QVERIFY(library.errorText().isEmpty());
    const FfmpegLibrary::Functions &functions = library.functions();
    QStringList missing;
#define CHECK_RESOLVED(lib, result, name, parameters, arguments)                                                       \
    if (!functions.name) {                                                                                             \
        missing << #name;                                                                                              \
    }
    // The list macro expands CHECK_RESOLVED once per function, so a function added to the list is
    // checked here without further changes. Names are collected first so that one failure reports
    // all the missing ones.
    TESKRA_FFMPEG_FUNCTIONS(CHECK_RESOLVED)
#undef CHECK_RESOLVED
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(", ")));
    // Loaded apart: what the process loads later does not search FFmpeg's libraries.
    QVERIFY(!dlsym(RTLD_DEFAULT, "avcodec_send_packet"));
    QVERIFY(!dlsym(RTLD_DEFAULT, "sws_scale"));

    // The resolved functions are FFmpeg's: a frame comes back with FFmpeg's defaults.
    AVFrame *frame = functions.av_frame_alloc();
    QVERIFY(frame);
    // -1 is FFmpeg's "no format". Memory that was merely zeroed would give 0, which is a real
    // pixel format.
    QCOMPARE(frame->format, -1);
    functions.av_frame_free(&frame);
    QVERIFY(!frame);
}

void TestFfmpegLibrary::concurrentLoadsShareOneLoad()
{
    FfmpegLibrary library;
    library.loadInBackground();
    library.loadInBackground(); // a second start does nothing
    std::atomic<int> succeeded{0};
    std::vector<std::thread> threads;
    threads.reserve(4);
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&]() {
            // Looking at a function pointer right after load() catches a load that reports success
            // to a waiting thread before the table is filled. The threads only count; the
            // comparison is left to the test's own thread.
            if (library.load() && library.functions().avcodec_find_decoder) {
                ++succeeded;
            }
        });
    }
    // The threads use library and succeeded by reference, so they must have ended before the count
    // is read and before either goes out of scope.
    for (std::thread &thread : threads) {
        thread.join();
    }
    QCOMPARE(succeeded.load(), 4);
    QVERIFY(library.functions().avcodec_find_decoder(AV_CODEC_ID_H264));
}

void TestFfmpegLibrary::failureIsToldWithItsCause_data()
{
    QTest::addColumn<QStringList>("sonames");
    QTest::addColumn<QStringList>("words"); // each must be in the text
    const QStringList real = FfmpegLibrary::defaultSonames();
    QStringList missingLibrary = real;
    missingLibrary[FfmpegLibrary::Codec] = "libavcodec.so.0.teskra-missing";
    QTest::newRow("library missing") << missingLibrary
                                     << QStringList{"FFmpeg could not be loaded", "libavcodec.so.0.teskra-missing",
                                                    "cannot open shared object file"};
    // A library that is there but is not FFmpeg's: each function it lacks is named.
    QStringList wrongLibrary = real;
    // libz opens without error, so this row fails at looking up the functions, not at opening the
    // file. Two sws_ names are expected because the text must not stop at the first missing one.
    wrongLibrary[FfmpegLibrary::Scale] = "libz.so.1";
    QTest::newRow("functions missing") << wrongLibrary
                                       << QStringList{"FFmpeg could not be loaded", "undefined symbol: sws_scale",
                                                      "sws_getContext"};
    // Two valid names are still too few, and the text must give the number received.
    QTest::newRow("names missing") << QStringList(real.mid(0, 2))
                                   << QStringList{"FFmpeg could not be loaded", "2 library names"};
}

void TestFfmpegLibrary::failureIsToldWithItsCause()
{
    QFETCH(QStringList, sonames);
    QFETCH(QStringList, words);
    FfmpegLibrary library(sonames);
    library.setLogCallback([](void *, int, const char *, va_list) {});
    QVERIFY(!library.load());
    const QString text = library.errorText();
    for (const QString &word : words) {
        QVERIFY2(text.contains(word), qPrintable(text));
    }
    // The outcome stays; nothing is left half resolved.
    QVERIFY(!library.load());
    // The second load() must fail with exactly the same text, neither emptied nor appended to.
    QCOMPARE(library.errorText(), text);
    // av_frame_alloc belongs to libavutil, whose real name is kept in the rows that replace
    // another library. It could have been found there, so a null pointer shows that a partial
    // result is not handed out.
    QVERIFY(!library.functions().av_frame_alloc);
    QVERIFY(!library.functions().sws_scale);
}

void TestFfmpegLibrary::plainCallsReachTheLoadedLibrary()
{
    // No load asked for: the first call loads the process's libraries.
    char text[128] = {};
    // av_strerror returns 0 only when it found a description for the code, so the call has to
    // reach the real library to pass.
    QCOMPARE(av_strerror(AVERROR(EINVAL), text, sizeof text), 0);
    QCOMPARE(QString::fromUtf8(text), QString("Invalid argument"));
    AVPacket *packet = av_packet_alloc();
    QVERIFY(packet);
    QCOMPARE(av_new_packet(packet, 100), 0);
    // The size is the payload asked for; the padding FFmpeg allocates behind it is not counted.
    QCOMPARE(packet->size, 100);
    av_packet_free(&packet);
    QVERIFY(!packet);
    QVERIFY(FfmpegLibrary::shared().load());
}

void TestFfmpegLibrary::unitRefusedWithTheCauseWhenFfmpegIsBroken()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs an X display (run under xvfb-run)");
    // The application finds a "libavcodec" that is no FFmpeg first.
    QTemporaryDir libraries;
    QVERIFY(libraries.isValid());
    // The link carries the exact file name the application asks for but leads to libz. The dynamic
    // loader searches LD_LIBRARY_PATH before the system directories, so this one is found first,
    // while the other FFmpeg libraries still come from the system.
    QVERIFY(QFile::link("/lib/x86_64-linux-gnu/libz.so.1",
                        libraries.filePath(FfmpegLibrary::defaultSonames().at(FfmpegLibrary::Codec))));
    SimulatedAdb sim;
    sim.install();
    sim.addUsbUnit("ABC123", "Demo_Unit", QJsonObject{{"name", "Demo_Unit"}});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("LD_LIBRARY_PATH", libraries.path());
    // Inherited logging rules could silence the message this test waits for.
    env.remove("QT_LOGGING_RULES");
    QProcess application;
    application.setProcessEnvironment(env);
    // waitForReadyRead() watches the current read channel, so without this the wait below would
    // not wake for standard error.
    application.setReadChannel(QProcess::StandardError);
    application.start(TestEnvironment::buildDir() + "/teskra-view", {"--serial", "ABC123"});
    QVERIFY(application.waitForStarted(5000));
    QString errors;
    const QString told = "ends: the connection could not start: FFmpeg could not be loaded: ";
    QElapsedTimer timer;
    timer.start();
    // Ends on the message, after 15 seconds, or when the application exits. Output is accumulated
    // because the message may arrive split over several reads.
    while (!errors.contains(told) && timer.elapsed() < 15000 && application.state() == QProcess::Running) {
        application.waitForReadyRead(100);
        errors += QString::fromLocal8Bit(application.readAllStandardError());
    }
    if (!errors.contains(told)) {
        // QFAIL returns from the function, so the application has to be ended before it.
        application.kill();
        application.waitForFinished(5000);
        QFAIL(qPrintable("not told: " + errors));
    }
    // The loader's own words name the impostor.
    QVERIFY2(errors.section(told, 1).contains("libz.so.1"), qPrintable(errors));
    // Nothing was started on the unit, and the application runs on.
    QVERIFY(sim.invocationsWith({"-s", "ABC123", "app_process"}).isEmpty());
    // Leaves time for a delayed crash or exit to show before the state is checked.
    QTest::qWait(500);
    QCOMPARE(application.state(), QProcess::Running);
    application.terminate();
    QVERIFY(application.waitForFinished(10000));
}

TESKRA_TEST_MAIN(TestFfmpegLibrary)
#include "tst_ffmpeglibrary.moc"
