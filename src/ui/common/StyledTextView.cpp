// How the styled text view lays out a long text in cut sections, keeps layouts near the view and selects.
#include "ui/common/StyledTextView.h"

#include "ui/common/StyledTextPieces.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tandro::ui {

namespace {

// The widest a size hint asks for; a line is measured only up to it.
constexpr qreal kHintWidth = 480;
// A text of more rows than this lays out only those near the view.
constexpr size_t kLazyRows = 256;
// Widths whose layouts are kept (layouts ask for the height at a few widths
// in turn: the preferred width, the one given).
constexpr size_t kKeptWidths = 4;
// Characters whose layouts a long text keeps at a width; past them the
// layouts farthest from the view are let go (their heights stay).
constexpr qsizetype kKeptCharacters = 128 * 1024;
} // namespace

StyledTextView::StyledTextView(StyledText text, QWidget *parent) : SelectableRows(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(&Theme::instance(), &Theme::appearanceChanged, this, [this] {
        // The colours change, not the places: the layouts are made again
        // when drawn, their heights kept.
        for (Flow &flow : m_flows) {
            for (Placed &placed : flow.placed)
                placed.layout.reset();
            flow.keptChars = 0;
        }
        update();
    });
    setStyledText(std::move(text));
}

void StyledTextView::setStyledText(StyledText text)
{
    m_text = std::move(text);
    m_pieces.clear();
    const QString &all = m_text.text;
    const int size = static_cast<int>(all.size());
    int start = 0;
    for (;;) {
        int end = static_cast<int>(all.indexOf(QLatin1Char('\n'), start));
        const bool last = end < 0;
        if (last)
            end = size;
        const QStringView paragraph = QStringView(all).sliced(start, end - start);
        const bool rightToLeft = paragraph.isRightToLeft();
        const bool mixed = paragraph.size() > kPieceLength && text_pieces::mixesDirections(paragraph, rightToLeft);
        Piece piece{start, 0, false, true, true, rightToLeft};
        while (end - piece.start > kPieceLength) {
            const text_pieces::Cut cut =
                text_pieces::cutNear(all, piece.start, piece.start + kPieceLength, end, mixed, rightToLeft);
            piece.length = cut.at - piece.start;
            m_pieces.push_back(piece);
            piece = Piece{cut.at, 0, true, cut.atBreak, cut.carries, rightToLeft};
        }
        piece.length = end - piece.start;
        m_pieces.push_back(piece);
        if (last)
            break;
        start = end + 1;
    }
    m_lazy = size > kLazyLength || m_pieces.size() > kLazyRows;
    m_layoutsMade = 0;
    clearSelection();
    relayout();
}

void StyledTextView::setTextSelectable(bool selectable)
{
    m_selectable = selectable;
    setCursor(selectable ? Qt::IBeamCursor : Qt::ArrowCursor);
    setFocusPolicy(selectable ? Qt::ClickFocus : Qt::NoFocus);
    if (!selectable)
        clearSelection();
}

void StyledTextView::relayout()
{
    m_flows.clear();
    m_widest.reset();
    invalidateRowLayouts();
    updateGeometry();
    update();
}

bool StyledTextView::isLazy() const { return m_lazy; }

QString StyledTextView::rowText(int row) const
{
    const Piece &piece = m_pieces.at(static_cast<size_t>(row));
    return m_text.text.mid(piece.start, piece.length);
}

bool StyledTextView::rowContinuesLine(int row) const { return m_pieces.at(static_cast<size_t>(row)).continues; }

StyledTextView::Flow &StyledTextView::flow(qreal width) const
{
    const qreal w = std::max<qreal>(1, width);
    for (Flow &flow : m_flows) {
        if (flow.width == w)
            return flow;
    }
    if (m_flows.size() == kKeptWidths) {
        // The width shown keeps its layouts.
        const qreal shown = std::max<qreal>(1, this->width());
        auto victim = std::prev(m_flows.end());
        if (victim->width == shown)
            --victim;
        m_flows.erase(victim);
    }
    Flow &made = m_flows.emplace_front();
    made.width = w;
    made.placed.resize(m_pieces.size());
    made.tops.assign(m_pieces.size() + 1, 0);
    const int rows = rowCount();
    if (!m_lazy) {
        for (int row = 0; row < rows; ++row)
            layOut(made, row, -1);
    } else {
        // The estimates follow what the first pieces show at this width.
        layOut(made, 0, -1);
        if (made.measuredLines == 0) {
            for (int row = 1; row < rows; ++row) {
                if (m_pieces[static_cast<size_t>(row)].length >= text_pieces::kCutWindow) {
                    layOut(made, row, -1);
                    break;
                }
            }
        }
        const auto scale = estimateScale(made);
        for (int row = 0; row < rows; ++row) {
            if (!made.placed[static_cast<size_t>(row)].measured)
                made.placed[static_cast<size_t>(row)].height = estimatedHeight(row, scale);
        }
    }
    made.topsValid = 0;
    refreshTops(made);
    return made;
}

