// How the prose view opens a long text given whole, a little at a time over turns of the event loop.
#include "ui/chat/MarkdownDocumentLayout.h"
#include "base/GrowingText.h"
#include "ui/chat/MarkdownLineSplit.h"
#include "ui/chat/MarkdownTextView.h"

#include <QPointer>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>

// How a MarkdownTextView opens a long text given whole: a piece a turn of
// the event loop, first the stable part (pieces ending at line breaks),
// then a long last line (pieces ending where no markup is open).
namespace tandro::ui {

using namespace markdown_text;

namespace {

// Markup characters a turn renders at most: each styled run or link costs a
// format and a fragment in the document, so a line of short styled runs
// ("*a* *b* …") opens in shorter pieces than plain prose does.
constexpr qsizetype kOpenedMarkupPerTurn = 4096;

bool isInlineMarkup(QChar c)
{
    switch (c.unicode()) {
    case u'*': case u'_': case u'`': case u'~': case u'[': case u']': case u'(': case u')': case u'<': case u'>':
    case u'\\': case u'!':
        return true;
    default:
        return false;
    }
}

// How far from the start of `line` a turn renders: a turn's worth of
// characters, or less where markup is dense.
qsizetype openedLength(QStringView line)
{
    qsizetype markup = 0;
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (isInlineMarkup(line[i]) && ++markup >= kOpenedMarkupPerTurn)
            return i + 1;
    }
    return line.size();
}

// Whether the rest of a line holds more than two turns' worth: it is then
// opened a piece a turn, else rendered at once.
bool takesTurns(QStringView rest)
{
    return rest.size() > kLongMarkdownTail && 2 * openedLength(rest.first(std::min(rest.size(), kOpenedPerTurn))) < rest.size();
}

// The views opening a text in turns, in the order they began. A view near
// the part of its scroll area shown opens a piece each turn of the event
// loop; of those far from it only the first does, until it is whole, then
// hands the turn to the next. A long answer opened again makes a view for
// each of its pages: a turn takes the pieces of the few near the view and
// one more, however long the answer.
QList<QPointer<MarkdownTextView>> &openingViews()
{
    static QList<QPointer<MarkdownTextView>> views;
    return views;
}

} // namespace

MarkdownTextView::~MarkdownTextView()
{
    stopOpening();
}

void MarkdownTextView::stopOpening()
{
    if (!m_opening)
        return;
    m_opening = false;
    QList<QPointer<MarkdownTextView>> &views = openingViews();
    const bool hadTurn = !views.isEmpty() && views.first() == this;
    views.removeAll(this);
    views.removeAll(nullptr);
    m_waitingTurn = false;
    if (hadTurn && !views.isEmpty())
        views.first()->wakeToOpen();
}

void MarkdownTextView::wakeToOpen()
{
    if (!m_waitingTurn)
        return;
    m_waitingTurn = false;
    QTimer::singleShot(0, this, [this] { openMore(); });
}

bool MarkdownTextView::isNearView() const
{
    // A view of its own (no scroll area) opens at once, as do those within
    // a screen above and two below the part shown.
    const QScrollArea *area = scrollArea();
    if (!area)
        return true;
    if (!isVisible())
        return false;
    const int screen = std::max(area->viewport()->height(), 1);
    const int top = mapTo(area->viewport(), QPoint(0, 0)).y();
    return top < 2 * screen && top + height() > -screen;
}

bool MarkdownTextView::openInTurns(qsizetype stableEnd)
{
    const bool longStable = stableEnd - m_stableEnd > 2 * kOpenedPerTurn;
    if ((!longStable && !takesTurns(QStringView(m_source).sliced(stableEnd))) || !pieceLayout())
        return false;
    m_opening = true;
    // Its first pieces are short, yet the document grows long: none of
    // them is laid out whole as it goes in.
    pieceLayout()->setLazy(true);
    m_stableTarget = stableEnd;
    m_waitingTurn = false;
    openingViews().append(this);
    // The first piece goes in with the view, near the view or not: it is
    // not placed yet.
    openMore(true);
    return true;
}

