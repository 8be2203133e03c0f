/*
 * Tests what the application sets up at start: message routing and flood limiting, version and
 * translation choice, the data folder and the allocator's arena limit. Log tests send messages
 * through callFfmpegLog() or Qt's own macros; they pass the handler that Startup installs and end
 * in capture(), whose list is then compared. The limiter reads fakeNowMs, so an interval passes by
 * assignment and not by waiting. initTestCase() builds the handler chain once; init() clears the
 * list, clock and limiter before each test or data row.
 */
#include "app/logratelimiter.h"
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

#include <atomic>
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
QList<Captured> captured; // guarded by capturedMutex: FFmpeg logs from any thread
std::mutex capturedMutex;
QtMessageHandler chained = nullptr;

// Qt calls the handler in the thread that logs, so the append is locked:
// ffmpegFloodFromManyThreads() gets here from eight threads at once.
void capture(QtMsgType type, const QMessageLogContext &, const QString &text)
{
    std::lock_guard<std::mutex> lock(capturedMutex);
    captured.append({type, text});
}

// The clock of the FFmpeg log limiter in these tests, in milliseconds.
std::atomic<qint64> fakeNowMs{0};

// The allocator's arenas, as its own report counts them; -1 where there is no such report.
int allocatorArenas()
{
#if defined(__GLIBC__)
    char *text = nullptr;
    size_t size = 0;
    // The stream allocates the buffer itself and settles text and size when it is flushed or
    // closed, so the search comes after fclose() and the buffer is freed by hand.
    FILE *stream = open_memstream(&text, &size);
    if (!stream) {
        return -1;
    }
    malloc_info(0, stream);
    std::fclose(stream);
    int heaps = 0;
    // Stepping one character past a match keeps strstr() from finding it again; a report with
    // heaps 0 and 1 gives 2.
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
    void ffmpegFloodIsLimited_data();
    void ffmpegFloodIsLimited();
    void ffmpegFloodFromManyThreads();
    void messagesReachThePreviousHandler();
    void normalizedVersion_data();
    void normalizedVersion();
    void translationByLocale_data();
    void translationByLocale();
    void translationResourcesLoad();
    void appDataFolderIsCreated();
    void threadsShareTheAllocatorArenas();
};

// The order matters: installed last, capture() would replace the program's handler, and Qt
// messages would reach the list without having gone through it.
void TestStartup::initTestCase()
{
    initTeskraResources();
    // The program's handler hands everything on to the one it replaced: here, the capture.
    chained = qInstallMessageHandler(capture);
    Startup::installMessageHandler();
}

// Qt Test runs this before each data row too. Without the reset, messages counted in one row would
// still weigh on the next, although its clock starts at 0 again.
void TestStartup::init()
{
    captured.clear();
    fakeNowMs = 0;
    Startup::ffmpegLogLimiter().reset([] { return fakeNowMs.load(); });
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
    // AV_LOG_QUIET is numerically below the error levels, so a bare check for at most AV_LOG_INFO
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
    // The raw format is expected behind the prefix; even the doubled percent sign stays, which
    // formatting would have made a single one.
    QCOMPARE(captured.first().text, QString("[FFmpeg] bad value %s at %d%%"));
}

