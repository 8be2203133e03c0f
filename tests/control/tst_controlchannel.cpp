/*
 * Sends messages in both directions over a loopback connection and checks what the other end makes
 * of them. Towards the device, input goes through the Controller and is checked by the lines that
 * the ControlChannel writes to control.log; towards the application, the channel sends clipboard
 * messages and the checks read the system clipboard. init() builds a new connection and both ends
 * for each test, and cleanup() takes them down. The sockets belong to the test's own thread, so
 * waits have to keep the event loop running, as QTest::qWait and the QTRY macros do.
 */
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>

#include "app/config.h"
#include "common/testenvironment.h"
#include "control/capslockstate.h"
#include "control/controller.h"
#include "control/controlmsg.h"
#include "control/pointerevent.h"
#include "controlchannel.h"
#include "loopbackpair.h"

// The application's Controller on one end of a loopback pair, the simulated glasses'
// ControlChannel on the other: both sides must agree on every byte.
class tst_ControlChannel : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void decodesEveryKind();
    void partialArrival_data();
    void partialArrival();
    void unknownKindStopsDecoding();
    void clipboardRoundTrip();
    void clipboardRequestWithoutFile();
    void unaskedClipboardSplit();
    void severalMessagesInOneWrite();
    void unsupportedKindFromDevice();
    void touchedSignal();

private:
    QStringList logLines() const;
    // Waits until control.log holds count lines.
    bool waitForLines(int count) const;

    LoopbackPair pair;
    // One folder serves all tests of the run, which is why init() removes the files an earlier
    // test left in it.
    QTemporaryDir stateFolder;
    Controller *controller = nullptr;
    ControlChannel *channel = nullptr;
};

void tst_ControlChannel::init()
{
    QVERIFY(pair.open());
    QVERIFY(stateFolder.isValid());
    QFile::remove(stateFolder.filePath("control.log"));
    QFile::remove(stateFolder.filePath("clipboard"));
    controller = new Controller(QString());
    controller->attachSocket(pair.application.data());
    channel = new ControlChannel(pair.device.data(), stateFolder.path());
    // Keeps the meta values in the expected key lines independent of the Caps Lock state of the
    // machine that runs the test; cleanup() goes back to the platform's state.
    CapsLockState::setOverride(CapsLockState::ForceOff);
    // A known starting text: unsupportedKindFromDevice() checks that it is still there at the end.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
}

void tst_ControlChannel::cleanup()
{
    // Both were given the sockets in init(), so they go before the sockets do.
    delete channel;
    delete controller;
    pair.application.reset();
    pair.device.reset();
    CapsLockState::setOverride(CapsLockState::UsePlatform);
}

