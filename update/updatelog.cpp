/*
 * Defines the logging category that the update code writes its messages to.
 */
#include "update/updatelog.h"

Q_LOGGING_CATEGORY(lcUpdate, "teskra.update")
