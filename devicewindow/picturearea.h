#ifndef PICTUREAREA_H
#define PICTUREAREA_H

#include <QPointer>
#include <QSize>
#include <QWidget>

// The part of the device window that shows the picture: it places its one child (the
// video view) centred at the picture's aspect ratio and paints bars around it, so the
// picture is never stretched, whatever size the window has. Since the view covers
// exactly the picture, positions on the view map straight to the unit's screen and
// positions on the bars lie off the picture. GUI thread only.
class PictureArea : public QWidget
{
    Q_OBJECT
public:
    explicit PictureArea(QWidget *parent = nullptr);

    // The widget placed at the picture's shape; it becomes a child of this area.
    void setView(QWidget *view);
    // The picture size in the unit's pixels; an unusable size lets the view fill the area.
    void setPictureSize(const QSize &size);
    QSize pictureSize() const { return picture; }
    // Where the view goes in this area's coordinates.
    QRect viewRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void placeView();

    QPointer<QWidget> view;
    QSize picture;
};

#endif // PICTUREAREA_H
