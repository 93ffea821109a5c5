// Accessible names of labelled controls.
#include "common/accessible_names.h"

#include <QAccessibleWidget>
#include <QLabel>
#include <QRegularExpression>

namespace {

class NamedComboBoxInterface : public QAccessibleWidget {
public:
    explicit NamedComboBoxInterface(QWidget* box)
        : QAccessibleWidget(box, QAccessible::ComboBox)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        const auto* box = static_cast<const QComboBox*>(widget());
        if (t == QAccessible::Value || (t == QAccessible::Name && box->accessibleName().isEmpty()))
            return box->currentText();
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override { return QAccessibleWidget::actionNames() << showMenuAction(); }

    void doAction(const QString& action) override
    {
        if (action == showMenuAction())
            static_cast<QComboBox*>(widget())->showPopup();
        else
            QAccessibleWidget::doAction(action);
    }
};

// Qt asks the factories for the most derived class first: this class name reaches this factory
// before Qt's own combo box interface.
QAccessibleInterface* named_combo_box_interface(const QString& class_name, QObject* object)
{
    if (class_name == QLatin1String(NamedComboBox::staticMetaObject.className()) && object->isWidgetType())
        return new NamedComboBoxInterface(static_cast<QWidget*>(object));
    return nullptr;
}

} // namespace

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

NamedComboBox::NamedComboBox(QWidget* parent)
    : QComboBox(parent)
{
    // Installing twice is a no-op.
    QAccessible::installFactory(named_combo_box_interface);
}