std::pair<double, qreal> StyledTextView::estimateScale(const Flow &flow) const
{
    // The characters a line holds at this width and how tall it is: as the
    // pieces laid out at it show, or from the font before any was.
    if (flow.measuredLines > 0)
        return {flow.measuredChars / flow.measuredLines, flow.measuredHeight / flow.measuredLines};
    const QFontMetricsF metrics(font());
    return {std::max(1.0, flow.width / std::max<qreal>(1, metrics.averageCharWidth())), metrics.lineSpacing()};
}

qreal StyledTextView::estimatedHeight(int row, std::pair<double, qreal> scale) const
{
    const Piece &piece = m_pieces[static_cast<size_t>(row)];
    const double lines = piece.length / std::max(scale.first, 1.0);
    // A piece that goes on a line adds about its share of lines; a paragraph
    // takes at least one.
    return (piece.continues ? std::round(lines) : std::max(1.0, std::ceil(lines))) * scale.second;
}

qreal StyledTextView::requiredStartX(const Flow &flow, int row) const
{
    const Piece &piece = m_pieces[static_cast<size_t>(row)];
    if (!piece.continues || !piece.carries)
        return 0;
    const Placed &before = flow.placed[static_cast<size_t>(row) - 1];
    return before.measured ? before.endX : 0;
}

bool StyledTextView::isCurrent(const Flow &flow, int row) const
{
    const Placed &placed = flow.placed[static_cast<size_t>(row)];
    return placed.measured && placed.startX == requiredStartX(flow, row);
}

StyledTextView::Made StyledTextView::makeLayout(const Flow &flow, int row) const
{
    const Piece &piece = m_pieces[static_cast<size_t>(row)];
    const qreal lineSpacing = QFontMetricsF(font()).lineSpacing();
    Made made;
    Placed &placed = made.placed;
    placed.measured = true;
    placed.startX = requiredStartX(flow, row);
    const qreal aboveHeight = row > 0 ? flow.placed[static_cast<size_t>(row) - 1].lastLineHeight : lineSpacing;
    placed.layout = std::make_unique<QTextLayout>(m_text.text.mid(piece.start, piece.length), font());
    QTextLayout *layout = placed.layout.get();
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(piece.rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    // A right-to-left paragraph's lines start at the right edge.
    if (piece.rightToLeft)
        option.setAlignment(Qt::AlignRight);
    layout->setTextOption(option);
    layout->setFormats(m_text.formats(currentAppearance(), piece.start, piece.start + piece.length));
    // Drawn again on every repaint of what holds it: the glyphs are kept.
    layout->setCacheEnabled(true);
    // The first line goes on from the end of the piece before when a word
    // fits there; else (it would be cut inside a word the whole paragraph
    // breaks before) it starts a line of its own.
    bool goOn = placed.startX > 0 && placed.startX < flow.width - 1;
    for (;;) {
        bool again = false;
        qreal y = 0;
        made.newLines = 0;
        made.onNewLines = piece.length;
        placed.lastLineHeight = aboveHeight;
        layout->beginLayout();
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            if (goOn && line.lineNumber() == 0) {
                line.setLineWidth(flow.width - placed.startX);
                line.setPosition(QPointF(piece.rightToLeft ? 0 : placed.startX, -aboveHeight));
                // A line holds a character even where none fits.
                const int end = line.textStart() + line.textLength();
                if (line.naturalTextWidth() > line.width() ||
                    (end < piece.length && piece.atBreak &&
                     !text_pieces::breaksAt(m_text.text, piece.start, piece.start + piece.length, piece.start + end))) {
                    again = true;
                    break;
                }
                made.onNewLines -= line.textLength();
            } else {
                line.setLineWidth(std::max<qreal>(1, flow.width));
                line.setPosition(QPointF(0, y));
                placed.lastLineHeight = std::max(lineSpacing, line.height());
                y += placed.lastLineHeight;
                ++made.newLines;
            }
            placed.endX = piece.rightToLeft ? flow.width - (line.x() + line.width() - line.horizontalAdvance())
                                          : line.x() + line.horizontalAdvance();
        }
        layout->endLayout();
        placed.height = goOn ? y : std::max(y, lineSpacing);
        if (!again)
            break;
        goOn = false;
    }
    return made;
}

