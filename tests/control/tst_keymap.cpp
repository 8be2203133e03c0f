/*
 * Checks KeyMap::loadKeyMap() and KeyMap::bindingFromName() against JSON texts and names held in
 * data tables. The outcome is compared as text: describe() turns a node into a short sentence, and
 * lookup() finds the node for a key, a button or the mouse look. Log messages count as results
 * too, so init() puts in a message handler that collects those of the control category in
 * captured, and cleanup() puts the earlier one back. The tables separate two kinds of error: a
 * fatal one makes the load fail and leaves the map empty, while a faulty node costs a warning and
 * is skipped.
 */
#include <QMetaEnum>
#include <QtTest>

#include "common/testenvironment.h"
#include "control/keymap.h"

namespace {
// Messages of the control channel's category, as "W text" (warning) or "I text" (info).
QStringList captured;
QtMessageHandler previousHandler = nullptr;

// Warnings and infos of the one category are collected and not passed on, so they stay out of the
// test log. Messages of another category, and debug or critical ones of this category, go on to
// the handler that was there before, which keeps Qt Test's own output working.
void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (context.category && qstrcmp(context.category, "teskra.control") == 0 &&
        (type == QtWarningMsg || type == QtInfoMsg)) {
        captured << (type == QtWarningMsg ? QStringLiteral("W ") : QStringLiteral("I ")) + text;
        return;
    }
    if (previousHandler) {
        previousHandler(type, context, text);
    }
}

// QString::arg() prints a double with up to six significant digits and no trailing zeros, so (1,
// 0) becomes "1,0" and (0.5, 0.25) becomes "0.5,0.25"; expected texts have to be written that way.
QString pos(const QPointF &p)
{
    return QStringLiteral("%1,%2").arg(p.x()).arg(p.y());
}

// Goes back from the stored code to the enumerator name, so a test sees the binding under a name
// it could have in the JSON. The type has to be tested first, because the same number can be a key
// and a button: 32 is both Key_Space and TaskButton.
QString bindingName(const KeyMap::KeyBinding &binding)
{
    if (binding.type == KeyMap::AT_KEY) {
        return QString::fromLatin1(QMetaEnum::fromType<Qt::Key>().valueToKey(binding.code));
    }
    if (binding.type == KeyMap::AT_MOUSE) {
        return QString::fromLatin1(QMetaEnum::fromType<Qt::MouseButtons>().valueToKey(binding.code));
    }
    return QStringLiteral("none");
}

// A node as text, written from the fields each kind uses.
QString describe(const KeyMap::KeyMapNode &node)
{
    switch (node.type) {
    case KeyMap::KMT_CLICK:
        return QStringLiteral("click %1 at %2%3")
            .arg(bindingName(node.binding), pos(node.pos), node.switchMap ? QStringLiteral(" switch") : QString());
    case KeyMap::KMT_CLICK_TWICE:
        return QStringLiteral("twice %1 at %2").arg(bindingName(node.binding), pos(node.pos));
    case KeyMap::KMT_DRAG:
        return QStringLiteral("drag %1 %2 to %3").arg(bindingName(node.binding), pos(node.startPos), pos(node.endPos));
    case KeyMap::KMT_STEER_WHEEL:
        return QStringLiteral("wheel at %1 left %2 %3 right %4 %5 up %6 %7 down %8 %9")
            .arg(pos(node.centerPos), bindingName(node.left.binding), QString::number(node.left.offset),
                 bindingName(node.right.binding), QString::number(node.right.offset), bindingName(node.up.binding),
                 QString::number(node.up.offset), bindingName(node.down.binding), QString::number(node.down.offset));
    case KeyMap::KMT_MOUSE_MOVE:
        return QStringLiteral("look at %1 ratio %2").arg(pos(node.startPos)).arg(node.speedRatio);
    default:
        return QStringLiteral("invalid");
    }
}

