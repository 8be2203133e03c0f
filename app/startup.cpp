#include "startup.h"

#include "app/applog.h"
#include "app/cptr.h"
#include "app/logratelimiter.h"
#include "app/privatefolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QStringList>
#include <QTranslator>

extern "C" {
#include <libavutil/log.h>
}

#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
// Last: Xlib defines macros (None, Bool, Status) that clash with Qt's headers.
#include <X11/Xlib.h>
#define TESKRA_HAS_XLIB 1
#endif

namespace {
// Written once in installMessageHandler(), before any other thread exists.
QtMessageHandler previousHandler = nullptr;
}

int Startup::limitAllocatorArenas()
{
    const int arenas = 2;
#if defined(__GLIBC__)
    // mallopt() returns 1 on success; a replaced allocator (a sanitizer's) answers 0.
    return mallopt(M_ARENA_MAX, arenas) == 1 ? arenas : 0;
#else
    return 0;
#endif
}

void Startup::installMessageHandler()
{
    previousHandler = qInstallMessageHandler(&Startup::messageHandler);
}

void Startup::messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (previousHandler) {
        previousHandler(type, context, message);
    }
}

LogRateLimiter &Startup::ffmpegLogLimiter()
{
    static LogRateLimiter limiter;
    return limiter;
}

namespace {
void logFfmpegText(int level, const QString &text)
{
    switch (level) {
    case AV_LOG_ERROR:
        qCCritical(lcApp, "%s", qUtf8Printable(text));
        break;
    case AV_LOG_WARNING:
        qCWarning(lcApp, "%s", qUtf8Printable(text));
        break;
    default:
        qCInfo(lcApp, "%s", qUtf8Printable(text));
        break;
    }
}
} // namespace

namespace {
void logSummaries(const QVector<LogRateLimiter::Summary> &summaries)
{
    for (const LogRateLimiter::Summary &summary : summaries) {
        logFfmpegText(summary.level,
                      QStringLiteral("[FFmpeg] left out %1 more times: %2")
                          .arg(summary.leftOut)
                          .arg(QString::fromUtf8(summary.text).trimmed()));
    }
}
} // namespace

void Startup::flushFfmpegLog()
{
    logSummaries(ffmpegLogLimiter().takeDue());
}

void Startup::ffmpegLogCallback(void *avClass, int level, const char *format, va_list args)
{
    Q_UNUSED(avClass)
    Q_UNUSED(args)
    // The format string is logged as it stands: the arguments are not substituted and the
    // text never becomes a format of Qt's logging, so a "%" stays literal.
    const QByteArray formatText(format ? format : "");
    if (level == AV_LOG_PANIC || level == AV_LOG_FATAL) {
        // Not limited: the program ends with it.
        qFatal("%s", qUtf8Printable(QStringLiteral("[FFmpeg] ") + QString::fromUtf8(formatText)));
    }
    if (level != AV_LOG_ERROR && level != AV_LOG_WARNING && level != AV_LOG_INFO) {
        return;
    }
    // The limiter decides under its lock; the logging happens after it was released.
    const LogRateLimiter::Decision decision = ffmpegLogLimiter().admit(formatText, level);
    logSummaries(decision.summaries);
    if (decision.isLogged) {
        logFfmpegText(level, QStringLiteral("[FFmpeg] ") + QString::fromUtf8(formatText));
    }
}

QString Startup::normalizedVersion(const QString &version)
{
    const QStringList parts = version.split('.');
    return QStringList{parts.value(0), parts.value(1), parts.value(2)}.join('.');
}

QString Startup::translationResource(const QLocale &locale)
{
    // One language is shipped: a translation is offered only once it covers every text the
    // user sees, which no other language does yet.
    Q_UNUSED(locale)
    return QStringLiteral(":/i18n/teskra_view_en.qm");
}

QTranslator &Startup::translator()
{
    static QTranslator *translator = new QTranslator; // never parented, lives until process exit
    return *translator;
}

void Startup::installTranslation()
{
    translator().load(translationResource(QLocale()));
    QCoreApplication::installTranslator(&translator());
}

void Startup::ensureAppDataFolder()
{
    // The update downloads live here: private to this user from the start, and so is every
    // folder made on the way to it.
    PrivateFolder::makeMissing(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

void Startup::installDefaultLogRules()
{
    QLoggingCategory::setFilterRules(QStringLiteral("teskra.*.debug=false\ndefault.debug=false"));
}

QString Startup::displayProblem(int argc, char **argv)
{
#ifdef TESKRA_HAS_XLIB
    QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    QString display = qEnvironmentVariable("DISPLAY");
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0) {
            platform = QString::fromLocal8Bit(argv[i + 1]);
        } else if (std::strcmp(argv[i], "-display") == 0) {
            display = QString::fromLocal8Bit(argv[i + 1]);
        }
    }
    // A list such as "wayland;xcb" is tried in order by Qt: only a plain X11 choice is checked.
    const QString first = platform.section(QLatin1Char(';'), 0, 0).section(QLatin1Char(':'), 0, 0);
    if (!first.isEmpty() && first != QLatin1String("xcb")) {
        return QString();
    }
    if (display.isEmpty()) {
        return QStringLiteral("Teskra View needs a graphical display, but none is set (DISPLAY is empty). "
                              "Start it from a desktop session, or under a virtual display: xvfb-run -a teskra-view");
    }
    // Only a try: the connection is closed again at once.
    const CPtr<Display, XCloseDisplay> connection(XOpenDisplay(display.toLocal8Bit().constData()));
    if (!connection) {
        return QStringLiteral("Teskra View cannot open the display \"%1\". Check that the desktop session "
                              "is running and that this user may use it.")
            .arg(display);
    }
#else
    Q_UNUSED(argc)
    Q_UNUSED(argv)
#endif
    return QString();
}
