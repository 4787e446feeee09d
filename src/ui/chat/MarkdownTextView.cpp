// How the prose view renders streamed markdown incrementally, cuts long paragraphs and asks before links.
#include "ui/chat/MarkdownTextView.h"
#include "ui/chat/EmojiObjects.h"
#include "ui/chat/MarkdownDocumentLayout.h"
#include "ui/chat/MarkdownLineSplit.h"

#include "apply/MarkdownCache.h"
#include "base/GrowingText.h"
#include "base/Text.h"
#include "ui/chat/ChatMessageText.h"
#include "ui/common/AlertSheet.h"
#include "ui/common/Toolkit.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QHelpEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace tandro::ui {

using namespace markdown_text;

namespace {

constexpr QStringView kParagraphBreak = u"\n\n";
// A paragraph's document block is cut at the start of one of its laid-out
// lines once it holds more than this many characters: the layout work of a
// change stays within the last piece, the pieces wrap as the whole did, and
// they read, select and copy as one paragraph.
constexpr int kBlockPiece = 2048;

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

// The formats of a rendering's runs, each made once. The document finds a
// format it holds by the format's hash, which a format keeps once worked
// out: a line of many short runs in a few styles hashes a few formats, not
// one per run.
class RunFormats
{
public:
    const QTextCharFormat &of(const AttributedString::Run &run)
    {
        for (const Made &made : m_made) {
            if (made.styles == run.styles && made.link == run.link)
                return made.format;
        }
        // Links to many places: the oldest made goes.
        if (m_made.size() >= kKept)
            m_made.erase(m_made.begin());
        m_made.push_back({run.styles, run.link, markdownRunFormat(run)});
        return m_made.back().format;
    }

private:
    static constexpr size_t kKept = 16;
    struct Made {
        InlineStyles styles;
        QString link;
        QTextCharFormat format;
    };
    std::vector<Made> m_made;
};

qsizetype codePoints(QStringView text)
{
    return text.size() - std::count_if(text.begin(), text.end(), [](QChar unit) { return unit.isLowSurrogate(); });
}

} // namespace

// Whether next begins with previous. A string that shares previous's
// characters holds them unchanged (a shared string is copied before it is
// changed), so only strings of their own are compared.
bool MarkdownTextView::extendsText(const QString &next, const QString &previous)
{
    if (next.size() < previous.size())
        return false;
    if (previous.isEmpty() || next.constData() == previous.constData())
        return true;
    return QStringView(next).first(previous.size()) == QStringView(previous);
}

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
    installAccessibility();
    setScaledFont(this, ChatFonts::rounded13);
    document()->setDefaultFont(ChatFonts::rounded13.font());
    connect(this, &QTextBrowser::anchorClicked, this,
            [this](const QUrl &url) { openLink(url, linkTextAt(m_releasePoint)); });
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this](const QSizeF &) { refreshHeight(); });
    connect(&Theme::instance(), &Theme::appearanceChanged, this, [this](Appearance) { refreshPalette(); });
    refreshPalette();
    refreshHeight();
}

QString MarkdownTextView::linkTextAt(const QPoint &point) const
{
    const QString href = anchorAt(point);
    if (href.isEmpty())
        return {};
    const QTextCursor cursor = cursorForPosition(point);
    const QTextBlock block = cursor.block();
    const int position = cursor.position();
    // The run of fragments with this target around the point: one link may
    // be drawn in several formats ("**[a** b](…)").
    QString text;
    bool reached = false;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const bool inLink = fragment.charFormat().isAnchor() && fragment.charFormat().anchorHref() == href;
        if (!inLink) {
            if (reached)
                break;
            text.clear();
            continue;
        }
        text += fragment.text();
        if (position >= fragment.position() && position <= fragment.position() + fragment.length())
            reached = true;
    }
    return reached ? text : QString();
}