// The node a lookup such as "key:Key_A" or "mouse:RightButton" finds.
QString lookup(const KeyMap &map, const QString &what)
{
    const QString name = what.section(':', 1);
    if (what.startsWith("key:")) {
        bool ok = false;
        const int key = QMetaEnum::fromType<Qt::Key>().keyToValue(name.toLatin1().constData(), &ok);
        // A misspelt name in a table gives "bad lookup" instead of "invalid", so a typing error
        // cannot pass for a key that is not bound.
        return ok ? describe(map.nodeForKey(key)) : QStringLiteral("bad lookup");
    }
    if (what.startsWith("mouse:")) {
        bool ok = false;
        const int button = QMetaEnum::fromType<Qt::MouseButtons>().keyToValue(name.toLatin1().constData(), &ok);
        return ok ? describe(map.nodeForMouseButton(button)) : QStringLiteral("bad lookup");
    }
    if (what == "look") {
        return describe(map.mouseMoveMap());
    }
    return QStringLiteral("bad lookup");
}

// Builds a whole map around the given nodes, with a switch key that loads. The extra text goes
// between the two fields and so has to bring its own leading comma; when it is left out, the
// result is {"switchKey": "Key_QuoteLeft", "keyMapNodes": [...]}.
QString withNodes(const QString &nodes, const QString &extra = QString())
{
    return QStringLiteral("{\"switchKey\": \"Key_QuoteLeft\"%1, \"keyMapNodes\": [%2]}").arg(extra, nodes);
}

// Two good nodes that share no key: J for the click, and A, D, W and S for the wheel. nodeErrors()
// places a faulty node between them and then looks them up by Key_A and Key_J.
const char clickJ[] = R"({"type": "KMT_CLICK", "key": "Key_J", "pos": {"x": 0.5, "y": 0.25}, "switchMap": false})";
const char wheelWasd[] = R"({"type": "KMT_STEER_WHEEL", "centerPos": {"x": 0.25, "y": 0.75},
    "leftKey": "Key_A", "rightKey": "Key_D", "upKey": "Key_W", "downKey": "Key_S",
    "leftOffset": 0.1, "rightOffset": 0.2, "upOffset": 0.05, "downOffset": 0.15})";
}

// Qt Test runs the private slots as tests and feeds each one from the slot of the same name with
// _data at its end, if there is one. init() and cleanup() run around each row, so captured holds
// the messages of one row.
class tst_KeyMap : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void enumerationsRegistered();
    void validMaps_data();
    void validMaps();
    void fatalErrors_data();
    void fatalErrors();
    void nodeErrors_data();
    void nodeErrors();
    void reloadReplacesTheMap();
    void bindingNames_data();
    void bindingNames();
};

void tst_KeyMap::init()
{
    captured.clear();
    previousHandler = qInstallMessageHandler(captureMessage);
}

// Qt Test calls this after a failed row too. Without it the next init() would store
// captureMessage() as its own predecessor, and a message passed on would recurse without end.
void tst_KeyMap::cleanup()
{
    qInstallMessageHandler(previousHandler);
}

// The JSON names node types by their enumerator names, so these have to be present in the
// meta-object. The numbers are pinned too: a new enumerator that shifted KMT_STEER_WHEEL away from
// 2 would fail here.
void tst_KeyMap::enumerationsRegistered()
{
    const QMetaEnum types = QMetaEnum::fromType<KeyMap::KeyMapType>();
    QCOMPARE(QByteArray(types.name()), QByteArray("KeyMapType"));
    QCOMPARE(types.keyToValue("KMT_INVALID"), -1);
    QCOMPARE(types.keyToValue("KMT_STEER_WHEEL"), 2);
    QCOMPARE(types.keyToValue("KMT_MOUSE_MOVE"), 4);
    const QMetaEnum actions = QMetaEnum::fromType<KeyMap::ActionType>();
    QCOMPARE(QByteArray(actions.name()), QByteArray("ActionType"));
    QCOMPARE(actions.keyToValue("AT_INVALID"), -1);
    QCOMPARE(actions.keyToValue("AT_MOUSE"), 1);
}

