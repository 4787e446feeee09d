// How a message's text part is laid out: prose, code and preview blocks, and the stack that holds them.
#include "ui/chat/ChatMessageText.h"

#include "apply/MarkdownCache.h"
#include "base/Text.h"
#include "ui/chat/CodeBlockView.h"
#include "ui/common/MentionStyledText.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QGraphicsEffect>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace tandro::ui {

namespace {

// Whether a text is empty after trimming spaces and line breaks.
bool isBlankMessageText(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

// The stack of a text part, its groups and its blocks. It lays out what it
// holds at no less than its minimum height: a stack laid out inside an outer
// height not yet grown would squeeze every view in it for a moment, and lay
// them all out again when the height catches up. Until then the end runs
// past the bottom, where the next layout pass finds it in place.
class UnsqueezedStack final : public QVBoxLayout {
public:
    UnsqueezedStack() { setSpacing(12); setContentsMargins(0, 0, 0, 0); }
    void setGeometry(const QRect &rect) override
    {
        QRect tall = rect;
        tall.setHeight(std::max(rect.height(), minimumSize().height()));
        QVBoxLayout::setGeometry(tall);
    }
};

QVBoxLayout *unsqueezedStack() { return new UnsqueezedStack; }

// The code and caption fonts of the captured-code header.
FontSpec capturedCaption(FontDesign design) { return textStyle(TextStyle::caption, QFont::Normal, design); }
FontSpec capturedCaption2(FontDesign design) { return textStyle(TextStyle::caption2, QFont::Normal, design); }

// Paints the inner border of a rounded container over its children.
// Draws the widget and its children clipped to a rounded rectangle with
// smooth (antialiased) corners; a widget mask could only cut whole pixels.
class RoundedClipEffect final : public QGraphicsEffect {
public:
    RoundedClipEffect(qreal radius, QObject *parent) : QGraphicsEffect(parent), m_radius(radius) {}

protected:
    void draw(QPainter *painter) override
    {
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        if (pixmap.isNull())
            return;
        const QRectF bounds(offset, pixmap.deviceIndependentSize());
        QBrush brush(pixmap);
        brush.setTransform(QTransform::fromTranslate(offset.x(), offset.y()));
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(brush);
        painter->drawRoundedRect(bounds, m_radius, m_radius);
        painter->restore();
    }

private:
    qreal m_radius;
};

class RoundedBorderOverlay final : public QWidget {
public:
    RoundedBorderOverlay(DynamicColor color, qreal radius, QWidget *parent)
        : QWidget(parent), m_color(color), m_radius(radius)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        repaintOnAppearanceChange(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        strokeRoundedRect(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_color.current(), 1);
    }

private:
    DynamicColor m_color;
    qreal m_radius;
};

} // namespace

void applyPartFrame(QWidget *view, bool isFromUser)
{
    view->setMaximumWidth(kMessagePartMaxWidth);
    view->setProperty("partAlignment", static_cast<int>(partAlignment(isFromUser)));
}

Qt::Alignment partAlignment(bool isFromUser) { return isFromUser ? Qt::AlignRight : Qt::AlignLeft; }

// ---------------------------------------------------------------------------

MessageTextView::MessageTextView(const QString &text, bool isFromUser, QWidget *parent)
    : QWidget(parent), m_isFromUser(isFromUser)
{
    auto *layout = vstack();
    if (isFromUser) {
        auto *bubble = new RoundedPanel(ChatColors::accent, 18);
        m_bubbleText = new MentionStyledText(QString(), ChatColors::textOnAccent, ChatColors::mentionOnAccent);
        setScaledFont(m_bubbleText, ChatFonts::rounded13);
        m_bubbleText->setTextSelectable(true);
        auto *inner = vstack(0, padding(16, 12));
        inner->addWidget(m_bubbleText);
        bubble->setLayout(inner);
        bubble->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
        m_bubble = bubble;
        layout->addWidget(bubble, 0, Qt::AlignRight);
    } else {
        // The boxes standing for the pages above and below the window of a
        // tall answer; hidden (taking no room) until it is one.
        m_above = new QWidget;
        m_below = new QWidget;
        m_above->hide();
        m_below->hide();
        m_markdown = new MarkdownTextView;
        // Named for what it holds; its text is its content.
        m_markdown->setAccessibleName(QStringLiteral("Answer"));
        m_markdown->installEventFilter(this);
        m_pageList.front().view = m_markdown;
        layout->addWidget(m_above);
        layout->addWidget(m_markdown);
        layout->addWidget(m_below);
        m_pages.push_back(m_markdown);
    }
    setLayout(layout);
    applyPartFrame(this, isFromUser);
    // Made inside a laid-out part, the prose takes the part's width before
    // its text, which is then laid out once instead of at a default width
    // first (a streamed answer makes several such views per frame).
    if (m_markdown && parent && parent->width() > 0)
        m_markdown->resize(std::min(parent->width(), kMessagePartMaxWidth), m_markdown->height());
    else if (m_bubble && parent && parent->width() > 0)
        resize(std::min(parent->width(), kMessagePartMaxWidth), height());
    setText(text);
}

bool MessageTextView::isBlank() const { return isBlankMessageText(m_text); }

void MessageTextView::setText(const QString &text, bool extendsShown)
{
    if (text == m_text && !m_text.isNull())
        return;
    const QString previous = m_text;
    m_text = text.isNull() ? QStringLiteral("") : text;
    if (m_bubbleText) {
        // The text first, then shown: a bubble shown with its old text (none,
        // when it is made) leaves the stacks above it holding that text's
        // width until they are laid out again, and the new text would be laid
        // out at it first, a character to a line. A bubble never hidden
        // shows with its part, laid out at the part's width, not at the
        // width of a widget not placed yet.
        m_bubbleText->setStyledText(mentionStyledText(m_text, ChatColors::textOnAccent, ChatColors::mentionOnAccent));
        if (isBlank() || testAttribute(Qt::WA_WState_ExplicitShowHide))
            setHidden(isBlank());
        return;
    }
    setHidden(isBlank());
    // A first text is given whole, and cut into pages at once.
    setMarkdown(!previous.isEmpty() && (extendsShown || MarkdownTextView::extendsText(m_text, previous)));
}


// ---------------------------------------------------------------------------

PreviewBlockView::PreviewBlockView(const QString &code, const QString &path, const QString &language, QWidget *parent)
    : QWidget(parent)
{
    auto *layout = vstack();
    m_header = new QWidget;
    auto *header = hstack(6, padding(12, 8));
    header->addWidget(new SymbolView(QStringLiteral("doc.text"), 11, ChatColors::textSecondary));
    m_path = new TextLabel(QString(), capturedCaption(FontDesign::standard), ChatColors::textSecondary);
    m_path->setMaxLines(1);
    header->addWidget(m_path, 1);
    auto *badge = new RoundedPanel(SystemColors::secondary.opacity(0.1), 4);
    auto *badgeLayout = hstack(0, padding(6, 2));
    badgeLayout->addWidget(new TextLabel(QStringLiteral("Preview"), textStyle(TextStyle::caption2), ChatColors::textSecondary));
    badge->setLayout(badgeLayout);
    header->addWidget(badge);
    m_header->setLayout(header);
    layout->addWidget(m_header);
    m_code = new CodeBlockView(code, language);
    layout->addWidget(m_code);
    setLayout(layout);
    applyPartFrame(this, false);
    setBlock(code, path, language);
}

void PreviewBlockView::setBlock(const QString &code, const QString &path, const QString &language)
{
    m_path->setText(text::visibleName(path));
    m_header->setHidden(path.isEmpty());
    m_code->setCode(code, language);
}

// ---------------------------------------------------------------------------

CapturedCodeView::CapturedCodeView(const SelectedCodeInfo &info, QWidget *parent) : QWidget(parent)
{
    auto *layout = vstack();
    if (info.fileName) {
        auto *header = new RoundedPanel(ChatColors::accent.opacity(0.8), 0);
        auto *row = hstack(6, padding(12, 8));
        row->addWidget(new SymbolView(QStringLiteral("doc.text.fill"), 10, ChatColors::secondaryTextOnAccent));
        auto *name = new TextLabel(text::visibleName(*info.fileName), capturedCaption(FontDesign::monospaced), ChatColors::textOnAccent);
        name->setMaxLines(1);
        row->addWidget(name);
        if (info.lineRange)
            row->addWidget(new TextLabel(QStringLiteral("(lines ") + *info.lineRange + u')',
                                         capturedCaption2(FontDesign::monospaced), ChatColors::secondaryTextOnAccent));
        row->addStretch(1);
        row->addWidget(new SymbolView(QStringLiteral("chevron.left.forwardslash.chevron.right"), 10,
                                      ChatColors::secondaryTextOnAccent));
        header->setLayout(row);
        m_header = header;
        layout->addWidget(header);
    }
    m_code = new CodeBlockView(info.code, codeLanguage(info.language));
    layout->addWidget(m_code);
    setLayout(layout);
    new RoundedBorderOverlay(ChatColors::accent.opacity(0.3), 12, this);
    setGraphicsEffect(new RoundedClipEffect(12, this));
    applyPartFrame(this, false);
}

QString CapturedCodeView::codeLanguage(const std::optional<ProgrammingLanguage> &language)
{
    return language ? displayName(*language).toLower() : QString();
}

void CapturedCodeView::paintEvent(QPaintEvent *) {}

void CapturedCodeView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    for (QObject *child : children())
        if (auto *overlay = dynamic_cast<RoundedBorderOverlay *>(child)) {
            overlay->setGeometry(rect());
            overlay->raise();
        }
}

