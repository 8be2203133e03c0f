#ifndef UPDATELOG_H
#define UPDATELOG_H

#include <QLoggingCategory>

// Logging category of the software update ("teskra.update").
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)

#endif // UPDATELOG_H
