// How the chat history builds its rows lazily, keeps the focus on its chat and opens the chosen one.
#include "ui/chat/ChatHistoryPopover.h"

#include "base/Async.h"
#include "chat/ChatViewModel.h"
#include "ui/chat/ChatPopoverFlag.h"
#include "ui/common/Accessible.h"
#include "ui/common/LazyRowColumn.h"
#include "ui/common/PopoverKit.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QKeyEvent>
#include <QPointer>
#include <QScrollArea>

#include <algorithm>
#include <optional>

namespace tandro::ui {

namespace {

// Each built row carries two dynamic properties, written in makeRow: its position and its chat's
// id. eventFilter takes the index to step to the neighbouring row, and to tell a row from other
// watched objects. historyChanged takes the id to find the focused chat again, since after a
// change the old index may belong to another chat.
constexpr const char *rowIndexProperty = "historyRowIndex";
constexpr const char *rowChatProperty = "historyRowChat";

} // namespace

ChatHistoryPopover::ChatHistoryPopover(const QList<ChatSummary> &chatHistory,
                                       std::function<void(const ChatSummary &)> onLoadSession, QWidget *parent)
    : PopoverCard(12, parent), m_onLoadSession(std::move(onLoadSession))
{
    setScaledFixedSize(this, {320, 400}, ScreenBound::yes);
    stack()->addWidget(popoverHeader(QStringLiteral("clock.arrow.circlepath"), ComponentColors::accent,
                                     QStringLiteral("Chat History")));
    stack()->addWidget(new Divider(ComponentColors::accent.opacity(0.1)));
    m_empty = popoverEmptyState(QStringLiteral("clock.arrow.circlepath"), QStringLiteral("No chat history yet"),
                                QStringLiteral("Start a conversation to see your chat history here"),
                                {32, ComponentColors::secondaryText,
                                 textStyle(TextStyle::body, QFont::Normal, FontDesign::rounded),
                                 ComponentColors::secondaryText, QMargins(16, 48, 16, 48)});
    stack()->addWidget(m_empty, 1, Qt::AlignTop);
    // The column asks for a row by index, and makeRow reads history() at that moment, so a row
    // built later shows the list as it is then.
    m_column = new LazyRowColumn(8, padding(8), [this](int index) { return makeRow(index); });
    QScrollArea *scroll = transparentScrollArea(m_column);
    m_scroll = scroll;
    stack()->addWidget(scroll, 1);
    // Last in the constructor, because it ends in historyChanged, which uses m_empty, m_scroll and
    // m_column.
    setChatHistory(chatHistory);
}

ChatHistoryPopover *ChatHistoryPopover::presentChatHistory(ChatViewModel &model, QWidget *anchor)
{
    // A weak pointer: if the view model is gone when a row is clicked, no chat is opened and the
    // card just closes.
    QPointer<ChatViewModel> vm(&model);
    ChatSessions *sessions = model.sessions();
    auto *popover = new ChatHistoryPopover(sessions->history(), [vm](const ChatSummary &chat) {
        if (vm)
            spawn(vm->openStoredChat(chat.id), QStringLiteral("opening a saved chat"));
    }, anchor);
    // From here the card reads the sessions' own list; the one passed to the constructor only
    // filled it until now.
    popover->followHistory([sessions = QPointer<ChatSessions>(sessions)]() -> const QList<ChatSummary> & {
        // The source returns a reference, so the fallback for a deleted ChatSessions must outlive
        // the call; a local list would leave it dangling.
        static const QList<ChatSummary> none;
        return sessions ? sessions->history() : none;
    });
    connect(sessions, &ChatSessions::historyChanged, popover, &ChatHistoryPopover::historyChanged);
    return presentWhileFlag(popover, ChatPanels::of(model), &ChatPanels::showChatHistory,
                            &ChatPanels::setShowChatHistory, &ChatPanels::showChatHistoryChanged, anchor);
}

QString ChatHistoryPopover::detailLine(const ChatSummary &chat)
{
    return QString::number(chat.messageCount) + QStringLiteral(" messages • ") + shortDateTimeText(chat.lastMessageAt);
}

void ChatHistoryPopover::setChatHistory(const QList<ChatSummary> &chatHistory)
{
    // history() prefers the source, so a source left in place would hide the list given here.
    m_source = {};
    m_chatHistory = chatHistory;
    historyChanged();
}

void ChatHistoryPopover::followHistory(HistorySource source)
{
    m_source = std::move(source);
    // The copy isn't read while a source is set. Given an empty function, history() falls back to
    // this empty list and the empty state shows.
    m_chatHistory = {};
    historyChanged();
}

void ChatHistoryPopover::historyChanged()
{
    // The keyboard focus stays with its chat wherever the chat moved (an
    // answer's save lists it first again); a chat that went leaves it to the
    // row that takes its place, and an empty list to the card.
    const QList<ChatSummary> &chatHistory = history();
    std::optional<int> focusIndex;
    // Read before the reset, while the focused row still belongs to the old list. If the chat at
    // index 4 has moved to the front, its id is found at 0 and focusIndex becomes 0.
    if (const int focused = m_column->focusedRow(); focused >= 0) {
        const QUuid id = m_column->builtRow(focused)->property(rowChatProperty).toUuid();
        const auto found = std::find_if(chatHistory.cbegin(), chatHistory.cend(),
                                        [&id](const ChatSummary &chat) { return chat.id == id; });
        if (found != chatHistory.cend())
            focusIndex = int(found - chatHistory.cbegin());
    }
    // Done before the scroll area is hidden, because Qt passes the focus of a hidden widget on to
    // the next one in the tab chain.
    if (QWidget *focus = focusWidget(); chatHistory.isEmpty() && focus && m_scroll->isAncestorOf(focus))
        setFocus(Qt::OtherFocusReason);
    m_empty->setVisible(chatHistory.isEmpty());
    m_scroll->setVisible(!chatHistory.isEmpty());
    m_column->reset(int(chatHistory.size()), focusIndex);
}

QWidget *ChatHistoryPopover::makeRow(int index)
{
    // The index must lie inside the current list. The reference is good only while that list stays
    // unchanged, so nothing that runs later may keep it.
    const ChatSummary &session = history().at(index);
    auto *label = hstack(12, QMargins(16, 12, 16, 12));
    auto *texts = vstack(4);
    auto *title = new TextLabel(session.title, textStyle(TextStyle::body, QFont::Medium, FontDesign::rounded),
                                ComponentColors::primaryText);
    title->setMaxLines(1); // cut, with an ellipsis
    // With no minimum and an ignored size hint, a long title gives way to the width of the card
    // instead of widening its row.
    title->setMinimumWidth(0);
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(title);
    auto *detail = new TextLabel(detailLine(session), textStyle(TextStyle::caption, QFont::Normal, FontDesign::rounded),
                                 ComponentColors::secondaryText);
    detail->setWordWrap(false);
    detail->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(detail);
    label->addLayout(texts, 1);
    label->addWidget(new SymbolView(QStringLiteral("chevron.right"), 12, ComponentColors::secondaryText));
    auto *row = new RowButton(label);
    row->setFill(ComponentColors::subtleFill);
    row->setRadius(8);
    row->setAccessibleName(session.title);
    setAccessibleRole(row, QAccessible::ListItem);
    row->setProperty(rowIndexProperty, index);
    row->setProperty(rowChatProperty, session.id);
    // The filter sees key presses before the button does, so Up and Down follow the list instead
    // of the button's own arrow key handling.
    row->installEventFilter(this);
    // A copy for the click handler: by then the list may have been reordered or replaced, and the
    // reference would be stale.
    const ChatSummary chosen = session;
    connect(row, &QAbstractButton::clicked, this, [this, chosen] {
        // The chat's messages are read once the card is closed.
        if (m_onLoadSession)
            m_onLoadSession(chosen);
        close();
    });
    return row;
}

void ChatHistoryPopover::showEvent(QShowEvent *event)
{
    PopoverCard::showEvent(event);
    // The rows are built once the column has its place: the first one takes
    // the focus then, where the card itself took it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // This runs from the event loop, after showEvent has returned: the card may be hidden
            // again, the list empty, or another widget may have taken the focus, which then keeps
            // it.
            if (!isVisible() || history().isEmpty() || (focusWidget() && focusWidget() != this))
                return;
            m_column->ensureRowVisible(0);
            if (QWidget *row = m_column->builtRow(0))
                row->setFocus(Qt::OtherFocusReason);
        },
        Qt::QueuedConnection);
}