// ---------------------------------------------------------------------------

TextPartView::TextPartView(const QString &text, bool isFromUser, QWidget *parent)
    : QWidget(parent), m_isFromUser(isFromUser), m_layout(unsqueezedStack())
{
    setLayout(m_layout);
    setText(text);
}

QList<QWidget *> TextPartView::elementViews() const { return {m_views.begin(), m_views.end()}; }

bool TextPartView::drawsElement(const Element &element)
{
    // Edits and new files are shown by their change summaries.
    const auto *suggestion = std::get_if<MessageContentParser::SuggestBlock>(&element);
    return !suggestion || suggestion->suggestionType == u"preview";
}

QWidget *TextPartView::makeElementView(const Element &element, QWidget *block) const
{
    // Made inside its block: a view without a parent that shows itself
    // (a text that is not blank does) would open as a window of its own.
    if (const auto *text = std::get_if<MessageContentParser::Text>(&element))
        return new MessageTextView(text->text, m_isFromUser, block);
    if (const auto *code = std::get_if<MessageContentParser::CodeBlock>(&element)) {
        auto *view = new CodeBlockView(code->code, code->language, block);
        applyPartFrame(view, m_isFromUser);
        return view;
    }
    const auto &suggestion = std::get<MessageContentParser::SuggestBlock>(element);
    auto *view = new PreviewBlockView(suggestion.code, suggestion.filePath, suggestion.language, block);
    applyPartFrame(view, m_isFromUser);
    return view;
}

