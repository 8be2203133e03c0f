#include <QClipboard>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QtTest>

#include "common/testenvironment.h"
#include "control/controller.h"
#include "control/controlmsg.h"
#include "control/controlqueue.h"
#include "control/inputconvertbase.h"
#include "loopbackpair.h"
#include "messagetap.h"

#include <sys/socket.h>

namespace {
// Spaces let the callers group the digits by field.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Builds a message as the device sends it: kind 0, a big-endian 16-bit length, then the text.
// "hello" becomes 00 00 05 and five letters, 8 bytes in all. The length counts bytes, not
// characters, and a text above 65535 bytes would not fit it.
QByteArray deviceClipboard(const QByteArray &utf8)
{
    QByteArray bytes;
    bytes.append(char(0));
    bytes.append(char((utf8.size() >> 8) & 0xFF));
    bytes.append(char(utf8.size() & 0xFF));
    return bytes + utf8;
}

// The size of the control message at the head of bytes, or 0 when it is not whole.
int messageSize(const QByteArray &bytes)
{
    const auto whole = [&](int size) { return bytes.size() >= size ? size : 0; };
    switch (quint8(bytes.at(0))) {
    case 0:
        return whole(10);
    case 2:
        return whole(28);
    case 3:
        return whole(21);
    case 7:
        return 1;
    case 9:
        return whole(2);
    case 1:
    case 8:
        return bytes.size() < 3 ? 0 : whole(3 + (quint8(bytes.at(1)) << 8 | quint8(bytes.at(2))));
    default:
        return 0;
    }
}

bool isMove(const QByteArray &message)
{
    return message.at(0) == 2 && message.at(1) == 2;
}

// Makes the device side of a pair a unit that does not read: its socket takes at most a
// byte from the kernel, whose receive buffer is made small so that the kernel holds little.
void stopReading(QTcpSocket *device)
{
    device->setReadBufferSize(1);
    device->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
}

// How many bytes of small messages the kernels of a pair hold while the device side does
// not read, with the given send buffer size asked for on the application side.
qint64 kernelHolds(int sendBuffer)
{
    LoopbackPair pair;
    if (!pair.open()) {
        return -1;
    }
    stopReading(pair.device.data());
    pair.application->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, sendBuffer);
    const QByteArray chunk(28, 'x');
    qint64 total = 0;
    for (int refused = 0; refused < 3;) {
        const ssize_t sent = ::send(int(pair.application->socketDescriptor()), chunk.constData(), size_t(chunk.size()),
                                    MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            total += sent;
            refused = 0;
        } else {
            ++refused;
            QTest::qWait(20);
        }
    }
    return total;
}

// A click is two 10-byte messages: kind 0, action (0 down, 1 up), four bytes of key code and four
// of meta state.
const QByteArray backClick = hex("00 00 00000004 00000000  00 01 00000004 00000000");
const QByteArray homeClick = hex("00 00 00000003 00000000  00 01 00000003 00000000");
}

class tst_Controller : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void postingOrder();
    void writtenWithoutWaitingForTheLoop();
    void buttonKeyCodes_data();
    void buttonKeyCodes();
    void dropBeforeAttach();
    void secondAttachIgnored();
    void attachAfterFirstSocketIsGone();
    void queuedMessagesDieWithController();
    void clipboardOperations();
    void emptyComputerClipboardSendsNothing();
    void deviceMessages_data();
    void deviceMessages();
    void invalidUtf8FromDevice();
    void grabCursorRelayed();
    void heldMoveArrivesByItself();
    void unitThatDoesNotRead();

private:
    LoopbackPair pair;
    Controller *controller = nullptr;
};

void tst_Controller::init()
{
    QVERIFY(pair.open());
    controller = new Controller(QString());
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
}

void tst_Controller::cleanup()
{
    // A failed row returns before it disconnects its handlers, which hold its locals.
    disconnect(QGuiApplication::clipboard(), nullptr, this, nullptr);
    delete controller;
    controller = nullptr;
    pair.application.reset();
    pair.device.reset();
}

