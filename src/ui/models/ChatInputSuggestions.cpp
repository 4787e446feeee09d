// How the chat input's slash-command and mention lists open, search, move their highlight and fill the field.
#include "ui/models/ChatInputSuggestions.h"

#include "base/Error.h"
#include "base/Log.h"

#include <QPointer>

namespace tandro::ui {

namespace {

// Offers slash commands or mentions for the text in the chat field. handleTextChange sorts the
// text: a mention query starts a delayed asynchronous search, while command input is filtered at
// once from the available commands. The highlight moves within the list shown, and accepting an
// entry writes it back through the callbacks given to setTextAccess. Before starting a search,
// handleTextChange cancels the previous one, and a stopped search publishes nothing.
bool isSuggestionLineBreak(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

bool isSuggestionBlank(QChar c) { return c.isSpace() || isSuggestionLineBreak(c); }

QString withoutLeadingBlanks(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size() && isSuggestionBlank(text.at(i)))
        ++i;
    return text.mid(i);
}

} // namespace

ChatInputSuggestions::ChatInputSuggestions(Clock &clock, QObject *parent) : QObject(parent), m_clock(clock) {}

// Only the last @ counts, and it must open the text or follow a blank. "hi @an" gives "an" and
// "me@site" gives nullopt. "hi @" gives an empty query, which is not the same as none. A space or
// newline after the @ ends the mention.
std::optional<QString> ChatInputSuggestions::mentionQuery(const QString &text)
{
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return std::nullopt;
    if (at > 0 && !isSuggestionBlank(text.at(at - 1)))
        return std::nullopt;
    const QString query = text.mid(at + 1);
    if (query.contains(QLatin1Char(' ')) || query.contains(QLatin1Char('\n')))
        return std::nullopt;
    return query;
}

bool ChatInputSuggestions::startsWithSlash(const QString &text)
{
    return withoutLeadingBlanks(text).startsWith(QLatin1Char('/'));
}

QList<ChatCommand> ChatInputSuggestions::matchingCommands(const QList<ChatCommand> &available, const QString &text)
{
    // Leading blanks and case are ignored, so " /HE" is compared as "/he". The whole remaining
    // text must be a prefix of the command, so arguments typed after a command match nothing.
    const QString typed = withoutLeadingBlanks(text).toLower();
    if (typed == QStringLiteral("/"))
        return available;
    QList<ChatCommand> result;
    for (const ChatCommand command : available) {
        if (command.rawValue().toLower().startsWith(typed))
            result.append(command);
    }
    return result;
}

QString ChatInputSuggestions::textWithMention(const QString &text, const QString &displayName)
{
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    if (at < 0)
        return text;
    // Replaces everything from the last @: "hi @an" with "Ann Lee" becomes "hi @Ann Lee ". The
    // closing space also ends the mention query.
    return text.left(at) + QLatin1Char('@') + displayName + QLatin1Char(' ');
}

QString ChatInputSuggestions::withMentionAppended(const QString &draft, const QString &displayName)
{
    const QString mention = QLatin1Char('@') + displayName;
    qsizetype from = 0;
    while ((from = draft.indexOf(mention, from)) >= 0) {
        const qsizetype end = from + mention.size();
        // Only a complete mention counts as present. With the name "Ann", the draft "@Anna"
        // matches up to the last letter, which is no blank, so the search goes on and the result
        // is "@Anna @Ann ".
        if (end == draft.size() || isSuggestionBlank(draft.at(end)))
            return draft;
        from = end;
    }
    const bool needsSpace = !draft.isEmpty() && !isSuggestionBlank(draft.back());
    return draft + (needsSpace ? QStringLiteral(" ") : QString()) + mention + QLatin1Char(' ');
}

void ChatInputSuggestions::setTextAccess(std::function<QString()> read, std::function<void(const QString &)> write)
{
    m_readText = std::move(read);
    m_writeText = std::move(write);
}

void ChatInputSuggestions::handleTextChange(const QString &text)
{
    if (!m_showCommands && !m_showMentions && !text.contains(QLatin1Char('@')) && !startsWithSlash(text))
        return;
    m_searchTask.cancel();
    const auto query = mentionQuery(text);
    if (query && !query->isEmpty()) {
        // The mention list is left as it is until the new results arrive; the command list closes
        // at once.
        startMentionSearch(*query);
        m_showCommands = false;
        Q_EMIT changed();
        return;
    }
    // A bare @ has nothing to search for, so the earlier hits are dropped.
    if (query) {
        m_showMentions = false;
        m_mentions.clear();
    }
    if (!m_availableCommands.isEmpty() && ChatCommand::isCommandInput(text))
        updateCommandSuggestions(text);
    else
        m_showCommands = false;
    m_showMentions = false;
    Q_EMIT changed();
}

void ChatInputSuggestions::updateCommandSuggestions(const QString &text)
{
    m_commands = matchingCommands(m_availableCommands, text);
    // The old index could point past the end of the new list.
    m_commandIndex = 0;
    m_showCommands = !m_commands.isEmpty();
}

void ChatInputSuggestions::startMentionSearch(const QString &query)
{
    QPointer<ChatInputSuggestions> self(this);
    // The task gets a guarded pointer and its own copy of the query, so it depends on neither this
    // object nor the caller's string staying alive.
    m_searchTask.start([self, query](std::stop_token stop) { return runMentionSearch(self, query, stop); },
                       QStringLiteral("mention search"));
}

QCoro::Task<void> ChatInputSuggestions::runMentionSearch(QPointer<ChatInputSuggestions> self, QString query,
                                                         std::stop_token stop)
{
    try {
        co_await self->m_clock.sleep(mentionSearchDelay, stop);
    } catch (const CancelledError &) {
        // The next check decides.
    }
    if (!self || stop.stop_requested())
        co_return;
    QList<MentionOption> results;
    if (self->m_search) {
        // The copy keeps the callback alive in the coroutine's frame should the object be
        // destroyed while the search runs.
        const MentionSearch search = self->m_search;
        results = co_await search(query, mentionSearchLimit);
    }
    // Tested again because the object may have gone, or the search been stopped, during the second
    // await.
    if (!self || stop.stop_requested())
        co_return;
    // No hits, or no search callback, leaves the list empty and so closes it.
    self->m_mentions = std::move(results);
    self->m_mentionIndex = 0;
    self->m_showMentions = !self->m_mentions.isEmpty();
    Q_EMIT self->changed();
}

// Mentions take precedence over commands. False means that nothing was highlighted and nothing was
// written.
bool ChatInputSuggestions::acceptHighlightedSuggestion()
{
    if (m_showMentions && !m_mentions.isEmpty()) {
        selectMention(m_mentions.at(std::clamp<int>(m_mentionIndex, 0, int(m_mentions.size()) - 1)));
        return true;
    }
    if (m_showCommands && !m_commands.isEmpty()) {
        selectCommand(m_commands.at(std::clamp<int>(m_commandIndex, 0, int(m_commands.size()) - 1)));
        return true;
    }
    return false;
}

bool ChatInputSuggestions::moveSelectionUp()
{
    if (m_showMentions && !m_mentions.isEmpty())
        m_mentionIndex = std::max(m_mentionIndex - 1, 0);
    else if (m_showCommands && !m_commands.isEmpty())
        m_commandIndex = std::max(m_commandIndex - 1, 0);
    else
        return false;
    Q_EMIT changed();
    return true;
}

// The highlight stops at the ends instead of wrapping: with three entries, index 2 stays 2. The
// call still returns true, since a list is open.
bool ChatInputSuggestions::moveSelectionDown()
{
    if (m_showMentions && !m_mentions.isEmpty())
        m_mentionIndex = std::min(m_mentionIndex + 1, int(m_mentions.size()) - 1);
    else if (m_showCommands && !m_commands.isEmpty())
        m_commandIndex = std::min(m_commandIndex + 1, int(m_commands.size()) - 1);
    else
        return false;
    Q_EMIT changed();
    return true;
}

// The lists keep their entries; the flags alone stop acceptHighlightedSuggestion from using them.
void ChatInputSuggestions::dismissSuggestions()
{
    m_showCommands = false;
    m_showMentions = false;
    Q_EMIT changed();
}

void ChatInputSuggestions::selectCommand(ChatCommand command)
{
    // Replaces the whole field, not just the typed prefix.
    if (m_writeText)
        m_writeText(command.rawValue() + QLatin1Char(' '));
    m_showCommands = false;
    m_commands.clear();
    Q_EMIT changed();
}

void ChatInputSuggestions::selectMention(const MentionOption &option)
{
    const MentionOption chosen = option; // the list below is cleared
    if (m_readText && m_writeText) {
        const QString text = m_readText();
        if (text.contains(QLatin1Char('@')))
            m_writeText(textWithMention(text, chosen.displayName));
    }
    // Told of the choice even when the text has no @ or no text access was set.
    if (m_onMentionSelected)
        m_onMentionSelected(chosen);
    m_showMentions = false;
    m_mentions.clear();
    Q_EMIT changed();
}

} // namespace tandro::ui
