#include "devicewindow/walltile.h"

#include "control/controller.h"
#include "devicewindow/devicesession.h"
#include "devicewindow/devicewindowlog.h"
#include "video/decoder.h"
#include "video/qyuvopenglwidget.h"
#include "video/videobuffer.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTime>
#include <QWheelEvent>

extern "C" {
#include <libavutil/frame.h>
}

namespace {
// The caption of an end the user asked for, which the connection does not put in words.
QString endWords(Device::EndReason reason)
{
    switch (reason) {
    case Device::EndWindowClosed:
        return QStringLiteral("Ended: its window was closed.");
    case Device::EndClosedByUser:
        return QStringLiteral("Ended: closed.");
    case Device::EndClosedByRegistry:
        return QStringLiteral("Ended: all units were stopped.");
    case Device::EndNothingToShow:
        return QStringLiteral("Ended: nothing to show.");
    default:
        return QStringLiteral("Ended.");
    }
}

QString oneLine(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text.simplified();
}
} // namespace

WallTile::WallTile(Device *device, QWidget *parent)
    : QWidget(parent)
    , unit(device)
{
    const Device::DeviceParams params = device->deviceParams();
    unitSerial = params.serial;
    const QString label = params.deviceLabel.trimmed();
    name = label.isEmpty() ? unitSerial : label;
    picture = new QYUVOpenGLWidget(this);
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    picture->setFocusPolicy(Qt::NoFocus);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    captionTimer.setInterval(500);
    connect(&captionTimer, &QTimer::timeout, this, [this]() {
        if (!note.isEmpty() && noteClock.elapsed() >= noteMs) {
            note.clear();
        }
        update(0, pictureRect().bottom() + 1, width(), captionHeight);
    });
    captionTimer.start();
    follow();
}

WallTile::~WallTile()
{
    av_frame_free(&held);
}

DeviceSession *WallTile::session() const
{
    return DeviceSession::of(unit.data());
}

Controller *WallTile::controller() const
{
    return unit && !ended ? unit->controller() : nullptr;
}

void WallTile::follow()
{
    Device *device = unit.data();
    connect(device, &Device::videoSourceChanged, this, &WallTile::setSource);
    connect(device, &Device::controllerChanged, this, &WallTile::setController);
    connect(device, &Device::connected, this, [this](const QString &, const QSize &size) {
        toldSize = size;
        emit layoutSizeChanged();
        update();
    });
    connect(device, &Device::restarting, this, [this]() { update(); });
    connect(device, &Device::recordingChanged, this, [this]() { update(); });
    connect(device, &Device::connectionEnded, this,
            [this](const QString &, Device::EndReason reason, const QString &cause) { onEnded(reason, cause); });
    connect(device, &Device::recordingFailed, this, [this](const QString &, const QString &reason) {
        showNote("Recording stopped: " + oneLine(reason), true);
    });
    setSource(device->videoBuffer(), device->videoDecoder());
    setController(device->controller());
}

void WallTile::setController(Controller *controller)
{
    disconnect(gameModeConnection);
    gameMode = false;
    if (controller) {
        gameModeConnection = connect(controller, &Controller::gameModeChanged, this, [this](bool on) {
            gameMode = on;
            update();
        });
    }
    update();
}

void WallTile::setSource(VideoBuffer *buffer, Decoder *decoder)
{
    // Announcements of the source before, still queued, find another serial and are dropped.
    const quint64 serial = ++sourceSerial;
    disconnect(sourceConnection);
    source = decoder ? buffer : nullptr;
    if (!source) {
        return;
    }
    // Queued: the decoder announces on the stream thread.
    sourceConnection = connect(
        decoder, &Decoder::onNewFrame, this,
        [this, serial]() {
            if (serial == sourceSerial) {
                takeFromSource();
            }
        },
        Qt::QueuedConnection);
}

bool WallTile::takesPictures() const
{
    const QRect area = pictureRect();
    return isVisible() && !window()->isMinimized() && area.width() >= minimumPictureSide &&
        area.height() >= minimumPictureSide;
}

void WallTile::takeFromSource()
{
    if (!source || ended || !takesPictures()) {
        return;
    }
    if (!held && !(held = av_frame_alloc())) {
        return;
    }
    int referenced = 0;
    {
        VideoBuffer::Locker locker(*source);
        const AVFrame *frame = source->peekRenderedFrame();
        if (!frame->data[0] || frame->width <= 0 || frame->height <= 0) {
            return; // nothing decoded yet
        }
        // The data of the picture held cannot have been reused: the reference keeps it.
        if (held->data[0] == frame->data[0]) {
            return;
        }
        av_frame_unref(held);
        referenced = av_frame_ref(held, frame);
    }
    if (referenced < 0) {
        qCWarning(lcDeviceWindow, "The wall could not take a picture from a frame buffer (out of memory)");
        return;
    }
    const QSize size(held->width, held->height);
    if (size != takenSize) {
        takenSize = size;
        picture->setFrameSize(size);
        emit layoutSizeChanged();
    }
    picture->updateFrame(held);
}

QSize WallTile::layoutSize() const
{
    return takenSize.isEmpty() ? toldSize : takenSize;
}

QSize WallTile::frameSize() const
{
    return takenSize;
}