// Each event is "TIME_MS TEXT COUNT [LEVEL]": COUNT messages of that text at that time
// (level w, e or i; warning when left out), or "TIME_MS flush": the flush timer fires. The lines are the type letter and the text. A
// message that comes when a summary is due is told in the next one.
void TestStartup::ffmpegFloodIsLimited_data()
{
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("lines");

    // Five of a kind are logged before any is left out. In the first row the other 95 stay untold,
    // because the clock never leaves 0.
    const QStringList fiveA{"w A", "w A", "w A", "w A", "w A"};
    QTest::newRow("burst of one kind") << QStringList{"0 A 100"} << fiveA;
    QTest::newRow("two kinds interleaved")
        << QStringList{"0 A 1", "0 B 1", "0 A 1", "0 B 1", "0 A 4", "0 B 4", "0 A 1", "0 B 1"}
        << QStringList{"w A", "w B", "w A", "w B", "w A", "w A", "w A", "w B", "w B", "w B"};
    // 95 left out at 0 and one at 9999 make 96. The message at 10000 sets off the summary but is
    // not counted in it.
    QTest::newRow("summary after the interval")
        << QStringList{"0 A 100", "9999 A 1", "10000 A 1"} << fiveA + QStringList{"w left out 96 more times: A"};
    // The first summary tells 5 + 1 = 6. The message at 10000 opens the next count, 1 + 3 + 1 = 5,
    // told at 20000.
    QTest::newRow("at most one summary per interval")
        << QStringList{"0 A 10", "5000 A 1", "10000 A 1", "15000 A 3", "19999 A 1", "20000 A 1"}
        << fiveA + QStringList{"w left out 6 more times: A", "w left out 5 more times: A"};
    // No A came during the whole interval, so after the summary of 7 - 5 = 2 both new messages are
    // logged, unlike in the two rows above.
    QTest::newRow("a quiet kind starts afresh")
        << QStringList{"0 A 7", "10000 A 2"} << fiveA + QStringList{"w left out 2 more times: A", "w A", "w A"};
    QTest::newRow("a stopped flood is told with another kind")
        << QStringList{"0 A 10", "10000 B 1"} << fiveA + QStringList{"w left out 5 more times: A", "w B"};
    QTest::newRow("a stopped flood is told by the timer")
        << QStringList{"0 A 10", "5000 flush", "10000 flush", "20000 flush"}
        << fiveA + QStringList{"w left out 5 more times: A"};
    // After the summary the eight at 10000 get a new burst of five; the 3 left over are due at
    // 20000, not yet at 15000.
    QTest::newRow("the timer tells what is due, and no more")
        << QStringList{"0 A 10", "10000 flush", "10000 A 8", "15000 flush", "20000 flush"}
        << fiveA + QStringList{"w left out 5 more times: A"} + fiveA + QStringList{"w left out 3 more times: A"};
    QTest::newRow("same text at two levels is two kinds") << QStringList{"0 A 6 w", "0 A 6 e", "10000 C 1 i"}
                                                          << fiveA +
            QStringList{"e A", "e A", "e A", "e A", "e A", "e left out 1 more times: A", "w left out 1 more times: A",
                        "i C"};
    QTest::newRow("line break of the format left out of the summary")
        << QStringList{"0 A\n 6", "10000 A\n 1"}
        << QStringList{"w A\n", "w A\n", "w A\n", "w A\n", "w A\n", "w left out 1 more times: A", "w A\n"};
}

// Replays the events on the fake clock, then shortens each captured line to its type letter and
// the text behind the nine-character prefix.
void TestStartup::ffmpegFloodIsLimited()
{
    QFETCH(QStringList, events);
    QFETCH(QStringList, lines);
    const QHash<QString, int> levels{{"w", AV_LOG_WARNING}, {"e", AV_LOG_ERROR}, {"i", AV_LOG_INFO}};
    for (const QString &event : events) {
        const QStringList fields = event.split(' ');
        fakeNowMs = fields.at(0).toLongLong();
        if (fields.at(1) == "flush") {
            Startup::flushFfmpegLog();
            continue;
        }
        const QByteArray text = fields.at(1).toUtf8().replace("\\n", "\n");
        const int level = levels.value(fields.value(3, "w"));
        for (int i = fields.at(2).toInt(); i > 0; --i) {
            callFfmpegLog(level, text.constData());
        }
    }
    const QHash<int, QString> letters{{QtWarningMsg, "w"}, {QtCriticalMsg, "e"}, {QtInfoMsg, "i"}};
    QStringList got;
    for (const Captured &line : qAsConst(captured)) {
        QVERIFY2(line.text.startsWith("[FFmpeg] "), qPrintable(line.text));
        got << letters.value(line.type) + ' ' + line.text.mid(9);
    }
    QCOMPARE(got, lines);
}

