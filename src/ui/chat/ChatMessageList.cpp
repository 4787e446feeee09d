// How the message list matches rows to messages, builds them near the view and lays out the column.
#include "ui/chat/ChatMessageList.h"

#include "chat/ChatViewModel.h"
#include "ui/chat/ChatMessageText.h"
#include "ui/chat/ChatPartViews.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"
#include "ui/common/TypingIndicatorView.h"
#include "ui/chat/FailedAnswerView.h"
#include "ui/chat/MessageRowBlock.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCoreApplication>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace tandro::ui {

namespace {

size_t partKindIndex(MessageContent::Kind kind) { return static_cast<size_t>(kind); }

// Parts that draw nothing.
MessagePartViewKind emptyKind()
{
    return {[](const MessageContent &, const MessagePartContext &) -> QWidget * { return nullptr; },
            [](QWidget *, const MessageContent &, const MessagePartContext &) { return true; }};
}

MessagePartViewKind chipKind(bool file)
{
    return {
        [file](const MessageContent &part, const MessagePartContext &context) -> QWidget * {
            QWidget *chip = file ? new MentionChipView(QStringLiteral("doc.fill"),
                                                       part.get<MentionedFileInfo>().fileName, ChatColors::accent)
                                 : new MentionChipView(QStringLiteral("book.fill"),
                                                       part.get<MentionedDocInfo>().framework, SystemColors::blue);
            applyPartFrame(chip, context.isFromUser);
            return chip;
        },
        [file](QWidget *view, const MessageContent &part, const MessagePartContext &) {
            const QString text = file ? part.get<MentionedFileInfo>().fileName : part.get<MentionedDocInfo>().framework;
            return static_cast<MentionChipView *>(view)->text() == text;
        },
    };
}

} // namespace

// ---------------------------------------------------------------------------

MessagePartViews::MessagePartViews()
{
    using Kind = MessageContent::Kind;
    m_kinds.fill(emptyKind());
    setKind(Kind::text, {
        [](const MessageContent &part, const MessagePartContext &context) -> QWidget * {
            return new TextPartView(part.get<MessageContent::Text>().text, context.isFromUser);
        },
        [](QWidget *view, const MessageContent &part, const MessagePartContext &) {
            static_cast<TextPartView *>(view)->setText(part.get<MessageContent::Text>().text);
            return true;
        },
    });
    setKind(Kind::capturedCode, {
        [](const MessageContent &part, const MessagePartContext &context) -> QWidget * {
            auto *view = new CapturedCodeView(part.get<SelectedCodeInfo>());
            applyPartFrame(view, context.isFromUser);
            return view;
        },
        [](QWidget *, const MessageContent &, const MessagePartContext &) { return false; },
    });
    setKind(Kind::mentionedFile, chipKind(true));
    setKind(Kind::mentionedDoc, chipKind(false));
    installChatPartViews(*this);
}

void MessagePartViews::setKind(MessageContent::Kind kind, MessagePartViewKind view)
{
    m_kinds[partKindIndex(kind)] = std::move(view);
}

const MessagePartViewKind &MessagePartViews::kind(MessageContent::Kind kind) const
{
    return m_kinds[partKindIndex(kind)];
}

// ---------------------------------------------------------------------------

