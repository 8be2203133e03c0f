/*
 * Turns a JSON key map into a list of nodes and two hash tables that tell which node a key or
 * mouse button belongs to. A load empties the map, reads the switch key, the optional mouse move
 * and the optional node array, and builds the tables last. A fatal error empties the map again and
 * ends the load, while a faulty node is logged, recorded and left out. The tables and the
 * steer-wheel and mouse-move indexes hold positions in the list, so nodes must not be reordered or
 * removed once these are set.
 */
#include "control/keymap.h"

#include "control/controllog.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QMetaEnum>

namespace {

// Returned by reference when a lookup finds nothing, so it has to outlive the call; its default
// type is KMT_INVALID.
const KeyMap::KeyMapNode invalidNode;

// noquote keeps QDebug from wrapping the text in quotation marks and escaping it.
void warn(const QString &text)
{
    qCWarning(lcControl).noquote() << text;
}

bool isFraction(const QJsonValue &value)
{
    if (!value.isDouble()) {
        return false;
    }
    const double number = value.toDouble();
    return number >= 0.0 && number <= 1.0;
}

// An object with numeric "x" and "y", both on the screen (0.0 to 1.0).
bool readPos(const QJsonValue &value, QPointF *pos)
{
    if (!value.isObject()) {
        return false;
    }
    const QJsonObject object = value.toObject();
    const QJsonValue x = object.value(QStringLiteral("x"));
    const QJsonValue y = object.value(QStringLiteral("y"));
    // A missing coordinate is an undefined value and fails here too; pos is written only when both
    // coordinates pass.
    if (!isFraction(x) || !isFraction(y)) {
        return false;
    }
    *pos = QPointF(x.toDouble(), y.toDouble());
    return true;
}

bool readOffset(const QJsonValue &value, double *offset)
{
    if (!isFraction(value)) {
        return false;
    }
    *offset = value.toDouble();
    return true;
}

// An enumeration's names, looked up the way QMetaEnum::keyToValue looks them up, without its
// walk past every name (Qt::Key has about 480): the name itself or qualified by the scope
// ("Qt::Key_A", or "::Key_A"), up to a NUL. Built once; a map names a key for every binding.
class EnumNames
{
public:
    // Copies every name into the hash up front, so that each later find costs one lookup.
    explicit EnumNames(const QMetaEnum &metaEnum)
        : scope(metaEnum.scope())
    {
        for (int i = 0; i < metaEnum.keyCount(); ++i) {
            // The first enumerator of a name is the one keyToValue finds.
            const QByteArray key(metaEnum.key(i));
            if (!values.contains(key)) {
                values.insert(key, metaEnum.value(i));
            }
        }
    }

    bool find(QByteArray name, int *value) const
    {
        const int nul = name.indexOf('\0');
        if (nul >= 0) {
            name.truncate(nul);
        }
        const int colon = name.lastIndexOf(':');
        // In "Qt::Key_A" the last colon is at 3, so the first 2 characters are compared with the
        // scope and 4 are removed, leaving "Key_A". In "::Key_A" it is at 1 and there is no scope
        // to compare. A single colon is not a qualifier: the name stays whole and is not found.
        if (colon > 0 && name.at(colon - 1) == ':') {
            if (colon > 1 && name.left(colon - 1) != scope) {
                return false;
            }
            name.remove(0, colon + 1);
        }
        const auto it = values.constFind(name);
        if (it == values.constEnd()) {
            return false;
        }
        *value = it.value();
        return true;
    }

private:
    QByteArray scope;
    QHash<QByteArray, int> values;
};
}

KeyMap::KeyMap(QObject *parent)
    : QObject(parent)
{ }

KeyMap::~KeyMap() = default;

