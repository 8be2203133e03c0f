#ifndef DEVICELOG_H
#define DEVICELOG_H

#include <QLoggingCategory>

// Logging category of the server start-up, the connections and their registry ("teskra.device").
Q_DECLARE_LOGGING_CATEGORY(lcDevice)

#endif // DEVICELOG_H