MentionChipView::MentionChipView(const QString &symbol, const QString &text, DynamicColor tint, QWidget *parent)
    : QWidget(parent)
{
    auto *panel = new RoundedPanel(tint.opacity(0.1), 8);
    panel->setStroke(tint.opacity(0.2), 1);
    auto *row = hstack(8, padding(10, 6));
    row->addWidget(new SymbolView(symbol, 12, tint));
    m_label = new TextLabel(text, textStyle(TextStyle::caption, QFont::Medium, FontDesign::rounded), ChatColors::textPrimary);
    m_label->setMaxLines(1);
    row->addWidget(m_label);
    panel->setLayout(row);
    auto *layout = vstack();
    layout->addWidget(panel);
    setLayout(layout);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

QString MentionChipView::text() const { return m_label->text(); }

// ---------------------------------------------------------------------------

ChatMessageList::ChatMessageList(ChatViewModel *viewModel, Clock &clock, QWidget *parent)
    : QWidget(parent), m_viewModel(viewModel), m_clock(clock), m_layout(vstack()), m_rowsLayout(vstack(kMessageListSpacing)),
      m_rowsHost(new QWidget), m_loadingSpacer(new QWidget)
{
    m_environment = new MessagePartEnvironment(this);
    m_rowsLayout->setContentsMargins(16, 12, 16, 12);
    m_rowsHost->setLayout(m_rowsLayout);
    m_loadingSpacer->setObjectName(QStringLiteral("loading-spacer"));
    m_loadingSpacer->setFixedHeight(loadingSpacerHeight);
    m_loadingSpacer->hide();
    m_rowsLayout->addWidget(m_loadingSpacer);
    m_failedAnswer = new FailedAnswerView([this] {
        if (m_viewModel)
            m_viewModel->retryFailedAnswer();
    });
    m_failedAnswer->hide();
    m_rowsLayout->addWidget(m_failedAnswer, 0, Qt::AlignLeft);
    m_rowsHost->setMaximumWidth(maximumColumnWidth);
    auto *centred = hstack();
    // Only the space beyond the column's width goes to the sides.
    centred->addStretch(0);
    centred->addWidget(m_rowsHost, 1);
    centred->addStretch(0);
    m_layout->addLayout(centred);
    m_layout->addStretch(1);
    setLayout(m_layout);
    m_reachTimer.setSingleShot(true);
    m_reachTimer.setInterval(0);
    connect(&m_reachTimer, &QTimer::timeout, this, &ChatMessageList::buildRowsInReach);
    setEmptyStateView(new QWidget);
    setMessages({}, false);
}

void ChatMessageList::setFailedAnswer(const std::optional<QString> &reason)
{
    if (reason)
        m_failedAnswer->setReason(*reason);
    m_failedAnswer->setVisible(reason.has_value());
}

void ChatMessageList::setEmptyStateView(QWidget *view)
{
    delete m_emptyState;
    m_emptyState = view;
    m_layout->insertWidget(0, view, 1);
    view->setVisible(m_rowCount == 0);
}

MessageRowView *ChatMessageList::row(const QUuid &messageId) const
{
    const auto found = m_rowsById.constFind(messageId);
    if (found == m_rowsById.cend())
        return nullptr;
    return blockOf(*found)->view(slotOf(*found));
}

int ChatMessageList::rowHeight(size_t index) const { return blockOf(index)->height(slotOf(index)); }

bool ChatMessageList::isRowBuilt(size_t index) const { return blockOf(index)->isBuilt(slotOf(index)); }

void ChatMessageList::setMessages(const QList<ChatMessage> &messages, bool isSending)
{
    m_environment->setConversation(messages);
    // Rows are matched by position and id; a conversation that is not the
    // shown one grown or changed at its end (another chat loaded) is rebuilt.
    size_t keep = 0;
    while (keep < m_rowCount && keep < static_cast<size_t>(messages.size()) &&
           blockOf(keep)->message(slotOf(keep)).id == messages[static_cast<qsizetype>(keep)].id)
        ++keep;
    for (size_t i = keep; i < m_rowCount; ++i)
        m_rowsById.remove(blockOf(i)->message(slotOf(i)).id);
    const size_t blocksKept = (keep + kRowsPerBlock - 1) / kRowsPerBlock;
    for (size_t i = blocksKept; i < m_blocks.size(); ++i)
        delete m_blocks[i];
    m_blocks.resize(std::min(blocksKept, m_blocks.size()));
    if (keep < m_rowCount && keep % kRowsPerBlock != 0)
        blockOf(keep)->truncate(slotOf(keep));
    m_rowCount = keep;
    // Blocks whose rows changed take their new heights.
    size_t firstChanged = keep;
    for (size_t i = 0; i < keep; ++i) {
        const ChatMessage &message = messages[static_cast<qsizetype>(i)];
        // An unchanged message shares its parts with the one shown (a cheap
        // test; comparing the texts would cost their length on every frame).
        const ChatMessage &shown = blockOf(i)->message(slotOf(i));
        if (shown.content.constData() != message.content.constData() || shown.content.size() != message.content.size()) {
            blockOf(i)->setMessage(slotOf(i), message);
            firstChanged = std::min(firstChanged, i);
        }
    }
    for (qsizetype i = static_cast<qsizetype>(keep); i < messages.size(); ++i) {
        // A row is its message and an estimated height in its block until
        // it is built.
        blockForNewRow()->append(messages[i]);
        m_rowsById.insert(messages[i].id, m_rowCount);
        ++m_rowCount;
    }
    for (size_t i = firstChanged / kRowsPerBlock; i < m_blocks.size(); ++i)
        m_blocks[i]->place();
    const bool empty = m_rowCount == 0;
    m_emptyState->setVisible(empty);
    m_rowsHost->setVisible(!empty);
    // The trailing stretch holds rows at the top; the empty state takes the whole height, centred.
    m_layout->setStretch(m_layout->count() - 1, empty ? 0 : 1);
    m_loadingSpacer->setVisible(!empty && isSending);
    if (static_cast<size_t>(messages.size()) > keep && parentWidget() && !m_buildingRows) {
        // New rows (a chat opened, a reload) get their places now, so the
        // caller can scroll to any of them, and are built where the view
        // then is, before the next frame is painted.
        m_buildingRows = true;
        settleGeometry();
        m_buildingRows = false;
        if (!m_buildPosted) {
            m_buildPosted = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    m_buildPosted = false;
                    buildVisibleRows();
                },
                Qt::QueuedConnection);
        }
        return;
    }
    buildVisibleRows();
}