void MarkdownTextView::openLink(const QUrl &target, const QString &text)
{
    if (!isOpenableLink(target))
        return;
    if (!linkTextMisleads(text, target)) {
        QDesktopServices::openUrl(target);
        return;
    }
    auto *question = new AlertSheet(AlertSheet::Icon::warning,
                                    QStringLiteral("Open ") + shownLinkTarget(target) + u'?',
                                    QStringLiteral("The link reads “") + text::visibleName(text.trimmed()) +
                                        QStringLiteral("” but leads to another address."),
                                    this);
    QPushButton *cancel = question->addButton(QStringLiteral("Cancel"), AlertSheet::Role::cancel);
    QPushButton *open = question->addButton(QStringLiteral("Open"), AlertSheet::Role::action);
    question->setDefaultButton(cancel);
    connect(question, &AlertSheet::buttonClicked, question, [open, target](QPushButton *clicked) {
        if (clicked == open)
            QDesktopServices::openUrl(target);
    });
    question->open();
}

void MarkdownTextView::mouseReleaseEvent(QMouseEvent *event)
{
    m_releasePoint = event->position().toPoint();
    QTextBrowser::mouseReleaseEvent(event);
}

bool MarkdownTextView::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        const auto *help = static_cast<QHelpEvent *>(event);
        if (const QString href = anchorAt(help->pos()); !href.isEmpty()) {
            QToolTip::showText(help->globalPos(), shownLinkTarget(QUrl(href)), viewport());
            return true;
        }
        QToolTip::hideText();
    }
    return QTextBrowser::viewportEvent(event);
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
    // Taking a height resizes the view, which lays out the pieces near the
    // view, whose real heights may change the document's again: that
    // change is taken once this one is done, so the least and the most
    // height never end apart (the stack would then leave a gap after it).
    if (m_refreshingHeight) {
        m_heightChanged = true;
        return;
    }
    m_refreshingHeight = true;
    for (int pass = 0; pass < 8; ++pass) {
        m_heightChanged = false;
        // No widget is taller than QWIDGETSIZE_MAX; a longer answer is shown
        // in pages (MessageTextView), and one page that tall is cut short.
        const int height = std::max(
            static_cast<int>(std::min<qreal>(std::ceil(document()->size().height()), QWIDGETSIZE_MAX)), 1);
        if (height != this->height() || minimumHeight() != height || maximumHeight() != height)
            setFixedHeight(height);
        if (!m_heightChanged)
            break;
    }
    m_refreshingHeight = false;
}

void MarkdownTextView::resizeEvent(QResizeEvent *event)
{
    // The document takes the new width (a long one only estimates its
    // blocks' heights at it); the pieces near the view are cut again where
    // their lines now break and laid out.
    QTextBrowser::resizeEvent(event);
    if (m_hasCuts && document()->textWidth() != m_fitWidth) {
        m_fitWidth = document()->textWidth();
        ++m_fitTurn;
    }
    // A height that follows text going in (each piece cut off a long line
    // resizes the view) waits for the text: its caller lays out near the
    // view once, not once a piece.
    if (!m_inserting)
        layOutNearView();
    refreshHeight();
}

void MarkdownTextView::changeEvent(QEvent *event)
{
    QTextBrowser::changeEvent(event); // gives the document the new font
    // Another font breaks the lines elsewhere.
    if (event->type() == QEvent::FontChange && m_hasCuts) {
        ++m_fitTurn;
        layOutNearView();
    }
}

QSize MarkdownTextView::sizeHint() const { return {kMessagePartMaxWidth, height()}; }

QSize MarkdownTextView::minimumSizeHint() const { return {40, height()}; }

QString MarkdownTextView::shownText() const
{
    // Emoji objects read as their emoji, the labels of folded text as shown.
    const QString text = withoutCuts(document()->toPlainText(), 0);
    return m_hasEmoji ? withFoldedMarks(text, 0, document()->characterCount() - 1, false) : text;
}