// Threads that log at once: every message is either logged or counted in a summary.
void TestStartup::ffmpegFloodFromManyThreads()
{
    const int threadCount = 8;
    const int perThread = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([t] {
            const QByteArray own = "own kind " + QByteArray::number(t);
            for (int i = 0; i < perThread; ++i) {
                callFfmpegLog(AV_LOG_WARNING, i % 2 ? "shared kind" : own.constData());
            }
        });
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    // During the flood the clock stood at 0, so no summary fell due. With the threads joined, time
    // jumps one interval and the extra message brings out what is still untold.
    fakeNowMs = LogRateLimiter::defaultIntervalMs;
    callFfmpegLog(AV_LOG_INFO, "end");

    QHash<QString, qint64> told;
    // A summary counts for the number it names, a plain line for one: 5 lines and a summary of
    // 9995 make a thread's own 10000.
    static const QRegularExpression summary("^\\[FFmpeg\\] left out (\\d+) more times: (.*)$");
    for (const Captured &line : qAsConst(captured)) {
        const QRegularExpressionMatch match = summary.match(line.text);
        if (match.hasMatch()) {
            told[match.captured(2)] += match.captured(1).toLongLong();
        } else {
            told[line.text.mid(9)] += 1;
        }
    }
    QCOMPARE(told.value("shared kind"), qint64(threadCount * perThread / 2));
    for (int t = 0; t < threadCount; ++t) {
        QCOMPARE(told.value(QString("own kind %1").arg(t)), qint64(perThread / 2));
    }
    // Nine kinds, one shared and eight own, each give a burst and one summary, and the end message
    // adds a line: with a burst of five, 9 * 6 + 1 = 55.
    QCOMPARE(captured.size(), (threadCount + 1) * (LogRateLimiter::defaultBurstSize + 1) + 1);
}

// Qt's own messages arrive without the FFmpeg prefix, and the percent sign in the second must not
// be read as a conversion.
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
    // The fourth component is dropped whatever its value, not just when it is zero.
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
    QCOMPARE(translator.translate("MainWindow", "&Help"), QString());
    QVERIFY(!QFile::exists(":/i18n/teskra_view_zh.qm"));
    // With Chinese as the default locale the English file must still be the one installed. The
    // default is set to C afterwards, so that later tests do not run under Chinese.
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
    // The parent must be missing too, so that the call has to create both levels.
    QVERIFY(!QDir(organisation).exists());
    // With umask 0 the system takes no permission bits away, so the private mode must come from
    // the function itself. The mask is process-wide and is put back before a failed check can
    // return.
    const mode_t saved = umask(0);
    Startup::ensureAppDataFolder();
    umask(saved);
    QVERIFY(QDir(folder).exists());
    // It holds update downloads: private to this user whatever the umask.
    QCOMPARE(QFileInfo(folder).permissions() & 0x0077, QFileDevice::Permissions());
}

void TestStartup::threadsShareTheAllocatorArenas()
{
    // Counted before the limit is set, because arenas that already exist are not removed by it and
    // must be allowed for at the end.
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
            void *block = std::malloc(1024);
            std::unique_lock<std::mutex> lock(mutex);
            blocks.push_back(block);
            // Workers and the counting thread wait on the same condition, so waking just one could
            // wake another worker and leave the counting thread asleep.
            changed.notify_all();
            // A thread that ended would free its arena for the next one to reuse, and the count
            // could come out low even without a limit.
            changed.wait(lock, [&] { return counted; });
        });
    }
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The wait gives up the mutex while blocks come in and holds it again during the count, so
        // no worker can go on before counted is set.
        changed.wait(lock, [&] { return int(blocks.size()) == threadCount; });
        during = allocatorArenas();
        counted = true;
        changed.notify_all();
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (void *block : blocks) {
        std::free(block);
    }
    // The checks follow the joins because a failed one returns at once, and destroying a thread
    // that is still joinable ends the program.
    QCOMPARE(limit, 2);
    QVERIFY2(during <= std::max(before, limit),
             qPrintable(QString("%1 arenas with %2 threads, %3 before").arg(during).arg(threadCount).arg(before)));
}

TESKRA_TEST_MAIN(TestStartup)
#include "tst_startup.moc"
