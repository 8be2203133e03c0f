/*
 * Holds the single definition behind the category that the header declares.
 */
#include "device/devicelog.h"

Q_LOGGING_CATEGORY(lcDevice, "teskra.device")
