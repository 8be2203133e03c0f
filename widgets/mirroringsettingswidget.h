#ifndef MIRRORINGSETTINGSWIDGET_H
#define MIRRORINGSETTINGSWIDGET_H

#include "app/mirroringoptions.h"

#include <QGroupBox>
#include <QVector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;

// The "Mirroring" section: picture size, bit rate, frame-rate cap and the three switches,
// one widget per option, with the choices, ranges and defaults of the options' rows. Used
// by the preferences (the stored choices) and by a device window (one connection's values,
// where the bit rate is always a number).
class MirroringSettingsWidget : public QGroupBox
{
    Q_OBJECT
public:
    // allowDefaultBitRate: offer "Default" (8 Mbit/s, 4 over the network) below 1 Mbit/s.
    explicit MirroringSettingsWidget(bool allowDefaultBitRate, QWidget *parent = nullptr);
    ~MirroringSettingsWidget() override;

    void setOptions(const MirroringOptions &options);
    MirroringOptions options() const;

    static QString maxSizeText(int maxSize);

private:
    // A combo box of the option's choices, each shown by `text`.
    void addChoices(QFormLayout *layout, const char *name, const QString &label, const char *objectName,
                    QString (*text)(int));
    void addSwitch(QFormLayout *layout, const char *name, const QString &label, const char *objectName);
    // Selects the entry with this value, adding one for a value that is not a choice.
    static void selectValue(QComboBox *box, int value, const QString &text);

    struct ChoiceEditor {
        const MirroringOptions::Option *option = nullptr;
        QComboBox *box = nullptr;
        QString (*text)(int) = nullptr;
    };
    struct SwitchEditor {
        const MirroringOptions::Option *option = nullptr;
        QCheckBox *box = nullptr;
    };

    bool allowDefaultBitRate = true;
    QVector<ChoiceEditor> choiceEditors;
    QVector<SwitchEditor> switchEditors;
    const MirroringOptions::Option *bitRateOption = nullptr;
    QDoubleSpinBox *bitRateBox = nullptr;
    quint32 shownBitRate = 0; // the bit rate as given, kept while the box shows it unchanged
};

#endif // MIRRORINGSETTINGSWIDGET_H
