// Questions and alerts in the application's sheet style: symbol, title, plain-text message, a row of answers.
#pragma once

#include "ui/common/Theme.h"

#include <QDialog>
#include <QPushButton>

class QHBoxLayout;

// Questions and alerts in the application's sheet style: an optional symbol,
// a title, a message and a row of buttons, drawn in the theme's colours in
// both appearances. Texts are shown as plain text, never read as markup.
//
//   auto *question = new AlertSheet(AlertSheet::Icon::warning, u"Sign Out"_s, message, this);
//   question->addButton(u"Cancel"_s, AlertSheet::Role::cancel);
//   QPushButton *confirm = question->addButton(u"Sign Out"_s, AlertSheet::Role::destructive);
//   connect(question, &AlertSheet::buttonClicked, this, [confirm](QPushButton *b) { … });
//   question->open();
//
// The sheet is modal to its window (a caller may make it application-modal)
// and deletes itself when it closes. Enter clicks the button with the
// keyboard focus, at first the default one (the one set with
// setDefaultButton(), else the first of the default role, else the first
// action, else the only button); Esc and closing the window click the cancel button, or the only
// button when there is just one. Each click closes the sheet: `finished`
// follows `buttonClicked`.
namespace tandro::ui {

class SymbolView;
class TextLabel;

// One button of the sheet, painted in the theme: the default one on the
// accent, a destructive one in red, the others on a quiet fill; a ring of
// the accent while it has the keyboard focus.
class AlertSheetButton final : public QPushButton {
    Q_OBJECT
public:
    enum class Look { plain, prominent, destructive, destructiveProminent };
    explicit AlertSheetButton(const QString &text, QWidget *parent = nullptr);

    void setLook(Look look);
    Look look() const { return m_look; }
    QColor fillColor() const;
    QColor labelColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void reportColor();

    Look m_look = Look::plain;
};

class AlertSheet : public QDialog {
    Q_OBJECT
public:
    enum class Icon { none, information, warning, question };
    // defaultAction: the sheet's main answer, clicked by Enter; cancel: what
    // Esc clicks; destructive: an answer that deletes or ends something,
    // drawn in red; action: any other answer.
    enum class Role { action, defaultAction, cancel, destructive };

    explicit AlertSheet(QWidget *parent = nullptr);
    AlertSheet(Icon icon, const QString &title, const QString &message, QWidget *parent = nullptr);

    // An alert with one "OK" button.
    static AlertSheet *alert(QWidget *parent, const QString &title, const QString &message, Icon icon = Icon::none);

    void setIcon(Icon icon);
    Icon icon() const { return m_icon; }
    // The title is also the window's title.
    void setTitle(const QString &title);
    QString title() const;
    void setMessage(const QString &message);
    QString message() const;

    QPushButton *addButton(const QString &text, Role role);
    // In the order shown, left to right.
    QList<QPushButton *> buttons() const;
    // The button showing text, or null.
    QPushButton *button(const QString &text) const;
    Role role(const QPushButton *button) const;

    void setDefaultButton(QPushButton *button);
    QPushButton *defaultButton() const;
    // What Esc clicks: the cancel button, or the only one; null when none.
    QPushButton *escapeButton() const;
    // The button that closed the sheet; null while it is open or when it
    // closed without one.
    QPushButton *clickedButton() const { return m_clicked; }

    // The sheet's width at the default font (it grows with the type scale,
    // no wider than the screen); its height follows its texts.
    static constexpr int sheetWidth = 420;

Q_SIGNALS:
    void buttonClicked(QPushButton *button);

public Q_SLOTS:
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    struct Entry {
        AlertSheetButton *button;
        Role role;
    };
    void relayout();
    void restyleButtons();
    void clicked(AlertSheetButton *button);

    Icon m_icon = Icon::none;
    SymbolView *m_symbol = nullptr;
    TextLabel *m_title = nullptr;
    TextLabel *m_message = nullptr;
    QHBoxLayout *m_buttonRow = nullptr;
    QList<Entry> m_entries;
    QPushButton *m_default = nullptr;
    QPushButton *m_clicked = nullptr;
};

} // namespace tandro::ui
