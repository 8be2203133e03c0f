#include "common/testenvironment.h"
#include "devicewindow/videoform.h"
#include "resources/resourceinit.h"
#include "testpicture.h"
#include "video/qyuvopenglwidget.h"

#include <QLabel>
#include <QScreen>

extern "C" {
#include <libavutil/frame.h>
}

// Layout and sizing of the device window on a real X server (Xvfb, no window manager).
class TestVideoForm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void logoAndMinimumSize_data();
    void logoAndMinimumSize();
    void aspectRatio_data();
    void aspectRatio();
    void resizeWaitsForMovesToStop();
    void updateRenderShowsPicture();

private:
    int measuredExtraHeight() const;

    VideoForm *form = nullptr;
};

void TestVideoForm::initTestCase()
{
    initTeskraResources();
}

void TestVideoForm::init()
{
    form = new VideoForm(nullptr);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
}

void TestVideoForm::cleanup()
{
    delete form;
    form = nullptr;
}

int TestVideoForm::measuredExtraHeight() const
{
    return form->findChild<QWidget *>("bottomBtnWidget")->height() + form->findChild<QLabel *>("teskraLogo")->height();
}

void TestVideoForm::logoAndMinimumSize_data()
{
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<bool>("logoShown");
    QTest::addColumn<QSize>("minimumWithoutBars");

    QTest::newRow("640x480 keeps the logo") << QSize(640, 480) << true << QSize(640, 480);
    QTest::newRow("height 481 hides the logo") << QSize(640, 481) << false << QSize(320, 240);
    QTest::newRow("1280x720 halves the minimum") << QSize(1280, 720) << false << QSize(640, 360);
}

void TestVideoForm::logoAndMinimumSize()
{
    QFETCH(QSize, picture);
    QFETCH(bool, logoShown);
    QFETCH(QSize, minimumWithoutBars);

    QLabel *logo = form->findChild<QLabel *>("teskraLogo");
    QVERIFY(logo && logo->isVisible());
    const int extraHeight = measuredExtraHeight();
    QVERIFY(extraHeight > 50); // the bottom row plus the logo row

    form->updateShowSize(picture);
    QCOMPARE(!logo->isHidden(), logoShown);
    const QSize expectedMinimum = minimumWithoutBars + QSize(0, extraHeight);
    // Also after the layout has run again for the hidden or shown logo.
    QTRY_COMPARE_WITH_TIMEOUT(form->minimumSize(), expectedMinimum, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(form->width() >= expectedMinimum.width() && form->height() >= expectedMinimum.height(), 5000);
    QCOMPARE(form->minimumSize(), expectedMinimum);

    // Centred on the screen as a picture-sized rectangle.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    QTRY_COMPARE_WITH_TIMEOUT(form->pos(), available.center() - QRect(QPoint(0, 0), picture).center(), 5000);

    // The same size again changes nothing, even after the window was moved by hand.
    form->move(10, 20);
    QTRY_COMPARE_WITH_TIMEOUT(form->pos(), QPoint(10, 20), 5000);
    form->updateShowSize(picture);
    QCoreApplication::processEvents();
    QCOMPARE(form->pos(), QPoint(10, 20));
}

void TestVideoForm::aspectRatio_data()
{
    QTest::addColumn<QSize>("change"); // added to the window size
    QTest::addColumn<bool>("widthKept");

    QTest::newRow("widened: height grows") << QSize(200, 0) << true;
    QTest::newRow("narrowed: height shrinks") << QSize(-200, 0) << true;
    QTest::newRow("heightened: width grows") << QSize(0, 100) << false;
    QTest::newRow("lowered: width shrinks") << QSize(0, -100) << false;
}

void TestVideoForm::aspectRatio()
{
    QFETCH(QSize, change);
    QFETCH(bool, widthKept);

    form->updateShowSize(QSize(1280, 720));
    const int extraHeight = measuredExtraHeight();
    // A window that already has the ratio is left alone.
    const QSize start(960, 540 + extraHeight);
    form->resize(start);
    QTRY_COMPARE_WITH_TIMEOUT(form->size(), start, 5000);
    form->keepAspectRatio(start.width(), start.height());
    QCoreApplication::processEvents();
    QCOMPARE(form->size(), start);

    const QSize changed = start + change;
    form->resize(changed);
    QTRY_COMPARE_WITH_TIMEOUT(form->size(), changed, 5000);
    form->keepAspectRatio(changed.width(), changed.height());
    QSize expected;
    if (widthKept) {
        expected = QSize(changed.width(), extraHeight + static_cast<int>(changed.width() / (16.0f / 9.0f)));
    } else {
        expected = QSize(static_cast<int>((changed.height() - extraHeight) * (16.0f / 9.0f)), changed.height());
    }
    QTRY_COMPARE_WITH_TIMEOUT(form->size(), expected, 5000);
}

void TestVideoForm::resizeWaitsForMovesToStop()
{
    form->updateShowSize(QSize(1280, 720));
    const int extraHeight = measuredExtraHeight();
    form->move(40, 40); // the window is moving: resizes are left alone for 3 seconds
    QTest::ignoreMessage(QtDebugMsg, "Not resizing.");
    const QSize wrongRatio(1000, 400 + extraHeight);
    form->resize(wrongRatio);
    QTRY_COMPARE_WITH_TIMEOUT(form->size(), wrongRatio, 5000);
    QCOMPARE(form->size(), wrongRatio);
    // When the moves have stopped, the ratio is restored once (the window shrank in
    // width below the last seen size, so its width follows its picture height).
    const QSize expected(static_cast<int>(400 * (16.0f / 9.0f)), 400 + extraHeight);
    QTRY_COMPARE_WITH_TIMEOUT(form->size(), expected, 6000);
}

void TestVideoForm::updateRenderShowsPicture()
{
    QYUVOpenGLWidget *video = form->findChild<QYUVOpenGLWidget *>("videoWidget");
    QVERIFY(video);
    QVERIFY(video->isHidden());

    AVFrame *frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 640;
    frame->height = 360;
    QCOMPARE(av_frame_get_buffer(frame, 0), 0);
    TestPicture().render(frame, 7);
    form->updateRender(frame);
    QVERIFY(!video->isHidden());
    QCOMPARE(video->frameSize(), QSize(640, 360));
    QTRY_COMPARE_WITH_TIMEOUT(form->minimumSize(), QSize(640, 360 + measuredExtraHeight()), 5000);
    av_frame_free(&frame);
}

TESKRA_TEST_MAIN(TestVideoForm)
#include "tst_videoform.moc"
