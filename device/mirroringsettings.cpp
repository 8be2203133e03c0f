/*
 * Carries the mirroring choices between the configuration and a connection's parameters. stored()
 * reads them, storeChanges() writes back the edited ones, and unitParams() combines them with the
 * unit's key map. A bit rate of 0 means no choice has been made and becomes a real rate only in
 * bitRateFor(), where the serial is known.
 */
#include "device/mirroringsettings.h"

#include "app/config.h"
#include "control/keymapfile.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QtDebug>

MirroringSettings MirroringSettings::stored()
{
    Config &config = Config::instance();
    MirroringSettings settings;
    settings.maxSize = config.mirroringMaxSize();
    // An unset rate stays 0 here; filling in the default would make it look chosen and hide the
    // separate network default.
    settings.bitRate = config.hasMirroringBitRate() ? config.mirroringBitRate(Config::defaultBitRate()) : 0;
    settings.maxFps = config.mirroringMaxFps();
    settings.showTouches = config.mirroringShowTouches();
    settings.screenOffOnStart = config.mirroringScreenOffOnStart();
    settings.renderEveryFrame = config.mirroringRenderEveryFrame();
    return settings;
}

// Untouched values are not written, so a default that was merely displayed does not become a
// stored choice.
void MirroringSettings::storeChanges(const MirroringSettings &before) const
{
    Config &config = Config::instance();
    if (maxSize != before.maxSize) {
        config.setMirroringMaxSize(maxSize);
    }
    if (bitRate != before.bitRate) {
        // Removing the entry is what lets stored() read 0 back.
        if (bitRate == 0) {
            config.removeMirroringBitRate();
        } else {
            config.setMirroringBitRate(bitRate);
        }
    }
    if (maxFps != before.maxFps) {
        config.setMirroringMaxFps(maxFps);
    }
    if (showTouches != before.showTouches) {
        config.setMirroringShowTouches(showTouches);
    }
    if (screenOffOnStart != before.screenOffOnStart) {
        config.setMirroringScreenOffOnStart(screenOffOnStart);
    }
    if (renderEveryFrame != before.renderEveryFrame) {
        config.setMirroringRenderEveryFrame(renderEveryFrame);
    }
}

quint32 MirroringSettings::bitRateFor(const QString &serial) const
{
    if (bitRate != 0) {
        return bitRate;
    }
    return isNetworkSerial(serial) ? Config::defaultNetworkBitRate() : Config::defaultBitRate();
}

void MirroringSettings::applyTo(Device::DeviceParams &params) const
{
    // The cast keeps 16 bits, so maxSize must lie within 0 to 65535: 65536 would turn into 0, the
    // unit's own size.
    params.maxSize = static_cast<quint16>(maxSize);
    params.bitRate = bitRateFor(params.serial);
    params.maxFps = static_cast<quint32>(maxFps);
    params.showTouches = showTouches;
    params.screenOffOnStart = screenOffOnStart;
    params.renderEveryFrame = renderEveryFrame;
}

bool MirroringSettings::operator==(const MirroringSettings &other) const
{
    return maxSize == other.maxSize && bitRate == other.bitRate && maxFps == other.maxFps &&
        showTouches == other.showTouches && screenOffOnStart == other.screenOffOnStart &&
        renderEveryFrame == other.renderEveryFrame;
}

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
    // Needs params.serial set already, since the default bit rate depends on it.
    stored().applyTo(params);

    const QString keyMap = Config::instance().keyMapFile(serial);
    if (!keyMap.isEmpty()) {
        QString text;
        QString error;
        if (KeyMapFile::load(keyMap, &text, &error)) {
            params.keyMapText = text;
        } else {
            qWarning().noquote() << error;
            // Written only on failure, so the caller should pass in an empty string.
            if (keyMapError) {
                *keyMapError = error;
            }
        }
    }
    return params;
}
