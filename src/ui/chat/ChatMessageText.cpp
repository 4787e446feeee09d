#include "ui/chat/ChatMessageText.h"

#include "apply/MarkdownCache.h"
#include "ui/chat/CodeBlockView.h"
#include "ui/common/MentionStyledText.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QAbstractTextDocumentLayout>
#include <algorithm>
#include <QDesktopServices>
#include <QGraphicsEffect>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace tandro::ui {

namespace {

constexpr QStringView kParagraphBreak = u"\n\n";
// A paragraph that grows past this many characters without a break (an
// answer of bare lines) joins the stable part at its last line break, so a
// change renders at most about this much again, however long the answer.
// Inline markup that spans that line break shows as written.
constexpr qsizetype kLongMarkdownTail = 4096;

// Whether next begins with previous. A string that shares previous's
// characters holds them unchanged (a shared string is copied before it is
// changed), so only strings of their own are compared.
bool extendsMarkdownText(const QString &next, const QString &previous)
{
    if (next.size() < previous.size())
        return false;
    if (previous.isEmpty() || next.constData() == previous.constData())
        return true;
    return QStringView(next).first(previous.size()) == QStringView(previous);
}

// Where the stable part of a markdown source ends once it is at least
// stableEnd long and the text from `from` on is new: after its last
// paragraph break, or after its last line break when what follows would be
// longer than kLongMarkdownTail.
qsizetype markdownStableEnd(QStringView source, qsizetype stableEnd, qsizetype from)
{
    const qsizetype searchFrom = std::max<qsizetype>(0, std::max(stableEnd, from) - 1);
    const qsizetype found = source.sliced(searchFrom).lastIndexOf(kParagraphBreak);
    if (found >= 0)
        stableEnd = std::max(stableEnd, searchFrom + found + kParagraphBreak.size());
    if (source.size() - stableEnd > kLongMarkdownTail) {
        const qsizetype lineBreak = source.sliced(stableEnd).lastIndexOf(u'\n');
        if (lineBreak >= 0)
            stableEnd += lineBreak + 1;
    }
    return stableEnd;
}

// Whether a text is empty after trimming spaces and line breaks.
bool isBlankMessageText(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

// The line breaks of the message parser: each ends a line.
bool isMessageLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0085: case 0x2028: case 0x2029:
        return true;
    default:
        return false;
    }
}

// A fence line of the message parser: "```" after spaces and tabs.
bool isMessageFenceLine(QStringView line)
{
    qsizetype i = 0;
    while (i < line.size() && (line[i] == u' ' || line[i] == u'\t'))
        ++i;
    return line.sliced(i).startsWith(u"```");
}

// The format of one run of rendered inline markdown.
QTextCharFormat markdownRunFormat(const AttributedString::Run &run)
{
    QTextCharFormat format;
    if (run.styles.testFlag(InlineStyle::emphasized))
        format.setFontItalic(true);
    if (run.styles.testFlag(InlineStyle::stronglyEmphasized))
        format.setFontWeight(QFont::Bold);
    if (run.styles.testFlag(InlineStyle::strikethrough))
        format.setFontStrikeOut(true);
    if (run.styles.testFlag(InlineStyle::code))
        format.setFontFamilies({fontFamily(FontDesign::monospaced)});
    if (!run.link.isEmpty()) {
        format.setAnchor(true);
        format.setAnchorHref(run.link);
        format.setForeground(ChatColors::accentText.current());
        format.setFontUnderline(true);
    }
    return format;
}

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

MarkdownTextView::MarkdownTextView(QWidget *parent) : QTextBrowser(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard | Qt::LinksAccessibleByMouse);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    document()->setDocumentMargin(0);
    document()->setUndoRedoEnabled(false);
    setFont(ChatFonts::rounded13.font());
    document()->setDefaultFont(ChatFonts::rounded13.font());
    connect(this, &QTextBrowser::anchorClicked, this, [](const QUrl &url) {
        if (isOpenableLink(url))
            QDesktopServices::openUrl(url);
    });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this](const QSizeF &) { refreshHeight(); });
    connect(&Theme::instance(), &Theme::appearanceChanged, this, [this](Appearance) { refreshPalette(); });
    refreshPalette();
    refreshHeight();
}

bool MarkdownTextView::isOpenableLink(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"https" || scheme == u"http" || scheme == u"mailto");
}

QVariant MarkdownTextView::loadResource(int, const QUrl &)
{
    return {}; // nothing of a message is fetched, from disk or elsewhere
}

