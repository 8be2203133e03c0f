/*
 * Holds the single definition of lcUi, which its header only declares.
 */
#include "ui/uilog.h"

Q_LOGGING_CATEGORY(lcUi, "teskra.ui")
