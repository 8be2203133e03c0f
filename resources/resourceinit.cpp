/*
 * Registers the Qt resource collections teskra and i18n under ":/".
 */
#include "resourceinit.h"

#include <QtGlobal>

void initTeskraResources()
{
    Q_INIT_RESOURCE(teskra);
    Q_INIT_RESOURCE(i18n);
}
