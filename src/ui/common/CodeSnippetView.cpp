// How a code snippet wraps its lines, numbers them and lays out only the rows in view.
#include "ui/common/CodeSnippetView.h"

#include "ui/common/CodeDiffSnippetView.h"
#include "ui/common/SourceTokenizer.h"
#include "ui/common/Toolkit.h"

#include <QPaintEvent>
#include <QTextBoundaryFinder>
#include <QPainter>

#include <algorithm>

namespace tandro::ui {

namespace {
// Shows source text as numbered, wrapping lines. CodeSnippetView splits the text and hands it to a
// CodeLinesView, or builds a diff view when it is given diff lines. CodeLinesView measures how
// many visual lines each line takes at a code width and keeps the resulting tops, from which it
// answers questions of height, row position and row under a point. Painting turns the exposed
// rectangle into a range of rows and draws just those. Measuring and row layout both rely on
// columnWrap, so they must go on breaking a line alike.
constexpr int kColumnSpacing = 12;
constexpr int kNumberLeading = 4;
constexpr int kNumberTrailing = 8;
constexpr int kTabWidth = 4; // in spaces
} // namespace

CodeLinesView::CodeLinesView(QStringList lines, qint64 startingLine, int padding, QWidget *parent)
    : SelectableRows(parent), m_lines(std::move(lines)), m_startingLine(startingLine), m_padding(padding),
      m_codeFont(ThemeFonts::code.font()), m_numberFont(ThemeFonts::codeSmall.font())
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    const QFontMetricsF code(m_codeFont);
    const QFontMetricsF numbers(m_numberFont);
    m_codeLineHeight = code.height();
    m_numberLineHeight = numbers.height();
    m_advance = code.horizontalAdvance(QLatin1Char(' '));
    if (!m_lines.isEmpty()) {
        // Labels count up by one, so the widest is at one of the two ends.
        m_numberWidth = qMax<qreal>(30, qMax(numbers.horizontalAdvance(lineLabel(0)),
                                             numbers.horizontalAdvance(lineLabel(lineCount() - 1))));
    }
    connect(&Theme::instance(), &Theme::appearanceChanged, this, [this] {
        invalidateRowLayouts();
        update();
    });
}

// With padding 12 and the smallest number width of 30, code starts at 12 + 4 + 30 + 8 + 12 = 66.
qreal CodeLinesView::codeColumnX() const
{
    return m_padding + kNumberLeading + m_numberWidth + kNumberTrailing + kColumnSpacing;
}

// The padding comes off the right side too: a width of 558 with code starting at 66 leaves 480.
// The lower limit of 1 keeps a very narrow view from wrapping at a zero or negative width.
qreal CodeLinesView::codeWidthFor(qreal width) const { return qMax<qreal>(1, width - codeColumnX() - m_padding); }

QTextOption CodeLinesView::textOption() const
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTabStopDistance(kTabWidth * m_advance);
    return option;
}

QList<int> CodeLinesView::columnWrap(const QString &line, qreal width) const
{
    // Printable ASCII has one advance in the monospaced font. Tabs are allowed
    // only in a line that fits, where their stops do not matter for wrapping.
    const qreal tab = kTabWidth * m_advance;
    qreal x = 0;
    bool hasTab = false;
    for (const QChar ch : line) {
        const char16_t c = ch.unicode();
        if (c == u'\t') {
            hasTab = true;
            // Moves to the next tab stop, also from a stop it already stands on. With stops every
            // 32, x = 16 goes to 32 and x = 32 goes to 64; the 1e-6 makes a sum that rounding left
            // just below 32 count as 32.
            x = (std::floor(x / tab + 1e-6) + 1) * tab;
        } else if (c >= 0x20 && c < 0x7f) {
            x += m_advance;
        } else {
            return {};
        }
    }
    const auto length = static_cast<int>(line.size());
    // An empty line ends here as well and gives {0}, one visual line, which is not the same as the
    // empty list that sends the caller to the text layout.
    if (x <= width - 1)
        return {length};
    if (hasTab)
        return {};
    // Greedy filling at the line-break opportunities of the text, as the text
    // layout does; spaces at the end of a visual line hang past its edge, and
    // a piece longer than a whole line is cut anywhere.
    const int columns = std::max(1, static_cast<int>(std::floor((width - 1) / m_advance)));
    QList<int> breaks;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, line);
    for (qsizetype p = finder.toNextBoundary(); p > 0; p = finder.toNextBoundary())
        if (p < length)
            breaks.append(static_cast<int>(p));
    QList<int> lengths;
    int start = 0;
    auto visibleEnd = [&line](int from, int end) {
        while (end > from && line[end - 1] == QLatin1Char(' '))
            --end;
        return end;
    };
    // Take "aaaa bbbb cccc" at 9 columns, with breaks at 5 and 10. The text up to 10 has 9 visible
    // characters, so it fits and its last space hangs; the 4 characters left end the loop, giving
    // {10, 4}. The lengths add up to the length of the line.
    while (visibleEnd(start, length) - start > columns) {
        int next = -1;
        for (int b : breaks) {
            if (b <= start)
                continue;
            if (visibleEnd(start, b) - start > columns)
                break;
            next = b;
        }
        // No break fits, so the piece is cut at the full column count. As that is at least 1,
        // start advances on every round and the loop ends.
        if (next < 0)
            next = start + columns;
        lengths.append(next - start);
        start = next;
    }
    lengths.append(length - start);
    return lengths;
}