void tst_Controller::postingOrder()
{
    controller->attachSocket(pair.application.data());
    auto *touch = new ControlMsg(ControlMsg::CMK_TOUCH);
    touch->setTouchData(-1, 0, 1, QRect(640, 360, 1280, 720), 1.0f);
    controller->queueMessage(touch);
    controller->sendBack();
    controller->setDisplayPower(0);
    controller->fetchDeviceClipboard();
    // A null message must add no bytes and must not hold up the home key behind it.
    controller->queueMessage(nullptr);
    controller->sendHome();

    // The touch in wire order: kind 02, action 00, pointer -1 as eight FF bytes, x 640 = 0x280, y
    // 360 = 0x168, width 1280 = 0x500, height 720 = 0x2D0, pressure 1.0 as FFFF and the button
    // bits.
    const QByteArray expected = hex("02 00 FFFFFFFFFFFFFFFF 00000280 00000168 0500 02D0 FFFF 00000001") + backClick +
        hex("09 00") + hex("07") + homeClick;
    QCOMPARE(LoopbackPair::readExactly(pair.device.data(), expected.size()).toHex(' '), expected.toHex(' '));
}

// A delivered message is on the wire before the event loop runs again, and it is delivered
// ahead of work queued for the GUI thread before it (such as a picture to draw).
void tst_Controller::writtenWithoutWaitingForTheLoop()
{
    controller->attachSocket(pair.application.data());
    controller->sendBack();
    // Delivers this object's control messages and nothing else; the socket gets no turn of the
    // event loop.
    QCoreApplication::sendPostedEvents(controller, QPixtunEvent::Control);
    // Nothing left in Qt's write buffer means that the delivery itself pushed the bytes out.
    QCOMPARE(pair.application->bytesToWrite(), qint64(0));
    QVERIFY(pair.device->waitForReadyRead(5000));
    QCOMPARE(LoopbackPair::readExactly(pair.device.data(), backClick.size()), backClick);

    bool arrivedFirst = false;
    bool ran = false;
    QMetaObject::invokeMethod(
        this,
        [&]() {
            // This wait blocks the thread without running the event loop, so the home key cannot
            // be delivered during it; the bytes have to be on their way already. It gives up after
            // 3 s, within the 5 s that QTRY_VERIFY allows.
            arrivedFirst = pair.device->bytesAvailable() > 0 || pair.device->waitForReadyRead(3000);
            ran = true;
        },
        Qt::QueuedConnection);
    controller->sendHome();
    QTRY_VERIFY(ran);
    QVERIFY(arrivedFirst);
    QCOMPARE(LoopbackPair::readExactly(pair.device.data(), homeClick.size()), homeClick);
}

void tst_Controller::buttonKeyCodes_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("keycode");
    QTest::newRow("back") << "sendBack" << 4;
    QTest::newRow("home") << "sendHome" << 3;
    QTest::newRow("menu") << "sendMenu" << 82;
    QTest::newRow("power") << "sendPower" << 26;
    QTest::newRow("volume down") << "sendVolumeDown" << 25;
    QTest::newRow("volume up") << "sendVolumeUp" << 24;
}

void tst_Controller::buttonKeyCodes()
{
    QFETCH(QString, operation);
    QFETCH(int, keycode);

    // Maps the row's text to the member function, as test data columns hold plain values.
    const QHash<QString, void (Controller::*)()> operations = {
        {"sendBack", &Controller::sendBack},
        {"sendHome", &Controller::sendHome},
        {"sendMenu", &Controller::sendMenu},
        {"sendPower", &Controller::sendPower},
        {"sendVolumeDown", &Controller::sendVolumeDown},
        {"sendVolumeUp", &Controller::sendVolumeUp},
    };
    controller->attachSocket(pair.application.data());
    (controller->*operations.value(operation))();
    // Offsets 5 and 15 are the lowest bytes of the two key codes, so one byte is enough for codes
    // up to 255. For menu, 82 puts 0x52 in both places.
    QByteArray expected = hex("00 00 00000000 00000000 00 01 00000000 00000000");
    expected[5] = char(keycode);
    expected[15] = char(keycode);
    QCOMPARE(LoopbackPair::readExactly(pair.device.data(), 20).toHex(' '), expected.toHex(' '));
}

