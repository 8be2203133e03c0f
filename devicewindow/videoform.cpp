#include "devicewindow/videoform.h"

#include "devicewindow/videoformui.h"
#include "video/qyuvopenglwidget.h"

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QStyleOption>
#include <QTimer>
#include <QToolButton>

extern "C" {
#include <libavutil/frame.h>
}

Q_LOGGING_CATEGORY(lcDeviceWindow, "teskra.devicewindow")

VideoForm::VideoForm(Device *device, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::videoForm)
    , device(device)
{
    ui->setupUi(this);
    initUI();
}

VideoForm::~VideoForm()
{
    delete ui;
}

void VideoForm::initUI()
{
    // The family name matches no registered font, so the default family is used.
    QFont buttonFont(":/font/roboto.ttf");
    buttonFont.setWeight(75);
    buttonFont.setPointSize(10);
    buttonFont.setStyleStrategy(QFont::PreferAntialias);
    for (QToolButton *button : {ui->sleepWakeBtn, ui->backBtn, ui->homeBtn, ui->menuBtn,
                                ui->screenShotBtn, ui->recordBtn}) {
        button->setFont(buttonFont);
    }
    ui->recordBtn->setToolButtonStyle(Qt::ToolButtonIconOnly);

    setAttribute(Qt::WA_DeleteOnClose);
    setMouseTracking(true);
    ui->videoWidget->setMouseTracking(true);
    ui->videoWidget->hide();
}

void VideoForm::updateRender(const AVFrame *frame)
{
    if (ui->videoWidget->isHidden()) {
        ui->videoWidget->show();
    }
    const QSize size(frame->width, frame->height);
    updateShowSize(size);
    ui->videoWidget->setFrameSize(size);
    ui->videoWidget->updateTextures(frame->data[0], frame->data[1], frame->data[2],
                                    static_cast<quint32>(frame->linesize[0]),
                                    static_cast<quint32>(frame->linesize[1]),
                                    static_cast<quint32>(frame->linesize[2]));
}

void VideoForm::updateShowSize(const QSize &newSize)
{
    if (frameSize == newSize) {
        return;
    }
    frameSize = newSize;
    deviceWidth = newSize.width();
    deviceHeight = newSize.height();

    extraHeight = ui->bottomBtnWidget->height() + ui->teskraLogo->height();
    qCDebug(lcDeviceWindow).noquote() << QStringLiteral("margins: %1, %2").arg(extraHeight).arg(0);

    previousWidth = newSize.width();
    previousHeight = newSize.height();

    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const QRect screenRect = screen->availableGeometry();
        qCDebug(lcDeviceWindow) << "New device width: " << newSize.width();
        qCDebug(lcDeviceWindow) << "New device height: " << newSize.height();
        qCDebug(lcDeviceWindow) << "New window width: " << newSize.width();
        qCDebug(lcDeviceWindow) << "New window height: " << newSize.height();
        move(screenRect.center() - QRect(0, 0, newSize.width(), newSize.height()).center());
    }

    if (newSize.height() > 480) {
        ui->teskraLogo->hide();
        setMinimumSize(newSize.width() / 2, newSize.height() / 2 + extraHeight);
    } else {
        ui->teskraLogo->show();
        setMinimumSize(newSize.width(), newSize.height() + extraHeight);
    }
}

void VideoForm::keepAspectRatio(int w, int h)
{
    const float ratio = static_cast<float>(deviceWidth) / static_cast<float>(deviceHeight);
    const int pictureHeight = h - extraHeight;
    const int heightForWidth = static_cast<int>(static_cast<float>(w) / ratio);
    const int widthForHeight = static_cast<int>(static_cast<float>(pictureHeight) * ratio);

    if (w > previousWidth || h > previousHeight) {
        if (heightForWidth > pictureHeight) {
            resize(w, extraHeight + heightForWidth);
        } else if (widthForHeight > w) {
            resize(widthForHeight, h);
        }
    } else {
        if (heightForWidth > pictureHeight) {
            resize(widthForHeight, h);
        } else if (widthForHeight > w) {
            resize(w, extraHeight + heightForWidth);
        }
    }
    previousWidth = w;
    previousHeight = h;
}

void VideoForm::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // A plain QWidget subclass paints its style-sheet background only when asked to.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

void VideoForm::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    if (moveTimer) {
        moveTimer->stop();
        moveTimer->deleteLater();
    }
    moving = true;
    // Resizes during a move and within 3 s after it are left alone; the ratio is
    // restored once when the moves have stopped.
    moveTimer = new QTimer(this);
    moveTimer->setSingleShot(true);
    connect(moveTimer, &QTimer::timeout, this, [this]() {
        moving = false;
        keepAspectRatio(width(), height());
    });
    moveTimer->start(3000);
}

void VideoForm::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (previousWidth < 0 || previousHeight < 0 || moving) {
        qCDebug(lcDeviceWindow, "Not resizing.");
        return;
    }
    keepAspectRatio(event->size().width(), event->size().height());
}
