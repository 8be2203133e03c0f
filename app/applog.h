#ifndef APPLOG_H
#define APPLOG_H

#include <QLoggingCategory>

// Logging category of start-up, the single instance and the settings ("teskra.app").
Q_DECLARE_LOGGING_CATEGORY(lcApp)

#endif // APPLOG_H
