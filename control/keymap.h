#ifndef KEYMAP_H
#define KEYMAP_H

#include <QHash>
#include <QObject>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QVector>

class QJsonObject;

// A game key map: keyboard keys and mouse buttons bound to touches at fixed points of the
// device screen, four keys driving a virtual joystick, and mouse movement driving a drag.
// Loaded from a JSON text whose enumerator names (node types, Qt key and button names) are
// resolved through Qt's meta-object system. Positions and offsets are fractions of the
// device screen, from 0.0 to 1.0.
class KeyMap : public QObject
{
    Q_OBJECT
public:
    enum KeyMapType {
        KMT_INVALID = -1,
        KMT_CLICK = 0,
        KMT_CLICK_TWICE = 1,
        KMT_STEER_WHEEL = 2,
        KMT_DRAG = 3,
        KMT_MOUSE_MOVE = 4,
    };
    Q_ENUM(KeyMapType)

    enum ActionType {
        AT_INVALID = -1,
        AT_KEY = 0,
        AT_MOUSE = 1,
    };
    Q_ENUM(ActionType)

    // A key (code is a Qt::Key) or a mouse button (code is one Qt::MouseButton bit).
    struct KeyBinding {
        ActionType type = AT_INVALID;
        int code = 0;

        bool isValid() const { return type != AT_INVALID; }
        bool operator==(const KeyBinding &other) const { return type == other.type && code == other.code; }
        bool operator!=(const KeyBinding &other) const { return !(*this == other); }
    };

    struct SteerDirection {
        KeyBinding binding;
        double offset = 0.0;
    };

    // The fields of every kind; each kind uses its own:
    // KMT_CLICK binding, pos, switchMap; KMT_CLICK_TWICE binding, pos;
    // KMT_STEER_WHEEL centerPos, left, right, up, down; KMT_DRAG binding, startPos, endPos;
    // KMT_MOUSE_MOVE startPos, speedRatio.
    struct KeyMapNode {
        KeyMapType type = KMT_INVALID;
        KeyBinding binding;
        QPointF pos;
        bool switchMap = false;
        QPointF centerPos;
        SteerDirection left;
        SteerDirection right;
        SteerDirection up;
        SteerDirection down;
        QPointF startPos;
        QPointF endPos;
        int speedRatio = 1;
    };

    explicit KeyMap(QObject *parent = nullptr);
    ~KeyMap() override;

    // Replaces the map with the one described by json. A fatal error is logged as one
    // warning and leaves the map empty (no switch key, nothing bound); a faulty node is
    // skipped with a warning. Returns whether the load reached the end.
    bool loadKeyMap(const QString &json);
    // The fatal error of the last load, empty when it reached the end.
    QString errorString() const { return loadError; }
    // Why nodes of the last load were skipped, one text per skipped node or key name.
    QStringList skippedNodeErrors() const { return skippedNodes; }

    // The node bound to a key code or a mouse button; a node of type KMT_INVALID if none.
    const KeyMapNode &nodeForKey(int key) const;
    const KeyMapNode &nodeForMouseButton(int button) const;

    KeyBinding switchKey() const { return switchKeyBinding; }
    bool isSwitchOnKeyboard() const { return switchKeyBinding.type == AT_KEY; }
    bool hasMouseMoveMap() const { return mouseMoveIndex >= 0; }
    // The mouse-move node; of type KMT_INVALID when the map has none.
    const KeyMapNode &mouseMoveMap() const;
    bool hasSteerWheel() const { return steerWheelIndex >= 0; }

    const QVector<KeyMapNode> &nodes() const { return keyMapNodes; }

    // A Qt::Key enumerator name, failing that a Qt::MouseButtons enumerator name.
    // Names that stand for no single key or button (Key_unknown, NoButton, AllButtons)
    // give an invalid binding.
    static KeyBinding bindingFromName(const QString &name);

private:
    void clear();
    // Reads one element of "keyMapNodes"; false when the node is skipped.
    bool parseNode(const QJsonObject &object, KeyMapType type, KeyMapNode *node) const;
    void buildLookupTables();
    void skipNode(const QString &text) const;

    KeyBinding switchKeyBinding;
    QString loadError;
    mutable QStringList skippedNodes; // filled while a load parses its nodes
    QVector<KeyMapNode> keyMapNodes;
    int steerWheelIndex = -1;
    int mouseMoveIndex = -1;
    // Key code or button code to the index of the node that uses it.
    QHash<int, int> keyToNode;
    QHash<int, int> mouseButtonToNode;
};

#endif // KEYMAP_H
