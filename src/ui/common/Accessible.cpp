// How the application's own controls are presented to assistive technology: roles, names, states, children.
#include "ui/common/Accessible.h"

#include "ui/common/AccessibleChildren.h"
#include "ui/common/CodeFileDetailButton.h"
#include "ui/common/Popover.h"
#include "ui/common/SegmentedChoice.h"
#include "ui/common/SelectableRows.h"
#include "ui/common/Toolkit.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <optional>
#include <vector>

namespace tandro::ui {

namespace {

constexpr const char *roleProperty = "tandroAccessibleRole";
constexpr const char *expandedProperty = "tandroAccessibleExpanded";
constexpr const char *selectedProperty = "tandroAccessibleSelected";
constexpr const char *mixedProperty = "tandroAccessibleMixed";

// An expanding section's toggle: expandable, and open or closed.
void addExpansion(const QObject *control, QAccessible::State &state)
{
    const QVariant expanded = control->property(expandedProperty);
    if (!expanded.isValid())
        return;
    state.expandable = true;
    state.expanded = expanded.toBool();
    state.collapsed = !expanded.toBool();
}

// The tooltip tells more when the name came from elsewhere.
QString controlDescription(const QWidget *control)
{
    if (!control->accessibleDescription().isEmpty())
        return control->accessibleDescription();
    const QString tip = control->toolTip();
    return tip == accessibleControlName(control) ? QString() : tip;
}

std::optional<QAccessible::Role> setRole(const QObject *object)
{
    const QVariant role = object->property(roleProperty);
    if (!role.isValid())
        return std::nullopt;
    return static_cast<QAccessible::Role>(role.toInt());
}

QAccessibleInterface *listedChild(const std::vector<QWidget *> &children, int index)
{
    if (index < 0 || std::size_t(index) >= children.size())
        return nullptr;
    return QAccessible::queryAccessibleInterface(children[std::size_t(index)]);
}

int listedIndex(const std::vector<QWidget *> &children, const QAccessibleInterface *child)
{
    if (!child)
        return -1;
    const auto at = std::find(children.begin(), children.end(), child->object());
    return at == children.end() ? -1 : int(at - children.begin());
}

// A widget that holds others (a row, a panel, a window, a sheet): its
// children in reading order, decoration left out. A plain one is a frame
// while it is a window of its own (the application's window), a filler
// once placed in another: read each time, as the interface may be made
// before the widget is placed.
class ContainerAccessible final : public QAccessibleWidget {
public:
    ContainerAccessible(QWidget *widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QAccessible::Role role() const override
    {
        if (const std::optional<QAccessible::Role> role = setRole(widget()))
            return *role;
        const QAccessible::Role made = QAccessibleWidget::role();
        if (made != QAccessible::Window && made != QAccessible::Client)
            return made;
        return widget()->isWindow() ? QAccessible::Window : QAccessible::Client;
    }
    int childCount() const override { return int(readingOrderChildren(widget()).size()); }
    QAccessibleInterface *child(int index) const override { return listedChild(readingOrderChildren(widget()), index); }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return listedIndex(readingOrderChildren(widget()), child);
    }
};

// Whether the nearest class of Qt's own that `object` derives from is `qt`:
// a widget of ours built on it.
bool builtOn(const QObject *object, const QMetaObject &qt)
{
    for (const QMetaObject *meta = object->metaObject(); meta; meta = meta->superClass())
        if (meta->className()[0] == 'Q')
            return meta == &qt;
    return false;
}

// A scroll area reads as Qt's own interface reads it: its viewport, the
// containers of the scroll bars that show, then its corner widget. A child
// asked for by an index the area no longer has is none: a scroll bar that
// hid between a screen reader's count of the children and its question for
// the last one must not be read past the list's end (Qt's interface does,
// and the application crashed).
class ScrollAreaAccessible final : public QAccessibleWidget {
public:
    explicit ScrollAreaAccessible(QAbstractScrollArea *area) : QAccessibleWidget(area, QAccessible::Client) {}