void MarkdownTextView::refreshPalette()
{
    QPalette palette = this->palette();
    palette.setColor(QPalette::Text, ChatColors::textPrimary.current());
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Highlight, ChatColors::accent.opacity(0.35).current());
    palette.setColor(QPalette::HighlightedText, ChatColors::textPrimary.current());
    setPalette(palette);
    viewport()->update();
}

void MarkdownTextView::refreshHeight()
{
    const int height = static_cast<int>(std::ceil(document()->size().height()));
    if (height != this->height() || minimumHeight() != height)
        setFixedHeight(std::max(height, 1));
}

void MarkdownTextView::resizeEvent(QResizeEvent *event)
{
    QTextBrowser::resizeEvent(event);
    refreshHeight();
}

QSize MarkdownTextView::sizeHint() const { return {kMessagePartMaxWidth, height()}; }

QSize MarkdownTextView::minimumSizeHint() const { return {40, height()}; }

QString MarkdownTextView::shownText() const { return document()->toPlainText(); }

void MarkdownTextView::insertRendered(QTextCursor &cursor, const QString &text)
{
    const std::optional<AttributedString> rendered = MarkdownCache::shared().attributedString(text);
    if (!rendered) {
        cursor.insertText(text, QTextCharFormat());
        return;
    }
    for (const AttributedString::Run &run : rendered->runs)
        cursor.insertText(rendered->text.sliced(run.start, run.length), markdownRunFormat(run));
}

void MarkdownTextView::setMarkdown(const QString &text, bool extendsShown)
{
    const bool extends = extendsShown ? text.size() >= m_source.size() : extendsMarkdownText(text, m_source);
    if (m_source.isNull() || !extends) {
        rebuild(text);
        return;
    }
    if (text.size() == m_source.size())
        return;
    const qsizetype shownEnd = m_source.size();
    m_source = text;
    // Paragraphs completed since the last change join the stable part; only
    // the new text (and a break that began just before it) is searched.
    const qsizetype newEnd = markdownStableEnd(m_source, m_stableEnd, shownEnd);
    if (newEnd > m_stableEnd) {
        replaceTail(m_source.sliced(m_stableEnd, newEnd - m_stableEnd));
        m_stableDocEnd = document()->characterCount() - 1;
        m_stableEnd = newEnd;
        m_tail.clear();
        m_tailShown = AttributedString();
    }
    replaceTail(m_source.sliced(m_stableEnd));
}

void MarkdownTextView::rebuild(const QString &text)
{
    if (!m_tail.isEmpty())
        MarkdownCache::shared().forget(m_tail);
    document()->clear();
    m_source = text.isNull() ? QStringLiteral("") : text;
    m_stableEnd = 0;
    m_stableDocEnd = 0;
    m_tail.clear();
    m_tailShown = AttributedString();
    const qsizetype stableEnd = markdownStableEnd(m_source, 0, 0);
    if (stableEnd > 0) {
        QTextCursor cursor(document());
        m_stableEnd = stableEnd;
        insertRendered(cursor, m_source.first(m_stableEnd));
        m_stableDocEnd = document()->characterCount() - 1;
    }
    replaceTail(m_source.sliced(m_stableEnd));
    keepShapedBlocks(0);
}

void MarkdownTextView::replaceTail(const QString &tail)
{
    std::optional<AttributedString> rendered =
        tail.isEmpty() ? std::optional<AttributedString>(AttributedString()) : MarkdownCache::shared().attributedString(tail);
    // The rendering of the previous tail is superseded: drop it from the cache.
    if (!m_tail.isEmpty() && m_tail != tail)
        MarkdownCache::shared().forget(m_tail);
    // What the new rendering shares with the one shown stays in the
    // document: removed text is garbage the document compacts now and then
    // by copying all of it, which a long answer must not pay on every frame.
    const qsizetype kept = rendered && m_tailShown ? sharedRenderingPrefix(*m_tailShown, *rendered) : 0;
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.setPosition(m_stableDocEnd + static_cast<int>(kept));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.setCharFormat(QTextCharFormat());
    if (!rendered) {
        cursor.insertText(tail, QTextCharFormat());
    } else {
        for (const AttributedString::Run &run : rendered->runs) {
            const qsizetype start = std::max(run.start, kept);
            if (start < run.start + run.length)
                cursor.insertText(rendered->text.sliced(start, run.start + run.length - start), markdownRunFormat(run));
        }
    }
    cursor.endEditBlock();
    m_tail = tail;
    m_tailShown = std::move(rendered);
    keepShapedBlocks(m_stableDocEnd);
}