QStringList tst_ControlChannel::logLines() const
{
    QFile log(stateFolder.filePath("control.log"));
    // No file yet counts as no lines; partialArrival() relies on this to see that nothing was
    // logged.
    if (!log.open(QIODevice::ReadOnly)) {
        return QStringList();
    }
    QStringList lines = QString::fromUtf8(log.readAll()).split('\n');
    // A final newline leaves an empty last element: "a\nb\n" splits into "a", "b" and "", and the
    // last is dropped.
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

bool tst_ControlChannel::waitForLines(int count) const
{
    QElapsedTimer timer;
    timer.start();
    while (logLines().size() < count && timer.elapsed() < 5000) {
        QTest::qWait(10);
    }
    // The loop ends at count lines or more, but the result is true for exactly count, so a surplus
    // line fails the check too.
    return logLines().size() == count;
}

void tst_ControlChannel::decodesEveryKind()
{
    // Buttons as touches, so that a touch carries more than one button bit.
    Config::instance().setMouseButtonsAsTouches(true);
    // The frame is twice the size of the view in both directions, so view positions arrive
    // doubled: (320, 180) becomes x=640 y=360.
    const QSize frame(1280, 720);
    const QSize show(640, 360);
    const QMouseEvent press(QEvent::MouseButtonPress, QPointF(320, 180), QPointF(320, 180), Qt::LeftButton,
                            Qt::LeftButton, Qt::NoModifier);
    // The half pixel shows that scaling comes before rounding to whole numbers: 1.5 becomes x=3,
    // and 359 becomes y=718. Left and right held together give buttons=3.
    const QMouseEvent move(QEvent::MouseMove, QPointF(1.5, 359), QPointF(), Qt::NoButton,
                           Qt::LeftButton | Qt::RightButton, Qt::NoModifier);
    const QMouseEvent release(QEvent::MouseButtonRelease, QPointF(320, 180), QPointF(320, 180), Qt::LeftButton,
                              Qt::NoButton, Qt::NoModifier);
    const QWheelEvent wheel(QPointF(5, 10), QPointF(), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                            Qt::NoScrollPhase, false);
    const QKeyEvent ctrlC(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);

    controller->handleMouse(PointerEvent::fromMouse(press, press.localPos(), frame, show));
    controller->handleMouse(PointerEvent::fromMouse(move, move.localPos(), frame, show));
    controller->handleMouse(PointerEvent::fromMouse(release, release.localPos(), frame, show));
    controller->handleWheel(PointerEvent::fromWheel(wheel, wheel.position(), wheel.angleDelta(), frame, show));
    controller->handleKey(&ctrlC, frame, show);
    // One call, two expected lines: keycode 26 with action 0, then with action 1.
    controller->sendPower();
    auto *scroll = new ControlMsg(ControlMsg::CMK_SCROLL);
    // A negative x and a y beyond 16 bits have to arrive unchanged. The horizontal amount comes
    // before the vertical one: -240 is logged as hscroll.
    scroll->setScrollData(QRect(-3, 70000, 720, 1280), -240, 0);
    controller->queueMessage(scroll);
    auto *slot = new ControlMsg(ControlMsg::CMK_TOUCH);
    // The arguments are pointer 9, action 2 and no buttons. The pressure of 0.5 is logged as
    // 32768, while full pressure appears as 65535.
    slot->setTouchData(9, 2, 0, QRect(7, 8, 100, 50), 0.5f);
    controller->queueMessage(slot);
    // The logged length counts UTF-8 bytes: ten ASCII characters and the two bytes of "é" make 12.
    // Quotes, backslash, newline and tab are escaped in the log, which keeps each message on one
    // line.
    QGuiApplication::clipboard()->setText(QString::fromUtf8("a \"q\"\\\n\tb é"));
    controller->typeClipboardText();
    // An empty clipboard still sends a text message, logged with length=0.
    QGuiApplication::clipboard()->setText(QString());
    controller->typeClipboardText();
    // These kinds are logged and decoding goes on, as the display power lines behind them show;
    // unknownKindStopsDecoding() covers the opposite case.
    for (int reserved : {4, 5, 6}) {
        controller->queueMessage(new ControlMsg(reserved));
    }
    controller->setDisplayPower(0);
    controller->setDisplayPower(2);

    const QStringList expected = {
        "touch action=0 pointer=-1 x=640 y=360 w=1280 h=720 pressure=65535 buttons=1",
        "touch action=2 pointer=-1 x=3 y=718 w=1280 h=720 pressure=65535 buttons=3",
        "touch action=1 pointer=-1 x=640 y=360 w=1280 h=720 pressure=65535 buttons=0",
        "scroll x=10 y=20 w=1280 h=720 hscroll=0 vscroll=-120",
        "key action=0 keycode=31 meta=4096",
        "key action=0 keycode=26 meta=0",
        "key action=1 keycode=26 meta=0",
        "scroll x=-3 y=70000 w=720 h=1280 hscroll=-240 vscroll=0",
        "touch action=2 pointer=9 x=7 y=8 w=100 h=50 pressure=32768 buttons=0",
        QString::fromUtf8("text length=12 text=\"a \\\"q\\\"\\\\\\n\\tb é\""),
        "text length=0 text=\"\"",
        "reserved type=4",
        "reserved type=5",
        "reserved type=6",
        "display power mode=0",
        "display power mode=2",
    };
    QVERIFY(waitForLines(expected.size()));
    QCOMPARE(logLines(), expected);
    Config::instance().setMouseButtonsAsTouches(false);
}

void tst_ControlChannel::partialArrival_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("splitAt");
    QTest::addColumn<QString>("line");

    // The messages are only turned into bytes here and never queued, so each row can choose where
    // its bytes are cut.
    ControlMsg touch(ControlMsg::CMK_TOUCH);
    touch.setTouchData(-1, 0, 1, QRect(1, 2, 30, 40), 1.0f);
    ControlMsg key(ControlMsg::CMK_KEY);
    // The meta value 0x41 is logged in decimal, as 65.
    key.setKeyData(1, 66, 0x41);
    ControlMsg text(ControlMsg::CMK_CLIPBOARD_SET);
    text.setClipboardText(QStringLiteral("xyz"));
    ControlMsg power(ControlMsg::CMK_DISPLAY_POWER);
    power.setDisplayPowerMode(0);
    QTest::newRow("touch split at 5") << touch.toBytes() << 5
                                      << "touch action=0 pointer=-1 x=1 y=2 w=30 h=40 pressure=65535 buttons=1";
    QTest::newRow("key split at 1") << key.toBytes() << 1 << "key action=1 keycode=66 meta=65";
    QTest::newRow("clipboard split in its header") << text.toBytes() << 2 << "clipboard set length=3 text=\"xyz\"";
    QTest::newRow("clipboard split in its text") << text.toBytes() << 4 << "clipboard set length=3 text=\"xyz\"";
    QTest::newRow("display power split") << power.toBytes() << 1 << "display power mode=0";
}

