/*
 * Checks the start-up helpers: FFmpeg and Qt log routing, version text, translation choice, the
 * data folder and the allocator's arena limit. For the log tests, initTestCase() installs
 * capture() first and the program's handler after it, so a message runs through the program's
 * handler into the captured list, which init() empties before each test. Some tests change state
 * of the whole process, such as the default locale and the umask, and reset it before they end.
 */
#include "app/startup.h"
#include "common/testenvironment.h"
#include "resources/resourceinit.h"

#include <QDir>
#include <QStandardPaths>
#include <QTranslator>

extern "C" {
#include <libavutil/log.h>
}

#include <sys/stat.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {
struct Captured {
    QtMsgType type;
    QString text;
};
QList<Captured> captured;
QtMessageHandler chained = nullptr;

// The end of the chain: the message is kept and not passed on. The list has no lock, so logging
// has to stay on the test's own thread.
void capture(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    captured.append({type, text});
}

// The allocator's arenas, as its own report counts them; -1 where there is no such report.
int allocatorArenas()
{
#if defined(__GLIBC__)
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    if (!stream) {
        return -1;
    }
    malloc_info(0, stream);
    // Only after the stream is closed or flushed are the buffer and its size valid. The buffer
    // belongs to the caller and is released with free().
    std::fclose(stream);
    int heaps = 0;
    // Each arena opens with one such tag in the report. Stepping one character on keeps strstr()
    // from finding the same tag again, so two tags give 2.
    for (const char *at = text; (at = std::strstr(at, "<heap nr=")); ++at) {
        ++heaps;
    }
    std::free(text);
    return heaps;
#else
    return -1;
#endif
}

// FFmpeg hands the callback a va_list; this builds one the way av_log does.
void callFfmpegLog(int level, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    Startup::ffmpegLogCallback(nullptr, level, format, args);
    va_end(args);
}
} // namespace

class TestStartup : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void ffmpegLogRouting_data();
    void ffmpegLogRouting();
    void ffmpegFormatIsNotSubstituted();
    void messagesReachThePreviousHandler();
    void normalizedVersion_data();
    void normalizedVersion();
    void translationByLocale_data();
    void translationByLocale();
    void translationResourcesLoad();
    void appDataFolderIsCreated();
    void threadsShareTheAllocatorArenas();
};

void TestStartup::initTestCase()
{
    initTeskraResources();
    // The program's handler hands everything on to the one it replaced: here, the capture.
    chained = qInstallMessageHandler(capture);
    Startup::installMessageHandler();
}

void TestStartup::init()
{
    captured.clear();
}

void TestStartup::ffmpegLogRouting_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<bool>("logged");
    QTest::addColumn<int>("type");
    QTest::newRow("error") << AV_LOG_ERROR << true << int(QtCriticalMsg);
    QTest::newRow("warning") << AV_LOG_WARNING << true << int(QtWarningMsg);
    QTest::newRow("info") << AV_LOG_INFO << true << int(QtInfoMsg);
    QTest::newRow("verbose") << AV_LOG_VERBOSE << false << 0;
    QTest::newRow("debug") << AV_LOG_DEBUG << false << 0;
    QTest::newRow("trace") << AV_LOG_TRACE << false << 0;
    // AV_LOG_QUIET is -8, below AV_LOG_ERROR at 16, so a plain test for levels up to AV_LOG_INFO
    // would let it through.
    QTest::newRow("quiet") << AV_LOG_QUIET << false << 0;
}

void TestStartup::ffmpegLogRouting()
{
    QFETCH(int, level);
    QFETCH(bool, logged);
    QFETCH(int, type);
    callFfmpegLog(level, "decoder said something\n");
    if (!logged) {
        QVERIFY(captured.isEmpty());
        return;
    }
    QCOMPARE(captured.size(), 1);
    QCOMPARE(int(captured.first().type), type);
    QCOMPARE(captured.first().text, QString("[FFmpeg] decoder said something\n"));
}

void TestStartup::ffmpegFormatIsNotSubstituted()
{
    // No argument is passed for the conversions: reading one would be undefined behaviour.
    callFfmpegLog(AV_LOG_WARNING, "bad value %s at %d%%");
    QCOMPARE(captured.size(), 1);
    // Even the doubled percent sign stays doubled, which shows that the text went through no
    // formatting step at all.
    QCOMPARE(captured.first().text, QString("[FFmpeg] bad value %s at %d%%"));
}

void TestStartup::messagesReachThePreviousHandler()
{
    qWarning("plain %s", "text");
    qCritical().noquote() << "100% done";
    QCOMPARE(captured.size(), 2);
    QCOMPARE(captured.at(0).text, QString("plain text"));
    QCOMPARE(captured.at(1).type, QtCriticalMsg);
    QCOMPARE(captured.at(1).text, QString("100% done"));
}

