#ifndef EXPECTEDOPTIONS_H
#define EXPECTEDOPTIONS_H

#include <QMap>
#include <QRegularExpression>
#include <QString>

// The options JSON of the server start for a unit opened from the device list in reverse
// mode, byte for byte as the device-side server receives it. A network unit (a HOST:PORT
// serial, as every unit reached through the real adb is) gets the lower network bit rate.
inline QString deviceListOptionsJson(bool network = false)
{
    return QString("{\n"
                   "    \"bitRate\": \"") +
        (network ? "4000000" : "8000000") +
        "\",\n"
        "    \"clientVersion\": \"1.17\",\n"
        "    \"codecOptions\": \"-\",\n"
        "    \"control\": true,\n"
        "    \"crop\": \"-\",\n"
        "    \"displayId\": 0,\n"
        "    \"lockedVideoOrientation\": \"-1\",\n"
        "    \"logLevel\": \"info\",\n"
        "    \"maxFps\": \"60\",\n"
        "    \"maxSize\": \"1080\",\n"
        "    \"sendFrameMeta\": true,\n"
        "    \"showTouches\": false,\n"
        "    \"tunnelForward\": false\n"
        "}\n";
}

// The same as it is handed to adb: one word for the device's shell, in single quotes.
inline QString deviceListOptions(bool network = false)
{
    return "'" + deviceListOptionsJson(network) + "'";
}

// The device-list options with some members changed ("key": "value" as serialised).
inline QString optionsWith(const QMap<QString, QString> &changes)
{
    QString text = deviceListOptions();
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        const QRegularExpression member("\"" + it.key() + "\": [^,\n]+");
        text.replace(member, "\"" + it.key() + "\": " + it.value());
    }
    return text;
}

#endif // EXPECTEDOPTIONS_H
