/*
 * Translates between a MirroringSettings value and a group of form controls. setSettings() fills
 * the controls and settings() reads them back. The bit rate in bit/s is also kept beside its spin
 * box, because the box works in Mbit/s with one decimal and would lose the finer digits.
 */
#include "widgets/mirroringsettingswidget.h"

#include "app/config.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>

#include <cmath>

MirroringSettingsWidget::MirroringSettingsWidget(bool allowDefault, QWidget *parent)
    : QGroupBox(tr("Mirroring"), parent)
    , allowDefaultBitRate(allowDefault)
{
    setObjectName("mirroringSettings");
    auto *layout = new QFormLayout(this);

    maxSizeBox = new QComboBox(this);
    maxSizeBox->setObjectName("maxSizeComboBox");
    // Each entry carries its number as item data; settings() and selectValue() use that data,
    // never the displayed text.
    for (int choice : Config::maxSizeChoices()) {
        maxSizeBox->addItem(maxSizeText(choice), choice);
    }
    layout->addRow(tr("Largest picture dimension"), maxSizeBox);

    bitRateBox = new QDoubleSpinBox(this);
    bitRateBox->setObjectName("bitRateSpinBox");
    bitRateBox->setDecimals(1);
    bitRateBox->setSingleStep(1.0);
    bitRateBox->setSuffix(" Mbit/s");
    // Without the default choice the range starts at 1.0, so zero cannot be entered.
    bitRateBox->setRange(allowDefaultBitRate ? 0.0 : 1.0, Config::maximumBitRate() / 1e6);
    if (allowDefaultBitRate) {
        // The lowest value stands for no choice: 8 Mbit/s, 4 for units on the network.
        bitRateBox->setSpecialValueText(tr("Default (8 Mbit/s, 4 over the network)"));
    }
    layout->addRow(tr("Bit rate"), bitRateBox);

    maxFpsBox = new QComboBox(this);
    maxFpsBox->setObjectName("maxFpsComboBox");
    for (int choice : Config::maxFpsChoices()) {
        maxFpsBox->addItem(QString::number(choice), choice);
    }
    layout->addRow(tr("Frame-rate cap"), maxFpsBox);

    showTouchesBox = new QCheckBox(tr("Show touches on the glasses"), this);
    showTouchesBox->setObjectName("showTouchesCheckBox");
    layout->addRow(showTouchesBox);
    screenOffBox = new QCheckBox(tr("Turn the glasses' display off while mirroring"), this);
    screenOffBox->setObjectName("screenOffCheckBox");
    layout->addRow(screenOffBox);
    renderEveryFrameBox = new QCheckBox(tr("Render every picture"), this);
    renderEveryFrameBox->setObjectName("renderEveryFrameCheckBox");
    layout->addRow(renderEveryFrameBox);

    // Gives the controls a defined state before a caller supplies its own values.
    setSettings(MirroringSettings());
}

MirroringSettingsWidget::~MirroringSettingsWidget() = default;

QString MirroringSettingsWidget::maxSizeText(int maxSize)
{
    return maxSize == 0 ? tr("The glasses' own size") : QString::number(maxSize);
}

void MirroringSettingsWidget::selectValue(QComboBox *box, int value, const QString &text)
{
    // findData() returns -1 for an unlisted value. The added entry stays in the list, so selecting
    // the same value again finds it and makes no duplicate.
    int index = box->findData(value);
    if (index < 0) {
        box->addItem(text, value);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
}

void MirroringSettingsWidget::setSettings(const MirroringSettings &settings)
{
    selectValue(maxSizeBox, settings.maxSize, maxSizeText(settings.maxSize));
    shownBitRate = settings.bitRate;
    const double megabits = settings.bitRate / 1e6;
    // Zero is kept as 0.0 where the default is allowed, which shows the special text; otherwise
    // the configured default rate takes its place.
    bitRateBox->setValue(allowDefaultBitRate || settings.bitRate ? megabits : Config::defaultBitRate() / 1e6);
    // Keeps the stored rate in step with the substituted one, since settings() compares it with
    // the box.
    if (!allowDefaultBitRate && settings.bitRate == 0) {
        shownBitRate = Config::defaultBitRate();
    }
    selectValue(maxFpsBox, settings.maxFps, QString::number(settings.maxFps));
    showTouchesBox->setChecked(settings.showTouches);
    screenOffBox->setChecked(settings.screenOffOnStart);
    renderEveryFrameBox->setChecked(settings.renderEveryFrame);
}

MirroringSettings MirroringSettingsWidget::settings() const
{
    MirroringSettings settings;
    settings.maxSize = maxSizeBox->currentData().toInt();
    // A bit rate the box cannot show exactly (2500001 bit/s from the command line) stays
    // as it was while the user leaves the box alone.
    const quint32 edited = static_cast<quint32>(std::lround(bitRateBox->value() * 10.0)) * 100000u;
    // Both sides are compared in steps of 0.1 Mbit/s. For 2500001 the box shows 2.5 and both give
    // 25, so 2500001 is returned; after a change to 3.0 it is 25 against 30, and the result is
    // 3000000.
    const bool unchanged = std::lround(shownBitRate / 1e5) == std::lround(bitRateBox->value() * 10.0);
    settings.bitRate = unchanged ? shownBitRate : edited;
    settings.maxFps = maxFpsBox->currentData().toInt();
    settings.showTouches = showTouchesBox->isChecked();
    settings.screenOffOnStart = screenOffBox->isChecked();
    settings.renderEveryFrame = renderEveryFrameBox->isChecked();
    return settings;
}
