#ifndef LICENSEVIEWER_H
#define LICENSEVIEWER_H

#include <QPoint>
#include <QWidget>

class QGridLayout;
class QTextBrowser;

namespace Ui {
// The licence viewer's widget set.
struct licenseViewer {
    QGridLayout *gridLayout = nullptr;
    QWidget *widget = nullptr;
    QGridLayout *gridLayout_2 = nullptr;
    QTextBrowser *licenseBrowser = nullptr;
};
} // namespace Ui

// Shows one licence text from the application's resources; deletes itself when closed and
// can be dragged by any point of its body.
class licenseViewer : public QWidget
{
    Q_OBJECT
public:
    licenseViewer(QWidget *parent, const QString &resourcePath, const QString &title);
    ~licenseViewer() override;

    QString text() const;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    Ui::licenseViewer *ui = nullptr;
    QPoint dragPosition;
};

#endif // LICENSEVIEWER_H
