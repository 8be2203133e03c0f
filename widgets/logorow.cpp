/*
 * Creates two labels owned by the given widget, not by the layout, and keeps them apart with a
 * stretch.
 */
#include "logorow.h"

#include <QLabel>
#include <QPixmap>

LogoRow::LogoRow(QWidget *owner)
{
    auto *logo = new QLabel(owner);
    logo->setPixmap(QPixmap(":/image/logo/Teskra_White_Trans.png"));
    auto *icon = new QLabel(owner);
    icon->setPixmap(
        QPixmap(":/image/icons/TeskraView-512.png").scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    addWidget(logo);
    addStretch();
    addWidget(icon);
}
