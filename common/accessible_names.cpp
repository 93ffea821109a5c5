// Accessible names of labelled controls.
#include "common/accessible_names.h"

#include <QLabel>
#include <QRegularExpression>

QString name_from_label(const QString& label_text)
{
    // "&&" is a literal ampersand; a single "&" marks the mnemonic letter.
    static const QRegularExpression mnemonic(QStringLiteral("&(.)"));
    QString name = label_text;
    name.replace(mnemonic, QStringLiteral("\\1"));
    name = name.trimmed();
    if (name.endsWith(QLatin1Char(':')))
        name.chop(1);
    return name.trimmed();
}

void name_controls_after_labels(QWidget* root)
{
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        QWidget* control = label->buddy();
        if (control && control->accessibleName().isEmpty())
            control->setAccessibleName(name_from_label(label->text()));
    }
}
