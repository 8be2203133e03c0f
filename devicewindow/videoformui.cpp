/*
 * Builds the device window's widget tree by hand and gives it its texts. setupUi puts a grid in
 * the window, a container widget in that grid and a second grid in the container, which stacks the
 * tool bar, the picture area and the navigation buttons from top to bottom. The widgets get a Qt
 * parent as they are created, so they are deleted with the window and the pointers kept here own
 * nothing. setupUi must run before those pointers are used; it ends with retranslateUi, which
 * writes through them.
 */
#include "devicewindow/videoformui.h"

#include "devicewindow/picturearea.h"
#include "video/qyuvopenglwidget.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QSpacerItem>
#include <QToolButton>

namespace {

// Set on each tool bar button itself, while the navigation buttons take their style from the
// widget that holds them.
const char toolButtonStyle[] = "QToolButton {\n"
                               "    color: white;\n"
                               "    border-radius:5px;\n"
                               "}\n"
                               "QToolButton:hover {\n"
                               "    background-color: grey\n"
                               "}";

// Set once on bottomBtnWidget: a Qt style sheet cascades to child widgets, so a tool button added
// there later gets the same look.
const char bottomButtonStyle[] = "QToolButton {\n"
                                 "    color: white;\n"
                                 "    border-radius:5px;\n"
                                 "    border: none;\n"
                                 "}\n"
                                 "QToolButton:hover {\n"
                                 "    background-color: grey\n"
                                 "}";

// The name becomes the object name. It has the form that Qt's connectSlotsByName pairs with slots
// such as on_recordBtn_clicked, so a rename would break a connection made that way. The caller
// still has to add the button to a layout.
QToolButton *makeToolBarButton(QWidget *parent, const char *name, const char *icon)
{
    QToolButton *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    button->setStyleSheet(toolButtonStyle);
    button->setIcon(QIcon(icon));
    button->setIconSize(QSize(50, 30));
    button->setAutoRaise(true);
    return button;
}

// The fixed 50 by 50 size fills the height of the navigation row, which is held at 50 as well. The
// icon is square, with iconSize as its side.
QToolButton *makeNavigationButton(QWidget *parent, const char *name, const char *icon, int iconSize)
{
    QToolButton *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setFixedSize(50, 50);
    button->setIcon(QIcon(icon));
    button->setIconSize(QSize(iconSize, iconSize));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    return button;
}

} // namespace

