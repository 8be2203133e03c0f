#include "app/config.h"
#include "common/connectiontest.h"
#include "common/simulatedadb.h"
#include "common/testenvironment.h"
#include "device/device.h"
#include "device/devicemanage.h"
#include "devicewindow/devicesession.h"
#include "devicewindow/videoform.h"
#include "ui/preferences.h"
#include "video/qyuvopenglwidget.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFile>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QJsonArray>
#include <QJsonObject>
#include <QMouseEvent>
#include <QPushButton>
#include <QRandomGenerator>
#include <QScopedPointer>
#include <QToolButton>
#include <QWheelEvent>

namespace {
QString serial = "ABC123"; // the emulated unit's HOST:PORT through the real adb
const QSize screen(1280, 720);

// The touch mark (YUV 105, 212, 234) through the view's matrix.
QColor markColour()
{
    const double y = 105 / 255.0;
    const double u = 212 / 255.0 - 0.5;
    const double v = 234 / 255.0 - 0.5;
    auto channel = [](double value) { return qBound(0, qRound(value * 255.0), 255); };
    return QColor(channel(y + 1.13983 * v), channel(y - 0.39465 * u - 0.58060 * v), channel(y + 2.03211 * u));
}

bool closeTo(const QColor &a, const QColor &b, int tolerance = 20)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
        qAbs(a.blue() - b.blue()) <= tolerance;
}

QString keyLine(int action, int keycode, int meta = 0)
{
    return QString("key action=%1 keycode=%2 meta=%3").arg(action).arg(keycode).arg(meta);
}

QString touchLine(int action, const QPoint &p, int buttons)
{
    return QString("touch action=%1 pointer=-1 x=%2 y=%3 w=%4 h=%5 pressure=65535 buttons=%6")
        .arg(action)
        .arg(p.x())
        .arg(p.y())
        .arg(screen.width())
        .arg(screen.height())
        .arg(buttons);
}

// A text no other program on this display sets by chance.
QString uniqueText(const QString &prefix)
{
    return QString("%1 \u00e9\u2713 %2").arg(prefix).arg(QRandomGenerator::global()->generate());
}

// The wire form of a clipboard device message, as hex.
QString clipboardHex(const QByteArray &utf8)
{
    QByteArray message;
    message.append(char(0));
    message.append(char((utf8.size() >> 8) & 0xFF));
    message.append(char(utf8.size() & 0xFF));
    message.append(utf8);
    return QString::fromLatin1(message.toHex());
}
} // namespace

// Input on a real device window, through a real connection to the simulated glasses: what
// the user does must arrive at the unit as the right control messages, and what the unit
// sends must reach the computer.
class TestDeviceControl : public ConnectionTest
{
    Q_OBJECT
private slots:
    void init();

    void clickOnPictureTouchesTheUnit_data();
    void clickOnPictureTouchesTheUnit();
    void dragMovesAndReleaseOffThePicture_data();
    void dragMovesAndReleaseOffThePicture();
    void buttonsSendKeyPairs_data();
    void buttonsSendKeyPairs();
    void keyOnFocusedButtonGoesToTheUnit();
    void copyFromTheUnit();
    void pasteShortcuts();
    void typingBeyondTheKeyTable();
    void rightAndMiddleButtons_data();
    void rightAndMiddleButtons();
    void buttonsFollowThePreferencesSaved();
    void deviceMessages_data();
    void deviceMessages();
    void wheelOverPictureScrolls();
    void screenOffOnStartIsTheFirstMessage();

private:
    // Opens a connection to the unit with these extra glasses switches and waits for pictures.
    PictureWait open(const QJsonObject &glasses = {}, bool screenOff = false);
    QYUVOpenGLWidget *video() const;
    // A point of the video widget (given as fractions of its size), in window coordinates.
    QPoint windowPoint(double fx, double fy) const;
    // Where a window point lands on the frame, as the input conversion maps it.
    QPoint framePoint(const QPoint &window) const;
    // The lines control.log gained since the last call.
    QStringList newLines();
    // Sends Back as a marker and waits for it: everything sent before it has arrived then.
    QStringList linesUpToMarker();
    // Grabs the view until the pixel at a frame point has the colour (or the time is up).
    bool waitForColourAt(const QPoint &frame, const QColor &colour, int timeoutMs = 5000);
    // The picture number shown, read from the counter cells of the test picture.
    int shownPictureNumber();

    QPointer<VideoForm> form;
    int seenLines = 0;
};

void TestDeviceControl::init()
{
    ConnectionTest::init();
    seenLines = 0;
}

