#ifndef DROPHINT_H
#define DROPHINT_H

#include <QLabel>

class QWidget;

// The notice laid over a device window while files are dragged over it: it will take them,
// where they go on the glasses and that packages are installed. It lets every mouse and
// drag event through to the window underneath. GUI thread only.
class DropHint : public QLabel
{
    Q_OBJECT
public:
    // Shows the notice over the whole of the window (creating it on first use).
    static void showOver(QWidget *window);
    // Hides the window's notice, if it has one.
    static void hideFrom(QWidget *window);

    // "Drop to copy to /sdcard/ on the glasses ..." for a push folder.
    static QString text(const QString &pushFolder);

private:
    explicit DropHint(QWidget *window);
};

#endif // DROPHINT_H
