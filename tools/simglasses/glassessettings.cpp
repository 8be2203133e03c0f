/*
 * Collects the settings of a run in layers, each overwriting what the one before it left: member
 * defaults, glasses.json, the options argument, then the command-line switches. The load method
 * drives this. It sends both the file and the switches through applySwitches, and parseOptions
 * fills the few values that come with the server start. Settings that a layer does not mention
 * keep their value, so the order of the layers decides who wins. The two size methods only
 * calculate from the stored values and make sense once loading is done.
 */
#include "glassessettings.h"

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

// A value of the options object: strict JSON gives strings, numbers or booleans,
// the relaxed form (quotes consumed by the device shell) gives bare words.
QVariant optionValue(const QJsonValue &value)
{
    return value.toVariant();
}

// Goes through text, so bare words and quoted numbers are read alike. An absent key arrives as an
// invalid variant, turns into empty text and yields the fallback, as does text such as "60.5" that
// is not a plain integer.
int toInt(const QVariant &value, int fallback)
{
    bool ok = false;
    const int result = value.toString().trimmed().toInt(&ok);
    return ok ? result : fallback;
}

// Besides a real boolean, only the exact texts "true" and "1" count as true. Everything else,
// "TRUE", "yes" and an absent value included, is false, so callers check that the key exists
// before they overwrite a default that may be true.
bool toBool(const QVariant &value)
{
    if (value.type() == QVariant::Bool) {
        return value.toBool();
    }
    const QString text = value.toString().trimmed();
    return text == QLatin1String("true") || text == QLatin1String("1");
}

// "1280x720" gives 1280 by 720. Text without exactly one "x" gives an invalid size, which load
// rejects for the screen and which for resizeSize means the current size with its sides swapped.
QSize parseSize(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char('x'));
    if (parts.size() != 2) {
        return QSize();
    }
    return QSize(parts[0].toInt(), parts[1].toInt());
}

// One entry or a list of them; on the command line a JSON text.
QJsonArray entries(const QJsonValue &value)
{
    if (value.isArray()) {
        return value.toArray();
    }
    if (value.isObject()) {
        return QJsonArray{value};
    }
    // Command-line values arrive as JSON strings, so the text inside is parsed a second time. Text
    // that is neither an array nor an object yields an empty list, not an error.
    const QJsonDocument document = QJsonDocument::fromJson(value.toString().toUtf8());
    if (document.isArray()) {
        return document.array();
    }
    return document.isObject() ? QJsonArray{document.object()} : QJsonArray();
}

} // namespace

QSize GlassesSettings::orientedScreen() const
{
    return (orientation == 90 || orientation == 270) ? screenSize.transposed() : screenSize;
}

// Scales the screen down so that its longer side fits maxSize, keeping the proportions. A maxSize
// of 0 means no limit, and a screen that already fits is never enlarged.
QSize GlassesSettings::videoSizeFor(QSize screen) const
{
    int w = screen.width();
    int h = screen.height();
    const int larger = qMax(w, h);
    if (maxSize > 0 && larger > maxSize) {
        // An odd limit is lowered to the even number below it, so that making the sides even
        // further down does not change the longer one.
        const int target = maxSize & ~1;
        if (w >= h) {
            // Multiplied in 64 bits before dividing, so the product cannot overflow an int. The
            // shorter side is rounded down.
            h = static_cast<int>(static_cast<qint64>(h) * target / w);
            w = target;
        } else {
            w = static_cast<int>(static_cast<qint64>(w) * target / h);
            h = target;
        }
    }
    // Both sides end up even and at least 2. For 1920x1080 with maxSize 1002 the scaling gives
    // 1002x563, which becomes 1002x562 here.
    return QSize(qMax(2, w & ~1), qMax(2, h & ~1));
}