    QAccessible::Role role() const override { return setRole(widget()).value_or(QAccessible::Client); }
    int childCount() const override { return int(shownChildren().size()); }
    QAccessibleInterface *child(int index) const override { return listedChild(shownChildren(), index); }
    int indexOfChild(const QAccessibleInterface *child) const override { return listedIndex(shownChildren(), child); }

private:
    std::vector<QWidget *> shownChildren() const
    {
        std::vector<QWidget *> children;
        const auto *area = qobject_cast<const QAbstractScrollArea *>(widget());
        if (!area)
            return children;
        if (QWidget *viewport = area->viewport())
            children.push_back(viewport);
        for (const QScrollBar *bar : {area->horizontalScrollBar(), area->verticalScrollBar()})
            if (bar && bar->isVisible() && bar->parentWidget())
                children.push_back(bar->parentWidget());
        if (QWidget *corner = area->cornerWidget(); corner && corner->isVisible())
            children.push_back(corner);
        return children;
    }
};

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

    // Named by what it shows: its labels and symbols are no children.
    int childCount() const override { return int(controlChildren(widget()).size()); }
    QAccessibleInterface *child(int index) const override { return listedChild(controlChildren(widget()), index); }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return listedIndex(controlChildren(widget()), child);
    }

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
        if (t == QAccessible::Description)
            return controlDescription(button());
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        addExpansion(button(), state);
        const QVariant selected = button()->property(selectedProperty);
        if (button()->isCheckable()) {
            state.checkable = true;
            state.checked = button()->isChecked();
            state.checkStateMixed = button()->property(mixedProperty).toBool();
        }
        if (role() == QAccessible::PageTab || role() == QAccessible::ListItem) {
            state.selectable = selected.isValid() || button()->isCheckable();
            state.selected = selected.isValid() ? selected.toBool() : button()->isChecked();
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

    int childCount() const override { return int(controlChildren(widget()).size()); }
    QAccessibleInterface *child(int index) const override { return listedChild(controlChildren(widget()), index); }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return listedIndex(controlChildren(widget()), child);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return accessibleControlName(widget());
        if (t == QAccessible::Description)
            return controlDescription(widget());
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        addExpansion(widget(), state);
        return state;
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

// A widget given a role and nothing more (an alert, a notification): read
// by its accessible name.
class RoleWidgetAccessible final : public QAccessibleWidget {
public:
    RoleWidgetAccessible(QWidget *widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    QAccessible::Role role() const override { return setRole(widget()).value_or(QAccessibleWidget::role()); }

    QString text(QAccessible::Text t) const override
    {
        if (const auto *status = qobject_cast<const StatusAnnouncer *>(widget()); status && t == QAccessible::Name)
            return status->lastAnnouncement();
        return QAccessibleWidget::text(t);
    }

    // A text (a badge) is named by what it shows; anything else lists its
    // children in reading order.
    std::vector<QWidget *> children() const
    {
        return role() == QAccessible::StaticText ? controlChildren(widget()) : readingOrderChildren(widget());
    }
    int childCount() const override { return int(children().size()); }
    QAccessibleInterface *child(int index) const override { return listedChild(children(), index); }
    int indexOfChild(const QAccessibleInterface *child) const override { return listedIndex(children(), child); }
};

// One segment of a SegmentedChoice (a tab). It has no object of its own:
// the control's interface makes it, registers it and deletes it.
class SegmentAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    SegmentAccessible(SegmentedChoice *control, int segment) : m_control(control), m_segment(segment) {}

    bool isValid() const override { return m_control && m_segment < m_control->segmentCount(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_control ? m_control->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_control.data()); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name && isValid() ? m_control->segmentTitle(m_segment) : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect inControl = m_control->segmentRect(m_segment).toAlignedRect();
        return QRect(m_control->mapToGlobal(inControl.topLeft()), inControl.size());
    }

    QAccessible::Role role() const override { return QAccessible::PageTab; }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid())
            return state;
        const bool chosen = m_control->chosenSegment() == m_segment;
        state.selectable = true;
        state.selected = chosen;
        state.checkable = true;
        state.checked = chosen;
        state.focusable = m_control->focusPolicy() != Qt::NoFocus;
        state.focused = chosen && m_control->hasFocus();
        state.invisible = !m_control->isVisible();
        state.disabled = !m_control->isEnabled();
        return state;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }

    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &action) override
    {
        if (action == pressAction() && isValid() && m_control->isEnabled())
            m_control->chooseSegment(m_segment);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QPointer<SegmentedChoice> m_control;
    int m_segment;
};