qsizetype MarkdownTextView::sharedRenderingPrefix(const AttributedString &shown, const AttributedString &next)
{
    // Positions in the document follow the rendered text one to one only
    // when the runs cover it in order and no carriage return (which joins a
    // following line feed into one break) is in it.
    const auto followsText = [](const AttributedString &rendering) {
        qsizetype end = 0;
        for (const AttributedString::Run &run : rendering.runs) {
            if (run.start != end)
                return false;
            end += run.length;
        }
        return end == rendering.text.size() && !rendering.text.contains(u'\r');
    };
    if (!followsText(shown) || !followsText(next))
        return 0;
    const qsizetype length = std::min(shown.text.size(), next.text.size());
    qsizetype same = 0;
    while (same < length && shown.text[same] == next.text[same])
        ++same;
    // The same characters count only as far as their styles agree.
    qsizetype a = 0;
    qsizetype b = 0;
    qsizetype position = 0;
    while (position < same) {
        while (shown.runs[a].start + shown.runs[a].length <= position)
            ++a;
        while (next.runs[b].start + next.runs[b].length <= position)
            ++b;
        const AttributedString::Run &before = shown.runs[a];
        const AttributedString::Run &after = next.runs[b];
        if (before.styles != after.styles || before.link != after.link)
            return position;
        position = std::min(before.start + before.length, after.start + after.length);
    }
    return same;
}

void MarkdownTextView::keepShapedBlocks(int from)
{
    // The document is drawn again on every repaint of the chat: its blocks
    // keep their shaped glyphs instead of shaping each line for each draw.
    for (QTextBlock block = document()->findBlock(from); block.isValid(); block = block.next())
        block.layout()->setCacheEnabled(true);
}

// ---------------------------------------------------------------------------

MessageTextView::MessageTextView(const QString &text, bool isFromUser, QWidget *parent)
    : QWidget(parent), m_isFromUser(isFromUser)
{
    auto *layout = vstack();
    if (isFromUser) {
        auto *bubble = new RoundedPanel(ChatColors::accent, 18);
        m_bubbleText = new MentionStyledText(QString(), ChatColors::textOnAccent, ChatColors::mentionOnAccent);
        m_bubbleText->setFont(ChatFonts::rounded13.font());
        m_bubbleText->setTextSelectable(true);
        auto *inner = vstack(0, padding(16, 12));
        inner->addWidget(m_bubbleText);
        bubble->setLayout(inner);
        bubble->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
        m_bubble = bubble;
        layout->addWidget(bubble, 0, Qt::AlignRight);
    } else {
        m_markdown = new MarkdownTextView;
        layout->addWidget(m_markdown);
    }
    setLayout(layout);
    applyPartFrame(this, isFromUser);
    setText(text);
}

bool MessageTextView::isBlank() const { return isBlankMessageText(m_text); }