void StyledTextView::layOut(Flow &flow, int row, qreal steady) const
{
    Made made = makeLayout(flow, row);
    Placed &placed = flow.placed[static_cast<size_t>(row)];
    if (!placed.layout)
        flow.keptChars += m_pieces[static_cast<size_t>(row)].length;
    ++m_layoutsMade;
    if (made.newLines > 1) {
        flow.measuredChars += made.onNewLines;
        flow.measuredLines += made.newLines;
        flow.measuredHeight += made.placed.height;
    }
    const qreal delta = made.placed.height - placed.height;
    placed = std::move(made.placed);
    flow.topsValid = std::min(flow.topsValid, static_cast<size_t>(row));
    if (delta != 0 && steady >= 0) {
        refreshTops(flow);
        takeUp(flow, row, delta, flow.tops[static_cast<size_t>(row) + 1] - delta <= steady);
    }
    keepFewLayouts(flow, row);
}

void StyledTextView::takeUp(Flow &flow, int row, qreal delta, bool above) const
{
    // The farthest pieces first: their estimates are the least sure.
    const int count = rowCount();
    const int step = above ? 1 : -1;
    for (int i = above ? 0 : count - 1; delta != 0 && i != row && i >= 0 && i < count; i += step) {
        Placed &other = flow.placed[static_cast<size_t>(i)];
        if (other.measured)
            continue;
        const qreal taken = std::min(delta, other.height);
        other.height -= taken;
        delta -= taken;
        flow.topsValid = std::min(flow.topsValid, static_cast<size_t>(std::min(i, row)));
    }
}

void StyledTextView::refreshTops(Flow &flow) const
{
    const size_t count = flow.placed.size();
    flow.topsValid = std::min(flow.topsValid, count);
    qreal y = flow.tops[flow.topsValid];
    for (size_t row = flow.topsValid; row < count; ++row) {
        flow.tops[row] = y;
        y += flow.placed[row].height;
    }
    flow.tops[count] = y;
    flow.topsValid = count;
    flow.height = y;
}

int StyledTextView::pieceAt(const Flow &flow, qreal y) const
{
    // The last piece whose top is at or above y.
    const auto end = flow.tops.cbegin() + static_cast<qsizetype>(flow.placed.size());
    const auto found = std::upper_bound(flow.tops.cbegin(), end, y);
    return std::clamp(static_cast<int>(found - flow.tops.cbegin()) - 1, 0, rowCount() - 1);
}

std::optional<std::pair<int, qreal>> StyledTextView::lineHeld(const Flow &flow, qreal y) const
{
    const int row = pieceAt(flow, y);
    const Placed &placed = flow.placed[static_cast<size_t>(row)];
    if (!placed.layout || !isCurrent(flow, row))
        return std::nullopt;
    const QTextLayout *layout = placed.layout.get();
    const qreal local = y - flow.tops[static_cast<size_t>(row)];
    for (int i = layout->lineCount() - 1; i >= 0; --i) {
        const QTextLine line = layout->lineAt(i);
        if (line.y() <= local)
            return std::pair{m_pieces[static_cast<size_t>(row)].start + line.textStart(),
                             flow.tops[static_cast<size_t>(row)] + line.y()};
    }
    return std::nullopt;
}