bool ChatHistoryPopover::eventFilter(QObject *watched, QEvent *event)
{
    // The rows are a list for the keyboard: Up and Down move through all of
    // them (built as they come into view), Return opens the chat.
    const QVariant index = watched->property(rowIndexProperty);
    if (event->type() != QEvent::KeyPress || !index.isValid())
        return PopoverCard::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    // The keypad flag is ignored so that the keypad's Enter and arrows work too; with Shift, Ctrl
    // or another modifier the key goes to the base class.
    if (key->modifiers() & ~Qt::KeypadModifier)
        return PopoverCard::eventFilter(watched, event);
    switch (key->key()) {
    case Qt::Key_Return:
    // click() emits clicked, so the keyboard opens a chat by the same path as the mouse.
    case Qt::Key_Enter: static_cast<QAbstractButton *>(watched)->click(); return true;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        const int next = index.toInt() + (key->key() == Qt::Key_Down ? 1 : -1);
        // At either end the key is consumed and the focus stays. With 3 rows, Down on index 2
        // gives 3, which equals the count.
        if (next < 0 || next >= m_column->count())
            return true;
        // Must come before builtRow, since a row outside the view may not exist as a widget yet.
        m_column->ensureRowVisible(next);
        if (QWidget *row = m_column->builtRow(next))
            row->setFocus(Qt::TabFocusReason);
        return true;
    }
    default: return PopoverCard::eventFilter(watched, event);
    }
}

QList<QAbstractButton *> ChatHistoryPopover::rows() const
{
    QList<QAbstractButton *> out;
    if (history().isEmpty())
        return out;
    for (QWidget *row : m_column->builtRows())
        if (auto *button = qobject_cast<QAbstractButton *>(row))
            out.append(button);
    return out;
}

} // namespace tandro::ui