// The lists lookups and expected run in parallel: each entry of expected describes what the entry
// at the same place in lookups finds. switchKey is an enumerator name, and nodeCount the size of
// nodes().
void tst_KeyMap::validMaps_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QStringList>("lookups");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("switchKey");
    QTest::addColumn<int>("nodeCount");

    QTest::newRow("click") << withNodes(clickJ) << QStringList{"key:Key_J", "key:Key_K", "mouse:LeftButton"}
                           << QStringList{"click Key_J at 0.5,0.25", "invalid", "invalid"} << "Key_QuoteLeft" << 1;
    // A mouse button name is accepted in the same "key" field. The position (1, 0) lies on the
    // edges of the range, which still count as on the screen.
    QTest::newRow("switching click on a mouse button")
        << withNodes(R"({"type": "KMT_CLICK", "key": "RightButton", "pos": {"x": 1, "y": 0}, "switchMap": true})")
        << QStringList{"mouse:RightButton", "key:Key_J"} << QStringList{"click RightButton at 1,0 switch", "invalid"}
        << "Key_QuoteLeft" << 1;
    QTest::newRow("click twice")
        << withNodes(R"({"type": "KMT_CLICK_TWICE", "key": "Key_Space", "pos": {"x": 0.2, "y": 0.4}})")
        << QStringList{"key:Key_Space"} << QStringList{"twice Key_Space at 0.2,0.4"} << "Key_QuoteLeft" << 1;
    QTest::newRow("drag") << withNodes(R"({"type": "KMT_DRAG", "key": "MiddleButton",
                         "startPos": {"x": 0.1, "y": 0.2}, "endPos": {"x": 0.3, "y": 0.6}})")
                          << QStringList{"mouse:MiddleButton"} << QStringList{"drag MiddleButton 0.1,0.2 to 0.3,0.6"}
                          << "Key_QuoteLeft" << 1;
    const QString wheel = "wheel at 0.25,0.75 left Key_A 0.1 right Key_D 0.2 up Key_W 0.05 down Key_S 0.15";
    QTest::newRow("steering wheel: all four keys")
        << withNodes(wheelWasd) << QStringList{"key:Key_A", "key:Key_D", "key:Key_W", "key:Key_S"}
        << QStringList{wheel, wheel, wheel, wheel} << "Key_QuoteLeft" << 1;
    // The fraction is cut off, not rounded: 3.9 becomes 3. The node list is empty here and
    // nodeCount is still 1, so the mouse look is counted among nodes().
    QTest::newRow("mouse move, ratio truncated")
        << withNodes(QString(), R"(, "mouseMoveMap": {"speedRatio": 3.9, "startPos": {"x": 0.57, "y": 0.26}})")
        << QStringList{"look"} << QStringList{"look at 0.57,0.26 ratio 3"} << "Key_QuoteLeft" << 1;
    QTest::newRow("no mouse move") << withNodes(clickJ) << QStringList{"look"} << QStringList{"invalid"}
                                   << "Key_QuoteLeft" << 1;
    // keyMapNodes may be left out. The switch key is kept apart from the nodes: looking up Key_F2
    // finds nothing, and the count is 0.
    QTest::newRow("switch key alone") << R"({"switchKey": "Key_F2"})" << QStringList{"key:Key_F2"}
                                      << QStringList{"invalid"} << "Key_F2" << 0;
    QTest::newRow("switch key on the mouse")
        << R"({"switchKey": "RightButton", "keyMapNodes": []})" << QStringList{"mouse:RightButton"}
        << QStringList{"invalid"} << "RightButton" << 0;
    // Both nodes are stored, hence the count of 2, but the lookup by Key_J gives the click that
    // was listed first.
    QTest::newRow("a key bound twice keeps its first node")
        << withNodes(QString(clickJ) + "," +
                     R"({"type": "KMT_CLICK_TWICE", "key": "Key_J", "pos": {"x": 0.9, "y": 0.9}})")
        << QStringList{"key:Key_J"} << QStringList{"click Key_J at 0.5,0.25"} << "Key_QuoteLeft" << 2;
    // Key_Space and TaskButton both have the value 32, so a lookup by the number alone would mix
    // up the two nodes.
    QTest::newRow("keys and buttons of the same value apart")
        << withNodes(R"({"type": "KMT_CLICK", "key": "Key_Space", "pos": {"x": 0.1, "y": 0.1}, "switchMap": false},
                        {"type": "KMT_CLICK", "key": "TaskButton", "pos": {"x": 0.2, "y": 0.2}, "switchMap": false})")
        << QStringList{"key:Key_Space", "mouse:TaskButton"}
        << QStringList{"click Key_Space at 0.1,0.1", "click TaskButton at 0.2,0.2"} << "Key_QuoteLeft" << 2;
    QTest::newRow("utf-8 text and unknown fields ignored")
        << R"({"comment": "Spiel für alle", "switchKey": "Key_QuoteLeft", "keyMapNodes": [)" + QString(clickJ) + "]}"
        << QStringList{"key:Key_J"} << QStringList{"click Key_J at 0.5,0.25"} << "Key_QuoteLeft" << 1;
}

