/*
 * Defines the adb logging category that the header only declares.
 */
#include "adb/adblog.h"

Q_LOGGING_CATEGORY(lcAdb, "teskra.adb")