bool TextPartView::updateElementView(QWidget *view, const Element &previous, const Element &element,
                                     bool extendsPrevious) const
{
    if (previous.index() != element.index())
        return false;
    if (const auto *text = std::get_if<MessageContentParser::Text>(&element)) {
        static_cast<MessageTextView *>(view)->setText(text->text, extendsPrevious);
        return true;
    }
    if (const auto *block = std::get_if<MessageContentParser::CodeBlock>(&element)) {
        static_cast<CodeBlockView *>(view)->setCode(block->code, block->language);
        return true;
    }
    const auto &suggestion = std::get<MessageContentParser::SuggestBlock>(element);
    const auto &before = std::get<MessageContentParser::SuggestBlock>(previous);
    if ((suggestion.suggestionType == u"preview") != (before.suggestionType == u"preview"))
        return false;
    if (view)
        static_cast<PreviewBlockView *>(view)->setBlock(suggestion.code, suggestion.filePath, suggestion.language);
    return true;
}

void TextPartView::setText(const QString &text)
{
    if (text == m_text && !m_text.isNull())
        return;
    const QString previous = m_text;
    m_text = text.isNull() ? QStringLiteral("") : text;
    // A fence once seen stays while the text only grows; only the new end is
    // searched. A streamed text is known to grow without comparing it.
    const bool grows = !previous.isEmpty() && (GrowingText::isKnownGrowth(m_text, previous) ||
                                               MarkdownTextView::extendsText(m_text, previous));
    const bool parsed = grows ? m_parsed || m_text.indexOf(QStringLiteral("```"), std::max<qsizetype>(0, previous.size() - 2)) >= 0
                              : hasCodeFence(m_text);
    // The elements are the stable ones (parsed once) followed by those of
    // the tail, parsed again on every change; they are read in place, not
    // gathered, so a change costs what its tail holds.
    QList<Element> tail;
    if (parsed) {
        tail = parseIncrementally(grows && m_parsed);
    } else {
        resetIncrementalParse();
        tail.append(MessageContentParser::Text{m_text});
    }
    const size_t stableCount = parsed ? m_stableCount : 0;
    const size_t count = stableCount + static_cast<size_t>(tail.size());
    // The stable elements shown before are read from the views' own list;
    // only those parsed since are held apart (m_newStable).
    const size_t newStableFrom = stableCount - static_cast<size_t>(parsed ? m_newStable.size() : 0);
    const auto elementAt = [&](size_t i) -> const Element & {
        if (i >= stableCount)
            return tail[static_cast<qsizetype>(i - stableCount)];
        if (i >= newStableFrom)
            return m_newStable[static_cast<qsizetype>(i - newStableFrom)];
        Q_ASSERT(i < m_elements.size());
        return m_elements[i];
    };
    // The views of the stable elements that a growing text showed already
    // show them still: only the elements after them are compared.
    const size_t unchanged = grows && m_parsed && parsed ? std::min(m_shownStable, m_elements.size()) : 0;
    // An unparsed text is one element, shown whole: grown, it extends what
    // its view shows, which need not compare them again.
    const bool extendsWhole = grows && !m_parsed && !parsed;
    m_parsed = parsed;

    size_t keep = unchanged;
    while (keep < m_elements.size() && keep < count) {
        const size_t block = keep / kElementsPerBlock;
        // A sleeping block keeps no views: its element is only noted, and
        // its view is made from it when the block wakes.
        if (isBlockAsleep(block) ? !sameKind(m_elements[keep], elementAt(keep))
                                 : !updateElementView(m_views[keep], m_elements[keep], elementAt(keep),
                                                      extendsWhole && keep == 0))
            break;
        if (isBlockAsleep(block))
            m_sleepHeights[block] = 0; // estimated again below
        m_elements[keep] = elementAt(keep);
        ++keep;
    }
    for (size_t i = keep; i < m_views.size(); ++i)
        delete m_views[i];
    m_views.resize(keep);
    m_elements.resize(keep);
    // In a long answer made at once (a chat reopened), only the last blocks
    // get views now; the others sleep until they come near the view.
    const size_t blocksNeeded = (count + kElementsPerBlock - 1) / kElementsPerBlock;
    const bool lazy = count > kLazyElements;
    const size_t firstNew = m_blocks.size();
    // On screen, new views are made and shown first and joined to their
    // blocks after: a view shown while its block's layout waits for another
    // would lay out every block and group above it, once per view.
    const bool showFirst = isVisible();
    std::vector<std::pair<QVBoxLayout *, QWidget *>> made;
    for (size_t i = keep; i < count; ++i) {
        const Element &element = elementAt(i);
        QWidget *view = nullptr;
        const size_t blockIndex = i / kElementsPerBlock;
        if (drawsElement(element)) {
            blockLayout(i); // the block exists
            if (isBlockAsleep(blockIndex) ||
                (lazy && blockIndex >= firstNew && blockIndex + 2 < blocksNeeded))
                m_sleepHeights[blockIndex] = 0; // asleep: estimated below
        }
        if (drawsElement(element) && !isBlockAsleep(blockIndex)) {
            QVBoxLayout *block = blockLayout(i);
            view = makeElementView(element, block->parentWidget());
            if (!showFirst) {
                joinBlock(block, view);
            } else {
                if (!view->testAttribute(Qt::WA_WState_ExplicitShowHide))
                    view->show();
                made.emplace_back(block, view);
            }
        }
        m_views.push_back(view);
        m_elements.push_back(element);
    }
    for (const auto &[block, view] : made)
        joinBlock(block, view);
    m_shownStable = stableCount;
    m_newStable = {}; // now in m_elements
    // The blocks this change touched have not been seen where they now are:
    // the view may not have followed the text yet.
    m_freshFrom = unchanged / kElementsPerBlock;
    for (size_t b = 0; b < m_sleepHeights.size() && b < m_blocks.size(); ++b) {
        if (m_sleepHeights[b] == 0)
            sleepBlock(b, estimatedHeight(b));
    }
    refreshBlocks(unchanged);
    if (lazy || std::any_of(m_sleepHeights.cbegin(), m_sleepHeights.cend(), [](int h) { return h >= 0; }))
        schedulePlacement();
}