// Runs once for glasses.json and once for the command line, where every value is a string. Numbers
// therefore go through toVariant().toInt(), which accepts both JSON numbers and text, while
// QJsonValue::toInt() would give 0 for text. A number that cannot be read becomes 0, and unknown
// keys are ignored.
void GlassesSettings::applySwitches(const QJsonObject &s)
{
    if (s.contains("name"))
        name = s.value("name").toString();
    if (s.contains("width"))
        screenSize.setWidth(s.value("width").toVariant().toInt());
    if (s.contains("height"))
        screenSize.setHeight(s.value("height").toVariant().toInt());
    if (s.contains("orientation"))
        orientation = s.value("orientation").toVariant().toInt();
    if (s.contains("resizeAt"))
        resizeAt = s.value("resizeAt").toVariant().toInt();
    if (s.contains("resizeWidth"))
        resizeSize.setWidth(s.value("resizeWidth").toVariant().toInt());
    if (s.contains("resizeHeight"))
        resizeSize.setHeight(s.value("resizeHeight").toVariant().toInt());
    if (s.contains("resizeEvery"))
        resizeEvery = s.value("resizeEvery").toVariant().toInt();
    if (s.contains("stopAfter"))
        stopAfter = s.value("stopAfter").toVariant().toInt();
    if (s.contains("holdOpen"))
        holdOpen = toBool(s.value("holdOpen").toVariant());
    if (s.contains("cutPayloadAt"))
        cutPayloadAt = s.value("cutPayloadAt").toVariant().toInt();
    if (s.contains("garbageHeaderAt"))
        garbageHeaderAt = s.value("garbageHeaderAt").toVariant().toInt();
    if (s.contains("connectDelayMs"))
        connectDelayMs = s.value("connectDelayMs").toVariant().toInt();
    if (s.contains("controlDelayMs"))
        controlDelayMs = s.value("controlDelayMs").toVariant().toInt();
    if (s.contains("neverConnect"))
        neverConnect = toBool(s.value("neverConnect").toVariant());
    // The information block has 68 bytes and this many of them are sent from its start, so a
    // larger count would read past its end. Any count below 68 also keeps the streaming from
    // starting.
    if (s.contains("infoBytes"))
        infoBytes = qBound(0, s.value("infoBytes").toVariant().toInt(), 68);
    if (s.contains("refuseFirst"))
        refuseFirst = s.value("refuseFirst").toVariant().toInt();
    if (s.contains("paced"))
        paced = toBool(s.value("paced").toVariant());
    if (s.contains("preencode"))
        preencode = toBool(s.value("preencode").toVariant());
    if (s.contains("loopClip"))
        loopClip = toBool(s.value("loopClip").toVariant());
    if (s.contains("badPictureAt"))
        badPictureAt = s.value("badPictureAt").toVariant().toInt();
    if (s.contains("badPictures"))
        badPictures = s.value("badPictures").toVariant().toInt();
    if (s.contains("emptyRecordAt"))
        emptyRecordAt = s.value("emptyRecordAt").toVariant().toInt();
    if (s.contains("lateConfigAt"))
        lateConfigAt = s.value("lateConfigAt").toVariant().toInt();
    // Zero and negative intervals are raised to 1 ms.
    if (s.contains("keyIntervalMs"))
        keyIntervalMs = qMax(1, s.value("keyIntervalMs").toVariant().toInt());
    if (s.contains("pauseAt"))
        pauseAt = s.value("pauseAt").toVariant().toInt();
    if (s.contains("pauseMs"))
        pauseMs = s.value("pauseMs").toVariant().toInt();
    if (s.contains("burstAfterPause"))
        burstAfterPause = toBool(s.value("burstAfterPause").toVariant());
    if (s.contains("detail"))
        detail = toBool(s.value("detail").toVariant());
    if (s.contains("preset"))
        preset = s.value("preset").toString();
    if (s.contains("dumpFile"))
        dumpFile = s.value("dumpFile").toString();
    if (s.contains("timingFile"))
        timingFile = s.value("timingFile").toString();
    if (s.contains("countFile"))
        countFile = s.value("countFile").toString();
    if (s.contains("controlTimingFile"))
        controlTimingFile = s.value("controlTimingFile").toString();
    if (s.contains("sendClipboard"))
        sendClipboard = entries(s.value("sendClipboard"));
    if (s.contains("sendRaw"))
        sendRaw = entries(s.value("sendRaw"));
    if (s.contains("videoOnly"))
        videoOnly = toBool(s.value("videoOnly").toVariant());
    if (s.contains("silentAccept"))
        silentAccept = toBool(s.value("silentAccept").toVariant());
    if (s.contains("floodControl"))
        floodControlMiB = s.value("floodControl").toVariant().toInt();
    if (s.contains("forwardOrder"))
        forwardOrder = s.value("forwardOrder").toString();
    if (s.contains("reverseOrder"))
        reverseOrder = s.value("reverseOrder").toString();
    if (s.contains("closeControlAfterMs"))
        closeControlAfterMs = s.value("closeControlAfterMs").toVariant().toInt();
    if (s.contains("stallControlAtMs"))
        stallControlAtMs = s.value("stallControlAtMs").toVariant().toInt();
    if (s.contains("stallControlMs"))
        stallControlMs = s.value("stallControlMs").toVariant().toInt();
    if (s.contains("connect"))
        connectPort = s.value("connect").toVariant().toInt();
    if (s.contains("listen"))
        listen = toBool(s.value("listen").toVariant());
    if (s.contains("maxSize"))
        maxSize = s.value("maxSize").toVariant().toInt();
    if (s.contains("maxFps"))
        maxFps = s.value("maxFps").toVariant().toInt();
    if (s.contains("bitRate"))
        bitRate = s.value("bitRate").toVariant().toInt();
    // Handled after width and height, so "size" wins when both forms are in the same object.
    // "resizeTo" does the same over resizeWidth and resizeHeight.
    if (s.contains("size"))
        screenSize = parseSize(s.value("size").toString());
    if (s.contains("resizeTo"))
        resizeSize = parseSize(s.value("resizeTo").toString());
}