void MessageTextView::setText(const QString &text, bool extendsShown)
{
    if (text == m_text && !m_text.isNull())
        return;
    m_text = text.isNull() ? QStringLiteral("") : text;
    setHidden(isBlank());
    if (m_bubbleText)
        m_bubbleText->setStyledText(mentionStyledText(m_text, ChatColors::textOnAccent, ChatColors::mentionOnAccent));
    else
        m_markdown->setMarkdown(m_text, extendsShown);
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
    m_path->setText(path);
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
        auto *name = new TextLabel(*info.fileName, capturedCaption(FontDesign::monospaced), ChatColors::textOnAccent);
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
    : QWidget(parent), m_isFromUser(isFromUser), m_layout(vstack(12))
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
    // A fence once seen stays while the text only grows; only the new end is searched.
    const bool grows = !previous.isEmpty() && extendsMarkdownText(m_text, previous);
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
    const size_t stableCount = parsed ? static_cast<size_t>(m_stableElements.size()) : 0;
    const size_t count = stableCount + static_cast<size_t>(tail.size());
    const auto elementAt = [&](size_t i) -> const Element & {
        return i < stableCount ? m_stableElements[static_cast<qsizetype>(i)]
                               : tail[static_cast<qsizetype>(i - stableCount)];
    };
    // The views of the stable elements that a growing text showed already
    // show them still: only the elements after them are compared.
    const size_t unchanged = grows && m_parsed && parsed ? std::min(m_shownStable, m_elements.size()) : 0;
    // An unparsed text is one element, shown whole: grown, it extends what
    // its view shows, which need not compare them again.
    const bool extendsWhole = grows && !m_parsed && !parsed;
    m_parsed = parsed;

    size_t keep = unchanged;
    while (keep < m_elements.size() && keep < count &&
           updateElementView(m_views[keep], m_elements[keep], elementAt(keep), extendsWhole && keep == 0)) {
        m_elements[keep] = elementAt(keep);
        ++keep;
    }
    for (size_t i = keep; i < m_views.size(); ++i)
        delete m_views[i];
    m_views.resize(keep);
    m_elements.resize(keep);
    // On screen, new views are made and shown first and joined to their
    // blocks after: a view shown while its block's layout waits for another
    // would lay out every block and group above it, once per view.
    const bool showFirst = isVisible();
    std::vector<std::pair<QVBoxLayout *, QWidget *>> made;
    const auto join = [this](QVBoxLayout *block, QWidget *view) {
        const bool fullWidth = dynamic_cast<MessageTextView *>(view) && !m_isFromUser;
        if (fullWidth)
            block->addWidget(view);
        else
            block->addWidget(view, 0, partAlignment(m_isFromUser));
    };
    for (size_t i = keep; i < count; ++i) {
        const Element &element = elementAt(i);
        QWidget *view = nullptr;
        if (drawsElement(element)) {
            QVBoxLayout *block = blockLayout(i);
            view = makeElementView(element, block->parentWidget());
            if (!showFirst) {
                join(block, view);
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
        join(block, view);
    m_shownStable = stableCount;
    refreshBlocks(unchanged);
}

QVBoxLayout *TextPartView::blockLayout(size_t element)
{
    const size_t index = element / kElementsPerBlock;
    while (m_blocks.size() <= index) {
        const size_t group = m_blocks.size() / kBlocksPerGroup;
        while (m_groups.size() <= group) {
            auto *host = new QWidget;
            host->setLayout(vstack(12));
            m_layout->addWidget(host);
            m_groups.push_back(host);
        }
        auto *block = new QWidget;
        block->setLayout(vstack(12));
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
    const size_t groupsNeeded = (m_blocks.size() + kBlocksPerGroup - 1) / kBlocksPerGroup;
    for (size_t i = groupsNeeded; i < m_groups.size(); ++i)
        delete m_groups[i];
    m_groups.resize(std::min(groupsNeeded, m_groups.size()));
    for (size_t b = firstChanged / kElementsPerBlock; b < m_blocks.size(); ++b) {
        bool shows = false;
        for (size_t i = b * kElementsPerBlock; i < std::min(m_views.size(), (b + 1) * kElementsPerBlock) && !shows; ++i)
            shows = m_views[i] && !hiddenOnPurpose(m_views[i]);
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

void TextPartView::resetIncrementalParse()
{
    m_scanEnd = 0;
    m_scanInsideFence = false;
    m_stableEnd = 0;
    m_stableElements.clear();
    if (!m_parsedTail.isEmpty())
        MarkdownCache::shared().forget(m_parsedTail);
    m_parsedTail.clear();
}

QList<TextPartView::Element> TextPartView::parseIncrementally(bool grows)
{
    MarkdownCache &cache = MarkdownCache::shared();
    if (!grows)
        resetIncrementalParse();
    // Follow the fences over the lines completed since the last change.
    const QStringView text(m_text);
    qsizetype newStableEnd = m_stableEnd;
    qsizetype lineStart = m_scanEnd;
    for (qsizetype i = m_scanEnd; i < text.size(); ++i) {
        if (!isMessageLineBreak(text[i]))
            continue;
        if (isMessageFenceLine(text.sliced(lineStart, i - lineStart))) {
            if (m_scanInsideFence)
                newStableEnd = i + 1;
            m_scanInsideFence = !m_scanInsideFence;
        }
        lineStart = i + 1;
    }
    m_scanEnd = lineStart;
    // Text that starts after a closed block parses on its own as it would
    // within the whole: the parser keeps nothing across a closed block.
    if (newStableEnd > m_stableEnd) {
        m_stableElements += cache.parsedElements(m_text.sliced(m_stableEnd, newStableEnd - m_stableEnd));
        m_stableEnd = newStableEnd;
    }
    const QString tail = m_text.sliced(m_stableEnd);
    // The parse of the text's earlier, shorter end is superseded.
    if (!m_parsedTail.isEmpty() && m_parsedTail != tail)
        cache.forget(m_parsedTail);
    m_parsedTail = tail;
    return tail.isEmpty() ? QList<Element>() : cache.parsedElements(tail);
}

} // namespace tandro::ui
