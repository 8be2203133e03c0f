#ifndef VIDEOFORM_H
#define VIDEOFORM_H

#include <QPoint>
#include <QSize>
#include <QWidget>

struct AVFrame;
class Device;
class QTimer;

namespace Ui {
class videoForm;
}

// The window of one device connection: the mirrored screen, the logo and tool buttons
// above it and the navigation buttons below it. It follows the picture size of the
// device, centres itself on the screen and keeps the picture's aspect ratio on resize.
class VideoForm : public QWidget
{
    Q_OBJECT
public:
    explicit VideoForm(Device *device, QWidget *parent = nullptr);
    ~VideoForm() override;

    // GUI thread, inside the frame buffer's lock: shows one decoded picture.
    void updateRender(const AVFrame *frame);
    // Lays the window out for a picture size; returns at once for an unchanged size.
    void updateShowSize(const QSize &newSize);
    // Grows (or shrinks) the other dimension of a window size (w, h) so that the picture
    // area gets the device's aspect ratio.
    void keepAspectRatio(int w, int h);

protected:
    void paintEvent(QPaintEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void initUI();

    Ui::videoForm *ui = nullptr;
    QSize frameSize;
    QPoint dragPosition;
    Device *device = nullptr; // not owned
    int deviceWidth = 0;
    int deviceHeight = 0;
    int extraHeight = 0;
    int previousWidth = -1;
    int previousHeight = -1;
    bool moving = false;
    QTimer *moveTimer = nullptr;
};

#endif // VIDEOFORM_H