void tst_Controller::dropBeforeAttach()
{
    controller->sendBack();
    // Delivered while no socket is attached, so the message is used up and is not kept for later.
    QCoreApplication::sendPostedEvents(controller, QPixtunEvent::Control);
    // Queued but not yet delivered when the socket comes: dropped as well.
    controller->sendMenu();
    // A null socket does not count as the first one: the real socket on the next line is still
    // accepted.
    controller->attachSocket(nullptr);
    controller->attachSocket(pair.application.data());
    controller->sendHome();
    controller->fetchDeviceClipboard();
    const QByteArray expected = homeClick + hex("07");
    QCOMPARE(LoopbackPair::readExactly(pair.device.data(), expected.size()).toHex(' '), expected.toHex(' '));
    // The expected bytes could arrive with others behind them, so silence is checked too.
    QVERIFY(!pair.device->waitForReadyRead(200));
}

void tst_Controller::secondAttachIgnored()
{
    LoopbackPair other;
    QVERIFY(other.open());
    controller->attachSocket(pair.application.data());
    controller->attachSocket(other.application.data());
    controller->sendBack();
    QCOMPARE(LoopbackPair::readExactly(pair.device.data(), backClick.size()), backClick);

    // Device messages are read from the first socket only.
    other.device->write(deviceClipboard("second socket"));
    pair.device->write(deviceClipboard("first socket"));
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("first socket"));
    // The second socket's message stays whole in its buffer, 3 header bytes and 13 of text,
    // because nobody reads from it.
    QTRY_COMPARE(other.application->bytesAvailable(), qint64(deviceClipboard("second socket").size()));
    QVERIFY(!other.device->waitForReadyRead(200));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("first socket"));
}

void tst_Controller::attachAfterFirstSocketIsGone()
{
    LoopbackPair other;
    QVERIFY(other.open());
    controller->attachSocket(pair.application.data());
    // Unlike in secondAttachIgnored the first socket is destroyed here, which must free the place
    // for another.
    pair.application.reset();
    controller->attachSocket(other.application.data());
    controller->sendBack();
    QCOMPARE(LoopbackPair::readExactly(other.device.data(), backClick.size()), backClick);
}

void tst_Controller::queuedMessagesDieWithController()
{
    controller->attachSocket(pair.application.data());
    controller->sendBack();
    // The click is still a posted event of this object, and Qt discards those together with their
    // receiver.
    delete controller;
    controller = new Controller(QString());
    controller->attachSocket(pair.application.data());
    controller->sendHome();
    // The same socket serves the new Controller, so a surviving back click would arrive ahead of
    // these bytes.
    QCOMPARE(LoopbackPair::readExactly(pair.device.data(), homeClick.size()), homeClick);
}

void tst_Controller::clipboardOperations()
{
    controller->attachSocket(pair.application.data());
    QClipboard *clipboard = QGuiApplication::clipboard();

    clipboard->setText(QString::fromUtf8("é"));
    controller->typeClipboardText();
    controller->copyClipboardToDevice();
    // Typing uses kind 01 and setting the clipboard kind 08. é is one character but two bytes,
    // hence length 2.
    QByteArray expected = hex("01 0002 C3A9 08 0002 C3A9");
    QCOMPARE(LoopbackPair::readExactly(pair.device.data(), expected.size()).toHex(' '), expected.toHex(' '));

    clipboard->setText(QString(5000, 'q'));
    controller->typeClipboardText();
    controller->copyClipboardToDevice();
    // Long text is cut, with a different limit for each kind: 300 bytes (0x012C) for typing and
    // 4093 (0x0FFD) for the clipboard, which with its 3-byte header makes 4096.
    expected = hex("01 012C") + QByteArray(300, 'q') + hex("08 0FFD") + QByteArray(4093, 'q');
    QCOMPARE(LoopbackPair::readExactly(pair.device.data(), expected.size()), expected);
}

void tst_Controller::emptyComputerClipboardSendsNothing()
{
    controller->attachSocket(pair.application.data());
    QGuiApplication::clipboard()->clear();
    controller->copyClipboardToDevice();
    controller->typeClipboardText();
    controller->fetchDeviceClipboard();
    // The copy is the silent call here: typing still sends a message of length 0, and the fetch
    // marks the end, so any bytes from the copy would shift the comparison.
    const QByteArray expected = hex("01 0000 07");
    QCOMPARE(LoopbackPair::readExactly(pair.device.data(), expected.size()).toHex(' '), expected.toHex(' '));
}

