// The chat's message area: the message rows, their part views by kind and mention chips, or the empty view.
#pragma once

#include "base/Clock.h"
#include "model/ChatMessage.h"
#include "model/MessageContent.h"
#include "ui/common/Theme.h"

#include <QDeadlineTimer>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>
#include <vector>

class QAbstractScrollArea;
class QScrollBar;
class QVBoxLayout;

namespace tandro {
class ChatViewModel;
}

namespace tandro::ui {

// The space between the rows of the list, and between a row's parts.
inline constexpr int kMessageListSpacing = 12;
class MessagePartEnvironment;
class MessageRowBlock;
}

// The conversation: one row per message, user messages against the trailing
// edge and assistant messages against the leading edge, each part drawn by
// the view its kind has in the part-view table.
namespace tandro::ui {

// What part views read besides their part: the chat view model (for the
// values they show and the operations they call) and the clock of their
// animations.
struct MessagePartContext {
    ChatViewModel *viewModel = nullptr;
    Clock *clock = nullptr;
    bool isFromUser = false;
    // What the list's part views share (tool results, running applies).
    MessagePartEnvironment *environment = nullptr;
};

// The view of one kind of message part. build() makes the view (null: the
// part draws nothing); update() shows a changed part of the same kind in the
// view build() made and returns false when that view cannot, so a new one is
// built. A view that takes the part frame sets it itself (applyPartFrame).
struct MessagePartViewKind {
    std::function<QWidget *(const MessageContent &part, const MessagePartContext &context)> build;
    std::function<bool(QWidget *view, const MessageContent &part, const MessagePartContext &context)> update;
};

// The part views by kind; a kind's entry can be replaced.
class MessagePartViews {
public:
    MessagePartViews();

    void setKind(MessageContent::Kind kind, MessagePartViewKind view);
    const MessagePartViewKind &kind(MessageContent::Kind kind) const;

private:
    std::array<MessagePartViewKind, 12> m_kinds;
};

// A mentioned file or documentation page, as a chip.
class MentionChipView final : public QWidget {
    Q_OBJECT
public:
    MentionChipView(const QString &symbol, const QString &text, DynamicColor tint, QWidget *parent = nullptr);
    QString text() const;

private:
    class TextLabel *m_label;
};

// The row of one message. A row starts unbuilt, an empty widget of the
// height it will probably take, until the list builds it near the visible
// area (the list makes the widget only then, or when it is asked for).
class MessageRowView final : public QWidget {
    Q_OBJECT
public:
    MessageRowView(const ChatMessage &message, const MessagePartViews &views, MessagePartContext context,
                   QWidget *parent = nullptr);

    void setMessage(const ChatMessage &message);
    const ChatMessage &message() const { return m_message; }
    bool isBuilt() const { return m_built; }
    // Makes the part views (once).
    void build();
    // A guess at the built row's height, from its texts.
    static int estimatedHeight(const ChatMessage &message);
    bool showsTypingIndicator() const { return m_typing != nullptr; }
    // The part views in part order; null for parts that draw nothing.
    const std::vector<QWidget *> &partViews() const { return m_views; }

    // An assistant message whose only part is a blank text.
    static bool isAwaitingText(const ChatMessage &message);

    // A built row holds the height its parts take at its width, so the
    // list lays it out as one fixed item: a part that changes asks its row
    // again, never every row of the list (which a height-for-width row
    // would, once per width asked).
    bool hasHeightForWidth() const override { return false; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuildBody();
    void fitHeight();
    // Past the first 16, the part views sit in blocks of 16, and the blocks
    // in groups of 16, so a part that is added or grows lays out its block,
    // its group and the list of groups, not every part of an answer of many
    // (hundreds of tool runs).
    static constexpr size_t kPartsPerBlock = 16;
    static constexpr size_t kBlocksPerGroup = 16;
    QVBoxLayout *partBlock(size_t part);
    void refreshPartBlocks(size_t firstChanged);

    ChatMessage m_message;
    bool m_built = false;
    const MessagePartViews &m_partViews;
    MessagePartContext m_context;
    QWidget *m_body = nullptr;
    QVBoxLayout *m_bodyLayout = nullptr;
    QWidget *m_typing = nullptr;
    std::vector<QWidget *> m_views;
    std::vector<MessageContent::Kind> m_kinds;
    std::vector<QWidget *> m_blocks;
    std::vector<QWidget *> m_groups;
};

// The content of the message area: the empty-chat view while there are no
// messages, otherwise the rows and, while an answer is being produced, a
// clear 60-point block after them.
class ChatMessageList final : public QWidget {
    Q_OBJECT
public:
    static constexpr int loadingSpacerHeight = 60;
    // On a wide window the conversation keeps a readable width, centred.
    static constexpr int maximumColumnWidth = 860;

