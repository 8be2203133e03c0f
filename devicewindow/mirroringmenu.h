#ifndef MIRRORINGMENU_H
#define MIRRORINGMENU_H

#include "app/mirroringoptions.h"

#include <QObject>
#include <QPointer>
#include <QString>

class Controller;
class Device;
class QAction;
class QMenu;
class VideoForm;

// The device window's entries for its own connection: "Load Key Map..." and "Normal
// Input" (the choice is remembered for the unit's serial), and "Mirroring Settings...",
// which restarts the connection with other quality values. The window's title says when a
// key map is loaded, whether game mode is on, and which key enters or leaves it.
// GUI thread only.
class MirroringMenu : public QObject
{
    Q_OBJECT
public:
    // Adds the entries to `menu`; device may be null (a window without a connection).
    MirroringMenu(VideoForm *window, Device *device, QMenu *menu);
    ~MirroringMenu() override;

    void setController(Controller *controller);

    // What the entries do once a file or values are chosen.
    // Loads a key-map file for this unit; a file that does not load is told and leaves
    // normal input. Returns whether the map is in use.
    bool loadKeyMapFile(const QString &path);
    void useNormalInput();
    // Restarts the connection when the values differ from the connection's; a bit rate not
    // chosen becomes the default of the unit's link.
    void applySettings(const MirroringOptions &options);
    // The connection's values as the settings dialog shows them.
    MirroringOptions connectionSettings() const;

    bool isKeyMapActive() const { return !switchKeyName.isEmpty(); }
    bool isGameMode() const { return gameMode; }
    // The window title with the key-map state after it.
    QString decoratedTitle(const QString &title) const;

    static const char *const titleSeparator;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void chooseKeyMap();
    void editSettings();
    void onGameModeChanged(bool on);
    void updateTitle();
    void showMessage(const QString &text);
    QString serial() const;

    QPointer<VideoForm> window;
    QPointer<Device> device;
    QPointer<Controller> controller;
    QAction *normalInputAction = nullptr;
    QString switchKeyName; // empty while normal input is used
    bool gameMode = false;
    bool updatingTitle = false;
};

#endif // MIRRORINGMENU_H
