#ifndef ADBLOG_H
#define ADBLOG_H

#include <QLoggingCategory>

// Logging category of adb commands and the wireless connection ("teskra.adb").
Q_DECLARE_LOGGING_CATEGORY(lcAdb)

#endif // ADBLOG_H
