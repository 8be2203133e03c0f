/*
 * Defines the lcApp logging category under its filter name "teskra.app".
 */
#include "app/applog.h"

Q_LOGGING_CATEGORY(lcApp, "teskra.app")
