#include "startup.h"

#include "app/applog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QTranslator>

extern "C" {
#include <libavutil/log.h>
}

#include <sys/stat.h>
#include <sys/types.h>

namespace {
// Written once in installMessageHandler(), before any other thread exists.
QtMessageHandler previousHandler = nullptr;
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

void Startup::ffmpegLogCallback(void *avClass, int level, const char *format, va_list args)
{
    Q_UNUSED(avClass)
    Q_UNUSED(args)
    // The format string is logged as it stands: the arguments are not substituted and the
    // text never becomes a format of Qt's logging, so a "%" stays literal.
    const QString text = QStringLiteral("[FFmpeg] ") + QString::fromUtf8(format ? format : "");
    switch (level) {
    case AV_LOG_PANIC:
    case AV_LOG_FATAL:
        qFatal("%s", qUtf8Printable(text));
        break;
    case AV_LOG_ERROR:
        qCCritical(lcApp, "%s", qUtf8Printable(text));
        break;
    case AV_LOG_WARNING:
        qCWarning(lcApp, "%s", qUtf8Printable(text));
        break;
    case AV_LOG_INFO:
        qCInfo(lcApp, "%s", qUtf8Printable(text));
        break;
    default:
        break;
    }
}

QString Startup::normalizedVersion(const QString &version)
{
    const QStringList parts = version.split('.');
    return QStringList{parts.value(0), parts.value(1), parts.value(2)}.join('.');
}

QString Startup::translationResource(const QLocale &locale)
{
    return QString(":/i18n/") + (locale.language() == QLocale::Chinese ? "teskra_view_zh.qm" : "teskra_view_en.qm");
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
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir dir(folder);
    if (!dir.exists()) {
        // The update downloads live here: private to this user from the start.
        QDir().mkpath(QFileInfo(folder).absolutePath());
        ::mkdir(QFile::encodeName(folder).constData(), S_IRWXU);
    }
}
