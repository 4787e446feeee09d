// How a widget's readable children are chosen and put in reading order, line by line, decoration left out.
#include "ui/common/AccessibleChildren.h"

#include "ui/common/CodeFileDetailButton.h"
#include "ui/common/PopoverKit.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QAbstractButton>

#include <algorithm>

namespace tandro::ui {

namespace {

// Turns a widget's direct children into the lists assistive technology walks. Both lists start
// from childWidgets: readingOrderChildren filters with isDecorative and isEmptyPiece and then
// sorts by geometry, so its order is only as good as the last layout pass, while controlChildren
// filters with the recursive holdsControl. The one piece of stored state is a dynamic property on
// the widget itself, written by setDecorative.
constexpr const char *decorativeProperty = "tandroDecorative";

QList<QWidget *> childWidgets(const QWidget *widget)
{
    QList<QWidget *> widgets;
    for (QObject *child : widget->children()) {
        // The cast drops layouts and other non-widget children. Dialogs and popups parented here
        // are windows, with positions in screen coordinates that could not be sorted among the
        // siblings.
        auto *w = qobject_cast<QWidget *>(child);
        if (w && !w->isWindow())
            widgets.append(w);
    }
    return widgets;
}

// A widget that shows nothing to read and offers nothing to do: a plain
// painted area (a rule, a spacer) with no children, name or role.
bool isEmptyPiece(const QWidget *widget)
{
    if (widget->focusPolicy() != Qt::NoFocus || !widget->accessibleName().isEmpty())
        return false;
    if (const auto *label = qobject_cast<const TextLabel *>(widget))
        return label->text().isEmpty();
    // Children may be readable even when their parent is not. For a childless widget the walk
    // below climbs to the first class named with Q: a direct QWidget subclass counts as empty,
    // while a subclass of another Qt widget is kept.
    if (!childWidgets(widget).isEmpty())
        return false;
    // The nearest class of Qt's own is QWidget: a plain area of ours.
    for (const QMetaObject *meta = widget->metaObject(); meta; meta = meta->superClass())
        if (meta->className()[0] == 'Q')
            return meta == &QWidget::staticMetaObject;
    return false;
}

} // namespace

void setDecorative(QWidget *widget, bool decorative) { widget->setProperty(decorativeProperty, decorative); }

bool isDecorative(const QWidget *widget)
{
    const QVariant marked = widget->property(decorativeProperty);
    // A stored false is still a valid variant, so setDecorative(widget, false) makes even a
    // divider readable; only a widget never marked falls through to the rules below.
    if (marked.isValid())
        return marked.toBool();
    if (!widget->accessibleName().isEmpty())
        return false;
    return qobject_cast<const SymbolView *>(widget) || qobject_cast<const Divider *>(widget) ||
           qobject_cast<const PlainDivider *>(widget) || widget->objectName() == QLatin1String("focusRing");
}

bool holdsControl(const QWidget *widget)
{
    if (widget->focusPolicy() != Qt::NoFocus || qobject_cast<const QAbstractButton *>(widget))
        return true;
    const QList<QWidget *> children = childWidgets(widget);
    return std::any_of(children.begin(), children.end(), [](const QWidget *child) { return holdsControl(child); });
}

std::vector<QWidget *> readingOrderChildren(const QWidget *container)
{
    std::vector<QWidget *> shown;
    std::vector<QWidget *> hidden;
    for (QWidget *child : childWidgets(container)) {
        if (isDecorative(child) || isEmptyPiece(child))
            continue;
        (child->isHidden() ? hidden : shown).push_back(child);
    }
    std::stable_sort(shown.begin(), shown.end(),
                     [](const QWidget *a, const QWidget *b) { return a->geometry().top() < b->geometry().top(); });
    // Lines: a widget whose middle lies within the line so far joins it.
    const bool rightToLeft = container->layoutDirection() == Qt::RightToLeft;
    std::vector<QWidget *> ordered;
    ordered.reserve(shown.size() + hidden.size());
    for (std::size_t start = 0; start < shown.size();) {
        int top = shown[start]->geometry().top();
        int bottom = shown[start]->geometry().bottom();
        std::size_t end = start + 1;
        // Example: a label spanning 10 to 29 starts a line. A button spanning 12 to 41 has its
        // middle at 26, joins, and stretches the line to 41. A widget spanning 44 to 63 has its
        // middle at 53 and starts the next line.
        while (end < shown.size()) {
            const int middle = shown[end]->geometry().center().y();
            if (middle < top || middle > bottom)
                break;
            bottom = std::max(bottom, shown[end]->geometry().bottom());
            top = std::min(top, shown[end]->geometry().top());
            ++end;
        }
        std::vector<QWidget *> line(shown.begin() + std::ptrdiff_t(start), shown.begin() + std::ptrdiff_t(end));
        std::stable_sort(line.begin(), line.end(), [rightToLeft](const QWidget *a, const QWidget *b) {
            return rightToLeft ? a->geometry().right() > b->geometry().right() : a->geometry().left() < b->geometry().left();
        });
        ordered.insert(ordered.end(), line.begin(), line.end());
        start = end;
    }
    // Layouts skip hidden widgets, so their geometry may be stale and is not used for ordering.
    ordered.insert(ordered.end(), hidden.begin(), hidden.end());
    return ordered;
}

std::vector<QWidget *> controlChildren(const QWidget *control)
{
    std::vector<QWidget *> controls;
    for (QWidget *child : childWidgets(control))
        if (holdsControl(child))
            controls.push_back(child);
    return controls;
}

} // namespace tandro::ui
