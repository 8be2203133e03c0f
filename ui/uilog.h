#ifndef UILOG_H
#define UILOG_H

#include <QLoggingCategory>

// Logging category of the main window, preferences and the log console ("teskra.ui").
Q_DECLARE_LOGGING_CATEGORY(lcUi)

#endif // UILOG_H
