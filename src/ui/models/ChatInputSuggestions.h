// The chat input's slash-command and @-mention suggestions: when they open, what they hold, choices and keys.
#pragma once

#include "base/Async.h"
#include "base/Clock.h"
#include "model/ChatCommand.h"
#include "model/MentionOption.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace tandro::ui {

// The slash-command and @-mention suggestions of the chat input: when the two
// lists open and close, what they hold, the keyboard highlight and the text a
// choice leaves in the field. The input field feeds it every user edit and
// its Return, Tab, arrow and Escape keys; the views draw its state.
//
// Mentions are searched 0.2 s after the last edit (at most 8 results); a
// newer edit cancels the pending search, and only a search that was not
// cancelled touches the state.
class ChatInputSuggestions final : public QObject {
    Q_OBJECT
public:
    using MentionSearch = std::function<QCoro::Task<QList<MentionOption>>(QString query, int limit)>;

    static constexpr auto mentionSearchDelay = std::chrono::milliseconds(200);
    static constexpr int mentionSearchLimit = 8;

    explicit ChatInputSuggestions(Clock &clock = Clock::system(), QObject *parent = nullptr);

    // The query after the last "@" when that "@" starts the text or follows
    // white space, and the rest holds no space or line feed; else none.
    static std::optional<QString> mentionQuery(const QString &text);
    // After leading white space and line breaks the text starts with "/".
    static bool startsWithSlash(const QString &text);
    // All commands for a bare "/", else those whose name begins with the
    // typed text (case ignored), in the given order.
    static QList<ChatCommand> matchingCommands(const QList<ChatCommand> &available, const QString &text);
    // The text after choosing a mention: from the last "@" on replaced by
    // "@<name> "; unchanged without an "@".
    static QString textWithMention(const QString &text, const QString &displayName);
    // The draft with "@<name> " added at its end, unless it already names
    // "@<name>": a mention picked elsewhere (a sheet) stays in the message.
    static QString withMentionAppended(const QString &draft, const QString &displayName);

    // What the field offers and where choices go. A null search finds nothing.
    void setAvailableCommands(QList<ChatCommand> commands) { m_availableCommands = std::move(commands); }
    void setMentionSearch(MentionSearch search) { m_search = std::move(search); }
    // Reads and replaces the field's text (the field's binding).
    void setTextAccess(std::function<QString()> read, std::function<void(const QString &)> write);
    void setOnMentionSelected(std::function<void(const MentionOption &)> fn) { m_onMentionSelected = std::move(fn); }

    // The field's operations.
    void handleTextChange(const QString &text);
    bool acceptHighlightedSuggestion();
    bool moveSelectionUp();
    bool moveSelectionDown();
    void dismissSuggestions();
    void selectCommand(ChatCommand command);
    void selectMention(const MentionOption &option);

    bool showCommandSuggestions() const { return m_showCommands; }
    bool showMentionSuggestions() const { return m_showMentions; }
    const QList<ChatCommand> &commandSuggestions() const { return m_commands; }
    const QList<MentionOption> &mentionSuggestions() const { return m_mentions; }
    int selectedCommandIndex() const { return m_commandIndex; }
    int selectedMentionIndex() const { return m_mentionIndex; }
    bool isSearchPending() const { return m_searchTask.isActive(); }

Q_SIGNALS:
    // Any of the lists, their visibility or highlights changed.
    void changed();

private:
    void startMentionSearch(const QString &query);
    void updateCommandSuggestions(const QString &text);
    static QCoro::Task<void> runMentionSearch(QPointer<ChatInputSuggestions> self, QString query, std::stop_token stop);

    Clock &m_clock;
    QList<ChatCommand> m_availableCommands;
    MentionSearch m_search;
    std::function<QString()> m_readText;
    std::function<void(const QString &)> m_writeText;
    std::function<void(const MentionOption &)> m_onMentionSelected;
    bool m_showCommands = false;
    bool m_showMentions = false;
    QList<ChatCommand> m_commands;
    QList<MentionOption> m_mentions;
    int m_commandIndex = 0;
    int m_mentionIndex = 0;
    TaskHandle m_searchTask;
};

} // namespace tandro::ui