void tst_KeyMap::validMaps()
{
    QFETCH(QString, json);
    QFETCH(QStringList, lookups);
    QFETCH(QStringList, expected);
    QFETCH(QString, switchKey);
    QFETCH(int, nodeCount);

    KeyMap map;
    QVERIFY(map.loadKeyMap(json));
    // A good map logs exactly one info and no warning, since captured is compared as a whole list.
    QCOMPARE(captured, QStringList{"I Script updated."});
    QCOMPARE(bindingName(map.switchKey()), switchKey);
    // Key names start with "Key_" and button names do not, so the prefix of the expected name
    // tells on which device the switch sits.
    QCOMPARE(map.isSwitchOnKeyboard(), switchKey.startsWith("Key_"));
    QCOMPARE(map.nodes().size(), nodeCount);
    QStringList found;
    for (const QString &what : lookups) {
        found << lookup(map, what);
    }
    QCOMPARE(found, expected);
}

// Each row is refused as a whole with one warning. Rows with clickJ or look have good content
// beside the fault, which lets fatalErrors() see that this is thrown away as well.
void tst_KeyMap::fatalErrors_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("warning");

    const QString look = R"(, "mouseMoveMap": {"speedRatio": 2, "startPos": {"x": 0.5, "y": 0.5}})";
    QTest::newRow("unclosed object") << R"({"switchKey": "Key_QuoteLeft")"
                                     << "json error: unterminated string";
    QTest::newRow("trailing comma") << R"({"switchKey": "Key_QuoteLeft",})"
                                    << "json error: object is missing after a comma";
    QTest::newRow("garbage after the object") << R"({"switchKey": "Key_QuoteLeft"} x)"
                                              << "json error: garbage at the end of the document";
    QTest::newRow("empty text") << " "
                                << "json error: illegal value";
    QTest::newRow("root is an array") << R"(["switchKey"])"
                                      << "json error: no find switchKey";
    QTest::newRow("no switch key") << R"({"keyMapNodes": []})"
                                   << "json error: no find switchKey";
    QTest::newRow("unknown switch key") << R"({"switchKey": "Key_Nothing"})"
                                        << "json error: switchKey invalid";
    QTest::newRow("switch key is a number") << R"({"switchKey": 96})"
                                            << "json error: switchKey invalid";
    // Key_unknown, NoButton and AllButtons are real Qt enumerators, so a name lookup alone would
    // accept them; none of them stands for one key or button.
    QTest::newRow("switch key Key_unknown") << R"({"switchKey": "Key_unknown"})"
                                            << "json error: switchKey invalid";
    QTest::newRow("switch key NoButton") << R"({"switchKey": "NoButton"})"
                                         << "json error: switchKey invalid";
    QTest::newRow("switch key AllButtons") << R"({"switchKey": "AllButtons"})"
                                           << "json error: switchKey invalid";
    QTest::newRow("mouse move without ratio")
        << withNodes(clickJ, R"(, "mouseMoveMap": {"startPos": {"x": 0.5, "y": 0.5}})")
        << "json error: mouseMoveMap on find speedRatio";
    QTest::newRow("mouse move ratio is text")
        << withNodes(clickJ, R"(, "mouseMoveMap": {"speedRatio": "2", "startPos": {"x": 0.5, "y": 0.5}})")
        << "json error: mouseMoveMap on find speedRatio";
    QTest::newRow("mouse move ratio 0")
        << withNodes(clickJ, R"(, "mouseMoveMap": {"speedRatio": 0, "startPos": {"x": 0.5, "y": 0.5}})")
        << "json error: mouseMoveMap on find speedRatio";
    // The ratio has to be positive after truncation: 0.9 becomes 0 and is refused like 0 itself.
    QTest::newRow("mouse move ratio truncates to 0")
        << withNodes(clickJ, R"(, "mouseMoveMap": {"speedRatio": 0.9, "startPos": {"x": 0.5, "y": 0.5}})")
        << "json error: mouseMoveMap on find speedRatio";
    QTest::newRow("mouse move ratio negative")
        << withNodes(clickJ, R"(, "mouseMoveMap": {"speedRatio": -2, "startPos": {"x": 0.5, "y": 0.5}})")
        << "json error: mouseMoveMap on find speedRatio";
    // 1e12 is far above 2147483647, the largest 32-bit int, and C++ does not define the conversion
    // of such a double to int.
    QTest::newRow("mouse move ratio beyond int")
        << withNodes(clickJ, R"(, "mouseMoveMap": {"speedRatio": 1e12, "startPos": {"x": 0.5, "y": 0.5}})")
        << "json error: mouseMoveMap on find speedRatio";
    QTest::newRow("mouse move is not an object")
        << withNodes(clickJ, R"(, "mouseMoveMap": 2)") << "json error: mouseMoveMap on find speedRatio";
    QTest::newRow("mouse move without start")
        << withNodes(clickJ, R"(, "mouseMoveMap": {"speedRatio": 2})") << "json error: mouseMoveMap on find startPos";
    QTest::newRow("mouse move start off the screen")
        << withNodes(clickJ, R"(, "mouseMoveMap": {"speedRatio": 2, "startPos": {"x": 1.5, "y": 0.5}})")
        << "json error: mouseMoveMap on find startPos";
    QTest::newRow("node is a number") << withNodes(QString(clickJ) + ", 7", look)
                                      << "json error: keyMapNodes node must be json object";
    QTest::newRow("nodes not an array") << R"({"switchKey": "Key_QuoteLeft", "keyMapNodes": {"type": "KMT_CLICK"}})"
                                        << "json error: keyMapNodes node must be json object";
    // A missing or non-text type ends the load, but a type given as an unknown name does not:
    // KMT_TAP in nodeErrors_data() costs one node and the rest still loads.
    QTest::newRow("node without type") << withNodes(QString(clickJ) +
                                                        R"(, {"key": "Key_K", "pos": {"x": 0.1, "y": 0.1}})",
                                                    look)
                                       << "json error: keyMapNodes no find node type";
    QTest::newRow("node type is a number")
        << withNodes(QString(clickJ) + R"(, {"type": 0, "key": "Key_K", "pos": {"x": 0.1, "y": 0.1}})", look)
        << "json error: keyMapNodes no find node type";
}