void TestStartup::normalizedVersion_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("expected");
    QTest::newRow("four components") << "2.1.0.0"
                                     << "2.1.0";
    QTest::newRow("three components") << "2.1.0"
                                      << "2.1.0";
    QTest::newRow("build number dropped") << "2.1.0.1234"
                                          << "2.1.0";
}

void TestStartup::normalizedVersion()
{
    QFETCH(QString, version);
    QFETCH(QString, expected);
    QCOMPARE(Startup::normalizedVersion(version), expected);
}

void TestStartup::translationByLocale_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("resource");
    // Chinese is not offered: its translation covered none of the texts the user sees.
    QTest::newRow("Chinese") << QLocale(QLocale::Chinese, QLocale::China) << ":/i18n/teskra_view_en.qm";
    QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates) << ":/i18n/teskra_view_en.qm";
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << ":/i18n/teskra_view_en.qm";
    QTest::newRow("Japanese") << QLocale(QLocale::Japanese, QLocale::Japan) << ":/i18n/teskra_view_en.qm";
}

void TestStartup::translationByLocale()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, resource);
    QCOMPARE(Startup::translationResource(locale), resource);
}

void TestStartup::translationResourcesLoad()
{
    // The English translation is in the resources and loads; it does not change our texts.
    QTranslator translator;
    QVERIFY(translator.load(":/i18n/teskra_view_en.qm"));
    QVERIFY(!translator.isEmpty());
    // An empty result means the translator has no entry for this text, and Qt then shows the
    // source text.
    QCOMPARE(translator.translate("MainWindow", "&Help"), QString());
    QVERIFY(!QFile::exists(":/i18n/teskra_view_zh.qm"));
    // installTranslation() takes no locale, so the test sets the default one. It is reset below
    // because it holds for the whole process.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    Startup::installTranslation();
    QCOMPARE(Startup::translator().language(), QString("en_US"));
    QLocale::setDefault(QLocale::c());
}

void TestStartup::appDataFolderIsCreated()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QVERIFY(folder.endsWith("/Teskra/Teskra View"));
    const QString organisation = QFileInfo(folder).absolutePath();
    // Neither the folder nor its parent may exist yet, so both levels have to be created by the
    // call.
    QVERIFY(!QDir(organisation).exists());
    // With a umask of 0 the system takes no permission bits away, so a private folder can only
    // come from the code itself. The old mask is put back right after the call.
    const mode_t saved = umask(0);
    Startup::ensureAppDataFolder();
    umask(saved);
    QVERIFY(QDir(folder).exists());
    // It holds update downloads: private to this user whatever the umask.
    QCOMPARE(QFileInfo(folder).permissions() & 0x0077, QFileDevice::Permissions());
}

void TestStartup::threadsShareTheAllocatorArenas()
{
    const int before = allocatorArenas();
    const int limit = Startup::limitAllocatorArenas();
    if (limit == 0 || before < 0) {
        QSKIP("this allocator takes no arena limit (a sanitizer's, or not the GNU C library's)");
    }
    // Eight threads allocate at the same time, each holding its block until all have one:
    // without the limit each of them gets an arena of its own. The blocks are handed back
    // to the test, so the compiler cannot leave the allocations out.
    const int threadCount = 8;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<void *> blocks;
    bool counted = false;
    int during = 0;
    std::vector<std::thread> threads;
    threads.reserve(static_cast<size_t>(threadCount));
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back([&] {
            // The block is allocated before the mutex is taken, so the threads can be in malloc()
            // together.
            void *block = std::malloc(1024);
            std::unique_lock<std::mutex> lock(mutex);
            blocks.push_back(block);
            changed.notify_all();
            // Each thread stays alive, holding its block, until the count is done; an ended thread
            // would give its arena back for another to use.
            changed.wait(lock, [&] { return counted; });
        });
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return int(blocks.size()) == threadCount; });
        during = allocatorArenas();
        counted = true;
        changed.notify_all();
    }
    // The block above has released the mutex. Joining while still holding it would hang, as each
    // thread must take the mutex again to leave its wait.
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (void *block : blocks) {
        std::free(block);
    }
    QCOMPARE(limit, 2);
    // Arenas that existed before the limit was set do not go away, so the larger number is the
    // bound: 1 before allows 2, 3 before allows 3.
    QVERIFY2(during <= std::max(before, limit),
             qPrintable(QString("%1 arenas with %2 threads, %3 before").arg(during).arg(threadCount).arg(before)));
}

TESKRA_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
