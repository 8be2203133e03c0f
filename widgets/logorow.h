#ifndef LOGOROW_H
#define LOGOROW_H

#include <QHBoxLayout>

class QWidget;

// The top row of the information windows: the maker's logo on the left, the application
// icon on the right.
class LogoRow : public QHBoxLayout
{
    Q_OBJECT
public:
    explicit LogoRow(QWidget *owner);
};

#endif // LOGOROW_H
