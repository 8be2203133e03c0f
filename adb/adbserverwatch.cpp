/*
 * Turns adb's daemon start message, found in the error lines that AdbProcess passes on, into a
 * running count and a signal.
 */
#include "adb/adbserverwatch.h"

#include "adb/adblog.h"

AdbServerWatch &AdbServerWatch::instance()
{
    static AdbServerWatch watch;
    return watch;
}

bool AdbServerWatch::textTellsServerStart(const QString &text)
{
    return text.contains(QLatin1String("daemon started successfully"));
}

void AdbServerWatch::noteErrorLines(const QString &lines)
{
    if (!textTellsServerStart(lines)) {
        return;
    }
    // Several start messages in one batch of lines count once.
    ++startCount;
    qCInfo(lcAdb, "adb's server started (start %d seen by this application)", startCount);
    emit serverStarted(startCount);
}