MessageRowBlock *ChatMessageList::blockForNewRow()
{
    const size_t block = m_rowCount / kRowsPerBlock;
    if (block < m_blocks.size())
        return m_blocks[block];
    // Rows live in blocks of a fixed size, so a row that changes height (the
    // answer being streamed) places the rows of its own block and the list
    // of blocks, not every row of a long conversation. Made in the list, not
    // as a window of its own, which costs more to make and to move.
    const MessagePartContext context{m_viewModel, &m_clock, false, m_environment};
    auto *host = new MessageRowBlock(m_partViews, context, kMessageListSpacing, m_rowsHost);
    m_rowsLayout->insertWidget(m_rowsLayout->indexOf(m_loadingSpacer), host);
    if (m_rowsHost->isVisible())
        host->show();
    m_blocks.push_back(host);
    return host;
}

QAbstractScrollArea *ChatMessageList::scrollArea() const
{
    QWidget *viewport = parentWidget();
    auto *area = viewport ? qobject_cast<QAbstractScrollArea *>(viewport->parentWidget()) : nullptr;
    return area && area->viewport() == viewport ? area : nullptr;
}

void ChatMessageList::settleGeometry()
{
    // Rows added or built since the last pass have no places yet. Lay out
    // the list and the block list, and place the rows of every block, top
    // down, so each row's place is where it will be drawn. The scroll area
    // first gives the list the height it needs.
    // A row's parts settle their heights at its width (wrapped text), which
    // asks for another pass: repeat while the rows' height changes.
    QAbstractScrollArea *area = scrollArea();
    int height = -1;
    for (int round = 0; round < 4; ++round) {
        if (area) {
            QEvent request(QEvent::LayoutRequest);
            QCoreApplication::sendEvent(area, &request);
        }
        m_layout->activate();
        m_rowsLayout->setGeometry(m_rowsHost->rect());
        for (MessageRowBlock *block : m_blocks)
            block->place();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const int settled = m_rowsLayout->sizeHint().height();
        if (settled == height)
            break;
        height = settled;
    }
}

int ChatMessageList::rowTop(size_t index) const
{
    const MessageRowBlock *block = blockOf(index);
    return m_rowsHost->y() + block->y() + block->top(slotOf(index));
}

