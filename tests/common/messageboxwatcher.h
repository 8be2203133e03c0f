#ifndef MESSAGEBOXWATCHER_H
#define MESSAGEBOXWATCHER_H

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#include <functional>

// Answers the modal message boxes that the code under test opens (with the chosen button
// when the box has it, else its default button), and remembers what each looked like.
class MessageBoxWatcher : public QObject
{
    Q_OBJECT
public:
    struct SeenBox {
        QString title;
        QString text;
        QString informativeText;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    };

    explicit MessageBoxWatcher(QMessageBox::StandardButton button = QMessageBox::Ok, QObject *parent = nullptr)
        : QObject(parent)
        , answer(button)
    {
        connect(&timer, &QTimer::timeout, this, &MessageBoxWatcher::poll);
        timer.start(20);
    }

    void setAnswer(QMessageBox::StandardButton button) { answer = button; }
    // Closes the boxes a test left open (a failure box outlives its connection), so that
    // they neither block the next test's input nor count as its boxes.
    static void closeLeftovers()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (auto *box = qobject_cast<QMessageBox *>(widget)) {
                box->close();
                box->deleteLater();
            }
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Called for each box as it is seen, before it is answered.
    void setOnShown(std::function<void(QMessageBox *)> callback) { onShown = std::move(callback); }

    QList<SeenBox> boxes;
    QStringList titles;
    QStringList texts;
    QStringList informativeTexts;

private:
    void poll()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(widget);
            if (!box || !box->isVisible() || box->property("answered").toBool()) {
                continue;
            }
            box->setProperty("answered", true);
            boxes << SeenBox{box->windowTitle(), box->text(), box->informativeText(), box->standardButtons(),
                             box->standardButton(box->defaultButton())};
            titles << box->windowTitle();
            texts << box->text();
            informativeTexts << box->informativeText();
            if (onShown) {
                onShown(box);
            }
            QAbstractButton *button = box->button(answer);
            if (!button) {
                button = box->defaultButton();
            }
            if (button) {
                button->click();
            } else {
                box->reject();
            }
        }
    }

    QMessageBox::StandardButton answer;
    std::function<void(QMessageBox *)> onShown;
    QTimer timer;
};

#endif // MESSAGEBOXWATCHER_H
