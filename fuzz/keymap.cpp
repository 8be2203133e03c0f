// A game key-map text, loaded as the game converter loads it, then every lookup it offers.
#include "control/keymap.h"
#include "fuzzsupport.h"

TESKRA_FUZZ_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    KeyMap map;
    map.loadKeyMap(QString::fromUtf8(fuzz::bytes(data, size)));
    for (const KeyMap::KeyMapNode &node : map.nodes()) {
        fuzz::check(node.type != KeyMap::KMT_INVALID, "a loaded node has a kind");
        if (node.binding.type == KeyMap::AT_KEY) {
            fuzz::check(map.nodeForKey(node.binding.code).type != KeyMap::KMT_INVALID, "bound key finds a node");
        } else if (node.binding.type == KeyMap::AT_MOUSE) {
            fuzz::check(map.nodeForMouseButton(node.binding.code).type != KeyMap::KMT_INVALID,
                        "bound button finds a node");
        }
    }
    fuzz::check(map.hasMouseMoveMap() == (map.mouseMoveMap().type == KeyMap::KMT_MOUSE_MOVE),
                "mouse-move node matches its flag");
    map.switchKey();
    map.hasSteerWheel();
    // A second load replaces the first one entirely.
    map.loadKeyMap(QString());
    fuzz::check(map.nodes().isEmpty() && !map.hasMouseMoveMap() && !map.hasSteerWheel(),
                "a failed load leaves the map empty");
    return 0;
}
