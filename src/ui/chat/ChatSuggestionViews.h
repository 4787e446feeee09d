// The chat input's suggestion lists: matching slash commands, and mentions of files and documentation.
#pragma once

#include "model/ChatCommand.h"
#include "model/MentionOption.h"
#include "ui/common/Theme.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QLayout;
class QVBoxLayout;

namespace tandro::ui {

// Empties a layout, deleting its widgets and nested layouts with theirs.
void clearChatLayout(QLayout *layout);

// The symbol and description a command is listed with.
QString commandSymbol(ChatCommand command);
QString commandDescription(ChatCommand command);

// A row of a suggestion list: a button holding a layout, filled with the
// selection colour while selected, clipped to a radius-6 rounded rectangle,
// inset 4 at the sides.
class SuggestionRowButton final : public QAbstractButton {
    Q_OBJECT
public:
    SuggestionRowButton(DynamicColor selectedFill, QWidget *parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DynamicColor m_selectedFill;
    bool m_selected = false;
};

// The list of commands that match what is typed: one row per command (its
// symbol, name, description and, on the highlighted row, an "Enter" badge),
// on the tertiary background with a subtle outline.
class CommandSuggestionsView final : public QWidget {
    Q_OBJECT
public:
    explicit CommandSuggestionsView(QWidget *parent = nullptr);
    void setCommands(const QList<ChatCommand> &commands, int selectedIndex);
    void setOnSelect(std::function<void(ChatCommand)> fn) { m_onSelect = std::move(fn); }
    QList<SuggestionRowButton *> rows() const { return m_rows; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QVBoxLayout *m_stack;
    QList<SuggestionRowButton *> m_rows;
    std::function<void(ChatCommand)> m_onSelect;
};

// The list of mention suggestions: a header ("Mentions" with a badge for
// files and one for documentation), then one row per option ("@" and its
// name, its subtitle, and a return badge on the highlighted row).
class MentionSuggestionsView final : public QWidget {
    Q_OBJECT
public:
    explicit MentionSuggestionsView(DynamicColor accentColor, QWidget *parent = nullptr);
    void setSuggestions(const QList<MentionOption> &suggestions, int selectedIndex);
    void setOnSelect(std::function<void(const MentionOption &)> fn) { m_onSelect = std::move(fn); }
    QList<SuggestionRowButton *> rows() const { return m_rows; }
    // The labels of the type badges shown in the header ("Files", "Docs").
    QStringList badgeLabels() const { return m_badges; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    DynamicColor m_accent;
    QVBoxLayout *m_stack;
    QWidget *m_header = nullptr;
    QWidget *m_list = nullptr;
    QList<SuggestionRowButton *> m_rows;
    QStringList m_badges;
    std::function<void(const MentionOption &)> m_onSelect;
};

} // namespace tandro::ui