void StyledTextView::holdLine(Flow &flow, std::pair<int, qreal> held) const
{
    refreshTops(flow);
    const auto after = std::upper_bound(m_pieces.cbegin(), m_pieces.cend(), held.first,
                                        [](int at, const Piece &piece) { return at < piece.start; });
    const int row = static_cast<int>(after - m_pieces.cbegin()) - 1;
    const QTextLayout *layout = flow.placed[static_cast<size_t>(row)].layout.get();
    if (!layout || !isCurrent(flow, row))
        return;
    const QTextLine line = layout->lineForTextPosition(held.first - m_pieces[static_cast<size_t>(row)].start);
    if (!line.isValid())
        return;
    // Taken from the estimates above, the farthest first, or given to the
    // farthest; where none is left (at the top of a text wider than its
    // estimates) what is read moves.
    takeUp(flow, row, flow.tops[static_cast<size_t>(row)] + line.y() - held.second, true);
    refreshTops(flow);
}

void StyledTextView::layOutWithin(Flow &flow, qreal top, qreal bottom, qreal steady) const
{
    refreshTops(flow);
    // The line at `steady` (the top of the view) is found again after and
    // put back where it was: laying out the piece before it can carry more
    // or less of its paragraph onto the line they share, which wraps the
    // piece it is in anew.
    const std::optional<std::pair<int, qreal>> held = lineHeld(flow, steady);
    // Each piece laid out moves those after it, or those before: the range
    // is looked at again from its top until none is left to lay out.
    for (int pass = 0; pass < 8; ++pass) {
        refreshTops(flow);
        bool any = false;
        for (int row = pieceAt(flow, top); row < rowCount() && flow.tops[static_cast<size_t>(row)] < bottom; ++row) {
            if (isCurrent(flow, row) && flow.placed[static_cast<size_t>(row)].layout)
                continue;
            layOut(flow, row, steady);
            refreshTops(flow);
            any = true;
        }
        if (!any)
            break;
        if (held)
            holdLine(flow, *held);
    }
}

void StyledTextView::keepFewLayouts(Flow &flow, int row) const
{
    if (!m_lazy || flow.keptChars <= kKeptCharacters)
        return;
    std::vector<int> rows;
    for (int i = 0; i < rowCount(); ++i) {
        if (flow.placed[static_cast<size_t>(i)].layout && i != row)
            rows.push_back(i);
    }
    refreshTops(flow);
    const qreal at = flow.tops[static_cast<size_t>(row)];
    const auto distance = [&](int i) { return std::abs(flow.tops[static_cast<size_t>(i)] - at); };
    std::sort(rows.begin(), rows.end(), [&](int a, int b) { return distance(a) > distance(b); });
    for (const int i : rows) {
        if (flow.keptChars <= kKeptCharacters / 2)
            break;
        flow.placed[static_cast<size_t>(i)].layout.reset();
        flow.keptChars -= m_pieces[static_cast<size_t>(i)].length;
    }
}

void StyledTextView::noteHeight() const
{
    // A height found while drawing or at the mouse is told once the event
    // is done.
    Flow &shown = shownFlow();
    refreshTops(shown);
    if (shown.reported < 0 || qCeil(shown.height) == shown.reported || m_heightNotePending)
        return;
    shown.reported = qCeil(shown.height);
    m_heightNotePending = true;
    QMetaObject::invokeMethod(
        const_cast<StyledTextView *>(this),
        [this] {
            m_heightNotePending = false;
            const_cast<StyledTextView *>(this)->updateGeometry();
        },
        Qt::QueuedConnection);
}

QSize StyledTextView::sizeHint() const
{
    if (!m_widest) {
        // Each paragraph up to the widest the hint asks for: a long one is
        // not shaped whole.
        const QFontMetricsF metrics(font());
        const QString &text = m_text.text;
        qreal widest = 0;
        for (size_t row = 0; row < m_pieces.size() && widest < kHintWidth; ++row) {
            if (m_pieces[row].continues)
                continue;
            size_t last = row;
            while (last + 1 < m_pieces.size() && m_pieces[last + 1].continues)
                ++last;
            const int end = m_pieces[last].start + m_pieces[last].length;
            qreal advance = 0;
            for (int at = m_pieces[row].start; at < end && advance < kHintWidth;) {
                int chunkEnd = std::min(end, at + text_pieces::kCutWindow);
                if (chunkEnd < end && chunkEnd - at > 1 && text.at(chunkEnd - 1).isHighSurrogate())
                    --chunkEnd;
                advance += metrics.horizontalAdvance(text.mid(at, chunkEnd - at));
                at = chunkEnd;
            }
            widest = std::max(widest, advance);
        }
        m_widest = widest;
    }
    const int w = qCeil(std::min<qreal>(*m_widest + 1, kHintWidth));
    return {w, heightForWidth(w)};
}