void tst_KeyMap::fatalErrors()
{
    QFETCH(QString, json);
    QFETCH(QString, warning);

    KeyMap map;
    QVERIFY(!map.loadKeyMap(json));
    QCOMPARE(captured, QStringList{"W " + warning});
    // Nothing of the map is left: no switch key, no node, no mouse look.
    QVERIFY(!map.switchKey().isValid());
    QVERIFY(!map.isSwitchOnKeyboard());
    QVERIFY(map.nodes().isEmpty());
    QVERIFY(!map.hasMouseMoveMap());
    QVERIFY(!map.hasSteerWheel());
    // Key_J belongs to clickJ, which in several rows stands before the faulty part, so it must not
    // have stayed bound. The switch key gives no node here either.
    QCOMPARE(map.nodeForKey(Qt::Key_J).type, KeyMap::KMT_INVALID);
    QCOMPARE(map.nodeForKey(Qt::Key_QuoteLeft).type, KeyMap::KMT_INVALID);
}

// Each row holds one faulty node and the warnings it causes, in order. Many rows use Key_K, and
// the second wheel the arrow keys, because those are the keys nodeErrors() checks for a leftover
// binding.
void tst_KeyMap::nodeErrors_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<QStringList>("warnings");

    const QString format = "W json error: keyMapNodes node format error";
    const QString badKey = "W json error: keyMapNodes node invalid key: ";
    const QString badType = "W json error: keyMapNodes invalid node type:";
    QTest::newRow("click without pos") << R"({"type": "KMT_CLICK", "key": "Key_K", "switchMap": false})"
                                       << QStringList{format};
    // switchMap is required for KMT_CLICK and has to be a JSON boolean; KMT_CLICK_TWICE loads
    // without it, as validMaps_data() shows.
    QTest::newRow("click without switchMap")
        << R"({"type": "KMT_CLICK", "key": "Key_K", "pos": {"x": 0, "y": 0}})" << QStringList{format};
    QTest::newRow("click switchMap is text")
        << R"({"type": "KMT_CLICK", "key": "Key_K", "pos": {"x": 0, "y": 0}, "switchMap": "true"})"
        << QStringList{format};
    QTest::newRow("pos without y") << R"({"type": "KMT_CLICK_TWICE", "key": "Key_K", "pos": {"x": 0.5}})"
                                   << QStringList{format};
    QTest::newRow("pos x is text") << R"({"type": "KMT_CLICK_TWICE", "key": "Key_K", "pos": {"x": "0.5", "y": 0}})"
                                   << QStringList{format};
    QTest::newRow("pos off the screen")
        << R"({"type": "KMT_CLICK_TWICE", "key": "Key_K", "pos": {"x": 0.5, "y": -0.01}})" << QStringList{format};
    QTest::newRow("pos is an array") << R"({"type": "KMT_CLICK_TWICE", "key": "Key_K", "pos": [0.5, 0.5]})"
                                     << QStringList{format};
    QTest::newRow("key missing") << R"({"type": "KMT_CLICK_TWICE", "pos": {"x": 0.5, "y": 0.5}})"
                                 << QStringList{format};
    QTest::newRow("key is a number") << R"({"type": "KMT_CLICK_TWICE", "key": 75, "pos": {"x": 0.5, "y": 0.5}})"
                                     << QStringList{format};
    QTest::newRow("unknown key name") << R"({"type": "KMT_CLICK_TWICE", "key": "Key_K2", "pos": {"x": 0.5, "y": 0.5}})"
                                      << QStringList{badKey + "Key_K2"};
    QTest::newRow("drag without end") << R"({"type": "KMT_DRAG", "key": "Key_K", "startPos": {"x": 0.5, "y": 0.5}})"
                                      << QStringList{format};
    QTest::newRow("drag with unknown button")
        << R"({"type": "KMT_DRAG", "key": "ThumbButton", "startPos": {"x": 0, "y": 0}, "endPos": {"x": 1, "y": 1}})"
        << QStringList{badKey + "ThumbButton"};
    // Both bad names are reported, the right key before the down key, so the check goes on after
    // the first one.
    QTest::newRow("wheel with two unknown keys") << R"({"type": "KMT_STEER_WHEEL", "centerPos": {"x": 0.25, "y": 0.75},
               "leftKey": "Key_A", "rightKey": "Key_Right2", "upKey": "Key_W", "downKey": "S",
               "leftOffset": 0.1, "rightOffset": 0.2, "upOffset": 0.05, "downOffset": 0.15})"
                                                 << QStringList{badKey + "Key_Right2", badKey + "S"};
    QTest::newRow("wheel without an offset") << R"({"type": "KMT_STEER_WHEEL", "centerPos": {"x": 0.25, "y": 0.75},
               "leftKey": "Key_A", "rightKey": "Key_D", "upKey": "Key_W", "downKey": "Key_S",
               "leftOffset": 0.1, "rightOffset": 0.2, "upOffset": 0.05})"
                                             << QStringList{format};
    QTest::newRow("wheel with a negative offset") << R"({"type": "KMT_STEER_WHEEL", "centerPos": {"x": 0.25, "y": 0.75},
               "leftKey": "Key_A", "rightKey": "Key_D", "upKey": "Key_W", "downKey": "Key_S",
               "leftOffset": -0.1, "rightOffset": 0.2, "upOffset": 0.05, "downOffset": 0.15})"
                                                  << QStringList{format};
    // Well formed by itself, but the map takes one wheel and nodeErrors() puts wheelWasd before
    // it. The order of the replacements matters: if Key_S became Key_Down before Key_D was
    // replaced, the result would be "Key_Rightown".
    QTest::newRow("second wheel") << QString(wheelWasd)
                                         .replace("Key_A", "Key_Left")
                                         .replace("Key_D", "Key_Right")
                                         .replace("Key_W", "Key_Up")
                                         .replace("Key_S", "Key_Down")
                                  << QStringList{format};
    QTest::newRow("unknown type") << R"({"type": "KMT_TAP", "key": "Key_K", "pos": {"x": 0.5, "y": 0.5}})"
                                  << QStringList{badType + "KMT_TAP"};
    // KMT_MOUSE_MOVE and KMT_INVALID are enumerators of KeyMapType, so their names can be
    // converted; they are refused because neither is a kind the node list takes.
    QTest::newRow("mouse move as a node")
        << R"({"type": "KMT_MOUSE_MOVE", "speedRatio": 2})" << QStringList{badType + "KMT_MOUSE_MOVE"};
    QTest::newRow("invalid type as a node") << R"({"type": "KMT_INVALID"})" << QStringList{badType + "KMT_INVALID"};
}

