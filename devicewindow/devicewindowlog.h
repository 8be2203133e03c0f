#ifndef DEVICEWINDOWLOG_H
#define DEVICEWINDOWLOG_H

#include <QLoggingCategory>

// Logging category of the device window and its file transfers ("teskra.devicewindow").
Q_DECLARE_LOGGING_CATEGORY(lcDeviceWindow)

#endif // DEVICEWINDOWLOG_H