QMimeData *MarkdownTextView::createMimeDataFromSelection() const
{
    if (m_selectionSource) {
        if (QMimeData *whole = m_selectionSource())
            return whole;
    }
    std::unique_ptr<QMimeData> source(QTextBrowser::createMimeDataFromSelection());
    const QTextCursor cursor = textCursor();
    if ((!m_hasCuts && m_hiddenMarks.empty() && !m_hasEmoji) || !source || !cursor.hasSelection())
        return source.release();
    const QString text = withoutCuts(source->text(), cursor.selectionStart());
    // Labels of folded marks are copied as the marks they stand for, emoji
    // objects as their emoji; the selection then goes as plain text only.
    const QString restored = withFoldedMarks(text, cursor.selectionStart(), cursor.selectionEnd());
    auto *data = new QMimeData;
    if (source->hasHtml() && restored.isSharedWith(text))
        data->setHtml(m_hasCuts ? htmlWithoutCuts(cursor) : source->html());
    data->setText(restored);
    return data;
}

void MarkdownTextView::insertRendered(QTextCursor &cursor, const QString &text)
{
    const std::optional<AttributedString> rendered = MarkdownCache::shared().attributedString(text);
    // One edit: the document lays the text out once, not once per run.
    cursor.beginEditBlock();
    if (!rendered) {
        cursor.insertText(text, QTextCharFormat());
    } else {
        RunFormats formats;
        for (const AttributedString::Run &run : rendered->runs)
            cursor.insertText(rendered->text.sliced(run.start, run.length), formats.of(run));
    }
    cursor.endEditBlock();
}

void MarkdownTextView::setMarkdown(const QString &text, bool extendsShown)
{
    const bool extends = extendsShown ? text.size() >= m_source.size() : extendsText(text, m_source);
    if (m_source.isNull() || !extends) {
        rebuild(text);
        return;
    }
    if (text.size() == m_source.size())
        return;
    if (m_opening)
        finishOpening();
    layOutLazilyPast(text.size());
    const qsizetype shownEnd = m_source.size();
    m_source = text;
    // Paragraphs completed since the last change join the stable part; only
    // the new text (and a break that began just before it) is searched.
    const qsizetype newEnd = markdownStableEnd(m_source, m_stableEnd, shownEnd);
    if (newEnd > m_stableEnd) {
        // Shown once: its rendering is not kept in the shared cache, where
        // a long answer's pieces would hold it all twice more.
        const QString piece = m_source.sliced(m_stableEnd, newEnd - m_stableEnd);
        showStable(piece, renderedOnce(piece), newEnd);
        m_breakEnd = m_stableEnd;
        m_breakDocEnd = m_stableDocEnd;
    }
    if (!takeLongLine())
        replaceTail(m_source.sliced(m_stableEnd));
    layOutNearView();
}

bool MarkdownTextView::takeLongLine()
{
    if (m_source.size() - m_stableEnd <= kLongMarkdownTail || m_source.size() < m_longLineRetry)
        return false;
    // The tail and its two parts read the source's characters: a step of a
    // streamed line copies none of what was there.
    const QString tail = sharedStretch(m_source, m_stableEnd, m_source.size() - m_stableEnd);
    std::optional<LineSplit> split = splitLongLine(tail);
    if (!split) {
        // Tried again once as much text again has come.
        m_longLineRetry = m_source.size() + kLongMarkdownTail;
        return false;
    }
    showStable(sharedStretch(tail, 0, split->at), std::move(split->first), m_stableEnd + split->at);
    showTail(sharedStretch(tail, split->at, tail.size() - split->at), std::move(split->rest), false);
    return true;
}

void MarkdownTextView::showStable(const QString &piece, std::optional<AttributedString> rendered, qsizetype stableEnd)
{
    const QScopedValueRollback<bool> inserting(m_inserting, true);
    showTail(piece, std::move(rendered), true);
    m_stableDocEnd = document()->characterCount() - 1;
    m_stableEnd = stableEnd;
    m_tail.clear();
    m_tailShown = AttributedString();
    m_tailEmoji.clear();
    // The block the stable part ends in is cut before its last line, so
    // the text that follows lays out with that line only.
    const QTextBlock last = document()->findBlock(m_stableDocEnd);
    if (m_stableDocEnd - last.position() > kBlockPiece)
        cutBlock(last, m_stableDocEnd, !isLazy());
}

