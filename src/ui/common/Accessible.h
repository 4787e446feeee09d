#pragma once

#include <QAccessible>

class QWidget;

namespace tandro::ui {

// What assistive technology reads of the application's own controls:
// - a TextLabel is static text (a heading when marked so) with its text;
// - a button drawn by the application (QAbstractButton without text) is
//   named by its accessible name, else its tooltip, else the texts of the
//   labels inside it; a checkable one is a check box with its state, or the
//   role set with setAccessibleRole; it can be pressed (and toggled).
// Installed once for the application.
void installAccessibility();

// The role assistive technology reports for `widget` (a page tab for a
// sidebar entry, a heading for a title).
void setAccessibleRole(QWidget *widget, QAccessible::Role role);

// The name a drawn control reads as (the rule above).
QString accessibleControlName(const QWidget *control);

} // namespace tandro::ui