bool TextPartView::sameKind(const Element &previous, const Element &element)
{
    if (previous.index() != element.index())
        return false;
    const auto *suggestion = std::get_if<MessageContentParser::SuggestBlock>(&element);
    return !suggestion || (suggestion->suggestionType == u"preview") ==
                              (std::get<MessageContentParser::SuggestBlock>(previous).suggestionType == u"preview");
}

void TextPartView::joinBlock(QVBoxLayout *block, QWidget *view) const
{
    const bool fullWidth = dynamic_cast<MessageTextView *>(view) && !m_isFromUser;
    if (fullWidth)
        block->addWidget(view);
    else
        block->addWidget(view, 0, partAlignment(m_isFromUser));
}

bool TextPartView::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
        if (!m_sleepHeights.empty() || m_elements.size() > kLazyElements)
            schedulePlacement();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void TextPartView::schedulePlacement()
{
    if (m_placementPending)
        return;
    m_placementPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_placementPending = false;
            placeBlocks();
        },
        Qt::QueuedConnection);
}

void TextPartView::placeBlocks()
{
    QScrollArea *scroll = nullptr;
    for (QWidget *above = parentWidget(); above && !scroll; above = above->parentWidget())
        scroll = qobject_cast<QScrollArea *>(above);
    if (scroll && !isVisible())
        return;
    const bool lazy = m_elements.size() > kLazyElements && scroll;
    if (scroll && !m_watchingScroll) {
        m_watchingScroll = true;
        connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &TextPartView::schedulePlacement);
    }
    // Within a screen of the visible part, each way, blocks are awake;
    // beyond two they sleep (between, they stay as they are).
    const int screen = scroll ? std::max(scroll->viewport()->height(), 1) : 0;
    // A view at the end of its range follows the end: what lies below it
    // is text the range has not taken in yet, shown once it has.
    const bool followsEnd = scroll && scroll->verticalScrollBar()->value() >= scroll->verticalScrollBar()->maximum();
    for (size_t b = 0; b < m_blocks.size(); ++b) {
        QWidget *block = m_blocks[b];
        if (!lazy) {
            if (isBlockAsleep(b))
                wakeBlock(b);
            continue;
        }
        const int top = block->mapTo(scroll->viewport(), QPoint(0, 0)).y();
        const int bottom = top + block->height();
        const bool near = bottom >= -screen && top <= 2 * screen;
        // A block the last change made or grew, below the view, is not put
        // to sleep before it was once near: placed before the view follows
        // a streamed answer's new end, it only seems far, and would be made
        // again whole a frame later.
        const bool fresh = b >= m_freshFrom;
        const bool far = bottom < -2 * screen || (top > 3 * screen && !fresh && !followsEnd);
        if (near && fresh)
            m_freshFrom = b + 1;
        if (near && isBlockAsleep(b))
            wakeBlock(b);
        else if (far && !isBlockAsleep(b) && block->isVisible())
            sleepBlock(b, block->height());
    }
}