size_t ChatMessageList::firstRowEndingBelow(int y) const
{
    // Rows follow each other down the list: a binary search for the first
    // whose bottom passes y.
    size_t low = 0;
    size_t high = m_rowCount;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (rowTop(middle) + rowHeight(middle) <= y)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

bool ChatMessageList::buildRowsIn(int top, int bottom, const QDeadlineTimer &deadline)
{
    // The rows nearest the view first: those a scroll reaches next.
    const QRect visible = visibleArea();
    std::vector<std::pair<int, size_t>> unbuilt;
    for (size_t i = firstRowEndingBelow(top); i < m_rowCount && rowTop(i) < bottom; ++i) {
        if (isRowBuilt(i))
            continue;
        const int rowStart = rowTop(i);
        const int rowEnd = rowStart + rowHeight(i);
        const int distance = rowEnd <= visible.top() ? visible.top() - rowEnd : std::max(0, rowStart - visible.bottom());
        unbuilt.emplace_back(distance, i);
    }
    std::stable_sort(unbuilt.begin(), unbuilt.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    bool built = false;
    for (const auto &[distance, index] : unbuilt) {
        if (built && deadline.hasExpired())
            break;
        blockOf(index)->build(slotOf(index));
        built = true;
    }
    return built;
}

QRect ChatMessageList::visibleArea() const
{
    QWidget *viewport = parentWidget();
    return {mapFrom(viewport, QPoint(0, 0)), viewport->size()};
}

bool ChatMessageList::hasUnbuiltRowsWithin(int screens) const
{
    const QRect visible = visibleArea();
    const int reach = screens * visible.height();
    const int bottom = visible.bottom() + 1 + reach;
    for (size_t i = firstRowEndingBelow(visible.top() - reach); i < m_rowCount && rowTop(i) < bottom; ++i)
        if (!isRowBuilt(i))
            return true;
    return false;
}

void ChatMessageList::buildRowsWithin(int screens, const QDeadlineTimer &deadline)
{
    // Scrolling over rows already built costs nothing more.
    if (!hasUnbuiltRowsWithin(screens))
        return;
    m_buildingRows = true;
    QAbstractScrollArea *area = scrollArea();
    QScrollBar *bar = area ? area->verticalScrollBar() : nullptr;
    // Building a row changes its height, and a row built above the view
    // would push down what the user reads. The row at the top of the view
    // is the anchor: the view follows it wherever the rows above put it (a
    // view at the end of the conversation stays at its end).
    settleGeometry();
    QRect visible = visibleArea();
    const size_t anchor = firstRowEndingBelow(visible.top());
    const int anchorInView = anchor < m_rowCount ? rowTop(anchor) - visible.top() : 0;
    const int fromEnd = bar ? distanceFromEnd(*bar) : -1;
    const auto keepInView = [&] {
        settleGeometry();
        if (!bar)
            return;
        if (fromEnd >= 0)
            bar->setValue(bar->maximum() - fromEnd);
        else if (anchor < m_rowCount)
            bar->setValue(bar->value() + rowTop(anchor) - anchorInView - visibleArea().top());
    };
    // Built rows change the places of the others: repeat until the rows in
    // reach are built.
    for (int pass = 0; pass < 8 && !deadline.hasExpired(); ++pass) {
        visible = visibleArea();
        const int reach = screens * visible.height();
        if (!buildRowsIn(visible.top() - reach, visible.bottom() + 1 + reach, deadline))
            break;
        keepInView();
    }
    keepInView();
    m_buildingRows = false;
}

void ChatMessageList::rememberAnchor()
{
    QAbstractScrollArea *area = scrollArea();
    if (!area)
        return;
    QScrollBar *bar = area->verticalScrollBar();
    if (m_anchorBar != bar) {
        // Rows settle their heights over later turns of the event loop too
        // (text wrapped at its width, views shown): the view keeps following
        // its anchor whenever the list's height changes.
        if (m_anchorBar)
            disconnect(m_anchorBar, nullptr, this, nullptr);
        m_anchorBar = bar;
        connect(bar, &QScrollBar::rangeChanged, this, &ChatMessageList::restoreAnchor);
    }
    const QRect visible = visibleArea();
    const size_t anchor = firstRowEndingBelow(visible.top());
    m_anchor = anchor < m_rowCount ? blockOf(anchor)->message(slotOf(anchor)).id : QUuid();
    m_anchorInView = anchor < m_rowCount ? rowTop(anchor) - visible.top() : 0;
    m_anchorFromEnd = distanceFromEnd(*bar);
}

int ChatMessageList::distanceFromEnd(const QScrollBar &bar) const
{
    // A view that shows the end of the rows (the list's bottom padding and
    // the loading block may lie below it) stays at that distance from the end.
    const int distance = bar.maximum() - bar.value();
    const int slack = m_rowsLayout->contentsMargins().bottom() + (m_loadingSpacer->isVisibleTo(this) ? loadingSpacerHeight : 0);
    return bar.maximum() > 0 && distance <= slack ? distance : -1;
}

void ChatMessageList::restoreAnchor()
{
    if (m_buildingRows || !m_anchorBar || m_anchor.isNull())
        return;
    const auto anchor = m_rowsById.constFind(m_anchor);
    if (anchor == m_rowsById.cend())
        return;
    m_buildingRows = true;
    if (m_anchorFromEnd >= 0) {
        m_anchorBar->setValue(m_anchorBar->maximum() - m_anchorFromEnd);
    } else {
        const int top = rowTop(*anchor);
        m_anchorBar->setValue(m_anchorBar->value() + top - m_anchorInView - visibleArea().top());
    }
    m_buildingRows = false;
}

void ChatMessageList::buildVisibleRows()
{
    if (m_buildingRows)
        return;
    if (!parentWidget()) {
        for (size_t i = 0; i < m_rowCount; ++i)
            blockOf(i)->build(slotOf(i));
        for (MessageRowBlock *block : m_blocks)
            block->place();
        // The blocks took their new heights: the list takes the height they
        // need now, and puts them in their places.
        m_rowsLayout->activate();
        m_layout->activate();
        return;
    }
    buildRowsWithin(0, QDeadlineTimer(QDeadlineTimer::Forever));
    releaseFarRows();
    rememberAnchor();
    // A screen above and below the view is built once this frame is
    // painted, so a scroll finds its rows ready without the frame paying
    // for them: a timer due at once would run while the frame waits for its
    // turn.
    if (hasUnbuiltRowsWithin(1))
        m_reachAfterPaint = true;
}

void ChatMessageList::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    if (m_reachAfterPaint) {
        m_reachAfterPaint = false;
        m_reachTimer.start();
    }
}

void ChatMessageList::buildRowsInReach()
{
    if (m_buildingRows || !parentWidget())
        return;
    // A few milliseconds of rows per turn of the event loop, so a frame
    // never waits for a screen of them; the rest on the next turns.
    buildRowsWithin(1, QDeadlineTimer(kReachBudgetMs, Qt::PreciseTimer));
    rememberAnchor();
    if (hasUnbuiltRowsWithin(1))
        m_reachTimer.start();
}

void ChatMessageList::releaseFarRows()
{
    if (m_releaseScreens <= 0)
        return;
    const QRect visible = visibleArea();
    const int reach = m_releaseScreens * visible.height();
    const int top = visible.top() - reach;
    const int bottom = visible.bottom() + 1 + reach;
    QWidget *focus = QApplication::focusWidget();
    QWidget *grabber = QWidget::mouseGrabber();
    for (size_t i = 0; i + 1 < m_rowCount; ++i) {
        MessageRowBlock *block = blockOf(i);
        const int slot = slotOf(i);
        // Asked on every frame: the blocks holding no widget are passed
        // over whole, not row by row.
        if (block->viewCount() == 0) {
            i += kRowsPerBlock - 1 - static_cast<size_t>(slot);
            continue;
        }
        if (!block->hasView(slot))
            continue;
        const int rowStart = rowTop(i);
        if (rowStart + rowHeight(i) >= top && rowStart < bottom)
            continue;
        MessageRowView *view = block->view(slot);
        if ((focus && view->isAncestorOf(focus)) || (grabber && (grabber == view || view->isAncestorOf(grabber))))
            continue;
        block->release(slot);
    }
}

void ChatMessageList::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    buildVisibleRows();
}

void ChatMessageList::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    buildVisibleRows();
}

} // namespace tandro::ui
