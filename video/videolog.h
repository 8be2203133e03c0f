#ifndef VIDEOLOG_H
#define VIDEOLOG_H

#include <QLoggingCategory>

// Logging category of the video pipeline ("teskra.video").
Q_DECLARE_LOGGING_CATEGORY(lcVideo)

#endif // VIDEOLOG_H
