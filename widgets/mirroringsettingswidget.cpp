/*
 * Builds a form of editors for mirroring options and converts between those editors and a
 * MirroringOptions value. The constructor looks up each option's description by name and pairs it
 * with a combo box, check box or spin box. setOptions() and options() then walk the same pairs in
 * opposite directions. Bit rate is handled apart from the lists, because the box shows tenths of a
 * Mbit/s while the option holds bit/s.
 */
#include "widgets/mirroringsettingswidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>

#include <cmath>

namespace {
// Wraps QString::number, whose extra base parameter keeps it from matching the QString (*)(int)
// pointer addChoices() takes.
QString numberText(int value)
{
    return QString::number(value);
}
} // namespace

MirroringSettingsWidget::MirroringSettingsWidget(bool allowDefault, QWidget *parent)
    : QGroupBox(tr("Mirroring"), parent)
    , allowDefaultBitRate(allowDefault)
{
    setObjectName("mirroringSettings");
    auto *layout = new QFormLayout(this);

    addChoices(layout, "maxSize", tr("Largest picture dimension"), "maxSizeComboBox", maxSizeText);

    bitRateOption = MirroringOptions::option("bitRate");
    bitRateBox = new QDoubleSpinBox(this);
    bitRateBox->setObjectName("bitRateSpinBox");
    // One decimal means steps of 100000 bit/s, the unit options() rounds to.
    bitRateBox->setDecimals(1);
    bitRateBox->setSingleStep(1.0);
    bitRateBox->setSuffix(" Mbit/s");
    // Qt shows the special text only at the minimum, so the range has to start at 0 when the
    // default is offered.
    bitRateBox->setRange(allowDefaultBitRate ? 0.0 : bitRateOption->minimum / 1e6, bitRateOption->maximum / 1e6);
    if (allowDefaultBitRate) {
        // The lowest value stands for no choice: the default of the unit's link.
        bitRateBox->setSpecialValueText(tr("Default (%1 Mbit/s, %2 over the network)")
                                            .arg(bitRateOption->defaultValue / 1e6)
                                            .arg(bitRateOption->networkDefault / 1e6));
    }
    layout->addRow(tr("Bit rate"), bitRateBox);

    addChoices(layout, "maxFps", tr("Frame-rate cap"), "maxFpsComboBox", numberText);
    addSwitch(layout, "showTouches", tr("Show touches on the glasses"), "showTouchesCheckBox");
    addSwitch(layout, "screenOffOnStart", tr("Turn the glasses' display off while mirroring"), "screenOffCheckBox");
    addSwitch(layout, "renderEveryFrame", tr("Render every picture"), "renderEveryFrameCheckBox");

    // Has to come last: setOptions() uses the bit rate box and fills only editors already
    // registered.
    setOptions(MirroringOptions());
}

MirroringSettingsWidget::~MirroringSettingsWidget() = default;

void MirroringSettingsWidget::addChoices(QFormLayout *layout, const char *name, const QString &label,
                                         const char *objectName, QString (*text)(int))
{
    ChoiceEditor editor;
    // The result is dereferenced unchecked, so the name must be one that MirroringOptions knows.
    editor.option = MirroringOptions::option(name);
    editor.box = new QComboBox(this);
    editor.box->setObjectName(objectName);
    editor.text = text;
    for (int choice : editor.option->choices) {
        // The number travels as item data, which options() reads back; the text is for display
        // only.
        editor.box->addItem(text(choice), choice);
    }
    layout->addRow(label, editor.box);
    choiceEditors << editor;
}

void MirroringSettingsWidget::addSwitch(QFormLayout *layout, const char *name, const QString &label,
                                        const char *objectName)
{
    SwitchEditor editor;
    editor.option = MirroringOptions::option(name);
    editor.box = new QCheckBox(label, this);
    editor.box->setObjectName(objectName);
    layout->addRow(editor.box);
    switchEditors << editor;
}

QString MirroringSettingsWidget::maxSizeText(int maxSize)
{
    return maxSize == 0 ? tr("The glasses' own size") : QString::number(maxSize);
}

void MirroringSettingsWidget::selectValue(QComboBox *box, int value, const QString &text)
{
    int index = box->findData(value);
    // An added entry stays in the list, so selecting the same value again finds it instead of
    // adding a duplicate.
    if (index < 0) {
        box->addItem(text, value);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
}

void MirroringSettingsWidget::setOptions(const MirroringOptions &options)
{
    for (const ChoiceEditor &editor : qAsConst(choiceEditors)) {
        const int value = static_cast<int>(editor.option->get(options));
        selectValue(editor.box, value, editor.text(value));
    }
    for (const SwitchEditor &editor : qAsConst(switchEditors)) {
        editor.box->setChecked(editor.option->get(options) != 0);
    }
    const auto bitRate = static_cast<quint32>(bitRateOption->get(options));
    const auto fallback = static_cast<quint32>(bitRateOption->defaultValue);
    // Zero survives only where the default is offered; otherwise it becomes the option's default
    // value.
    shownBitRate = allowDefaultBitRate || bitRate ? bitRate : fallback;
    bitRateBox->setValue(shownBitRate / 1e6);
}

MirroringOptions MirroringSettingsWidget::options() const
{
    // Starts from default options, so a field without an editor here doesn't carry over from
    // setOptions().
    MirroringOptions options;
    for (const ChoiceEditor &editor : choiceEditors) {
        editor.option->set(options, editor.box->currentData().toInt());
    }
    for (const SwitchEditor &editor : switchEditors) {
        editor.option->set(options, editor.box->isChecked());
    }
    // A bit rate the box cannot show exactly (2500001 bit/s from the command line) stays
    // as it was while the user leaves the box alone.
    const quint32 edited = static_cast<quint32>(std::lround(bitRateBox->value() * 10.0)) * 100000u;
    // Compares in tenths of a Mbit/s: 2500001 and a box at 2.5 both give 25, so 2500001 is
    // returned. At 3.0 the box gives 30, and the result is 3000000.
    const bool unchanged = std::lround(shownBitRate / 1e5) == std::lround(bitRateBox->value() * 10.0);
    bitRateOption->set(options, unchanged ? shownBitRate : edited);
    return options;
}