class SegmentedChoiceAccessible final : public QAccessibleWidget {
public:
    explicit SegmentedChoiceAccessible(SegmentedChoice *control) : QAccessibleWidget(control, QAccessible::PageTabList) {}
    ~SegmentedChoiceAccessible() override
    {
        for (QAccessible::Id id : std::as_const(m_segmentIds))
            if (id)
                QAccessible::deleteAccessibleInterface(id);
    }
    SegmentedChoiceAccessible(const SegmentedChoiceAccessible &) = delete;
    SegmentedChoiceAccessible &operator=(const SegmentedChoiceAccessible &) = delete;

    SegmentedChoice *control() const { return static_cast<SegmentedChoice *>(widget()); }

    int childCount() const override { return control()->segmentCount(); }

    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        const auto at = static_cast<std::size_t>(index);
        if (m_segmentIds.size() <= at)
            m_segmentIds.resize(at + 1, 0);
        if (!m_segmentIds[at])
            m_segmentIds[at] = QAccessible::registerAccessibleInterface(new SegmentAccessible(control(), index));
        return QAccessible::accessibleInterface(m_segmentIds[at]);
    }

    int indexOfChild(const QAccessibleInterface *segment) const override
    {
        for (int index = 0; index < childCount(); ++index)
            if (segment && child(index) == segment)
                return index;
        return -1;
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        for (int index = 0; index < childCount(); ++index)
            if (child(index)->rect().contains(x, y))
                return child(index);
        return nullptr;
    }

    // The chosen segment holds the control's focus.
    QAccessibleInterface *focusChild() const override
    {
        return control()->hasFocus() && control()->chosenSegment() >= 0 ? child(control()->chosenSegment()) : nullptr;
    }

private:
    mutable std::vector<QAccessible::Id> m_segmentIds;
};