void tst_Controller::deviceMessages_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("applied");
    QTest::addColumn<QStringList>("warnings");

    const QByteArray hello = deviceClipboard("hello");
    QTest::newRow("split after 2 bytes") << QList<QByteArray>{hello.left(2), hello.mid(2)} << QStringList{"hello"}
                                         << QStringList();
    QTest::newRow("split inside the text")
        << QList<QByteArray>{hello.left(5), hello.mid(5)} << QStringList{"hello"} << QStringList();
    QTest::newRow("one byte at a time") << QList<QByteArray>{hello.left(1), hello.mid(1, 1), hello.mid(2, 1),
                                                             hello.mid(3)}
                                        << QStringList{"hello"} << QStringList();
    QTest::newRow("two in one read") << QList<QByteArray>{deviceClipboard("first") + deviceClipboard("second")}
                                     << QStringList{"first", "second"} << QStringList();
    QTest::newRow("one and a half, then the rest")
        << QList<QByteArray>{deviceClipboard("first") + hello.left(4), hello.mid(4)} << QStringList{"first", "hello"}
        << QStringList();
    QTest::newRow("empty text") << QList<QByteArray>{deviceClipboard("")} << QStringList{""} << QStringList();
    QTest::newRow("utf8 text") << QList<QByteArray>{deviceClipboard(QString::fromUtf8("ü €").toUtf8())}
                               << QStringList{QString::fromUtf8("ü €")} << QStringList();
    QTest::newRow("NUL inside the text") << QList<QByteArray>{deviceClipboard(QByteArray("a\0b", 3))}
                                         << QStringList{QString::fromUtf8("a\0b", 3)} << QStringList();
    // An unsupported kind is reported once; it and everything after it is taken out of the
    // socket and dropped.
    QTest::newRow("type 1 blocks the rest")
        << QList<QByteArray>{hex("01 0000") + deviceClipboard("never"), deviceClipboard("still never")} << QStringList()
        << QStringList{"Unsupported device msg type: 1"};
    QTest::newRow("type 0xFF after a good one")
        << QList<QByteArray>{deviceClipboard("good") + hex("FF 0000"), deviceClipboard("never")} << QStringList{"good"}
        << QStringList{"Unsupported device msg type: -1"};
    QTest::newRow("unsupported header split over reads")
        << QList<QByteArray>{hex("7F"), hex("00 05") + deviceClipboard("never")} << QStringList()
        << QStringList{"Unsupported device msg type: 127"};
}

void tst_Controller::deviceMessages()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, applied);
    QFETCH(QStringList, warnings);

    for (const QString &warning : warnings) {
        // Has to come before the data is sent; a warning that never appears fails the row.
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    }
    controller->attachSocket(pair.application.data());
    QClipboard *clipboard = QGuiApplication::clipboard();
    QStringList seen;
    connect(clipboard, &QClipboard::dataChanged, this, [&] { seen << clipboard->text(); });

    // Bytes taken from the socket so far: the whole messages that were applied.
    const auto consumed = [&] {
        qint64 used = 0;
        for (const QString &text : seen) {
            // The 3 is the header: kind and two length bytes.
            used += 3 + text.toUtf8().size();
        }
        return used;
    };
    // Connected after the receiver: counts arrivals that the receiver has already handled.
    int arrivals = 0;
    connect(pair.application.data(), &QIODevice::readyRead, this, [&] { ++arrivals; });
    qint64 written = 0;
    for (int i = 0; i < chunks.size(); ++i) {
        const int before = arrivals;
        pair.device->write(chunks.at(i));
        pair.device->flush();
        written += chunks.at(i).size();
        // Every chunk is read and handled before the next is sent; what is left waits in
        // the socket, unless the receiver has stopped: then nothing is left.
        const bool receiverStopped = !warnings.isEmpty() && written >= 3;
        if (!receiverStopped) {
            // Applied and unread bytes must add up to what was sent. For "one and a half" that is
            // 8 applied and 4 waiting out of 12, then 16 applied and none waiting.
            QTRY_COMPARE_WITH_TIMEOUT(consumed() + pair.application->bytesAvailable(), written, 5000);
        } else {
            // Zero unread bytes would also hold before the chunk arrives, so a new arrival has to
            // be seen first.
            QTRY_VERIFY_WITH_TIMEOUT(arrivals > before, 5000);
            QCOMPARE(pair.application->bytesAvailable(), qint64(0));
        }
        if (i + 1 < chunks.size() && warnings.isEmpty()) {
            // Rows without warnings must be built so that the last chunk completes exactly one
            // text; a new row that breaks this fails here.
            QCOMPARE(seen.size(), applied.size() - 1);
        }
    }
    QCOMPARE(seen, applied);
    // Rows that apply nothing must leave the text set by init.
    QCOMPARE(clipboard->text(), applied.isEmpty() ? QStringLiteral("before") : applied.last());
    disconnect(clipboard, nullptr, this, nullptr);
    disconnect(pair.application.data(), nullptr, this, nullptr);
}