namespace Ui {

void videoForm::setupUi(QWidget *window)
{
    // The style sheet below selects by this name: if only one of the two changes, the window loses
    // its background colour. Selecting by name also keeps the rule off the child widgets.
    window->setObjectName("videoForm");
    // The minimum size comes from the controls and the screen (VideoForm), never from a
    // fixed figure that a small or scaled screen cannot hold.
    window->resize(500, 500);
    window->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Without this, Qt delivers no drag and drop events to the window and VideoForm's drop
    // handlers are not called.
    window->setAcceptDrops(true);
    window->setStyleSheet("#videoForm {\n"
                          "    background-color: rgb(71, 71, 71);\n"
                          "    border-width: 150px 142px 85px 142px;\n"
                          "}");

    gridLayout_2 = new QGridLayout(window);
    gridLayout_2->setObjectName("gridLayout_2");
    // The window's minimum size follows the picture (VideoForm::updateShowSize); a
    // SetMinimumSize constraint would put the layout's own minimum back over it at
    // every layout pass, so the default constraint, which keeps an explicit minimum.
    gridLayout_2->setSizeConstraint(QLayout::SetDefaultConstraint);
    gridLayout_2->setVerticalSpacing(0);
    gridLayout_2->setContentsMargins(0, 0, 0, 0);

    widget = new QWidget(window);
    widget->setObjectName("widget");
    gridLayout_3 = new QGridLayout(widget);
    gridLayout_3->setObjectName("gridLayout_3");
    gridLayout_3->setSpacing(0);
    // With neither margins nor spacing, the empty rows 1 and 3 of this grid take no height.
    gridLayout_3->setContentsMargins(0, 0, 0, 0);

    // Created without a parent; addLayout further down makes it part of the container's grid,
    // which then owns it.
    toolBar = new QHBoxLayout();
    toolBar->setObjectName("toolBar");
    toolBar->setSpacing(1);

    teskraLogo = new QLabel(widget);
    teskraLogo->setObjectName("teskraLogo");
    teskraLogo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    teskraLogo->setSizeIncrement(1, 1);
    teskraLogo->setPixmap(QPixmap(":/image/logo/Teskra_White_Trans.png"));
    teskraLogo->setScaledContents(false);
    teskraLogo->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    teskraLogo->setMargin(5);
    toolBar->addWidget(teskraLogo);
    // A spacer without width that gives the row a preferred height of 76. Its Expanding policy
    // also lets it shrink, so 76 is not a minimum.
    toolBar->addItem(new QSpacerItem(0, 76, QSizePolicy::Minimum, QSizePolicy::Expanding));

    recordBtn = makeToolBarButton(widget, "recordBtn", ":/icons/videocamBtnIcon.svg");
    toolBar->addWidget(recordBtn);
    screenShotBtn = makeToolBarButton(widget, "screenShotBtn", ":/icons/cameraBtnIcon.svg");
    toolBar->addWidget(screenShotBtn);
    sleepWakeBtn = makeToolBarButton(widget, "sleepWakeBtn", ":/icons/powerBtnIcon.svg");
    sleepWakeBtn->setToolButtonStyle(Qt::ToolButtonIconOnly);
    toolBar->addWidget(sleepWakeBtn);
    // Item 0 is the logo. As the only item with a stretch factor it takes the spare width, which
    // pushes the buttons to the right edge.
    toolBar->setStretch(0, 1);
    gridLayout_3->addLayout(toolBar, 0, 0);

    pictureArea = new PictureArea(widget);
    pictureArea->setObjectName("pictureArea");
    // A child of the picture area that is added to no layout here; setView hands it over, and the
    // grid places only the area around it.
    videoWidget = new QYUVOpenGLWidget(pictureArea);
    videoWidget->setObjectName("videoWidget");
    videoWidget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    videoWidget->setMinimumSize(0, 0);
    pictureArea->setView(videoWidget);
    gridLayout_3->addWidget(pictureArea, 2, 0);

    bottomBtnWidget = new QWidget(widget);
    bottomBtnWidget->setObjectName("bottomBtnWidget");
    // Equal minimum and maximum heights fix the row at 50 while its width stays free to follow the
    // window.
    bottomBtnWidget->setMinimumHeight(50);
    bottomBtnWidget->setMaximumHeight(50);
    bottomBtnWidget->setStyleSheet(bottomButtonStyle);
    gridLayout = new QGridLayout(bottomBtnWidget);
    gridLayout->setObjectName("gridLayout");
    gridLayout->setHorizontalSpacing(0);
    gridLayout->setVerticalSpacing(6);
    gridLayout->setContentsMargins(0, 0, 0, 0);

    backBtn = makeNavigationButton(bottomBtnWidget, "backBtn", ":/icons/backBtnIcon.png", 30);
    backBtn->setAutoRaise(false);
    gridLayout->addWidget(backBtn, 0, 0);
    homeBtn = makeNavigationButton(bottomBtnWidget, "homeBtn", ":/icons/homeBtnIcon.png", 25);
    homeBtn->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QFont homeFont = homeBtn->font();
    homeFont.setPointSize(8);
    homeBtn->setFont(homeFont);
    gridLayout->addWidget(homeBtn, 0, 1);
    menuBtn = makeNavigationButton(bottomBtnWidget, "menuBtn", ":/icons/menuBtnIcon.png", 25);
    gridLayout->addWidget(menuBtn, 0, 2);
    gridLayout_3->addWidget(bottomBtnWidget, 4, 0);
    // Only the picture's row stretches, so extra window height goes to the picture and not to the
    // controls.
    gridLayout_3->setRowStretch(2, 1);

    gridLayout_2->addWidget(widget, 0, 0);

    // Comes last because it dereferences the buttons created above.
    retranslateUi(window);
}

// Creates nothing, so it can run again after a language change. A repeated call also puts back the
// initial window title and the "Start Recording" tool tip, whatever the window showed by then.
void videoForm::retranslateUi(QWidget *window)
{
    window->setWindowTitle(QCoreApplication::translate("videoForm", "Connecting..."));
    recordBtn->setToolTip(QCoreApplication::translate("videoForm", "Start Recording"));
    recordBtn->setText(QString());
    screenShotBtn->setToolTip(QCoreApplication::translate("videoForm", "Screen Shot"));
    screenShotBtn->setText(QString());
    sleepWakeBtn->setToolTip(QCoreApplication::translate("videoForm", "Sleep/Wake"));
    sleepWakeBtn->setText(QString());
    backBtn->setToolTip(QCoreApplication::translate("videoForm", "Back"));
    homeBtn->setToolTip(QCoreApplication::translate("videoForm", "Home"));
    menuBtn->setToolTip(QCoreApplication::translate("videoForm", "Menu"));
    // These texts are not drawn, because the navigation buttons are set to show their icon only.
    backBtn->setText(QCoreApplication::translate("videoForm", "BACK"));
    homeBtn->setText(QCoreApplication::translate("videoForm", "HOME"));
    menuBtn->setText(QCoreApplication::translate("videoForm", "MENU"));
}

} // namespace Ui
