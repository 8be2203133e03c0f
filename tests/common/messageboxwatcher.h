#ifndef MESSAGEBOXWATCHER_H
#define MESSAGEBOXWATCHER_H

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <QTimer>

// Answers the modal message boxes that the code under test opens, and remembers them.
class MessageBoxWatcher : public QObject
{
    Q_OBJECT
public:
    explicit MessageBoxWatcher(QMessageBox::StandardButton answer = QMessageBox::Ok, QObject *parent = nullptr)
        : QObject(parent)
        , answer(answer)
    {
        connect(&timer, &QTimer::timeout, this, &MessageBoxWatcher::poll);
        timer.start(20);
    }

    void setAnswer(QMessageBox::StandardButton button) { answer = button; }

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
            titles << box->windowTitle();
            texts << box->text();
            informativeTexts << box->informativeText();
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
    QTimer timer;
};

#endif // MESSAGEBOXWATCHER_H