void MarkdownTextView::closeAtStableEnd(bool insideLine)
{
    if (insideLine && !m_opening) {
        m_breakEnd = m_stableEnd;
        m_breakDocEnd = m_stableDocEnd;
    }
    if (m_opening)
        pieceLayout()->setLazy(false);
    stopOpening();
    m_line = QString();
    m_stableTarget = 0;
    if (!m_tail.isEmpty())
        MarkdownCache::shared().forget(m_tail);
    // The break that ends the stable part begins the next page instead.
    const bool endsWithBreak = m_breakEnd > 0 && m_source.at(m_breakEnd - 1) == u'\n' && m_breakDocEnd > 0 &&
        document()->characterAt(m_breakDocEnd - 1) == QChar::ParagraphSeparator;
    const qsizetype stableEnd = endsWithBreak ? m_breakEnd - 1 : m_breakEnd;
    QTextCursor cursor(document());
    cursor.setPosition(endsWithBreak ? m_breakDocEnd - 1 : m_breakDocEnd);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    // The page ends here: it goes on reading the answer's characters (a
    // truncated copy would hold its text a second time).
    m_source = sharedStretch(m_source, 0, stableEnd);
    m_stableEnd = m_breakEnd = stableEnd;
    m_stableDocEnd = m_breakDocEnd = document()->characterCount() - 1;
    m_tail.clear();
    m_tailShown = AttributedString();
    m_tailEmoji.clear();
}

void MarkdownTextView::rebuild(const QString &text)
{
    if (!m_tail.isEmpty())
        MarkdownCache::shared().forget(m_tail);
    document()->clear();
    m_hiddenMarks.clear();
    m_tailFirstLabel = 0;
    m_tailFirstFold = -1;
    layOutLazilyPast(text.size());
    m_source = text.isNull() ? QStringLiteral("") : text;
    m_stableEnd = m_breakEnd = 0;
    m_stableDocEnd = m_breakDocEnd = 0;
    m_hasCuts = false;
    m_hasEmoji = false;
    m_fitWidth = 0;
    m_longLineRetry = 0;
    if (m_opening)
        pieceLayout()->setLazy(false);
    stopOpening();
    m_line = QString();
    m_stableTarget = 0;
    m_tail.clear();
    m_tailShown = AttributedString();
    m_tailEmoji.clear();
    const qsizetype stableEnd = markdownStableEnd(m_source, 0, 0);
    // A text of many lines (a list nested thousands of levels) is opened a
    // piece a turn of the event loop.
    if (stableEnd > 2 * kOpenedPerTurn && openInTurns(stableEnd))
        return;
    if (stableEnd > 0) {
        const QString stable = m_source.first(stableEnd);
        showStable(stable, MarkdownCache::shared().attributedString(stable), stableEnd);
        m_breakEnd = m_stableEnd;
        m_breakDocEnd = m_stableDocEnd;
    }
    // So is a line of a megabyte.
    if (openInTurns(m_stableEnd))
        return;
    if (!takeLongLine())
        replaceTail(m_source.sliced(m_stableEnd));
    layOutNearView();
}

void MarkdownTextView::replaceTail(const QString &tail)
{
    // The tail given here is a copy of its own (a few thousand characters
    // while a line streams, a page's at most): the shared cache keeps it as
    // a key, and a stretch of the source would keep the whole answer's
    // characters alive there after the chat is gone.
    showTail(tail,
             tail.isEmpty() ? std::optional<AttributedString>(AttributedString())
                            : MarkdownCache::shared().attributedString(tail),
             false);
}