void tst_ControlChannel::partialArrival()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, splitAt);
    QFETCH(QString, line);

    // Written straight to the socket, past the Controller, which would send the message whole.
    pair.application->write(bytes.left(splitAt));
    pair.application->flush();
    QTRY_VERIFY(pair.device->bytesAvailable() == 0);
    // Leaves time for a line logged too early to show up before the log is checked to be empty.
    QTest::qWait(20);
    QCOMPARE(logLines(), QStringList());
    // The rest has to complete the message from the bytes already taken in, and give one line for
    // both parts.
    pair.application->write(bytes.mid(splitAt));
    QVERIFY(waitForLines(1));
    QCOMPARE(logLines(), QStringList{line});
}

void tst_ControlChannel::unknownKindStopsDecoding()
{
    // Has to be set before the message is printed; the test also fails if it never comes.
    QTest::ignoreMessage(QtDebugMsg, "Unknown event type: 12");
    controller->sendBack();
    controller->queueMessage(new ControlMsg(12));
    controller->sendHome();
    // Three lines: two for the back key and one for the unknown kind.
    QVERIFY(waitForLines(3));
    pair.application->waitForBytesWritten(1000);
    // Gives the home key's bytes time to arrive, so that the comparison below proves they were not
    // decoded.
    QTest::qWait(50);
    QCOMPARE(logLines(),
             QStringList({"key action=0 keycode=4 meta=0", "key action=1 keycode=4 meta=0", "unknown type=12"}));
}

void tst_ControlChannel::clipboardRoundTrip()
{
    // Fifteen characters but 19 bytes in UTF-8, so a length counted in characters would show up in
    // the log comparison.
    const QString text = QString::fromUtf8("héllo\n\"wörld\" €");
    QGuiApplication::clipboard()->setText(text);
    controller->copyClipboardToDevice();
    QVERIFY(waitForLines(1));
    QFile file(stateFolder.filePath("clipboard"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), text.toUtf8());
    file.close();

    // Without another text in between, the clipboard would already hold the expected one and the
    // fetch would prove nothing.
    QGuiApplication::clipboard()->setText(QStringLiteral("replaced on the computer"));
    controller->fetchDeviceClipboard();
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), text);
    QCOMPARE(
        logLines(),
        QStringList(
            {QString::fromUtf8("clipboard set length=%1 text=\"héllo\\n\\\"wörld\\\" €\"").arg(text.toUtf8().size()),
             "clipboard get"}));
}