int CodeLinesView::measureWraps(const QString &line, qreal width) const
{
    // Arithmetic goes first because it spares a text layout for each line. The fallback below has
    // to use the same font, option and width as makeRowLayout, or the heights would not match what
    // is painted.
    const QList<int> columns = columnWrap(line, width);
    if (!columns.isEmpty())
        return static_cast<int>(columns.size());
    QTextLayout layout(line, m_codeFont);
    layout.setTextOption(textOption());
    layout.beginLayout();
    int count = 0;
    for (QTextLine l = layout.createLine(); l.isValid(); l = layout.createLine()) {
        l.setLineWidth(width);
        ++count;
    }
    layout.endLayout();
    return qMax(1, count);
}

// Measures all lines once for each new width. Entries do not go stale, since lines and fonts stay
// as the constructor set them. The reference points into m_geometries, and a later call with
// another width may invalidate it, so finish with it first.
const CodeLinesView::Geometry &CodeLinesView::geometryFor(qreal codeWidth) const
{
    for (const Geometry &g : m_geometries)
        if (g.codeWidth == codeWidth)
            return g;
    Geometry g;
    g.codeWidth = codeWidth;
    const auto n = static_cast<size_t>(m_lines.size());
    g.tops.resize(n + 1);
    g.wraps.resize(n);
    qreal y = 0;
    for (size_t i = 0; i < n; ++i) {
        g.tops[i] = y;
        g.wraps[i] = measureWraps(m_lines[static_cast<qsizetype>(i)], codeWidth);
        y += g.wraps[i] * m_codeLineHeight + entrySpacing;
    }
    g.tops[n] = y;
    g.codeHeight = n > 0 ? y - entrySpacing : 0;
    // Four widths are kept at most; the one measured first goes, however recently it was used.
    if (m_geometries.size() >= 4)
        m_geometries.erase(m_geometries.begin());
    m_geometries.push_back(std::move(g));
    return m_geometries.back();
}

int CodeLinesView::wrappedLineCount(int index) const
{
    return geometryFor(codeWidthFor(width())).wraps.at(static_cast<size_t>(index));
}

// One code line high, not the whole entry, so the smaller number is centred on the first visual
// line of a wrapped entry.
QRectF CodeLinesView::numberCell(int index) const
{
    const QPointF origin = rowOrigin(index);
    return {static_cast<qreal>(m_padding + kNumberLeading), origin.y(), m_numberWidth, m_codeLineHeight};
}

QSize CodeLinesView::sizeHint() const
{
    const int w = qCeil(codeColumnX() + m_padding + 480);
    return {w, heightForWidth(w)};
}

int CodeLinesView::heightForWidth(int width) const
{
    const Geometry &g = geometryFor(codeWidthFor(width));
    return qCeil(2 * m_padding + g.codeHeight);
}

void CodeLinesView::resizeEvent(QResizeEvent *event)
{
    SelectableRows::resizeEvent(event);
    // Row layouts are made for the current width and have to go; the geometries are keyed by width
    // and can stay.
    invalidateRowLayouts();
}