// The valid text reaches the clipboard; the bytes that could not be shown are logged.
void tst_Controller::invalidUtf8FromDevice()
{
    QTest::ignoreMessage(QtWarningMsg, "The device clipboard text is not valid UTF-8: 2 bytes shown as U+FFFD (ff e2)");
    controller->attachSocket(pair.application.data());
    pair.device->write(deviceClipboard("K\xC3\xA4se \xFF ok \xE2"));
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8("K\u00E4se \uFFFD ok \uFFFD"));
}

void tst_Controller::grabCursorRelayed()
{
    controller->selectInputConverter(QString());
    // Finds the converter through Qt's object tree, which works as long as the Controller is its
    // parent.
    const QList<InputConvertBase *> converters = controller->findChildren<InputConvertBase *>();
    QCOMPARE(converters.size(), 1);
    QSignalSpy spy(controller, &Controller::grabCursor);
    emit converters.first()->grabCursor(true);
    // Counted right after the emit, with no event loop in between, so the relay has to be a direct
    // connection.
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.first().first().toBool(), true);
}

// A burst of moves: the first goes at once, the rest become one move with the newest point,
// which the Controller hands over when its pace allows, with no further input to wake it.
void tst_Controller::heldMoveArrivesByItself()
{
    controller->attachSocket(pair.application.data());
    const auto touch = [&](int action, int x) {
        auto *msg = new ControlMsg(ControlMsg::CMK_TOUCH);
        msg->setTouchData(-1, action, 1, QRect(x, 10, 1280, 720), 1.0f);
        controller->queueMessage(msg);
        return msg->toBytes();
    };
    touch(0, 0);
    const int moves = 20;
    QByteArray last;
    for (int x = 1; x <= moves; ++x) {
        last = touch(2, x);
    }
    QByteArray arrived;
    QElapsedTimer waiting;
    waiting.start();
    while (!arrived.endsWith(last) && waiting.elapsed() < 5000) {
        pair.device->waitForReadyRead(20);
        arrived += pair.device->readAll();
        QCoreApplication::processEvents();
    }
    QVERIFY2(arrived.endsWith(last), qPrintable(QString("%1 bytes arrived, not the last move").arg(arrived.size())));
    const int movesArrived = arrived.size() / 28 - 1;
    QVERIFY2(arrived.size() % 28 == 0 && movesArrived >= 2 && movesArrived < moves,
             qPrintable(QString("%1 bytes, %2 of %3 moves arrived").arg(arrived.size()).arg(movesArrived).arg(moves)));
}