PictureWait TestDeviceControl::open(const QJsonObject &extra, bool screenOff)
{
    QJsonObject glasses{{"name", "Demo_Unit"}, {"width", screen.width()}, {"height", screen.height()}};
    for (auto it = extra.begin(); it != extra.end(); ++it) {
        glasses.insert(it.key(), it.value());
    }
    serial = sim->addUsbUnit("ABC123", "Demo_Unit", glasses);
    Device::DeviceParams params;
    params.serial = serial;
    params.mirroring.maxSize = static_cast<quint16>(screen.width()); // the video has the screen's size
    params.mirroring.screenOffOnStart = screenOff;
    WindowWanted wanted;
    wanted.size = screen;
    wanted.settleMs = 200; // a few pictures more: the view shows a settled one
    wanted.activate = true;
    const PictureWait opened = openUnit(params, wanted);
    form = opened.window;
    return opened;
}

QYUVOpenGLWidget *TestDeviceControl::video() const
{
    return form->findChild<QYUVOpenGLWidget *>("videoWidget");
}

QPoint TestDeviceControl::windowPoint(double fx, double fy) const
{
    const QSize size = video()->size();
    return video()->mapTo(form, QPoint(qRound(size.width() * fx), qRound(size.height() * fy)));
}

QPoint TestDeviceControl::framePoint(const QPoint &window) const
{
    const QPoint local = video()->mapFrom(form, window);
    const QSize size = video()->size();
    return QPointF(double(screen.width()) * local.x() / size.width(),
                   double(screen.height()) * local.y() / size.height())
        .toPoint();
}

QStringList TestDeviceControl::newLines()
{
    const QStringList all = sim->controlLog(serial);
    QStringList fresh = all.mid(seenLines);
    seenLines = all.size();
    return fresh;
}

QStringList TestDeviceControl::linesUpToMarker()
{
    form->findChild<QToolButton *>("backBtn")->click();
    QStringList lines;
    QElapsedTimer timer;
    timer.start();
    const QStringList marker{keyLine(0, 4), keyLine(1, 4)};
    while (timer.elapsed() < 5000) {
        lines += newLines();
        if (lines.size() >= 2 && lines.mid(lines.size() - 2) == marker) {
            return lines.mid(0, lines.size() - 2);
        }
        QTest::qWait(10);
    }
    return lines << "(no marker)";
}

bool TestDeviceControl::waitForColourAt(const QPoint &frame, const QColor &colour, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        const QImage image = video()->grabFramebuffer();
        const QPoint at(frame.x() * image.width() / screen.width(), frame.y() * image.height() / screen.height());
        if (!image.isNull() && closeTo(image.pixelColor(at), colour)) {
            return true;
        }
        QTest::qWait(30);
    }
    return false;
}

int TestDeviceControl::shownPictureNumber()
{
    const QImage image = video()->grabFramebuffer();
    int number = 0;
    for (int cell = 0; cell < 16; ++cell) {
        const int x = (cell * 2 + 1) * image.width() / 32;
        const int y = image.height() * 15 / 16;
        number = number * 2 + (qGray(image.pixel(x, y)) > 128 ? 1 : 0);
    }
    return number;
}

void TestDeviceControl::clickOnPictureTouchesTheUnit_data()
{
    QTest::addColumn<bool>("throughWindowSystem");
    QTest::addColumn<QPointF>("at");
    // Delivered to the window itself, as the tests of the window do.
    QTest::newRow("event on the window") << false << QPointF(0.3, 0.2);
    // Delivered by the window system: it lands on the video widget first and must reach
    // the window from there.
    QTest::newRow("click on the screen") << true << QPointF(0.7, 0.6);
}

void TestDeviceControl::clickOnPictureTouchesTheUnit()
{
    QFETCH(bool, throughWindowSystem);
    QFETCH(QPointF, at);
    QVERIFY_SEEN(open());
    const QPoint window = windowPoint(at.x(), at.y());
    const QPoint frame = framePoint(window);
    QVERIFY(!waitForColourAt(frame, markColour(), 100));

    if (throughWindowSystem) {
        QWindow *handle = form->windowHandle();
        QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, window);
        QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, window);
    } else {
        QTest::mousePress(form, Qt::LeftButton, Qt::NoModifier, window);
        QTest::mouseRelease(form, Qt::LeftButton, Qt::NoModifier, window);
    }
    QCOMPARE(linesUpToMarker(), (QStringList{touchLine(0, frame, 1), touchLine(1, frame, 0)}));
    // The unit draws its mark where it was touched; the next pictures show it there.
    QVERIFY2(waitForColourAt(frame, markColour()), "the touch mark does not appear at the touched point");
}

