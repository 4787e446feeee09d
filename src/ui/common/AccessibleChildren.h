// Which of a widget's children a screen reader lists and in what order; marking decoration.
#pragma once

#include <QWidget>

#include <vector>

namespace tandro::ui {

// Which of a widget's children assistive technology lists, and in what
// order (what `installAccessibility` hands the screen reader).

// Marks `widget` as decoration (a separator dot, an ornament): no screen
// reader lists it. Symbols and rules are decoration already.
void setDecorative(QWidget *widget, bool decorative = true);
bool isDecorative(const QWidget *widget);

// Whether `widget` or a widget inside it can be operated (it takes the
// focus or is a button).
bool holdsControl(const QWidget *widget);

// The children of a container, in reading order: those shown first, line by
// line from the top (widgets whose middles lie within one line's height
// share it), each line from its leading edge; then the hidden ones as they
// were added. Decoration and empty, unnamed pieces are left out.
std::vector<QWidget *> readingOrderChildren(const QWidget *container);

// The children of a control named by what it shows (a button, a badge): only
// those that hold a control of their own; its texts and symbols are its name.
std::vector<QWidget *> controlChildren(const QWidget *control);

} // namespace tandro::ui