void MarkdownTextView::showTail(const QString &tail, std::optional<AttributedString> rendered, bool stable)
{
    // The rendering of the previous tail is superseded: drop it from the cache.
    if (!m_tail.isEmpty() && m_tail != tail)
        MarkdownCache::shared().forget(m_tail);
    const bool plain = !rendered;
    // A cluster of a great many combining marks is shown with its first few
    // and the rest counted: shaping it whole would hold the window.
    // A line indented thousands of levels deep is shown at a bounded depth.
    // The source is read through at(): it shares the answer's characters,
    // and a write access would copy all of them on every step.
    const bool atLineStart = m_stableEnd == 0 || m_source.at(m_stableEnd - 1) == u'\n';
    BoundedRendering bounded = markdown_text::withBoundedText(
        plain ? AttributedString{tail, {AttributedString::Run{0, tail.size(), {}, {}}}} : std::move(*rendered),
        marksBeforeTail(), atLineStart);
    // What the new rendering shares with the one shown stays in the
    // document: removed text is garbage the document compacts now and then
    // by copying all of it, which a long answer must not pay on every frame.
    // The labels of the tail shown go with it, so none is kept.
    // Each emoji an object drawn from an image: laying out colour emoji as
    // text works their widths out anew, from their bitmaps, every time.
    markdown_text::EmojiRendering objects = markdown_text::withEmojiObjects(std::move(bounded.rendering));
    bounded.rendering = std::move(objects.rendering);
    if (!objects.emoji.isEmpty()) {
        // The labels after an emoji move up by what its object stands for.
        qsizetype shift = 0;
        auto emoji = objects.emoji.cbegin();
        for (MarkFold &fold : bounded.folds) {
            for (; emoji != objects.emoji.cend() && emoji->at < fold.at - shift; ++emoji)
                shift += emoji->text.size() - 1;
            fold.at -= shift;
        }
        if (!pieceLayout())
            usePieceLayout();
        m_hasEmoji = true;
    }
    qsizetype kept = !plain && m_tailShown ? sharedRenderingPrefix(*m_tailShown, bounded.rendering) : 0;
    // Two emoji read alike as objects: what is kept ends at the first that
    // changed.
    for (qsizetype i = 0; i < std::max(m_tailEmoji.size(), objects.emoji.size()); ++i) {
        const qsizetype before = i < m_tailEmoji.size() ? m_tailEmoji[i].at : kept;
        const qsizetype now = i < objects.emoji.size() ? objects.emoji[i].at : kept;
        if (std::min(before, now) >= kept)
            break;
        if (i >= m_tailEmoji.size() || i >= objects.emoji.size() || !(m_tailEmoji[i] == objects.emoji[i])) {
            kept = std::min(before, now);
            break;
        }
    }
    if (m_tailFirstFold >= 0)
        kept = std::min(kept, m_tailFirstFold);
    if (!bounded.folds.isEmpty())
        kept = std::min(kept, bounded.folds.first().at);
    m_hiddenMarks.resize(m_tailFirstLabel, HiddenMarks());
    // A piece that goes on with marks counted at the end of the stable part
    // adds them to its label (for good when the piece is stable too): a
    // long cluster streamed in pieces shows one count.
    std::optional<EndingLabel> merged;
    if (!bounded.folds.isEmpty() && bounded.folds.first().at == 0)
        merged = labelEndingAt(m_stableDocEnd);
    QList<std::pair<qsizetype, int>> labels;
    // The tail lies at m_stableEnd of the source.
    qsizetype searched = m_stableEnd;
    for (const MarkFold &fold : bounded.folds) {
        HiddenText hiddenText = hiddenInSource(fold, m_stableEnd, m_stableEnd + tail.size(), searched);
        const qsizetype count = fold.indent ? fold.hiddenLength() : codePoints(fold.hidden);
        if (merged && labels.isEmpty()) {
            HiddenMarks &hidden = m_hiddenMarks[static_cast<size_t>(merged->number)];
            hidden.tailMarks = {std::move(hiddenText)};
            hidden.tailCount = count;
            if (stable) {
                hidden.marks += std::exchange(hidden.tailMarks, {});
                hidden.count += std::exchange(hidden.tailCount, 0);
            }
            labels.append({-1, merged->number});
            continue;
        }
        labels.append({fold.at, static_cast<int>(m_hiddenMarks.size())});
        m_hiddenMarks.push_back({{std::move(hiddenText)}, count, {}, 0, fold.indent});
    }
    const QScopedValueRollback<bool> inserting(m_inserting, true);
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.setPosition(merged ? merged->start : m_stableDocEnd + static_cast<int>(kept));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.setCharFormat(QTextCharFormat());
    if (merged) {
        const HiddenMarks &hidden = m_hiddenMarks[static_cast<size_t>(merged->number)];
        cursor.insertText(text::foldedMarksLabel(hidden.count + hidden.tailCount), merged->format);
        m_stableDocEnd = cursor.position();
        labels.removeFirst();
        kept = bounded.folds.first().length;
    }
    insertRuns(cursor, bounded.rendering, kept, stable, labels, objects.emoji);
    cursor.endEditBlock();
    m_tail = tail;
    m_tailShown = plain ? std::nullopt : std::optional<AttributedString>(std::move(bounded.rendering));
    m_tailEmoji = stable ? QList<markdown_text::EmojiObject>() : std::move(objects.emoji);
    m_tailFirstFold = bounded.folds.isEmpty() ? -1 : bounded.folds.first().at;
    if (stable) {
        m_tailFirstLabel = m_hiddenMarks.size();
        m_tailFirstFold = -1;
    }
}