void TestDeviceControl::dragMovesAndReleaseOffThePicture_data()
{
    QTest::addColumn<QPoint>("releaseOffset"); // from the video widget's nearest corner region
    QTest::addColumn<QString>("edge");
    QTest::newRow("beyond the right edge of the window") << QPoint(60, 0) << "right";
    QTest::newRow("left of the window") << QPoint(-60, 0) << "left";
    QTest::newRow("on the buttons below the picture") << QPoint(0, 20) << "bottom";
}

void TestDeviceControl::dragMovesAndReleaseOffThePicture()
{
    QFETCH(QPoint, releaseOffset);
    QFETCH(QString, edge);
    QVERIFY_SEEN(open());
    const QRect picture(video()->mapTo(form, QPoint(0, 0)), video()->size());
    const QPoint start = windowPoint(0.5, 0.5);
    const QList<QPoint> moves{windowPoint(0.55, 0.52), windowPoint(0.6, 0.55)};
    QPoint release = start;
    QPoint expectedRelease = framePoint(start);
    if (edge == "right") {
        release = QPoint(form->width() + releaseOffset.x(), start.y());
        // The last column of the picture, still on the device's screen.
        expectedRelease.setX(framePoint(QPoint(picture.right(), start.y())).x());
        QVERIFY(expectedRelease.x() < screen.width());
    } else if (edge == "left") {
        release = QPoint(releaseOffset.x(), start.y());
        expectedRelease.setX(0);
    } else {
        release = QPoint(start.x(), picture.bottom() + 1 + releaseOffset.y());
        expectedRelease.setY(framePoint(QPoint(start.x(), picture.bottom())).y());
        QVERIFY(expectedRelease.y() < screen.height());
    }
    QVERIFY(!picture.contains(release));
    const QPoint windowBefore = form->pos();

    QTest::mousePress(form, Qt::LeftButton, Qt::NoModifier, start);
    QStringList expected{touchLine(0, framePoint(start), 1)};
    for (const QPoint &point : moves) {
        QMouseEvent move(QEvent::MouseMove, point, form->mapToGlobal(point), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(form, &move);
        expected << touchLine(2, framePoint(point), 1);
    }
    QTest::mouseRelease(form, Qt::LeftButton, Qt::NoModifier, release);
    expected << touchLine(1, expectedRelease, 0);
    QCOMPARE(linesUpToMarker(), expected);
    // The press was on the picture: no window drag started.
    QCOMPARE(form->pos(), windowBefore);
}

void TestDeviceControl::buttonsSendKeyPairs_data()
{
    QTest::addColumn<QString>("button"); // object name of a tool button, or the text of a menu action
    QTest::addColumn<int>("keycode");
    QTest::newRow("Back") << "backBtn" << 4;
    QTest::newRow("Home") << "homeBtn" << 3;
    QTest::newRow("Menu") << "menuBtn" << 82;
    QTest::newRow("Sleep/Wake") << "sleepWakeBtn" << 26;
    QTest::newRow("Volume Up") << "&Volume Up" << 24;
    QTest::newRow("Volume Down") << "&Volume Down" << 25;
}

void TestDeviceControl::buttonsSendKeyPairs()
{
    QFETCH(QString, button);
    QFETCH(int, keycode);
    QVERIFY_SEEN(open());
    if (auto *toolButton = form->findChild<QToolButton *>(button)) {
        QTest::mouseClick(toolButton, Qt::LeftButton);
    } else {
        QAction *found = nullptr;
        for (QAction *action : form->findChildren<QAction *>()) {
            if (action->text() == button) {
                found = action;
            }
        }
        QVERIFY2(found, qPrintable(button));
        found->trigger();
    }
    QCOMPARE(linesUpToMarker(), (QStringList{keyLine(0, keycode), keyLine(1, keycode)}));
}

void TestDeviceControl::keyOnFocusedButtonGoesToTheUnit()
{
    QVERIFY_SEEN(open());
    auto *home = form->findChild<QToolButton *>("homeBtn");
    // Other tests' windows share the display: make this one Qt's active window so that
    // the focus it gives stays put.
    QApplication::setActiveWindow(form);
    home->setFocus();
    QTRY_VERIFY(home->hasFocus());
    QSignalSpy clicked(home, &QToolButton::clicked);
    // Space would click a focused button.
    QTest::keyClick(home, Qt::Key_Space);
    QTest::keyClick(home, Qt::Key_A);
    QCOMPARE(linesUpToMarker(), (QStringList{keyLine(0, 62), keyLine(1, 62), keyLine(0, 29), keyLine(1, 29)}));
    QCOMPARE(clicked.size(), 0);
}

void TestDeviceControl::copyFromTheUnit()
{
    QVERIFY_SEEN(open());
    const QString unitText = uniqueText("from the unit");
    QFile file(sim->unitFolder(serial) + "/clipboard");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(unitText.toUtf8());
    file.close();
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->setText(uniqueText("on the computer"));

    QTest::keyClick(form, Qt::Key_C, Qt::ControlModifier);
    // The request goes first, then the key itself (C is keycode 31, Ctrl is 0x1000).
    QCOMPARE(linesUpToMarker(), (QStringList{"clipboard get", keyLine(0, 31, 0x1000), keyLine(1, 31, 0x1000)}));
    QTRY_COMPARE_WITH_TIMEOUT(clipboard->text(), unitText, 5000);
}

void TestDeviceControl::pasteShortcuts()
{
    QVERIFY_SEEN(open());
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QString typed = uniqueText("typed");
    clipboard->setText(typed);
    QCOMPARE(clipboard->text(), typed);
    QTest::keyPress(form, Qt::Key_V, Qt::ControlModifier);
    QTest::keyRelease(form, Qt::Key_V, Qt::ControlModifier);
    const QString typedLine = QString("text length=%1 text=\"%2\"").arg(typed.toUtf8().size()).arg(typed);
    // The press becomes the text alone; the release is passed on as every release is.
    QCOMPARE(linesUpToMarker(), (QStringList{typedLine, keyLine(1, 50, 0x1000)}));

    const QString set = uniqueText("set on the unit");
    clipboard->setText(set);
    QCOMPARE(clipboard->text(), set);
    QTest::keyPress(form, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    const QString setLine = QString("clipboard set length=%1 text=\"%2\"").arg(set.toUtf8().size()).arg(set);
    QCOMPARE(linesUpToMarker(), QStringList{setLine});
    QFile file(sim->unitFolder(serial) + "/clipboard");
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), set);
}

