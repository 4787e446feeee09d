#include "ui/common/Accessible.h"

#include "ui/common/CodeFileDetailButton.h"
#include "ui/common/Popover.h"
#include "ui/common/SelectableRows.h"
#include "ui/common/Toolkit.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QWidget>

#include <optional>

namespace tandro::ui {

namespace {

constexpr const char *roleProperty = "tandroAccessibleRole";

std::optional<QAccessible::Role> setRole(const QObject *object)
{
    const QVariant role = object->property(roleProperty);
    if (!role.isValid())
        return std::nullopt;
    return static_cast<QAccessible::Role>(role.toInt());
}

class TextLabelAccessible final : public QAccessibleWidget {
public:
    explicit TextLabelAccessible(TextLabel *label) : QAccessibleWidget(label, QAccessible::StaticText) {}

    QAccessible::Role role() const override { return setRole(widget()).value_or(QAccessible::StaticText); }

    QString text(QAccessible::Text t) const override
    {
        const auto *label = static_cast<const TextLabel *>(widget());
        if (t == QAccessible::Name)
            return label->accessibleName().isEmpty() ? label->text() : label->accessibleName();
        return QAccessibleWidget::text(t);
    }
};

// Text the application paints itself (message text, code): read whole.
class PaintedTextAccessible final : public QAccessibleWidget {
public:
    explicit PaintedTextAccessible(SelectableRows *rows) : QAccessibleWidget(rows, QAccessible::StaticText) {}

    QString text(QAccessible::Text t) const override
    {
        const auto *rows = static_cast<const SelectableRows *>(widget());
        if (t == QAccessible::Value || (t == QAccessible::Name && rows->accessibleName().isEmpty()))
            return rows->allText();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.selectableText = true;
        return state;
    }
};

class DrawnButtonAccessible final : public QAccessibleWidget {
public:
    explicit DrawnButtonAccessible(QAbstractButton *button) : QAccessibleWidget(button, QAccessible::Button) {}

    QAbstractButton *button() const { return static_cast<QAbstractButton *>(widget()); }

    // Read each time: the interface may be made (and kept) while the button
    // is still being set up.
    QAccessible::Role role() const override
    {
        return setRole(button()).value_or(button()->isCheckable() ? QAccessible::CheckBox : QAccessible::Button);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return accessibleControlName(button());
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        if (button()->isCheckable()) {
            state.checkable = true;
            state.checked = button()->isChecked();
            if (role() == QAccessible::PageTab || role() == QAccessible::ListItem) {
                state.selectable = true;
                state.selected = button()->isChecked();
            }
        }
        state.pressed = button()->isDown();
        return state;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (button()->isEnabled())
            names.prepend(button()->isCheckable() && role() == QAccessible::CheckBox ? toggleAction() : pressAction());
        return names;
    }

    void doAction(const QString &action) override
    {
        if (!button()->isEnabled())
            return;
        if (action == pressAction() || action == toggleAction())
            button()->click();
        else
            QAccessibleWidget::doAction(action);
    }
};

// A panel that acts as a button when clicked (a section header).
class ClickPanelAccessible final : public QAccessibleWidget {
public:
    explicit ClickPanelAccessible(PlainClickPanel *panel) : QAccessibleWidget(panel, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return accessibleControlName(widget());
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }

    void doAction(const QString &action) override
    {
        if (action == pressAction())
            Q_EMIT static_cast<PlainClickPanel *>(widget())->clicked();
        else
            QAccessibleWidget::doAction(action);
    }
};

QAccessibleInterface *tandroAccessibleFactory(const QString &, QObject *object)
{
    if (auto *label = qobject_cast<TextLabel *>(object))
        return new TextLabelAccessible(label);
    if (auto *rows = qobject_cast<SelectableRows *>(object))
        return new PaintedTextAccessible(rows);
    if (auto *panel = qobject_cast<PlainClickPanel *>(object))
        return new ClickPanelAccessible(panel);
    // A popover is a small window of its own, read as a dialog by its name.
    if (auto *card = qobject_cast<PopoverCard *>(object))
        return new QAccessibleWidget(card, QAccessible::Dialog);
    // Only the application's own drawn buttons: Qt's push buttons, check
    // boxes and tool buttons keep their own interfaces.
    if (auto *button = qobject_cast<QAbstractButton *>(object)) {
        const QMetaObject *meta = button->metaObject();
        const bool qtsOwn = meta == &QAbstractButton::staticMetaObject ||
                            QByteArray(meta->className()).startsWith('Q');
        if (!qtsOwn && button->text().isEmpty())
            return new DrawnButtonAccessible(button);
    }
    return nullptr;
}

QString labelTexts(const QWidget *widget)
{
    QStringList texts;
    for (const TextLabel *label : widget->findChildren<TextLabel *>()) {
        if (label->isVisibleTo(widget) && !label->text().isEmpty())
            texts << label->text();
    }
    return texts.join(QLatin1String(", "));
}

} // namespace

void installAccessibility()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&tandroAccessibleFactory);
}

void setAccessibleRole(QWidget *widget, QAccessible::Role role) { widget->setProperty(roleProperty, int(role)); }

QString accessibleControlName(const QWidget *control)
{
    if (!control->accessibleName().isEmpty())
        return control->accessibleName();
    if (const auto *button = qobject_cast<const QAbstractButton *>(control); button && !button->text().isEmpty())
        return button->text();
    if (!control->toolTip().isEmpty())
        return control->toolTip();
    return labelTexts(control);
}

} // namespace tandro::ui
