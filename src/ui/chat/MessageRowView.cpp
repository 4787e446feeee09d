// A message's row: its parts' views, built when the row is first shown,
// and kept in blocks (and the blocks in groups) past the first parts so
// that adding one lays out only its block and group.
#include "ui/chat/ChatMessageList.h"

#include "base/Text.h"

#include "ui/chat/ChatMessageText.h"
#include "ui/chat/ChatPartViews.h"
#include "ui/common/Toolkit.h"
#include "ui/common/TypingIndicatorView.h"

#include <QEvent>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace tandro::ui {

namespace {

// Fixes the widget's height at what its layout takes at the widget's own
// width (or its minimum, if taller): the layout is asked at that width
// only, so nothing asks it again at another.
void fitToLayoutHeight(QWidget *widget)
{
    QLayout *layout = widget->layout();
    const int fitted = layout->hasHeightForWidth() ? layout->totalHeightForWidth(widget->width())
                                                   : layout->totalSizeHint().height();
    const int height = std::min(std::max(fitted, layout->totalMinimumSize().height()), QWIDGETSIZE_MAX);
    if (widget->minimumHeight() != height || widget->maximumHeight() != height)
        widget->setFixedHeight(height);
}

// A block of part views. It holds the height its parts take at its own
// width, so the row's stack lays it out as one fixed item: a part that
// changes asks its own block again, and the row's stack reads the other
// blocks' heights as they are. (A height-for-width block would be asked at
// each width the row's stacks try, its minimum too, which none of them
// keeps: every part of every block laid out again on each change.)
class PartBlock final : public QWidget {
public:
    explicit PartBlock(QWidget *parent) : QWidget(parent) { setLayout(vstack(kMessageListSpacing)); }

    bool hasHeightForWidth() const override { return false; }
    QSize sizeHint() const override { return {layout()->sizeHint().width(), height()}; }
    QSize minimumSizeHint() const override { return {layout()->minimumSize().width(), height()}; }

    void fitHeight()
    {
        fitToLayoutHeight(this);
        QLayout *blockLayout = layout();
        // A part shown into the block before it took its height (on the
        // next turn of the event loop, as a widget added to a shown one
        // does) was laid out in the height the block had then.
        if (blockLayout->geometry() != rect())
            blockLayout->setGeometry(rect());
    }

protected:
    bool event(QEvent *event) override
    {
        const bool handled = QWidget::event(event);
        if (event->type() == QEvent::LayoutRequest)
            fitHeight();
        return handled;
    }
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        if (event->size().width() != event->oldSize().width())
            fitHeight();
    }
};

// Whether a part is a copy of the one shown, as the parts of a list that
// grew are, told from the strings they share without reading them: its view
// shows it already and is not asked again. Any other part is compared by
// its view.
bool isCopyOf(const MessageContent &part, const MessageContent &shown)
{
    if (part.kind() != shown.kind())
        return false;
    if (const auto *text = part.as<MessageContent::Text>()) {
        const QString &before = shown.get<MessageContent::Text>().text;
        return text->text.size() == before.size() && text->text.constData() == before.constData();
    }
    // Strings that share their characters compare equal at once.
    if (const auto *run = part.as<CommandExecution>())
        return *run == shown.get<CommandExecution>();
    return false;
}

// Hidden by its own choice (a part that draws nothing for now), not merely
// not shown yet.
bool isHiddenByChoice(const QWidget *widget)
{
    return widget->testAttribute(Qt::WA_WState_ExplicitShowHide) && widget->isHidden();
}

} // namespace

MessageRowView::MessageRowView(const ChatMessage &message, const MessagePartViews &views, MessagePartContext context,
                               QWidget *parent)
    : QWidget(parent), m_message(message), m_partViews(views), m_context(context)
{
    // An unbuilt row is a bare widget of its estimated height, made only
    // when asked for: it holds nothing else until it is built. It stays
    // hidden until then, keeping its place in its block.
    m_context.isFromUser = message.isFromUser;
    setFixedHeight(estimatedHeight(message));
    QSizePolicy policy = sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    setSizePolicy(policy);
    hide();
}

int MessageRowView::estimatedHeight(const ChatMessage &message)
{
    constexpr int lineHeight = 18;
    constexpr int charactersPerLine = 70;
    qint64 height = 0;
    for (const MessageContent &part : message.content) {
        if (const auto *text = part.as<MessageContent::Text>())
            height += (text->text.size() / charactersPerLine + text::lineFeedCount(text->text) + 1) * lineHeight + 24;
        else
            height += 40;
        height += kMessageListSpacing;
    }
    // A text taller than a widget may be shows in a window of its pages,
    // a fraction of the bound (MessageTextView).
    return static_cast<int>(std::clamp<qint64>(height, lineHeight, QWIDGETSIZE_MAX / 4));
}

void MessageRowView::build()
{
    if (m_built)
        return;
    m_built = true;
    auto *row = hstack(6);
    m_body = new QWidget;
    row->addWidget(m_body, 1); // the parts align themselves to the message's side
    setLayout(row);
    rebuildBody();
    // Shown now, not on the next turn of the event loop: the list lays the
    // row out at once with the height its parts really take (a row whose
    // block is hidden shows with it).
    show();
    fitHeight();
}

QSize MessageRowView::sizeHint() const
{
    if (!m_built)
        return QWidget::sizeHint();
    return {layout()->sizeHint().width(), height()};
}