void MarkdownTextView::insertRuns(QTextCursor &cursor, const AttributedString &rendering, qsizetype from, bool mayCut,
                                  const QList<std::pair<qsizetype, int>> &labels,
                                  const QList<markdown_text::EmojiObject> &emoji)
{
    RunFormats formats;
    auto label = labels.begin();
    auto object = emoji.begin();
    for (const AttributedString::Run &run : rendering.runs) {
        while (label != labels.end() && label->first < run.start)
            ++label;
        while (object != emoji.end() && object->at < run.start)
            ++object;
        QTextCharFormat format = formats.of(run);
        if (label != labels.end() && label->first == run.start)
            format.setProperty(kFoldedMarks, label->second);
        if (object != emoji.end() && object->at == run.start && run.length == 1)
            format = markdown_text::emojiFormat(std::move(format), object->text);
        qsizetype start = std::max(run.start, from);
        const qsizetype end = run.start + run.length;
        while (start < end) {
            // A long line inserted at once (an answer opened again) is cut
            // into pieces as it goes in, so it is never laid out whole.
            const qsizetype room = mayCut ? std::max<qsizetype>(1, 2 * kBlockPiece - cursor.positionInBlock()) : end - start;
            const qsizetype length = std::min({end - start, room, mayCut ? qsizetype(kBlockPiece) : end - start});
            const int at = cursor.position();
            const int blocks = document()->blockCount();
            cursor.insertText(rendering.text.sliced(start, length), format);
            // The text's own line breaks begin paragraphs, which take the
            // format of the block they split: none of them goes on a line.
            const QTextBlock before = document()->blockCount() != blocks ? document()->findBlock(at) : QTextBlock();
            if (before.isValid() && continuesLine(before)) {
                for (QTextBlock block = before.next(); block.isValid() && block.position() <= cursor.position();
                     block = block.next()) {
                    QTextBlockFormat plain = block.blockFormat();
                    plain.clearProperty(kContinuesLine);
                    plain.clearProperty(QTextFormat::LayoutDirection);
                    QTextCursor(block).setBlockFormat(plain);
                }
            }
            start += length;
            // A line opened in turns is long: its pieces are fitted near
            // the view only, as the lazy layout lays them out.
            if (mayCut && cursor.positionInBlock() >= 2 * kBlockPiece)
                cutBlock(cursor.block(), cursor.position(), !isLazy() && !m_opening);
        }
    }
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

} // namespace tandro::ui
