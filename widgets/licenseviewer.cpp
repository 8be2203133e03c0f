/*
 * Loads a whole text into a browser widget while the window is being constructed, and moves the
 * window with the left mouse button. A press stores the pointer's offset from the frame corner,
 * and later moves rely on that offset.
 */
#include "licenseviewer.h"

#include <QFile>
#include <QGridLayout>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTextBrowser>
#include <QTextStream>

licenseViewer::licenseViewer(QWidget *parent, const QString &resourcePath, const QString &title)
    : QWidget(parent)
    , ui(new Ui::licenseViewer)
{
    setObjectName("licenseViewer");
    setWindowTitle("Form");
    resize(640, 600);
    ui->gridLayout = new QGridLayout(this);
    ui->gridLayout->setObjectName("gridLayout");
    ui->widget = new QWidget(this);
    ui->widget->setObjectName("widget");
    ui->gridLayout_2 = new QGridLayout(ui->widget);
    ui->gridLayout_2->setObjectName("gridLayout_2");
    ui->licenseBrowser = new QTextBrowser(ui->widget);
    ui->licenseBrowser->setObjectName("licenseBrowser");
    ui->gridLayout_2->addWidget(ui->licenseBrowser, 0, 0);
    ui->gridLayout->addWidget(ui->widget, 0, 0);

    // Closing deletes the object, so it must be created with new and callers must not keep using
    // the pointer afterwards.
    setAttribute(Qt::WA_DeleteOnClose);

    QFile file(resourcePath);
    if (file.open(QIODevice::ReadOnly)) {
        QTextStream stream(&file);
        ui->licenseBrowser->setText(stream.readAll());
    } else {
        // The box blocks the constructor until it is dismissed; the window then continues with an
        // empty browser.
        QMessageBox::information(nullptr, "info", file.errorString(), QMessageBox::Ok);
    }
    setWindowTitle(title);
}

licenseViewer::~licenseViewer()
{
    delete ui;
}

QString licenseViewer::text() const
{
    return ui->licenseBrowser->toPlainText();
}

void licenseViewer::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // With the frame at (400, 200), a press at (500, 300) stores (100, 100); moving to (520,
        // 310) puts the frame at (420, 210).
        dragPosition = event->globalPos() - frameGeometry().topLeft();
        event->accept();
    }
}

void licenseViewer::mouseReleaseEvent(QMouseEvent *event)
{
    Q_UNUSED(event)
}

void licenseViewer::mouseMoveEvent(QMouseEvent *event)
{
    if (event->buttons() & Qt::LeftButton) {
        move(event->globalPos() - dragPosition);
        event->accept();
    }
}
