/*
 * Defines the category without a minimum level, so debug messages start enabled.
 */
#include "devicewindow/devicewindowlog.h"

Q_LOGGING_CATEGORY(lcDeviceWindow, "teskra.devicewindow")
