// Walks a view's Tab stops in order, and names the ones assistive technology could not name.
#pragma once

#include <QAccessible>
#include <QComboBox>
#include <QStringList>
#include <QWidget>

// Walks the keyboard's road through a view: the Tab stops in the order Tab
// reaches them, and the ones assistive technology could not name.
namespace tandro::test {

// Every widget inside `root` (root included) that Tab stops at now: shown,
// enabled, taking the focus by Tab, in the window's focus chain order.
inline QList<QWidget *> tabStops(QWidget *root)
{
    QList<QWidget *> stops;
    QWidget *widget = root;
    do {
        if ((widget == root || root->isAncestorOf(widget)) && widget->isVisibleTo(root->window()) &&
            widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy())
            stops << widget;
        widget = widget->nextInFocusChain();
    } while (widget && widget != root);
    return stops;
}

// Where a stop is, for a failure message: its class, object name and the
// chain of its parents' classes.
inline QString describeStop(const QWidget *stop)
{
    QString text = QString::fromLatin1(stop->metaObject()->className());
    if (!stop->objectName().isEmpty())
        text += u'#' + stop->objectName();
    for (const QWidget *parent = stop->parentWidget(); parent; parent = parent->parentWidget())
        text += QStringLiteral(" < ") + QString::fromLatin1(parent->metaObject()->className());
    return text;
}

// The Tab stops under `root` that assistive technology reads without a name,
// or (a choice) by its value rather than its label; each described.
inline QStringList namelessStops(QWidget *root)
{
    QStringList nameless;
    for (QWidget *stop : tabStops(root)) {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(stop);
        const QString name = face ? face->text(QAccessible::Name).trimmed() : QString();
        if (name.isEmpty()) {
            nameless << describeStop(stop);
            continue;
        }
        if (auto *box = qobject_cast<QComboBox *>(stop); box && !box->currentText().isEmpty() && name == box->currentText())
            nameless << describeStop(stop) + QStringLiteral(" (named by its value \"") + name + QStringLiteral("\")");
    }
    return nameless;
}

} // namespace tandro::test
