/*
 * Each change of view, picture size or area size ends in placeView, which works out the geometry
 * afresh through viewRect, so no rectangle is kept that could go stale.
 */
#include "devicewindow/picturearea.h"

#include "devicewindow/windowsizing.h"

#include <QPainter>
#include <QResizeEvent>

PictureArea::PictureArea(QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMouseTracking(true);
}

void PictureArea::setView(QWidget *newView)
{
    view = newView;
    if (view) {
        // Changing the parent hides a widget, so the view needs a show() afterwards.
        view->setParent(this);
        placeView();
    }
}

void PictureArea::setPictureSize(const QSize &size)
{
    picture = size;
    placeView();
    update();
}

QRect PictureArea::viewRect() const
{
    if (!WindowSizing::isUsablePicture(picture)) {
        return rect();
    }
    return WindowSizing::pictureRect(size(), picture);
}

QSize PictureArea::sizeHint() const
{
    return QSize(WindowSizing::minimumPictureSide, WindowSizing::minimumPictureSide);
}

QSize PictureArea::minimumSizeHint() const
{
    // Adds nothing to the layout's minimum, which VideoForm::currentExtents relies on to measure
    // the controls alone.
    return QSize(0, 0);
}

void PictureArea::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeView();
}

void PictureArea::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
}

void PictureArea::placeView()
{
    // Null before setView and again once the view is deleted.
    if (view) {
        view->setGeometry(viewRect());
    }
}
