#include "app/config.h"
#include "common/connectiontest.h"
#include "common/simulatedadb.h"
#include "common/testenvironment.h"
#include "device/device.h"
#include "device/devicemanage.h"
#include "devicewindow/devicesession.h"
#include "devicewindow/videoform.h"

#include <QDir>
#include <QGuiApplication>
#include <QJsonObject>
#include <QMessageBox>
#include <QPointer>
#include <QStyleHints>
#include <QToolButton>
#include <QWindow>

namespace {

// The visible message boxes whose text starts so, not yet answered.
QList<QMessageBox *> boxesStartingWith(const QString &start)
{
    QList<QMessageBox *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        auto *box = qobject_cast<QMessageBox *>(widget);
        if (box && box->isVisible() && box->text().startsWith(start)) {
            found << box;
        }
    }
    return found;
}

QString modalityName(Qt::WindowModality modality)
{
    switch (modality) {
    case Qt::NonModal:
        return "not modal";
    case Qt::WindowModal:
        return "modal to its window";
    case Qt::ApplicationModal:
        return "modal to the application";
    }
    return "?";
}

} // namespace

// Boxes about one unit with several units open: a box belongs to its unit's window at most,
// and every other window goes on taking the user's input while it is up.
class TestUnitBoxes : public ConnectionTest
{
    Q_OBJECT

private slots:
    void oneUnitsBoxLeavesTheOthersWorking();

private:
    // A click as the window system delivers it: a window that a modal box blocks drops it.
    static void systemClick(QWidget *button);
};

void TestUnitBoxes::systemClick(QWidget *button)
{
    QWindow *window = button->window()->windowHandle();
    QVERIFY(window);
    const QPoint at = button->mapTo(button->window(), button->rect().center());
    // Apart from the click before, so that no two make a double-click.
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100);
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, at);
}

void TestUnitBoxes::oneUnitsBoxLeavesTheOthersWorking()
{
    const QString folder = QDir::homePath() + "/pictures";
    QVERIFY(QDir().mkpath(folder));
    Config::instance().setScreenshotPath(folder);
    Config::instance().setRecordPath(folder);
    // The first unit's server ends after a few pictures: its connection ends with a box.
    const QString failing = sim->addUsbUnit("AAA111", "Failing_Unit", {{"name", "Failing_Unit"}, {"stopAfter", 90}});
    const QString working = sim->addUsbUnit("BBB222", "Working_Unit", {{"name", "Working_Unit"}});
    Device::DeviceParams params;
    params.serial = working;
    const PictureWait second = openUnit(params);
    QVERIFY_SEEN(second);
    QPointer<VideoForm> form = second.window;
    params.serial = failing;
    QVERIFY_SEEN(openUnit(params));

    const QString ended = "The connection to ";
    QTRY_VERIFY_WITH_TIMEOUT(!boxesStartingWith(ended).isEmpty(), 20000);
    const QList<QMessageBox *> failure = boxesStartingWith(ended);
    QCOMPARE(failure.size(), 1);
    QVERIFY2(failure.first()->text().contains(failing), qPrintable(failure.first()->text()));
    QVERIFY2(failure.first()->windowModality() != Qt::ApplicationModal,
             qPrintable("the failing unit's box is " + modalityName(failure.first()->windowModality())));
    QVERIFY(form && form->isVisible());
    QVERIFY2(!QGuiApplication::modalWindow() || QGuiApplication::modalWindow() != form->windowHandle(),
             "the working unit's window is itself modal");

    // The failing unit's box is still up: the working unit's buttons take clicks.
    auto *screenshot = form->findChild<QToolButton *>("screenShotBtn");
    auto *record = form->findChild<QToolButton *>("recordBtn");
    QVERIFY(screenshot && record);
    systemClick(screenshot);
    QTRY_COMPARE_WITH_TIMEOUT(boxesStartingWith("Screenshot saved to: " + folder).size(), 1, 10000);
    systemClick(record);
    QTRY_VERIFY_WITH_TIMEOUT(form->isRecording(), 5000);
    QTest::qWait(1500);
    systemClick(record);
    QTRY_COMPARE_WITH_TIMEOUT(boxesStartingWith("Recording saved to: " + folder).size(), 1, 15000);
    QCOMPARE(QDir(folder).entryList({"*.png"}, QDir::Files).size(), 1);
    QCOMPARE(QDir(folder).entryList({"*.mp4"}, QDir::Files).size(), 1);
    // The failing unit's box waited all along.
    QCOMPARE(boxesStartingWith(ended).size(), 1);
    for (QMessageBox *box : boxesStartingWith("")) {
        box->close();
    }
}

TESKRA_TEST_MAIN(TestUnitBoxes)
#include "tst_unitboxes.moc"