int CodeLinesView::rowAt(qreal y) const
{
    if (m_lines.isEmpty())
        return -1;
    const Geometry &g = geometryFor(codeWidthFor(width()));
    const qreal local = y - m_padding;
    // The last entry whose top is at or above y.
    const auto it = std::upper_bound(g.tops.begin(), g.tops.end() - 1, local);
    // With tops at 0, 20 and 40, a local y of 25 finds 40 and steps back to row 1, while 18, in
    // the gap, belongs to row 0. Above the first top this is -1, which the clamp turns into row 0.
    const auto index = std::distance(g.tops.begin(), it) - 1;
    return std::clamp(static_cast<int>(index), 0, lineCount() - 1);
}

QPointF CodeLinesView::rowOrigin(int row) const
{
    const Geometry &g = geometryFor(codeWidthFor(width()));
    return {codeColumnX(), m_padding + g.tops.at(static_cast<size_t>(row))};
}

std::unique_ptr<QTextLayout> CodeLinesView::makeRowLayout(int row) const
{
    // The column counts below come from the raw line, so the styled text has to hold the same
    // characters in the same places.
    const StyledText styled = highlightedText(m_lines.at(row));
    auto layout = std::make_unique<QTextLayout>(styled.text, m_codeFont);
    layout->setTextOption(textOption());
    layout->setFormats(styled.formats(currentAppearance()));
    const qreal codeWidth = codeWidthFor(width());
    // Lines measured by columns are laid out by the same columns, so the
    // painted rows always match the measured heights.
    const QList<int> columns = columnWrap(m_lines.at(row), codeWidth);
    layout->beginLayout();
    qreal y = 0;
    int index = 0;
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        if (!columns.isEmpty() && index < columns.size())
            line.setNumColumns(columns[index], codeWidth);
        else
            line.setLineWidth(codeWidth);
        line.setPosition(QPointF(0, y));
        // The same fixed step that geometryFor multiplies by, whatever height the layout itself
        // reports.
        y += m_codeLineHeight;
        ++index;
    }
    layout->endLayout();
    return layout;
}

void CodeLinesView::paintEvent(QPaintEvent *event)
{
    if (m_lines.isEmpty())
        return;
    QPainter painter(this);
    const QRect exposed = event->rect();

    // Line numbers: each on the first row of its line, however its line wraps.
    const int first = rowAt(exposed.top());
    const int last = rowAt(exposed.bottom());
    painter.setFont(m_numberFont);
    painter.setPen(ComponentColors::mutedText.opacity(0.6).current());
    for (int i = first; i <= last; ++i)
        painter.drawText(numberCell(i), Qt::AlignRight | Qt::AlignVCenter, lineLabel(i));

    for (int row = first; row <= last; ++row)
        rowLayout(row)->draw(&painter, rowOrigin(row), selectionFormats(row));
}

// ---------------------------------------------------------------------------

QStringList CodeSnippetView::splitLines(const QString &code)
{
    // "a\r\nb\n" gives "a", "b" and an empty line. Empty text still gives one line, so the body
    // has a row to number.
    QStringList lines = code.split(QLatin1Char('\n'));
    for (QString &line : lines)
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
    return lines;
}

CodeSnippetView::CodeSnippetView(QString code, qint64 startingLine, bool isCollapsed, bool showHeader,
                                 std::optional<QList<DiffLine>> diffLines, Clock &clock, QWidget *parent)
    : SnippetFrame(isCollapsed, parent), m_code(std::move(code))
{
    auto *stack = vstack(0);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    if (diffLines) {
        // Diff mode returns early: m_header and m_body stay null and m_displayed stays empty, so
        // check isDiffMode before using them.
        m_diff = new CodeDiffSnippetView(std::move(*diffLines), startingLine, isCollapsed, showHeader, clock);
        stack->addWidget(m_diff);
        setLayout(stack);
        return;
    }
    if (showHeader && !isCollapsed) {
        m_header = new SnippetHeader([this] { return m_code; }, cornerRadius(), clock);
        stack->addWidget(m_header);
    }
    m_displayed = splitLines(m_code);
    // Only the displayed lines are cut; m_code, and so copyText, keeps the whole text.
    if (isCollapsed && m_displayed.size() > 3)
        m_displayed = m_displayed.first(3);
    m_body = new CodeLinesView(m_displayed, startingLine, isCollapsed ? 0 : 12);
    stack->addWidget(m_body);
    setLayout(stack);
}

void CodeSnippetView::paintEvent(QPaintEvent *event)
{
    // In diff mode the diff snippet draws its own frame.
    if (!m_diff)
        SnippetFrame::paintEvent(event);
}

} // namespace tandro::ui
