// Names that assistive technology announces for the controls of a window.
#pragma once

#include <QComboBox>
#include <QString>

class QWidget;

// The name a label gives the control it stands beside: its text without the mnemonic marker and
// without the trailing colon ("DDS power:" names "DDS power").
QString name_from_label(const QString& label_text);

// Names every control under `root` that has a label (a QLabel whose buddy it is) and no name yet
// after that label. Screen readers announce a control by its name, which would otherwise be its
// value, its group's title or nothing.
void name_controls_after_labels(QWidget* root);

// A combo box announced by its name, its current entry as its value. Qt names a plain combo box
// on Linux by its current entry whatever name it was given, so that two boxes showing "Linear"
// sound alike and neither says what it sets.
class NamedComboBox : public QComboBox {
    Q_OBJECT

public:
    explicit NamedComboBox(QWidget* parent = nullptr);
};