void TestDeviceControl::typingBeyondTheKeyTable()
{
    QVERIFY_SEEN(open());
    // ä and € from the keyboard, 漢 committed by an input method, with a plain key between.
    QTest::sendKeyEvent(QTest::Click, form, Qt::Key_Adiaeresis, QString::fromUtf8("\u00e4"), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Click, form, Qt::Key_A, QString("a"), Qt::NoModifier);
    QTest::sendKeyEvent(QTest::Click, form, Qt::Key(0x20ac), QString::fromUtf8("\u20ac"), Qt::NoModifier);
    QInputMethodEvent composing(QString::fromUtf8("kan"), {});
    QApplication::sendEvent(form, &composing);
    QInputMethodEvent committed;
    committed.setCommitString(QString::fromUtf8("\u6f22"));
    QApplication::sendEvent(form, &committed);
    QCOMPARE(linesUpToMarker(),
             (QStringList{QString::fromUtf8("text length=2 text=\"\u00e4\""), keyLine(0, 29), keyLine(1, 29),
                          QString::fromUtf8("text length=3 text=\"\u20ac\""),
                          QString::fromUtf8("text length=3 text=\"\u6f22\"")}));
}

void TestDeviceControl::rightAndMiddleButtons_data()
{
    QTest::addColumn<bool>("asTouches");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("keycode"); // for a touch: its button bit
    QTest::newRow("right click is Back") << false << int(Qt::RightButton) << 4;
    QTest::newRow("middle click is Home") << false << int(Qt::MiddleButton) << 3;
    QTest::newRow("right click as a touch") << true << int(Qt::RightButton) << 2;
}

void TestDeviceControl::rightAndMiddleButtons()
{
    QFETCH(bool, asTouches);
    QFETCH(int, button);
    QFETCH(int, keycode);
    Config::instance().setMouseButtonsAsTouches(asTouches);
    QVERIFY_SEEN(open());
    const QPoint window = windowPoint(0.4, 0.3);
    QTest::mouseClick(form, Qt::MouseButton(button), Qt::NoModifier, window);
    const QStringList expected = asTouches
        ? QStringList{touchLine(0, framePoint(window), keycode), touchLine(1, framePoint(window), 0)}
        : QStringList{keyLine(0, keycode), keyLine(1, keycode)};
    QCOMPARE(linesUpToMarker(), expected);
}

