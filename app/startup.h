#ifndef STARTUP_H
#define STARTUP_H

#include <QLocale>
#include <QString>
#include <QtGlobal>

#include <cstdarg>

class LogRateLimiter;
class QTranslator;

// The process-wide hooks and decisions of start-up, kept apart from main() so that tests
// can exercise them.
class Startup
{
public:
    // The C library's allocator keeps memory freed by a thread in that thread's arena for the
    // next allocation there; the default allows eight arenas per core. Every connection runs
    // its own stream and recorder threads, which land in ever other arenas, so the picture
    // buffers of connections long closed would stay resident. Two arenas (the GUI thread's
    // and one that the other threads share) keep the memory of a closed connection for the
    // next one. Call first in main(), before any thread exists. Returns the number set, 0
    // when the allocator does not take the setting (another allocator, a sanitizer's).
    static int limitAllocatorArenas();
    // Installs the message handler that hands every message on to the previous one.
    static void installMessageHandler();
    // FFmpeg's log callback: "[FFmpeg] " and the format string itself, by level. A unit that
    // sends damaged video makes FFmpeg repeat one message thousands of times a second, so
    // each format string is rate-limited (ffmpegLogLimiter): a few are logged, then one
    // summary per interval with the count of those left out. Callable from any thread.
    static void ffmpegLogCallback(void *avClass, int level, const char *format, va_list args);
    // Logs the summaries of left-out FFmpeg messages that are due; main() calls it from a
    // timer, so that a flood's last count does not wait for FFmpeg's next message.
    static void flushFfmpegLog();
    // The limiter of FFmpeg's messages, process-wide (tests reset it and give it a clock).
    static LogRateLimiter &ffmpegLogLimiter();
    // "2.1.0.0" -> "2.1.0": the first three dot-separated components.
    static QString normalizedVersion(const QString &version);
    // The translation resource for a locale: English for every language (the only one shipped).
    static QString translationResource(const QLocale &locale);
    // Loads the translation for the default locale and installs it on the application.
    static void installTranslation();
    // Creates the writable application-data folder with its parents if it is missing.
    static void ensureAppDataFolder();
    static QTranslator &translator();
    // Debug lines of our own categories (teskra.*) and of uncategorised messages stay off
    // unless QT_LOGGING_RULES (or QT_LOGGING_CONF) asks for them: those are read by Qt after
    // these rules and win over them. Call before the application object exists.
    static void installDefaultLogRules();
    // Why no window can be shown (no X display named, or the named one cannot be reached),
    // in the user's words; empty when a display is there or another platform plugin was
    // chosen (-platform, QT_QPA_PLATFORM), which then speaks for itself.
    static QString displayProblem(int argc, char **argv);

private:
    static void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
};

#endif // STARTUP_H