void tst_ControlChannel::clipboardRequestWithoutFile()
{
    // Watches for the change before asking, so that the answer cannot slip by. With no stored
    // clipboard file the answer is an empty text, which still has to replace "before".
    QSignalSpy changed(QGuiApplication::clipboard(), &QClipboard::dataChanged);
    controller->fetchDeviceClipboard();
    QVERIFY(changed.wait(5000));
    QCOMPARE(QGuiApplication::clipboard()->text(), QString());
}

void tst_ControlChannel::unaskedClipboardSplit()
{
    QStringList seen;
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
            [&] { seen << QGuiApplication::clipboard()->text(); });
    const QString text = QString::fromUtf8("split über drei Teile");
    channel->sendClipboard(text, 3);
    QTRY_COMPARE(seen.size(), 1);
    // More parts than the message has bytes, so the split goes down to single bytes; the wait
    // below is longer for that reason.
    channel->sendClipboard(QStringLiteral("one byte each"), 1000);
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, 10000);
    // Would catch an extra clipboard change, such as one caused by a part taken for a whole
    // message.
    QTest::qWait(50);
    QCOMPARE(seen, QStringList({text, "one byte each"}));
    // The lambda refers to the local list, while the clipboard outlives this function and changes
    // again in the next init().
    disconnect(QGuiApplication::clipboard(), nullptr, this, nullptr);
}

void tst_ControlChannel::severalMessagesInOneWrite()
{
    QStringList seen;
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this,
            [&] { seen << QGuiApplication::clipboard()->text(); });
    // Both messages go out in a single write, so the reader has to find where the first ends and
    // go on with the second. The list proves that each one reached the clipboard, in order.
    channel->sendRaw(ControlChannel::clipboardMessage(QStringLiteral("first")) +
                     ControlChannel::clipboardMessage(QStringLiteral("second")));
    QTRY_COMPARE(seen.size(), 2);
    QCOMPARE(seen, QStringList({"first", "second"}));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("second"));
    disconnect(QGuiApplication::clipboard(), nullptr, this, nullptr);
}

void tst_ControlChannel::unsupportedKindFromDevice()
{
    QTest::ignoreMessage(QtWarningMsg, "Unsupported device msg type: 3");
    int arrivals = 0;
    // A dropped message leaves the clipboard as it was, so the socket's own signal is what the
    // test can wait for.
    connect(pair.application.data(), &QIODevice::readyRead, this, [&] { ++arrivals; });
    channel->sendRaw(QByteArray::fromHex("030000") + ControlChannel::clipboardMessage(QStringLiteral("never")));
    // Taken out of the socket and dropped, the clipboard message behind it too.
    QTRY_VERIFY(arrivals > 0);
    QCOMPARE(pair.application->bytesAvailable(), qint64(0));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    disconnect(pair.application.data(), nullptr, this, nullptr);
}

void tst_ControlChannel::touchedSignal()
{
    QSignalSpy touched(channel, &ControlChannel::touched);
    const QMouseEvent press(QEvent::MouseButtonPress, QPointF(320, 180), QPointF(320, 180), Qt::LeftButton,
                            Qt::LeftButton, Qt::NoModifier);
    controller->handleMouse(PointerEvent::fromMouse(press, press.localPos(), QSize(1280, 720), QSize(640, 360)));
    QVERIFY(touched.wait(5000));
    // The signal carries the position in frame pixels, not view pixels, together with the frame's
    // size.
    QCOMPARE(touched.first().at(0).toPoint(), QPoint(640, 360));
    QCOMPARE(touched.first().at(1).toSize(), QSize(1280, 720));

    controller->sendBack();
    // One line for the touch and two for the back key; once they are logged, the key has been
    // decoded and the count below shows that it emitted no touched signal.
    QVERIFY(waitForLines(3));
    QCOMPARE(touched.size(), 1);
}

TESKRA_TEST_MAIN(tst_ControlChannel)
#include "tst_controlchannel.moc"