void TestDeviceControl::buttonsFollowThePreferencesSaved()
{
    // The open window keeps the preference; what the Preferences window saves applies to
    // the next click, either way.
    Config::instance().setMouseButtonsAsTouches(false);
    QVERIFY_SEEN(open());
    const QPoint window = windowPoint(0.4, 0.3);
    const QStringList back{keyLine(0, 4), keyLine(1, 4)};
    const QStringList touch{touchLine(0, framePoint(window), 2), touchLine(1, framePoint(window), 0)};
    auto save = [](bool asTouches) {
        preferences dialog;
        dialog.show();
        dialog.findChild<QCheckBox *>("checkBox_mouse_touches")->setChecked(asTouches);
        dialog.findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Save)->click();
    };
    for (bool asTouches : {false, true, false}) {
        if (asTouches != Config::instance().mouseButtonsAsTouches()) {
            save(asTouches);
            QCOMPARE(Config::instance().mouseButtonsAsTouches(), asTouches);
        }
        QTest::mouseClick(form, Qt::RightButton, Qt::NoModifier, window);
        QCOMPARE(linesUpToMarker(), asTouches ? touch : back);
    }
}

void TestDeviceControl::deviceMessages_data()
{
    QTest::addColumn<QJsonObject>("glasses");
    QTest::addColumn<QString>("warning");     // empty: none expected
    QTest::addColumn<QString>("lastApplied"); // the clipboard at the end; empty: left alone

    const QString first = uniqueText("first");
    const QString second = uniqueText("second");
    QTest::newRow("split over three writes")
        << QJsonObject{{"sendClipboard", QJsonObject{{"text", first}, {"afterMs", 400}, {"splitWrites", 3}}}} << ""
        << first;
    QTest::newRow("two in one write")
        << QJsonObject{{"sendRaw",
                        QJsonObject{{"hex", clipboardHex(first.toUtf8()) + clipboardHex(second.toUtf8())},
                                    {"afterMs", 400}}}}
        << "" << second;
    // An unknown kind stops the reading for good: the clipboard that follows is never applied.
    for (const auto &kind : {qMakePair(QString("01"), 1), qMakePair(QString("ff"), -1)}) {
        QTest::newRow(qPrintable("unsupported kind " + kind.first))
            << QJsonObject{{"sendRaw", QJsonObject{{"hex", kind.first + "000161"}, {"afterMs", 400}}},
                           {"sendClipboard", QJsonObject{{"text", first}, {"afterMs", 900}}}}
            << QString("Unsupported device msg type: %1").arg(kind.second) << "";
    }
}

void TestDeviceControl::deviceMessages()
{
    QFETCH(QJsonObject, glasses);
    QFETCH(QString, warning);
    QFETCH(QString, lastApplied);
    QClipboard *clipboard = QGuiApplication::clipboard();
    const QString untouched = uniqueText("untouched");
    clipboard->setText(untouched);
    if (!warning.isEmpty()) {
        // Once, for the unknown message; what arrives behind it is dropped unread.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    }
    QVERIFY_SEEN(open(glasses));
    if (!lastApplied.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(clipboard->text(), lastApplied, 5000);
        return;
    }
    const int before = shownPictureNumber();
    // Past the unasked clipboard message: by now it has arrived and been refused.
    QTest::qWait(1500);
    QCOMPARE(clipboard->text(), untouched);
    // Pictures go on.
    QTRY_VERIFY_WITH_TIMEOUT(shownPictureNumber() > before + 10, 5000);
    // Input still reaches the unit.
    QCOMPARE(linesUpToMarker(), QStringList());
}

void TestDeviceControl::wheelOverPictureScrolls()
{
    QVERIFY_SEEN(open());
    const QPoint on = windowPoint(0.25, 0.75);
    QWheelEvent wheel(QPointF(on), QPointF(form->mapToGlobal(on)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(form, &wheel);
    // Off the picture (on the buttons below it) a wheel does nothing.
    const QPoint off(on.x(), video()->mapTo(form, QPoint(0, video()->height())).y() + 10);
    QWheelEvent offWheel(QPointF(off), QPointF(form->mapToGlobal(off)), QPoint(), QPoint(0, 120), Qt::NoButton,
                         Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(form, &offWheel);
    const QPoint frame = framePoint(on);
    QCOMPARE(
        linesUpToMarker(),
        QStringList{QString("scroll x=%1 y=%2 w=1280 h=720 hscroll=0 vscroll=-120").arg(frame.x()).arg(frame.y())});
}

void TestDeviceControl::screenOffOnStartIsTheFirstMessage()
{
    // Sent right after the control socket is attached: it must not be lost with the messages
    // dropped from before the connection.
    QVERIFY_SEEN(open({}, true));
    QCOMPARE(linesUpToMarker(), QStringList{"display power mode=0"});
}

TESKRA_TEST_MAIN(TestDeviceControl)
#include "tst_devicecontrol.moc"
