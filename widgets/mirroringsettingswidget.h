#ifndef MIRRORINGSETTINGSWIDGET_H
#define MIRRORINGSETTINGSWIDGET_H

#include "device/mirroringsettings.h"

#include <QGroupBox>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;

// The "Mirroring" section: picture size, bit rate, frame-rate cap and the three switches.
// Used by the preferences (the stored choices) and by a device window (one connection's
// values, where the bit rate is always a number).
class MirroringSettingsWidget : public QGroupBox
{
    Q_OBJECT
public:
    // allowDefaultBitRate: offer "Default" (8 Mbit/s, 4 over the network) below 1 Mbit/s.
    explicit MirroringSettingsWidget(bool allowDefaultBitRate, QWidget *parent = nullptr);
    ~MirroringSettingsWidget() override;

    void setSettings(const MirroringSettings &settings);
    MirroringSettings settings() const;

    static QString maxSizeText(int maxSize);

private:
    // Selects the entry with this value, adding one for a value that is not a choice.
    static void selectValue(QComboBox *box, int value, const QString &text);

    bool allowDefaultBitRate = true;
    QComboBox *maxSizeBox = nullptr;
    QDoubleSpinBox *bitRateBox = nullptr;
    QComboBox *maxFpsBox = nullptr;
    QCheckBox *showTouchesBox = nullptr;
    QCheckBox *screenOffBox = nullptr;
    QCheckBox *renderEveryFrameBox = nullptr;
    quint32 shownBitRate = 0; // the bit rate as given, kept while the box shows it unchanged
};

#endif // MIRRORINGSETTINGSWIDGET_H
