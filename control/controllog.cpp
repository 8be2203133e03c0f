/*
 * Provides the one definition behind the lcControl category that the control code logs to.
 */
#include "control/controllog.h"

Q_LOGGING_CATEGORY(lcControl, "teskra.control")