// Keys are tried before buttons, and both tables are built on the first call and shared by all
// maps. An unknown name gives a default binding, which callers detect with isValid().
KeyMap::KeyBinding KeyMap::bindingFromName(const QString &name)
{
    static const EnumNames keys(QMetaEnum::fromType<Qt::Key>());
    static const EnumNames buttons(QMetaEnum::fromType<Qt::MouseButtons>());
    const QByteArray latin = name.toLatin1();
    int value = 0;
    if (keys.find(latin, &value)) {
        // Key_unknown is what Qt reports for keys it cannot name: not one key.
        if (value == Qt::Key_unknown) {
            return KeyBinding();
        }
        return KeyBinding{AT_KEY, value};
    }
    // NoButton and AllButtons are enumerators too, but no single button.
    if (buttons.find(latin, &value) && value > 0 && (value & (value - 1)) == 0) {
        // A single bit has nothing in common with the number one below it: 4 & 3 is 0, while a
        // mask such as 6 gives 6 & 5 = 4 and is refused.
        return KeyBinding{AT_MOUSE, value};
    }
    return KeyBinding();
}

// Resets what a map consists of, but not loadError or skippedNodes: the fail path of a load calls
// this too, and the reasons for nodes skipped before the fatal error stay readable.
void KeyMap::clear()
{
    switchKeyBinding = KeyBinding();
    keyMapNodes.clear();
    steerWheelIndex = -1;
    mouseMoveIndex = -1;
    keyToNode.clear();
    mouseButtonToNode.clear();
}

bool KeyMap::loadKeyMap(const QString &json)
{
    clear();
    loadError.clear();
    skippedNodes.clear();
    // A fatal error leaves nothing behind: a half-loaded map would let game mode start
    // with parts of a map the user has to correct anyway.
    const auto fail = [this](const QString &text) {
        warn(text);
        clear();
        loadError = text;
        return false;
    };

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        return fail(QStringLiteral("json error: %1").arg(parseError.errorString()));
    }
    if (!document.isObject()) {
        return fail(QStringLiteral("json error: no find switchKey"));
    }
    const QJsonObject root = document.object();

    if (!root.contains(QStringLiteral("switchKey"))) {
        return fail(QStringLiteral("json error: no find switchKey"));
    }
    const QJsonValue switchValue = root.value(QStringLiteral("switchKey"));
    // A switchKey that is not a string becomes an invalid binding, so it ends in the same error as
    // an unknown name.
    switchKeyBinding = switchValue.isString() ? bindingFromName(switchValue.toString()) : KeyBinding();
    if (!switchKeyBinding.isValid()) {
        return fail(QStringLiteral("json error: switchKey invalid"));
    }

    if (root.contains(QStringLiteral("mouseMoveMap"))) {
        // toObject() gives an empty object when the value is of another kind, so that case fails
        // at the speedRatio test below.
        const QJsonObject mouseMove = root.value(QStringLiteral("mouseMoveMap")).toObject();
        const QJsonValue ratio = mouseMove.value(QStringLiteral("speedRatio"));
        // The ratio divides every mouse movement: below 1 it would divide by zero or turn
        // the look around; beyond the int range it could not be truncated.
        if (!ratio.isDouble() || !(ratio.toDouble() >= 1.0 && ratio.toDouble() < 2147483648.0)) {
            return fail(QStringLiteral("json error: mouseMoveMap on find speedRatio"));
        }
        KeyMapNode node;
        node.type = KMT_MOUSE_MOVE;
        // The fraction is cut off, not rounded: 2.9 becomes 2.
        node.speedRatio = static_cast<int>(ratio.toDouble());
        if (!readPos(mouseMove.value(QStringLiteral("startPos")), &node.startPos)) {
            return fail(QStringLiteral("json error: mouseMoveMap on find startPos"));
        }
        // The size before the append is the index the node is about to get.
        mouseMoveIndex = keyMapNodes.size();
        keyMapNodes.append(node);
    }

    if (root.contains(QStringLiteral("keyMapNodes"))) {
        const QJsonValue nodesValue = root.value(QStringLiteral("keyMapNodes"));
        if (!nodesValue.isArray()) {
            return fail(QStringLiteral("json error: keyMapNodes node must be json object"));
        }
        const QJsonArray nodesArray = nodesValue.toArray();
        const QMetaEnum typeEnum = QMetaEnum::fromType<KeyMapType>();
        // An element that is no object or has no type string ends the whole load; an unknown type
        // or faulty fields cost only that node.
        for (const QJsonValue &value : nodesArray) {
            if (!value.isObject()) {
                return fail(QStringLiteral("json error: keyMapNodes node must be json object"));
            }
            const QJsonObject object = value.toObject();
            const QJsonValue typeValue = object.value(QStringLiteral("type"));
            if (!typeValue.isString()) {
                return fail(QStringLiteral("json error: keyMapNodes no find node type"));
            }
            const QString typeText = typeValue.toString();
            bool ok = false;
            // The ok flag is needed because keyToValue returns -1 for an unknown name, which is
            // also the value of KMT_INVALID.
            const int type = typeEnum.keyToValue(typeText.toLatin1().constData(), &ok);
            // The mouse move has its own object above; KMT_INVALID is no node at all.
            if (!ok || type == KMT_INVALID || type == KMT_MOUSE_MOVE) {
                skipNode(QStringLiteral("json error: keyMapNodes invalid node type:") + typeText);
                continue;
            }
            KeyMapNode node;
            if (!parseNode(object, static_cast<KeyMapType>(type), &node)) {
                continue;
            }
            // One joystick only: its state is a single set of pressed directions.
            if (node.type == KMT_STEER_WHEEL) {
                // The index is set only after a node has parsed, so a faulty steer wheel does not
                // take the place of a valid one further on. Of two valid ones the first is kept.
                if (steerWheelIndex >= 0) {
                    skipNode(QStringLiteral("json error: keyMapNodes node format error"));
                    continue;
                }
                steerWheelIndex = keyMapNodes.size();
            }
            keyMapNodes.append(node);
        }
    }

    // Runs once the list is complete; the fatal paths return earlier and leave both tables empty.
    buildLookupTables();
    qCInfo(lcControl).noquote() << QStringLiteral("Script updated.");
    return true;
}