void tst_KeyMap::nodeErrors()
{
    QFETCH(QString, node);
    QFETCH(QStringList, warnings);

    // The faulty node sits between two good ones, a wheel before it and a click after it.
    KeyMap map;
    QVERIFY(map.loadKeyMap(withNodes(QString(wheelWasd) + "," + node + "," + clickJ)));
    QCOMPARE(captured, warnings + QStringList{"I Script updated."});
    QCOMPARE(map.nodes().size(), 2);
    QCOMPARE(map.nodeForKey(Qt::Key_A).type, KeyMap::KMT_STEER_WHEEL);
    QCOMPARE(map.nodeForKey(Qt::Key_J).type, KeyMap::KMT_CLICK);
    // Nothing of the skipped node is bound.
    for (int key : {Qt::Key_K, Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down}) {
        QCOMPARE(map.nodeForKey(key).type, KeyMap::KMT_INVALID);
    }
}

// Loads three texts into one KeyMap. The second has no mouseMoveMap and no Key_J, so anything left
// of the first would show; the third fails to parse and has to empty the map instead of leaving
// the second one in force.
void tst_KeyMap::reloadReplacesTheMap()
{
    KeyMap map;
    QVERIFY(
        map.loadKeyMap(withNodes(clickJ, R"(, "mouseMoveMap": {"speedRatio": 2, "startPos": {"x": 0.5, "y": 0.5}})")));
    QVERIFY(map.hasMouseMoveMap());

    QVERIFY(map.loadKeyMap(R"({"switchKey": "Key_F3", "keyMapNodes": [)" + QString(wheelWasd) + "]}"));
    QCOMPARE(map.switchKey().code, int(Qt::Key_F3));
    QCOMPARE(map.nodeForKey(Qt::Key_J).type, KeyMap::KMT_INVALID);
    QVERIFY(!map.hasMouseMoveMap());
    QCOMPARE(map.nodes().size(), 1);
    QVERIFY(map.hasSteerWheel());

    QVERIFY(!map.loadKeyMap("{"));
    QVERIFY(!map.switchKey().isValid());
    QCOMPARE(map.nodeForKey(Qt::Key_A).type, KeyMap::KMT_INVALID);
    QVERIFY(!map.hasSteerWheel());
}

