/*
 * Defines the logging category under which the video code writes its messages.
 */
#include "video/videolog.h"

Q_LOGGING_CATEGORY(lcVideo, "teskra.video")
