#include "device/mirroringsettings.h"

#include "app/config.h"
#include "control/keymapfile.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QtDebug>

bool MirroringSettings::isNetworkSerial(const QString &serial)
{
    // Takes bare addresses only; one with a port fails here and is left to the pattern below,
    // which "emulator-5554" does not match, having no colon.
    if (QHostAddress().setAddress(serial)) {
        return true;
    }
    // HOST:PORT, the form adb lists a network unit under ("[v6]:port" included).
    static const QRegularExpression hostPort("^(\\[[0-9A-Fa-f:.]+\\]|[A-Za-z0-9.-]+):[0-9]{1,5}$");
    return hostPort.match(serial).hasMatch();
}

Device::DeviceParams MirroringSettings::unitParams(const QString &serial, const QString &label, QString *keyMapError)
{
    Device::DeviceParams params;
    params.deviceLabel = label;
    params.serial = serial;
    params.tunnelPort = 27183;
    params.preferReverse = true;
    params.showVideo = true;
    params.mirroring = Config::instance().mirroringOptions().forLink(isNetworkSerial(serial));

    const QString keyMap = Config::instance().keyMapFile(serial);
    if (!keyMap.isEmpty()) {
        QString text;
        QString error;
        if (KeyMapFile::load(keyMap, &text, &error)) {
            params.keyMapText = text;
        } else {
            qWarning().noquote() << error;
            if (keyMapError) {
                *keyMapError = error;
            }
        }
    }
    return params;
}