    ChatMessageList(ChatViewModel *viewModel, Clock &clock, QWidget *parent = nullptr);

    MessagePartViews &partViews() { return m_partViews; }
    // Shared by the part views: tool results, running applies, the change
    // summary's sheets.
    MessagePartEnvironment *partEnvironment() const { return m_environment; }
    // The view shown while the chat is empty (owned by the list).
    void setEmptyStateView(QWidget *view);

    // Shows the messages: rows are kept by message id and updated in place.
    // New rows in a scrolling viewport get their estimated places at once
    // and are built where the view is once control returns to the event
    // loop (before the next frame).
    void setMessages(const QList<ChatMessage> &messages, bool isSending);

    // The message's row; an unbuilt row's widget is made (hidden, in its
    // place) when first asked for.
    // How far from the view, in screens, built rows are kept; rows farther
    // away are released and built again when they come near (0: kept for
    // ever, for views that hold on to rows).
    void setReleaseDistance(int screens) { m_releaseScreens = screens; }
    MessageRowView *row(const QUuid &messageId) const;
    // Builds the rows in the visible part of the list at once, and those
    // within a screen above and below it right after (all rows when the list
    // is not inside a scrolling viewport). Rows built above the view keep
    // what it shows in place: the scroll position follows them.
    void buildVisibleRows();
    int rowCount() const { return static_cast<int>(m_rowCount); }
    QWidget *loadingSpacer() const { return m_loadingSpacer; }
    // An answer that failed before it showed anything, after the rows; none
    // hides it.
    void setFailedAnswer(const std::optional<QString> &reason);
    class FailedAnswerView *failedAnswerView() const { return m_failedAnswer; }
    QWidget *emptyStateView() const { return m_emptyState; }
    bool isEmptyState() const { return m_rowCount == 0; }

protected:
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    ChatViewModel *m_viewModel;
    Clock &m_clock;
    MessagePartViews m_partViews;
    MessagePartEnvironment *m_environment;
    QVBoxLayout *m_layout;
    QVBoxLayout *m_rowsLayout;
    QWidget *m_rowsHost;
    QWidget *m_emptyState = nullptr;
    QWidget *m_loadingSpacer;
    class FailedAnswerView *m_failedAnswer;
    static constexpr size_t kRowsPerBlock = 32;
    MessageRowBlock *blockForNewRow();
    MessageRowBlock *blockOf(size_t index) const { return m_blocks[index / kRowsPerBlock]; }
    static int slotOf(size_t index) { return static_cast<int>(index % kRowsPerBlock); }
    int rowHeight(size_t index) const;
    bool isRowBuilt(size_t index) const;
    QAbstractScrollArea *scrollArea() const;
    void settleGeometry();
    int rowTop(size_t index) const;
    size_t firstRowEndingBelow(int y) const;
    // Builds the unbuilt rows between top and bottom, nearest the view
    // first, at least one and then until the deadline.
    bool buildRowsIn(int top, int bottom, const QDeadlineTimer &deadline);
    QRect visibleArea() const;
    bool hasUnbuiltRowsWithin(int screens) const;
    // Releases the rows farther than m_releaseScreens screens from the view
    // (not the last, which may be streaming, nor one holding the focus), so a
    // long chat scrolled end to end holds widgets for a few screens only.
    void releaseFarRows();
    void buildRowsWithin(int screens, const QDeadlineTimer &deadline);
    // The time the rows beyond the view may take per turn of the event loop.
    static constexpr int kReachBudgetMs = 3;
    void buildRowsInReach();
    void rememberAnchor();
    void restoreAnchor();
    bool m_buildingRows = false;
    // The row at the top of the view and its place in it.
    QPointer<QScrollBar> m_anchorBar;
    QUuid m_anchor;
    int m_anchorInView = 0;
    // At the end: the view's distance from it; -1 elsewhere.
    int m_anchorFromEnd = -1;
    int distanceFromEnd(const QScrollBar &bar) const;
    bool m_buildPosted = false;
    // The rows in reach are built once the frame showing the view is painted.
    bool m_reachAfterPaint = false;
    int m_releaseScreens = 4;
    QTimer m_reachTimer;
    std::vector<MessageRowBlock *> m_blocks;
    size_t m_rowCount = 0;
    // A message's place in the list.
    QHash<QUuid, size_t> m_rowsById;
};

} // namespace tandro::ui