QRect WallTile::pictureRect() const
{
    return QRect(0, 0, width(), qMax(0, height() - captionHeight));
}

void WallTile::place(const QRect &area, int caption)
{
    captionHeight = caption;
    if (area.isEmpty()) {
        hide();
        return;
    }
    setGeometry(area.adjusted(0, 0, 0, caption));
    picture->setGeometry(pictureRect());
    show();
}

void WallTile::setSelected(bool on)
{
    if (selected != on) {
        selected = on;
        update();
    }
}

void WallTile::showNote(const QString &text, bool failed)
{
    note = text;
    noteFailed = failed;
    noteClock.start();
    update();
}

quint64 WallTile::shownPictures() const
{
    return picture->shownPictures();
}

QString WallTile::detailText() const
{
    return ended ? endText : note;
}

QString WallTile::stateText() const
{
    if (ended) {
        return QStringLiteral("Ended");
    }
    if (!unit || !unit->isConnected()) {
        return QStringLiteral("Connecting...");
    }
    QString state = QStringLiteral("Live");
    const DeviceSession *owner = session();
    const qint64 recorded = owner ? owner->recordingMs() : -1;
    if (recorded >= 0) {
        const auto elapsed = static_cast<int>(recorded % (24LL * 3600 * 1000));
        state += QStringLiteral(", recording ") + QTime::fromMSecsSinceStartOfDay(elapsed).toString("mm:ss");
    }
    if (gameMode) {
        state += QStringLiteral(", key map on");
    } else if (!unit->deviceParams().keyMapText.isEmpty()) {
        state += QStringLiteral(", key map loaded");
    }
    return state;
}

void WallTile::onEnded(Device::EndReason reason, const QString &cause)
{
    ended = true;
    const QString failure = unit ? unit->failureMessage(reason, cause) : QString();
    endText = failure.isEmpty() ? endWords(reason) : QStringLiteral("Ended: ") + oneLine(failure);
    setSource(nullptr, nullptr);
    setController(nullptr);
    update();
    emit endedShown();
}

void WallTile::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QRect caption(0, pictureRect().bottom() + 1, width(), captionHeight);
    const QColor background = selected ? QColor(0x2a, 0x5d, 0xb0) : QColor(0x30, 0x30, 0x30);
    painter.fillRect(caption, background);
    if (captionHeight <= 0) {
        return;
    }
    const int line = caption.height() / 2;
    const QRect first = caption.adjusted(4, 0, -4, -(caption.height() - line));
    const QRect second = caption.adjusted(4, line, -4, 0);
    QFont font = painter.font();
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    const QString title = name == unitSerial ? name : name + QStringLiteral("  ") + unitSerial;
    const QString state = stateText();
    // Plain text throughout: names and causes come from outside. The state keeps its room;
    // the name gives way.
    const int stateWidth = qMin(painter.fontMetrics().horizontalAdvance(state), first.width() / 2);
    painter.drawText(first.adjusted(0, 0, -stateWidth - 8, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(title, Qt::ElideRight, first.width() - stateWidth - 8));
    font.setBold(false);
    painter.setFont(font);
    painter.setPen(ended ? QColor(0xff, 0x90, 0x90) : QColor(0xa0, 0xe0, 0xa0));
    painter.drawText(first, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(state, Qt::ElideRight, stateWidth));
    const bool failed = ended || (!note.isEmpty() && noteFailed);
    painter.setPen(failed ? QColor(0xff, 0x90, 0x90) : QColor(0xd0, 0xd0, 0xd0));
    painter.drawText(second, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(detailText(), Qt::ElideRight, second.width()));
}

void WallTile::mousePressEvent(QMouseEvent *event)
{
    const bool toggle = event->modifiers() & Qt::ControlModifier;
    emit clicked(this, toggle);
    if (toggle) {
        return; // selecting only
    }
    if (pictureRect().contains(event->pos())) {
        pressForwarded = true;
        emit mouseInput(this, event);
    }
}

void WallTile::mouseMoveEvent(QMouseEvent *event)
{
    if (pressForwarded) {
        emit mouseInput(this, event);
    }
}

void WallTile::mouseReleaseEvent(QMouseEvent *event)
{
    if (!pressForwarded) {
        return;
    }
    if (!event->buttons()) {
        pressForwarded = false;
    }
    // A release off the picture is sent at the nearest edge, so that the touch ends.
    const QRect area = pictureRect();
    const QPoint edge(qBound(0, event->pos().x(), qMax(0, area.width() - 1)),
                      qBound(0, event->pos().y(), qMax(0, area.height() - 1)));
    const QMouseEvent bounded(event->type(), edge, event->globalPos(), event->button(), event->buttons(),
                              event->modifiers());
    emit mouseInput(this, &bounded);
}

void WallTile::mouseDoubleClickEvent(QMouseEvent *event)
{
    // Both clicks reach the unit (their presses and releases come as well); the double-click
    // raises its window besides.
    if (event->button() == Qt::LeftButton && !(event->modifiers() & Qt::ControlModifier)) {
        emit raiseRequested(this);
    }
}

void WallTile::wheelEvent(QWheelEvent *event)
{
    if (pictureRect().contains(event->position().toPoint())) {
        emit wheelInput(this, event);
    }
}