QSize MessageRowView::minimumSizeHint() const
{
    if (!m_built)
        return QWidget::minimumSizeHint();
    return {layout()->minimumSize().width(), height()};
}

void MessageRowView::fitHeight()
{
    if (!m_built)
        return;
    // Asked at the row's own width only: the answer of the row's layout is
    // kept for one width, so the list never asks it at another.
    fitToLayoutHeight(this);
}

bool MessageRowView::event(QEvent *event)
{
    // A part changed its size: the row's layout has taken it in (it sees
    // the request first); the row takes the height it now needs.
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest)
        fitHeight();
    return handled;
}

void MessageRowView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (event->size().width() != event->oldSize().width())
        fitHeight();
}

bool MessageRowView::isAwaitingText(const ChatMessage &message)
{
    if (message.isFromUser || message.content.size() != 1)
        return false;
    // Asked on every frame of a streamed answer: the text is read up to its
    // first visible character, never copied.
    const auto *text = message.content.first().as<MessageContent::Text>();
    return text && std::all_of(text->text.cbegin(), text->text.cend(), [](QChar c) { return c.isSpace(); });
}

void MessageRowView::rebuildBody()
{
    delete m_body->layout();
    qDeleteAll(m_body->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    m_views.clear();
    m_kinds.clear();
    m_blocks.clear();
    m_groups.clear();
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
    // What the views show (shared, not copied).
    const QList<MessageContent> shown = m_message.content;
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
    // The parts the message still shares with the one shown are passed
    // over; the views of the others are asked from the first on. (The
    // message gives no account of what changed: the stream handler hands on
    // a new list of all its parts, copies of the same parts but the one that
    // changed.)
    size_t keep = 0;
    const size_t count = std::min(m_views.size(), static_cast<size_t>(parts.size()));
    const size_t copies = std::min(count, static_cast<size_t>(shown.size()));
    while (keep < copies && isCopyOf(parts[static_cast<qsizetype>(keep)], shown[static_cast<qsizetype>(keep)]))
        ++keep;
    const size_t firstChanged = keep;
    while (keep < count) {
        const MessageContent &part = parts[static_cast<qsizetype>(keep)];
        if ((keep >= copies || !isCopyOf(part, shown[static_cast<qsizetype>(keep)])) &&
            (part.kind() != m_kinds[keep] || !m_partViews.kind(part.kind()).update(m_views[keep], part, m_context)))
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
            QVBoxLayout *block = partBlock(static_cast<size_t>(i));
            const QVariant alignment = view->property("partAlignment");
            if (alignment.isValid())
                block->addWidget(view, 0, Qt::Alignment(alignment.toInt()));
            else
                block->addWidget(view);
        }
        m_views.push_back(view);
        m_kinds.push_back(parts[i].kind());
    }
    refreshPartBlocks(firstChanged);
}

QVBoxLayout *MessageRowView::partBlock(size_t part)
{
    // The first parts (all of most messages) sit in the body itself.
    if (part < kPartsPerBlock)
        return m_bodyLayout;
    const size_t index = part / kPartsPerBlock - 1;
    while (m_blocks.size() <= index) {
        const size_t group = m_blocks.size() / kBlocksPerGroup;
        if (group == m_groups.size()) {
            auto *made = new PartBlock(m_body);
            m_bodyLayout->addWidget(made);
            m_groups.push_back(made);
        }
        auto *block = new PartBlock(m_groups[group]);
        m_groups[group]->layout()->addWidget(block);
        m_blocks.push_back(block);
    }
    return static_cast<QVBoxLayout *>(m_blocks[index]->layout());
}

void MessageRowView::refreshPartBlocks(size_t firstChanged)
{
    // Blocks past the last part go, and groups past the last block; a block
    // whose parts all draw nothing is hidden, so it adds no spacing, and so
    // is a group of hidden blocks. Only the blocks from the first changed
    // part on may show otherwise than before.
    const size_t needed = m_views.size() > kPartsPerBlock ? (m_views.size() - 1) / kPartsPerBlock : 0;
    for (size_t b = needed; b < m_blocks.size(); ++b)
        delete m_blocks[b];
    m_blocks.resize(std::min(needed, m_blocks.size()));
    const size_t groupsNeeded = (m_blocks.size() + kBlocksPerGroup - 1) / kBlocksPerGroup;
    for (size_t g = groupsNeeded; g < m_groups.size(); ++g)
        delete m_groups[g];
    m_groups.resize(std::min(groupsNeeded, m_groups.size()));
    const size_t firstBlock = firstChanged < kPartsPerBlock ? 0 : firstChanged / kPartsPerBlock - 1;
    for (size_t b = firstBlock; b < m_blocks.size(); ++b) {
        bool shows = false;
        const size_t first = (b + 1) * kPartsPerBlock;
        for (size_t i = first; i < std::min(m_views.size(), first + kPartsPerBlock) && !shows; ++i)
            shows = m_views[i] && !isHiddenByChoice(m_views[i]);
        if (m_blocks[b]->isHidden() == shows)
            m_blocks[b]->setVisible(shows);
    }
    for (size_t g = firstBlock / kBlocksPerGroup; g < m_groups.size(); ++g) {
        bool shows = false;
        const size_t first = g * kBlocksPerGroup;
        for (size_t b = first; b < std::min(m_blocks.size(), first + kBlocksPerGroup) && !shows; ++b)
            shows = !isHiddenByChoice(m_blocks[b]);
        if (m_groups[g]->isHidden() == shows)
            m_groups[g]->setVisible(shows);
    }
}

} // namespace tandro::ui
