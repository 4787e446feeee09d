// What assistive technology reads of the application's own controls: labels, buttons, fields and containers.
#pragma once

#include <QAbstractButton>
#include <QAccessible>
#include <QWidget>

namespace tandro::ui {

// What assistive technology reads of the application's own controls:
// - a TextLabel is static text (a heading when marked so) with its text;
// - a button of the application's own (any QAbstractButton subclass of ours)
//   is named by its accessible name, else its text, else the texts of the
//   labels inside it, else its tooltip (a tooltip beside a name is its
//   description); a checkable one is a check box with its state, or the
//   role set with setAccessibleRole; it can be pressed (and toggled);
// - the toggle of an expanding section (a button or a PlainClickPanel marked
//   with setAccessibleExpanded) is expandable, expanded or collapsed;
// - a SegmentedChoice (a segmented picker, the sign-in screen's Sign In /
//   Sign Up switch) is a tab list named by its label, one tab per segment,
//   the chosen one selected and checked;
// - a combo box is named by its accessible name (its label), its value the
//   chosen entry;
// - any other widget given a role with setAccessibleRole reads as that role,
//   by its accessible name (an alert, a notification).
// Installed once for the application.
void installAccessibility();

// The role assistive technology reports for `widget` (a page tab for a
// sidebar entry, a heading for a title, an alert for a question).
void setAccessibleRole(QWidget *widget, QAccessible::Role role);

// The name a drawn control reads as (the rule above).
QString accessibleControlName(const QWidget *control);

// A list the keyboard drives from a text field while the focus stays there
// (suggestions under the prompt, the model picker's rows): `list` reads as a
// list named `name`, each of `items` as a list item, the one at `current`
// (the one Return takes; -1: none) selected, and assistive technology is
// told it is the list's active descendant. The items take no focus.
void setDrivenList(QWidget *list, const QString &name, const QList<QAbstractButton *> &items, int current);

// A check box of ours (checkable) that stands for several others, some of
// them checked: read as partly checked.
void setAccessibleCheckMixed(QAbstractButton *box, bool mixed);

// Marks `control` as what opens and closes a section, open now or not, and
// tells assistive technology when that changes.
void setAccessibleExpanded(QWidget *control, bool expanded);

// A status only assistive technology perceives, for news that arrives
// without moving the focus (an answer has ended). It is a one-point child
// of `parent` that paints nothing and takes no input.
//
// Qt 6.4 has no announcement event, and the Linux bridge (AT-SPI) drops
// QAccessible::Alert events and sends no name change Orca reads for an
// object without the focus. What it does send is "showing" when a widget is
// shown, and Orca speaks an object of the notification role as it starts
// showing, as it does for desktop notifications. So each announcement hides
// the status, gives it the text as its name and shows it again. No name
// change is sent: a reader that speaks both would say the news twice. A
// reader keeps the names it has read, by object, so each announcement is a
// new accessible object (the old interface is dropped), whose name is read
// afresh: without it the second news reads as the first.
class StatusAnnouncer final : public QWidget {
    Q_OBJECT
public:
    explicit StatusAnnouncer(QWidget *parent);

    void announce(const QString &text);
    // The last text announced (the accessible name).
    QString lastAnnouncement() const { return m_text; }

private:
    QString m_text;
};

// Announces `text` through the status of the nearest view around `from`
// that has one (the chat's), else through one made for `from`'s window.
void announceStatus(QWidget *from, const QString &text);

// A question the application asks inside a view rather than in a dialog
// (the Undo question in a change card): `question` reads as an alert by its
// accessible name, the focus moves to `safeChoice` (the answer that loses
// nothing), and the question is announced as the end of an answer is.
void askInPlace(QWidget *question, QWidget *safeChoice);

} // namespace tandro::ui
