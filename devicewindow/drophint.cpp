/*
 * Keeps at most one notice per window, as a child label found again by its object name. showOver()
 * creates or reuses it and refreshes its text and place; hideFrom() only hides it, so the next
 * drag finds it again.
 */
#include "devicewindow/drophint.h"

#include "app/config.h"

DropHint::DropHint(QWidget *window)
    : QLabel(window)
{
    setObjectName("dropHint");
    setAttribute(Qt::WA_TransparentForMouseEvents); // the drop itself goes to the window
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    QFont font = this->font();
    font.setPointSize(14);
    font.setBold(true);
    setFont(font);
    setStyleSheet("background-color: rgba(20, 20, 20, 190);\ncolor: white;\n"
                  "border: 3px dashed rgb(200, 200, 200);\nborder-radius: 8px;");
}

QString DropHint::text(const QString &pushFolder)
{
    return QStringLiteral("Drop to copy the files to %1 on the glasses.\nAPK packages are installed.").arg(pushFolder);
}

void DropHint::showOver(QWidget *window)
{
    // The name must match the one set in the constructor.
    auto *hint = window->findChild<DropHint *>("dropHint", Qt::FindDirectChildrenOnly);
    if (!hint) {
        hint = new DropHint(window);
    }
    hint->setText(text(Config::instance().pushFilePath()));
    // Worked out at each call, since the window may have been resized: 800x600 gives a 784x584
    // notice at (8, 8).
    hint->setGeometry(window->rect().adjusted(8, 8, -8, -8));
    hint->raise();
    hint->show();
}

void DropHint::hideFrom(QWidget *window)
{
    if (auto *hint = window->findChild<DropHint *>("dropHint", Qt::FindDirectChildrenOnly)) {
        hint->hide();
    }
}
