#include "ui/chat/ChatMessageList.h"

#include "chat/ChatViewModel.h"
#include "ui/chat/ChatMessageText.h"
#include "ui/chat/ChatPartViews.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"
#include "ui/common/TypingIndicatorView.h"

#include <QVBoxLayout>

namespace tandro::ui {

namespace {

constexpr int kMessageListSpacing = 12;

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

MessageRowView::MessageRowView(const ChatMessage &message, const MessagePartViews &views, MessagePartContext context,
                               QWidget *parent)
    : QWidget(parent), m_message(message), m_partViews(views), m_context(context)
{
    m_context.isFromUser = message.isFromUser;
    auto *row = hstack(6);
    m_body = new QWidget;
    row->addWidget(m_body, 1); // the parts align themselves to the message's side
    setLayout(row);
    setFixedHeight(estimatedHeight(message));
}

int MessageRowView::estimatedHeight(const ChatMessage &message)
{
    constexpr int lineHeight = 18;
    constexpr int charactersPerLine = 70;
    int height = 0;
    for (const MessageContent &part : message.content) {
        if (const auto *text = part.as<MessageContent::Text>())
            height += (static_cast<int>(text->text.size() / charactersPerLine) + static_cast<int>(text->text.count(u'\n')) + 1) *
                          lineHeight + 24;
        else
            height += 40;
        height += kMessageListSpacing;
    }
    return std::max(height, lineHeight);
}

void MessageRowView::build()
{
    if (m_built)
        return;
    m_built = true;
    setMinimumHeight(0);
    setMaximumHeight(QWIDGETSIZE_MAX);
    rebuildBody();
}

bool MessageRowView::isAwaitingText(const ChatMessage &message)
{
    if (message.isFromUser || message.content.size() != 1)
        return false;
    const auto *text = message.content.first().as<MessageContent::Text>();
    return text && text->text.trimmed().isEmpty();
}

void MessageRowView::rebuildBody()
{
    delete m_body->layout();
    qDeleteAll(m_body->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    m_views.clear();
    m_kinds.clear();
    m_typing = nullptr;
    m_bodyLayout = nullptr;
    auto *layout = vstack(kMessageListSpacing);
    m_body->setLayout(layout);
    if (isAwaitingText(m_message)) {
        m_typing = new TypingIndicatorView(m_context.clock ? *m_context.clock : Clock::system());
        layout->addWidget(m_typing, 0, Qt::AlignLeft);
        return;
    }
    m_bodyLayout = layout;
    setMessage(m_message);
}

void MessageRowView::setMessage(const ChatMessage &message)
{
    const bool typingBefore = m_typing != nullptr;
    m_message = message;
    if (!m_built) {
        setFixedHeight(estimatedHeight(message));
        return;
    }
    if (typingBefore != isAwaitingText(message)) {
        rebuildBody();
        return;
    }
    if (typingBefore)
        return;
    const QList<MessageContent> &parts = message.content;
    size_t keep = 0;
    while (keep < m_views.size() && keep < static_cast<size_t>(parts.size())) {
        const MessageContent &part = parts[static_cast<qsizetype>(keep)];
        if (part.kind() != m_kinds[keep] || !m_partViews.kind(part.kind()).update(m_views[keep], part, m_context))
            break;
        ++keep;
    }
    for (size_t i = keep; i < m_views.size(); ++i)
        delete m_views[i];
    m_views.resize(keep);
    m_kinds.resize(keep);
    for (qsizetype i = static_cast<qsizetype>(keep); i < parts.size(); ++i) {
        QWidget *view = m_partViews.kind(parts[i].kind()).build(parts[i], m_context);
        if (view) {
            const QVariant alignment = view->property("partAlignment");
            if (alignment.isValid())
                m_bodyLayout->addWidget(view, 0, Qt::Alignment(alignment.toInt()));
            else
                m_bodyLayout->addWidget(view);
        }
        m_views.push_back(view);
        m_kinds.push_back(parts[i].kind());
    }
}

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
    m_layout->addWidget(m_rowsHost);
    m_layout->addStretch(1);
    setLayout(m_layout);
    setEmptyStateView(new QWidget);
    setMessages({}, false);
}

void ChatMessageList::setEmptyStateView(QWidget *view)
{
    delete m_emptyState;
    m_emptyState = view;
    m_layout->insertWidget(0, view, 1);
    view->setVisible(m_rows.empty());
}

void ChatMessageList::setMessages(const QList<ChatMessage> &messages, bool isSending)
{
    m_environment->setConversation(messages);
    // Rows are matched by position and id; a conversation that is not the
    // shown one grown or changed at its end (another chat loaded) is rebuilt.
    size_t keep = 0;
    while (keep < m_rows.size() && keep < static_cast<size_t>(messages.size()) &&
           m_rows[keep]->message().id == messages[static_cast<qsizetype>(keep)].id)
        ++keep;
    for (size_t i = keep; i < m_rows.size(); ++i) {
        m_rowsById.remove(m_rows[i]->message().id);
        delete m_rows[i];
    }
    m_rows.resize(keep);
    const size_t chunksKept = (keep + kRowsPerChunk - 1) / kRowsPerChunk;
    for (size_t i = chunksKept; i < m_chunks.size(); ++i)
        delete m_chunks[i];
    m_chunks.resize(std::min(chunksKept, m_chunks.size()));
    for (size_t i = 0; i < keep; ++i) {
        const ChatMessage &message = messages[static_cast<qsizetype>(i)];
        // An unchanged message shares its parts with the one shown (a cheap
        // test; comparing the texts would cost their length on every frame).
        const ChatMessage &shown = m_rows[i]->message();
        if (shown.content.constData() != message.content.constData() || shown.content.size() != message.content.size())
            m_rows[i]->setMessage(message);
    }
    const MessagePartContext context{m_viewModel, &m_clock, false, m_environment};
    for (qsizetype i = static_cast<qsizetype>(keep); i < messages.size(); ++i) {
        auto *row = new MessageRowView(messages[i], m_partViews, context);
        row->setObjectName(messages[i].id.toString(QUuid::WithoutBraces));
        chunkForRow(m_rows.size())->layout()->addWidget(row);
        m_rows.push_back(row);
        m_rowsById.insert(messages[i].id, row);
    }
    const bool empty = m_rows.empty();
    m_emptyState->setVisible(empty);
    m_rowsHost->setVisible(!empty);
    // The trailing stretch holds rows at the top; the empty state takes the whole height, centred.
    m_layout->setStretch(m_layout->count() - 1, empty ? 0 : 1);
    m_loadingSpacer->setVisible(!empty && isSending);
    buildVisibleRows();
}

QWidget *ChatMessageList::chunkForRow(size_t index)
{
    const size_t chunk = index / kRowsPerChunk;
    if (chunk < m_chunks.size())
        return m_chunks[chunk];
    // Rows live in blocks of a fixed size, so a row that changes height (the
    // answer being streamed) lays out its own block and the list of blocks,
    // not every row of a long conversation.
    auto *host = new QWidget;
    host->setLayout(vstack(kMessageListSpacing));
    m_rowsLayout->insertWidget(m_rowsLayout->count() - 1, host);
    m_chunks.push_back(host);
    return host;
}

void ChatMessageList::buildVisibleRows()
{
    QWidget *viewport = parentWidget();
    if (!viewport) {
        for (MessageRowView *row : m_rows)
            row->build();
        return;
    }
    if (m_layout)
        m_layout->activate();
    // The visible part of the list, and a screen above and below it.
    const QRect visible(mapFrom(viewport, QPoint(0, 0)), viewport->size());
    const QRect wanted = visible.adjusted(0, -visible.height(), 0, visible.height());
    // Building a row changes the heights: repeat until the rows in reach are built.
    for (int pass = 0; pass < 4; ++pass) {
        bool built = false;
        for (MessageRowView *row : m_rows) {
            if (row->isBuilt())
                continue;
            const QRect place(row->mapTo(this, QPoint(0, 0)), row->size());
            if (place.intersects(wanted)) {
                row->build();
                built = true;
            }
        }
        if (!built)
            break;
        m_layout->activate();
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