// Const so that parseNode, itself const, can call it; the list it appends to is mutable for that
// reason.
void KeyMap::skipNode(const QString &text) const
{
    warn(text);
    skippedNodes.append(text);
}

// Works in two passes: first the fields the type requires, then the key names. On false the node
// may be partly filled and must be dropped, and the reason has already been recorded.
bool KeyMap::parseNode(const QJsonObject &object, KeyMapType type, KeyMapNode *node) const
{
    node->type = type;
    // Tells a missing or non-string field from a present one; an empty string passes here and is
    // left to the name lookup.
    const auto keyName = [&object](const char *field, QString *name) {
        const QJsonValue value = object.value(QLatin1String(field));
        *name = value.toString();
        return value.isString();
    };

    bool formatOk = true;
    QStringList keyNames;
    switch (type) {
    case KMT_CLICK:
    case KMT_CLICK_TWICE: {
        QString name;
        // The && chain stops at the first bad field, so a node with several format errors is
        // reported once.
        formatOk = keyName("key", &name) && readPos(object.value(QStringLiteral("pos")), &node->pos);
        if (type == KMT_CLICK) {
            const QJsonValue switchMap = object.value(QStringLiteral("switchMap"));
            // switchMap is mandatory for a click: leaving it out, or writing it as a number or
            // string, skips the node.
            formatOk = formatOk && switchMap.isBool();
            node->switchMap = switchMap.toBool();
        }
        keyNames << name;
        break;
    }
    case KMT_DRAG: {
        QString name;
        formatOk = keyName("key", &name) && readPos(object.value(QStringLiteral("startPos")), &node->startPos) &&
            readPos(object.value(QStringLiteral("endPos")), &node->endPos);
        keyNames << name;
        break;
    }
    case KMT_STEER_WHEEL: {
        QString left;
        QString right;
        QString up;
        QString down;
        formatOk = readPos(object.value(QStringLiteral("centerPos")), &node->centerPos) && keyName("leftKey", &left) &&
            keyName("rightKey", &right) && keyName("upKey", &up) && keyName("downKey", &down) &&
            readOffset(object.value(QStringLiteral("leftOffset")), &node->left.offset) &&
            readOffset(object.value(QStringLiteral("rightOffset")), &node->right.offset) &&
            readOffset(object.value(QStringLiteral("upOffset")), &node->up.offset) &&
            readOffset(object.value(QStringLiteral("downOffset")), &node->down.offset);
        // This order is what the indexes 0 to 3 further down rely on; change both together.
        keyNames << left << right << up << down;
        break;
    }
    default:
        formatOk = false;
        break;
    }
    if (!formatOk) {
        skipNode(QStringLiteral("json error: keyMapNodes node format error"));
        return false;
    }

    QVector<KeyBinding> bindings;
    bool namesOk = true;
    // Goes through all the names even after a bad one, so that a steer wheel with two wrong keys
    // reports both at once.
    for (const QString &name : qAsConst(keyNames)) {
        const KeyBinding binding = bindingFromName(name);
        if (!binding.isValid()) {
            skipNode(QStringLiteral("json error: keyMapNodes node invalid key: ") + name);
            namesOk = false;
        }
        bindings.append(binding);
    }
    if (!namesOk) {
        return false;
    }
    if (type == KMT_STEER_WHEEL) {
        node->left.binding = bindings.at(0);
        node->right.binding = bindings.at(1);
        node->up.binding = bindings.at(2);
        node->down.binding = bindings.at(3);
    } else {
        node->binding = bindings.at(0);
    }
    return true;
}