// Ten seconds of a 1 kHz mouse dragging, key clicks and a clipboard set, fed while the unit
// does not read: what waits for it stays bounded, and when it reads again it gets whole
// messages in order, with nothing but moves missing, and no more moves than the pace lets
// through in the time the feeding took.
void tst_Controller::unitThatDoesNotRead()
{
    stopReading(pair.device.data());
    controller->attachSocket(pair.application.data());
    MessageTap tap(controller);
    QGuiApplication::clipboard()->setText(QStringLiteral("while stuck"));

    qint64 mostHeld = 0;
    QElapsedTimer feeding;
    feeding.start();
    for (int ms = 0; ms < 10000; ++ms) {
        // One drag a second; the point tells every move apart.
        const int action = ms % 1000 == 0 ? 0 : ms % 1000 == 999 ? 1 : 2;
        auto *touch = new ControlMsg(ControlMsg::CMK_TOUCH);
        touch->setTouchData(-1, action, action == 1 ? 0 : 1, QRect(ms % 1000, ms / 1000, 1280, 720), 1.0f);
        controller->queueMessage(touch);
        if (ms % 250 == 100) {
            controller->sendKeyClick(29 + (ms / 250) % 26);
        }
        if (ms == 5000) {
            controller->copyClipboardToDevice();
        }
        if (ms % 20 == 0) {
            QCoreApplication::processEvents();
            mostHeld = qMax(mostHeld, pair.application->bytesToWrite());
        }
    }
    controller->sendHome(); // the end mark
    QCoreApplication::processEvents();
    const qint64 feedingMs = feeding.elapsed();
    QVERIFY2(mostHeld <= Controller::socketBudgetBytes,
             qPrintable(QString("the socket held up to %1 bytes").arg(mostHeld)));

    const QList<QByteArray> fed = tap.messages;
    qint64 fedBytes = 0;
    for (const QByteArray &message : fed) {
        fedBytes += message.size();
    }
    // The kernel's share with the send buffer the Controller asks for; left to itself the
    // kernel grows that buffer to megabytes.
    const qint64 inKernel = kernelHolds(int(Controller::socketBudgetBytes));
    QVERIFY(inKernel > 0);

    pair.device->setReadBufferSize(0);
    QByteArray arrived;
    QElapsedTimer waiting;
    waiting.start();
    while (!arrived.endsWith(homeClick) && waiting.elapsed() < 10000) {
        pair.device->waitForReadyRead(20);
        arrived += pair.device->readAll();
        QCoreApplication::processEvents();
    }
    QVERIFY2(arrived.endsWith(homeClick),
             qPrintable(QString("%1 bytes arrived, not the end mark").arg(arrived.size())));
    const qint64 bound = inKernel + Controller::socketBudgetBytes + ControlQueue::Limits().maxBytes;
    QVERIFY2(arrived.size() <= bound,
             qPrintable(QString("%1 of %2 bytes fed arrived; the kernel holds %3, the bound is %4")
                            .arg(arrived.size())
                            .arg(fedBytes)
                            .arg(inKernel)
                            .arg(bound)));

    // Whole messages, in the order fed, with only moves left out.
    QList<QByteArray> messages;
    for (int at = 0; at < arrived.size();) {
        const int size = messageSize(arrived.mid(at));
        QVERIFY2(size > 0,
                 qPrintable(
                     QString("no whole message at byte %1: %2").arg(at).arg(QString(arrived.mid(at, 12).toHex(' ')))));
        messages << arrived.mid(at, size);
        at += size;
    }
    int next = 0;
    int movesDropped = 0;
    for (const QByteArray &message : fed) {
        if (next < messages.size() && messages.at(next) == message) {
            ++next;
        } else {
            QVERIFY2(isMove(message), qPrintable("dropped, not a move: " + message.toHex(' ')));
            ++movesDropped;
        }
    }
    QCOMPARE(next, messages.size());
    QVERIFY2(movesDropped > 0, "every move arrived");

    // The last fed move is followed by its up, so no move is held after the feeding: one per
    // interval went out, and one more ahead of each other message, which does not wait.
    int moves = 0;
    for (const QByteArray &message : messages) {
        moves += isMove(message);
    }
    const int otherMessages = messages.size() - moves;
    const qint64 pacedMoves = feedingMs / ControlQueue::Limits().paceIntervalMs + 1 + otherMessages;
    QVERIFY2(moves <= pacedMoves,
             qPrintable(QString("%1 moves arrived (%2 bytes), beside %3 other messages, for %4 ms "
                                "of feeding; the pace allows %5")
                            .arg(moves)
                            .arg(arrived.size())
                            .arg(otherMessages)
                            .arg(feedingMs)
                            .arg(pacedMoves)));

    QHash<QByteArray, int> held; // key code or pointer -> presses minus releases
    bool hasClipboard = false;
    for (const QByteArray &message : messages) {
        if (message.at(0) == 0 || (message.at(0) == 2 && !isMove(message))) {
            const QByteArray id = message.left(1) + message.mid(2, message.at(0) == 0 ? 4 : 8);
            held[id] += message.at(1) == 0 ? 1 : -1;
            QVERIFY2(held[id] == 0 || held[id] == 1, qPrintable("unpaired: " + message.toHex(' ')));
        }
        hasClipboard = hasClipboard || message == hex("08 000B") + "while stuck";
    }
    for (auto it = held.cbegin(); it != held.cend(); ++it) {
        QVERIFY2(it.value() == 0, qPrintable("pressed, never released: " + it.key().toHex(' ')));
    }
    QVERIFY(hasClipboard);
}

TESKRA_TEST_MAIN(tst_Controller)
#include "tst_controller.moc"
