#ifndef VIDEOFORMUI_H
#define VIDEOFORMUI_H

class QGridLayout;
class QHBoxLayout;
class QLabel;
class PictureArea;
class QToolButton;
class QWidget;
class QYUVOpenGLWidget;

namespace Ui {

// The device window's widget set: the tree, names and settings of the form, built by hand.
class videoForm
{
public:
    void setupUi(QWidget *window);
    void retranslateUi(QWidget *window);

    QGridLayout *gridLayout_2 = nullptr;
    QWidget *widget = nullptr;
    QGridLayout *gridLayout_3 = nullptr;
    QHBoxLayout *toolBar = nullptr;
    QLabel *teskraLogo = nullptr;
    QToolButton *recordBtn = nullptr;
    QToolButton *screenShotBtn = nullptr;
    QToolButton *sleepWakeBtn = nullptr;
    PictureArea *pictureArea = nullptr; // holds videoWidget at the picture's shape
    QYUVOpenGLWidget *videoWidget = nullptr;
    QWidget *bottomBtnWidget = nullptr;
    QGridLayout *gridLayout = nullptr;
    QToolButton *backBtn = nullptr;
    QToolButton *homeBtn = nullptr;
    QToolButton *menuBtn = nullptr;
};

} // namespace Ui

#endif // VIDEOFORMUI_H