void TextPartView::sleepBlock(size_t block, int height)
{
    if (m_sleepHeights.size() <= block)
        m_sleepHeights.resize(block + 1, -1);
    m_sleepHeights[block] = std::max(height, 1);
    const size_t end = std::min(m_views.size(), (block + 1) * kElementsPerBlock);
    for (size_t i = block * kElementsPerBlock; i < end; ++i) {
        delete m_views[i];
        m_views[i] = nullptr;
    }
    m_blocks[block]->setFixedHeight(m_sleepHeights[block]);
}

void TextPartView::wakeBlock(size_t block)
{
    m_sleepHeights[block] = -1;
    QWidget *box = m_blocks[block];
    auto *layout = static_cast<QVBoxLayout *>(box->layout());
    const size_t end = std::min(m_elements.size(), (block + 1) * kElementsPerBlock);
    std::vector<QWidget *> made;
    for (size_t i = block * kElementsPerBlock; i < end; ++i) {
        if (!drawsElement(m_elements[i]))
            continue;
        QWidget *view = makeElementView(m_elements[i], box);
        if (box->isVisible() && !view->testAttribute(Qt::WA_WState_ExplicitShowHide))
            view->show();
        m_views[i] = view;
        made.push_back(view);
    }
    for (QWidget *view : made)
        joinBlock(layout, view);
    box->setMinimumHeight(0);
    box->setMaximumHeight(QWIDGETSIZE_MAX);
}