// The names a binding accepts: an enumerator name, also with its scope, read up to a NUL.
void tst_KeyMap::bindingNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("code");

    const int key = KeyMap::AT_KEY;
    const int mouse = KeyMap::AT_MOUSE;
    const int none = KeyMap::AT_INVALID;
    QTest::newRow("key") << "Key_A" << key << int(Qt::Key_A);
    QTest::newRow("key with scope") << "Qt::Key_F35" << key << int(Qt::Key_F35);
    // An empty scope before the two colons is accepted, while a scope other than Qt and a single
    // colon are refused.
    QTest::newRow("empty scope") << "::Key_Space" << key << int(Qt::Key_Space);
    QTest::newRow("other scope") << "KeyMap::Key_A" << none << 0;
    QTest::newRow("single colon") << ":Key_A" << none << 0;
    // The length of 10 is given so that the string keeps its NUL: five characters of Key_W, the
    // NUL and the four of junk. Without it fromLatin1() would stop at the NUL and the row would
    // test plain Key_W.
    QTest::newRow("up to a NUL") << QString::fromLatin1("Key_W\0junk", 10) << key << int(Qt::Key_W);
    QTest::newRow("unknown key") << "Key_unknown" << none << 0;
    QTest::newRow("button") << "Qt::RightButton" << mouse << int(Qt::RightButton);
    QTest::newRow("no button") << "NoButton" << none << 0;
    QTest::newRow("all buttons") << "AllButtons" << none << 0;
    QTest::newRow("lower case") << "key_a" << none << 0;
    QTest::newRow("empty") << "" << none << 0;
}

void tst_KeyMap::bindingNames()
{
    QFETCH(QString, name);
    QFETCH(int, type);
    QFETCH(int, code);

    const KeyMap::KeyBinding binding = KeyMap::bindingFromName(name);
    QCOMPARE(int(binding.type), type);
    // Rows without a valid binding carry 0 as a filler, so the code is compared for valid ones
    // only.
    if (binding.isValid()) {
        QCOMPARE(binding.code, code);
    }
}

TESKRA_TEST_MAIN(tst_KeyMap)
#include "tst_keymap.moc"