qsizetype MarkdownTextView::openedPieceEnd() const
{
    // At a paragraph break in the second half of a turn's worth, else at a
    // line break there, else at the first line break after it.
    const qsizetype from = m_stableEnd + kOpenedPerTurn / 2;
    const QStringView window = QStringView(m_source).sliced(from, kOpenedPerTurn / 2);
    if (const qsizetype paragraph = window.lastIndexOf(u"\n\n"); paragraph >= 0)
        return from + paragraph + 2;
    if (const qsizetype line = window.lastIndexOf(u'\n'); line >= 0)
        return from + line + 1;
    const qsizetype next = QStringView(m_source).sliced(0, m_stableTarget).indexOf(u'\n', from + kOpenedPerTurn / 2);
    return next < 0 ? m_stableTarget : next + 1;
}

std::optional<AttributedString> MarkdownTextView::renderedOnce(const QString &piece)
{
    try {
        return renderInlineMarkdown(piece);
    } catch (const MarkdownError &) {
        return std::nullopt; // not valid Unicode: shown as plain text
    }
}

void MarkdownTextView::openStableUpTo(qsizetype end)
{
    // Rendered on its own, not kept in the shared cache: the pieces are
    // shown once.
    const QString piece = m_source.sliced(m_stableEnd, end - m_stableEnd);
    showStable(piece, renderedOnce(piece), end);
    m_breakEnd = m_stableEnd;
    m_breakDocEnd = m_stableDocEnd;
}

void MarkdownTextView::openMore(bool first)
{
    if (!m_opening)
        return;
    if (!first && openingViews().first() != this && !isNearView()) {
        // Woken when the view comes near, or its turn comes.
        m_waitingTurn = true;
        return;
    }
    // A long stable part (many lines) first, a turn's worth at a time,
    // each piece ending at a line break; then a long last line.
    if (m_stableTarget > m_stableEnd) {
        const qsizetype end =
            m_stableTarget - m_stableEnd > 2 * kOpenedPerTurn ? openedPieceEnd() : m_stableTarget;
        openStableUpTo(end);
        layOutNearView();
        QTimer::singleShot(0, this, [this] { openMore(); });
        return;
    }
    const bool turns = takesTurns(QStringView(m_source).sliced(m_stableEnd));
    if (m_line.isNull() && turns) {
        m_lineStart = m_stableEnd;
        // Read where it lies in the source, never copied.
        m_line = sharedStretch(m_source, m_stableEnd, m_source.size() - m_stableEnd);
    }
    if (!m_line.isNull() && turns) {
        std::optional<InlineMarkdownPiece> piece;
        try {
            const qsizetype from = m_stableEnd - m_lineStart;
            const qsizetype length = openedLength(QStringView(m_line).sliced(from, std::min(kOpenedPerTurn, m_line.size() - from)));
            piece = renderInlineMarkdownPiece(m_line, from, from + length);
        } catch (const MarkdownError &) {
            // Not valid Unicode: the line shows as plain text, below.
        }
        if (piece && piece->end < m_line.size()) {
            const qsizetype end = m_lineStart + piece->end;
            showStable(sharedStretch(m_source, m_stableEnd, end - m_stableEnd), std::move(piece->rendering), end);
            layOutNearView();
            QTimer::singleShot(0, this, [this] { openMore(); });
            return;
        }
    }
    finishOpening();
    layOutNearView();
}

void MarkdownTextView::finishOpening()
{
    // What is left renders as the text after a piece does: on its own.
    if (m_stableTarget > m_stableEnd)
        openStableUpTo(m_stableTarget);
    m_stableTarget = 0;
    stopOpening();
    pieceLayout()->setLazy(false);
    m_line = QString();
    if (!takeLongLine())
        replaceTail(m_source.sliced(m_stableEnd));
}

} // namespace tandro::ui
