#ifndef CONTROLLOG_H
#define CONTROLLOG_H

#include <QLoggingCategory>

// Logging category of control and device messages, input conversion and key maps ("teskra.control").
Q_DECLARE_LOGGING_CATEGORY(lcControl)

#endif // CONTROLLOG_H