void KeyMap::buildLookupTables()
{
    // A key bound twice keeps its first node.
    const auto bind = [this](const KeyBinding &binding, int index) {
        // Key codes and button bits are separate number ranges that could collide, hence one table
        // for each.
        QHash<int, int> &table = binding.type == AT_KEY ? keyToNode : mouseButtonToNode;
        if (!table.contains(binding.code)) {
            table.insert(binding.code, index);
        }
    };
    for (int i = 0; i < keyMapNodes.size(); ++i) {
        const KeyMapNode &node = keyMapNodes.at(i);
        switch (node.type) {
        case KMT_CLICK:
        case KMT_CLICK_TWICE:
        case KMT_DRAG:
            bind(node.binding, i);
            break;
        case KMT_STEER_WHEEL:
            // All four directions lead to the same node, so a caller has to compare its key with
            // the bindings in the node to learn which direction was meant.
            for (const SteerDirection *direction : {&node.left, &node.right, &node.up, &node.down}) {
                bind(direction->binding, i);
            }
            break;
        // The mouse-move node has no binding and is reached through mouseMoveIndex instead.
        default:
            break;
        }
    }
}

// The reference points into the node list, so it must not be kept across another loadKeyMap, which
// clears that list.
const KeyMap::KeyMapNode &KeyMap::nodeForKey(int key) const
{
    const auto it = keyToNode.constFind(key);
    return it == keyToNode.constEnd() ? invalidNode : keyMapNodes.at(it.value());
}

// Expects a single button bit, as stored by bindingFromName; a combination of held buttons matches
// nothing.
const KeyMap::KeyMapNode &KeyMap::nodeForMouseButton(int button) const
{
    const auto it = mouseButtonToNode.constFind(button);
    return it == mouseButtonToNode.constEnd() ? invalidNode : keyMapNodes.at(it.value());
}

const KeyMap::KeyMapNode &KeyMap::mouseMoveMap() const
{
    return mouseMoveIndex >= 0 ? keyMapNodes.at(mouseMoveIndex) : invalidNode;
}