bool GlassesSettings::parseOptions(const QString &text, QString *error)
{
    optionsText = text;
    hasOptions = true;
    QVariantMap values;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parseError);
    // Valid JSON that is not an object, such as a list, also takes the relaxed path and is refused
    // there for its missing braces.
    if (parseError.error == QJsonParseError::NoError && document.isObject()) {
        const QJsonObject object = document.object();
        for (auto it = object.begin(); it != object.end(); ++it) {
            values.insert(it.key(), optionValue(it.value()));
        }
    } else {
        // The relaxed form: {key: value, key: value} with bare words.
        QString body = text.trimmed();
        if (!body.startsWith(QLatin1Char('{')) || !body.endsWith(QLatin1Char('}'))) {
            *error = QStringLiteral("options are not an object: ") + text;
            return false;
        }
        body = body.mid(1, body.size() - 2);
        // Every comma separates members, so a relaxed value cannot contain one. Empty parts are
        // dropped, which lets a trailing comma pass.
        const QStringList members = body.split(QLatin1Char(','), Qt::SkipEmptyParts);
        for (const QString &member : members) {
            // Only the first colon splits, so later ones stay in the value. {maxSize: 1280,
            // tunnelForward: true} gives the texts "1280" and "true", which toInt and toBool
            // understand.
            const int colon = member.indexOf(QLatin1Char(':'));
            if (colon < 0) {
                if (member.trimmed().isEmpty()) {
                    continue;
                }
                *error = QStringLiteral("options member without a value: ") + member.trimmed();
                return false;
            }
            QString key = member.left(colon).trimmed();
            QString value = member.mid(colon + 1).trimmed();
            key.remove(QLatin1Char('"'));
            value.remove(QLatin1Char('"'));
            values.insert(key, value);
        }
    }
    // The current value is the fallback, so an absent or unreadable option leaves what
    // glasses.json or the default has set.
    maxSize = toInt(values.value("maxSize"), maxSize);
    maxFps = toInt(values.value("maxFps"), maxFps);
    bitRate = toInt(values.value("bitRate"), bitRate);
    if (values.contains("tunnelForward")) {
        tunnelForward = toBool(values.value("tunnelForward"));
    }
    return true;
}

bool GlassesSettings::load(const QStringList &arguments, QString *error)
{
    const QString state = qEnvironmentVariable("TESKRA_SIMADB_STATE");
    const QString serial = qEnvironmentVariable("TESKRA_SIM_SERIAL");
    // Both variables are needed to find the unit's folder. Otherwise deviceFolder stays empty and
    // the run counts as standalone.
    if (!state.isEmpty() && !serial.isEmpty()) {
        deviceFolder = state + QStringLiteral("/devices/") + serial;
        QFile file(deviceFolder + QStringLiteral("/glasses.json"));
        // A file that cannot be opened is no error: the defaults stay. One that opens must hold a
        // JSON object.
        if (file.open(QIODevice::ReadOnly)) {
            QJsonParseError parseError;
            const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
            if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
                *error = QStringLiteral("glasses.json: ") + parseError.errorString();
                return false;
            }
            applySwitches(document.object());
        }
    }

    // Command line: --switch VALUE (or --switch alone for true), and one options
    // argument as the server start passes it.
    QJsonObject switches;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument.startsWith(QLatin1String("--"))) {
            const QString key = argument.mid(2);
            // The next argument is this switch's value unless it starts with "--" or, after
            // spaces, with "{", which marks the options text. A single dash is fine, so "--pauseAt
            // -1" works. A switch without a value, as in "--listen --size 1280x720", becomes
            // "true".
            if (i + 1 < arguments.size() && !arguments[i + 1].startsWith(QLatin1String("--")) &&
                !arguments[i + 1].trimmed().startsWith(QLatin1Char('{'))) {
                switches.insert(key, arguments[++i]);
            } else {
                switches.insert(key, QStringLiteral("true"));
            }
        } else if (!hasOptions) {
            // Parsing sets hasOptions, so a second argument that belongs to no switch ends in the
            // error below.
            if (!parseOptions(argument, error)) {
                return false;
            }
        } else {
            *error = QStringLiteral("unexpected argument: ") + argument;
            return false;
        }
    }
    // Applied only after the loop, so a switch beats the options argument wherever it stands:
    // "--maxSize 800" wins over {maxSize: 1280} even when it comes first.
    applySwitches(switches);
    // Checked after all layers, so the command line can still replace an unusable size from
    // glasses.json.
    if (!screenSize.isValid() || screenSize.width() < 2 || screenSize.height() < 2) {
        *error = QStringLiteral("invalid screen size");
        return false;
    }
    // Picture times are divided by maxFps, so zero must not get through; zero and negative rates
    // become 60.
    if (maxFps <= 0) {
        maxFps = 60;
    }
    return true;
}