int TextPartView::estimatedHeight(size_t block) const
{
    // A code line and a wrapped text line are about 17 and 20 points; a
    // block of code has 12 above and below, and elements are 12 apart.
    int height = 0;
    const size_t end = std::min(m_elements.size(), (block + 1) * kElementsPerBlock);
    for (size_t i = block * kElementsPerBlock; i < end; ++i) {
        const Element &element = m_elements[i];
        if (!drawsElement(element))
            continue;
        if (const auto *text = std::get_if<MessageContentParser::Text>(&element)) {
            if (!isBlankMessageText(text->text))
                height += 20 * int(text->text.size() / 60 + 1 + text->text.count(QLatin1Char('\n'))) + 12;
        } else if (const auto *code = std::get_if<MessageContentParser::CodeBlock>(&element)) {
            height += 17 * int(code->code.count(QLatin1Char('\n')) + 1) + 24 + 12;
        } else {
            const auto &suggestion = std::get<MessageContentParser::SuggestBlock>(element);
            height += 17 * int(suggestion.code.count(QLatin1Char('\n')) + 1) + 24 + 30 + 12;
        }
    }
    return std::max(height, 1);
}

void TextPartView::showBeforeJoining(QWidget *view) const
{
    // Shown while the layouts above are still laid out, then joined: a view
    // shown into a layout that waits lays out every layout above it at once.
    if (isVisible())
        view->show();
}

QVBoxLayout *TextPartView::blockLayout(size_t element)
{
    const size_t index = element / kElementsPerBlock;
    while (m_blocks.size() <= index) {
        const size_t group = m_blocks.size() / kBlocksPerGroup;
        while (m_groups.size() <= group) {
            auto *host = new QWidget(this);
            host->setLayout(unsqueezedStack());
            showBeforeJoining(host);
            m_layout->addWidget(host);
            m_groups.push_back(host);
        }
        auto *block = new QWidget(m_groups[group]);
        block->setLayout(unsqueezedStack());
        m_sleepHeights.resize(m_blocks.size() + 1, -1);
        showBeforeJoining(block);
        m_groups[group]->layout()->addWidget(block);
        m_blocks.push_back(block);
    }
    return static_cast<QVBoxLayout *>(m_blocks[index]->layout());
}

void TextPartView::refreshBlocks(size_t firstChanged)
{
    // Blocks and groups past the last element go; one with nothing to show
    // is hidden, so it adds no spacing.
    const auto hiddenOnPurpose = [](const QWidget *view) {
        return view->testAttribute(Qt::WA_WState_ExplicitShowHide) && view->isHidden();
    };
    const size_t needed = (m_views.size() + kElementsPerBlock - 1) / kElementsPerBlock;
    for (size_t i = needed; i < m_blocks.size(); ++i)
        delete m_blocks[i];
    m_blocks.resize(std::min(needed, m_blocks.size()));
    m_sleepHeights.resize(m_blocks.size(), -1);
    const size_t groupsNeeded = (m_blocks.size() + kBlocksPerGroup - 1) / kBlocksPerGroup;
    for (size_t i = groupsNeeded; i < m_groups.size(); ++i)
        delete m_groups[i];
    m_groups.resize(std::min(groupsNeeded, m_groups.size()));
    for (size_t b = firstChanged / kElementsPerBlock; b < m_blocks.size(); ++b) {
        bool shows = false;
        for (size_t i = b * kElementsPerBlock; i < std::min(m_views.size(), (b + 1) * kElementsPerBlock) && !shows; ++i)
            shows = isBlockAsleep(b) ? drawsElement(m_elements[i]) : m_views[i] && !hiddenOnPurpose(m_views[i]);
        if (m_blocks[b]->isHidden() == shows)
            m_blocks[b]->setVisible(shows);
    }
    for (size_t g = firstChanged / kElementsPerBlock / kBlocksPerGroup; g < m_groups.size(); ++g) {
        bool shows = false;
        for (size_t b = g * kBlocksPerGroup; b < std::min(m_blocks.size(), (g + 1) * kBlocksPerGroup) && !shows; ++b)
            shows = !hiddenOnPurpose(m_blocks[b]);
        if (m_groups[g]->isHidden() == shows)
            m_groups[g]->setVisible(shows);
    }
}

} // namespace tandro::ui