QSize StyledTextView::minimumSizeHint() const { return {0, qCeil(QFontMetricsF(font()).lineSpacing())}; }

int StyledTextView::heightForWidth(int width) const
{
    Flow &asked = flow(width);
    refreshTops(asked);
    asked.reported = qCeil(asked.height);
    return asked.reported;
}

int StyledTextView::rowAt(qreal y) const
{
    Flow &shown = shownFlow();
    refreshTops(shown);
    return pieceAt(shown, y);
}

QPointF StyledTextView::rowOrigin(int row) const
{
    Flow &shown = shownFlow();
    refreshTops(shown);
    return {0, shown.tops.at(static_cast<size_t>(row))};
}

QTextLayout *StyledTextView::rowLayout(int row) const
{
    Flow &shown = shownFlow();
    Placed &placed = shown.placed.at(static_cast<size_t>(row));
    if (!placed.layout || !isCurrent(shown, row))
        layOut(shown, row, -1);
    return placed.layout.get();
}

std::unique_ptr<QTextLayout> StyledTextView::makeRowLayout(int row) const
{
    // The view keeps its layouts per width (rowLayout); this one is a new
    // one, made as the kept one is.
    return makeLayout(shownFlow(), row).placed.layout;
}

std::optional<SelectableRows::Position> StyledTextView::positionAt(QPointF point) const
{
    std::optional<Position> position = SelectableRows::positionAt(point);
    // Right of where a piece ends on the line the next piece goes on: in
    // the next piece.
    if (!position || position->row + 1 >= rowCount() || !rowContinuesLine(position->row + 1) ||
        position->offset < m_pieces[static_cast<size_t>(position->row)].length)
        return position;
    const int next = position->row + 1;
    const QTextLayout *layout = rowLayout(next);
    if (layout->lineCount() == 0)
        return position;
    const QTextLine first = layout->lineAt(0);
    const QPointF local = point - rowOrigin(next);
    if (first.y() >= 0 || local.x() < first.x() || local.y() >= first.y() + first.height())
        return position;
    return Position{next, first.xToCursor(local.x())};
}

QList<int> StyledTextView::laidOutLineStarts() const
{
    QList<int> starts;
    for (const auto &line : laidOutLines())
        starts.append(line.first);
    return starts;
}

QList<std::pair<int, qreal>> StyledTextView::laidOutLines() const
{
    QList<std::pair<int, qreal>> lines;
    Flow &shown = shownFlow();
    refreshTops(shown);
    for (size_t row = 0; row < shown.placed.size(); ++row) {
        const QTextLayout *layout = shown.placed[row].layout.get();
        for (int i = 0; layout && i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            if (line.y() >= 0)
                lines.append({m_pieces[row].start + line.textStart(), shown.tops[row] + line.y()});
        }
    }
    return lines;
}

void StyledTextView::paintEvent(QPaintEvent *event)
{
    Flow &shown = shownFlow();
    const QRect rect = event->rect();
    if (m_lazy) {
        // The part shown, a screen above and below it.
        const QRect visible = visibleRegion().boundingRect();
        const QRect seen = visible.isEmpty() ? rect : visible;
        layOutWithin(shown, seen.top() - seen.height(), seen.bottom() + 1 + seen.height(), seen.top());
    }
    refreshTops(shown);
    const qreal lineSpacing = QFontMetricsF(font()).lineSpacing();
    QPainter painter(this);
    for (int row = pieceAt(shown, rect.top());
         row < rowCount() && shown.tops[static_cast<size_t>(row)] < rect.bottom() + 1 + lineSpacing; ++row)
        rowLayout(row)->draw(&painter, rowOrigin(row), selectionFormats(row), QRectF(rect));
    noteHeight();
}

void StyledTextView::changeEvent(QEvent *event)
{
    SelectableRows::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        relayout();
}

void StyledTextView::mousePressEvent(QMouseEvent *event)
{
    if (m_selectable)
        SelectableRows::mousePressEvent(event);
    else
        event->ignore();
}

void StyledTextView::mouseMoveEvent(QMouseEvent *event)
{
    if (m_selectable)
        SelectableRows::mouseMoveEvent(event);
    else
        event->ignore();
}

} // namespace tandro::ui