// A combo box is named by its label (its accessible name), and its value
// is the chosen entry: Qt's own interface names it by the entry on Linux.
class ComboBoxAccessible final : public QAccessibleWidget {
public:
    explicit ComboBoxAccessible(QComboBox *box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QComboBox *box() const { return static_cast<QComboBox *>(widget()); }

    QString text(QAccessible::Text t) const override
    {
        // Its label: the accessible name, else the label it is the buddy of.
        if (t == QAccessible::Name)
            return QAccessibleWidget::text(QAccessible::Name);
        if (t == QAccessible::Value)
            return box()->isEditable() && box()->lineEdit() ? box()->lineEdit()->text() : box()->currentText();
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        state.expandable = true;
        state.expanded = box()->view() && box()->view()->isVisible();
        state.collapsed = !state.expanded;
        return state;
    }

    QStringList actionNames() const override { return QStringList{showMenuAction()} + QAccessibleWidget::actionNames(); }

    void doAction(const QString &action) override
    {
        if (action == showMenuAction() || action == pressAction())
            box()->showPopup();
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
        return new ContainerAccessible(card, QAccessible::Dialog);
    if (auto *choice = qobject_cast<SegmentedChoice *>(object))
        return new SegmentedChoiceAccessible(choice);
    if (auto *box = qobject_cast<QComboBox *>(object))
        return new ComboBoxAccessible(box);
    // Only the application's own buttons: Qt's push buttons, check boxes and
    // tool buttons keep their own interfaces.
    if (auto *button = qobject_cast<QAbstractButton *>(object)) {
        const QMetaObject *meta = button->metaObject();
        const bool qtsOwn = meta == &QAbstractButton::staticMetaObject ||
                            QByteArray(meta->className()).startsWith('Q');
        if (!qtsOwn)
            return new DrawnButtonAccessible(button);
    }
    if (auto *widget = qobject_cast<QWidget *>(object)) {
        if (auto *area = qobject_cast<QAbstractScrollArea *>(widget);
            area && (builtOn(area, QScrollArea::staticMetaObject) ||
                     builtOn(area, QAbstractScrollArea::staticMetaObject)))
            return new ScrollAreaAccessible(area);
        if (const std::optional<QAccessible::Role> role = setRole(widget))
            return new RoleWidgetAccessible(widget, *role);
        // The application's window (a plain widget without the system's
        // frame) is a frame; our sheets are dialogs; our other plain
        // widgets hold the rest.
        if (builtOn(widget, QWidget::staticMetaObject))
            return new ContainerAccessible(widget, widget->isWindow() ? QAccessible::Window : QAccessible::Client);
        if (builtOn(widget, QDialog::staticMetaObject))
            return new ContainerAccessible(widget, QAccessible::Dialog);
    }
    return nullptr;
}

// A piece inside that names itself in words (a status badge showing a
// letter) reads as its name, in the place of what it shows.
QString labelTexts(const QWidget *widget)
{
    QStringList texts;
    QList<const QWidget *> namedPieces;
    for (const TextLabel *label : widget->findChildren<TextLabel *>()) {
        if (!label->isVisibleTo(widget) || label->text().isEmpty())
            continue;
        const QWidget *piece = nullptr;
        for (const QWidget *up = label->parentWidget(); up && up != widget; up = up->parentWidget())
            if (!up->accessibleName().isEmpty())
                piece = up;
        if (!piece) {
            texts << label->text();
        } else if (!namedPieces.contains(piece)) {
            namedPieces << piece;
            texts << piece->accessibleName();
        }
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
    // What the control shows is its name; its tooltip only when it shows no
    // text (an icon).
    if (const QString shown = labelTexts(control); !shown.isEmpty())
        return shown;
    return control->toolTip();
}

void setDrivenList(QWidget *list, const QString &name, const QList<QAbstractButton *> &items, int current)
{
    setAccessibleRole(list, QAccessible::List);
    list->setAccessibleName(name);
    for (qsizetype index = 0; index < items.size(); ++index) {
        setAccessibleRole(items[index], QAccessible::ListItem);
        items[index]->setProperty(selectedProperty, index == current);
    }
    if (current < 0 || current >= items.size() || !QAccessible::isActive())
        return;
    QAccessible::State changed;
    changed.selected = true;
    QAccessibleStateChangeEvent selection(items[current], changed);
    QAccessible::updateAccessibility(&selection);
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(list);
    QAccessibleInterface *item = QAccessible::queryAccessibleInterface(items[current]);
    if (!face || !item)
        return;
    QAccessibleEvent active(list, QAccessible::ActiveDescendantChanged);
    active.setChild(face->indexOfChild(item));
    QAccessible::updateAccessibility(&active);
}

void setAccessibleCheckMixed(QAbstractButton *box, bool mixed)
{
    if (box->property(mixedProperty).toBool() == mixed)
        return;
    box->setProperty(mixedProperty, mixed);
    QAccessible::State changed;
    changed.checkStateMixed = true;
    QAccessibleStateChangeEvent event(box, changed);
    QAccessible::updateAccessibility(&event);
}

void setAccessibleExpanded(QWidget *control, bool expanded)
{
    const QVariant before = control->property(expandedProperty);
    control->setProperty(expandedProperty, expanded);
    if (before.isValid() && before.toBool() == expanded)
        return;
    QAccessible::State changed;
    changed.expanded = true;
    changed.collapsed = true;
    QAccessibleStateChangeEvent event(control, changed);
    QAccessible::updateAccessibility(&event);
}

StatusAnnouncer::StatusAnnouncer(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleRole(this, QAccessible::Notification);
    setGeometry(0, 0, 1, 1);
    hide();
}

void StatusAnnouncer::announce(const QString &text)
{
    hide();
    m_text = text;
    // A reader keeps the names it has read, by object, and is told of no
    // rename: each announcement is a new accessible object, read afresh.
    if (const QAccessible::Id id = QAccessible::uniqueId(QAccessible::queryAccessibleInterface(this)))
        QAccessible::deleteAccessibleInterface(id);
    show();
}

} // namespace tandro::ui

namespace tandro::ui {

void announceStatus(QWidget *from, const QString &text)
{
    for (QWidget *view = from; view; view = view->parentWidget()) {
        if (auto *status = view->findChild<StatusAnnouncer *>(QString(), Qt::FindDirectChildrenOnly)) {
            status->announce(text);
            return;
        }
        if (view->isWindow())
            break;
    }
    (new StatusAnnouncer(from->window()))->announce(text);
}

void askInPlace(QWidget *question, QWidget *safeChoice)
{
    if (question->property(roleProperty).isNull())
        setAccessibleRole(question, QAccessible::AlertMessage);
    safeChoice->setFocus(Qt::OtherFocusReason);
    QAccessibleEvent alert(question, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    announceStatus(question, question->accessibleName());
}

} // namespace tandro::ui
