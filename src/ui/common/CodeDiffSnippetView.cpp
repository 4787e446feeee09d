// How a file change's diff rows are measured, painted and copied, collapsed or in full.
#include "ui/common/CodeDiffSnippetView.h"

#include "ui/common/SourceTokenizer.h"
#include "ui/common/Toolkit.h"

#include <QPaintEvent>
#include <QPainter>

namespace tandro::ui {

namespace {
// Lays out a diff as fixed-height rows and paints only the rows that an update exposes. Everything
// horizontal follows from ruleX(), which depends on the padding and on the number column measured
// in the constructor; bandRect() starts from it, rowOrigin() from the band, and painting uses all
// three. Row colours are looked up at paint time, while the highlighted text layouts have theirs
// fixed when built. The outer view picks which lines to show but keeps the full list for copying.
constexpr int kSignWidth = 14;
constexpr int kGutterSpacing = 6;
constexpr int kGutterPadding = 8;
constexpr int kTextPaddingH = 12;
} // namespace

// The number column must fit the widest number before any geometry is read, since ruleX() builds
// on it; it starts at the member's default of 35 and only grows. The loop reads the member because
// the parameter has been moved from.
DiffRowsView::DiffRowsView(QList<DiffLine> rows, qint64 startingLine, int padding, QWidget *parent)
    : SelectableRows(parent), m_rows(std::move(rows)), m_startingLine(startingLine), m_padding(padding),
      m_codeFont(ThemeFonts::code.font()), m_signFont(systemFont(13, QFont::Bold, FontDesign::monospaced))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    const QFontMetricsF metrics(m_codeFont);
    for (int i = 0; i < m_rows.size(); ++i)
        m_numberWidth = qMax(m_numberWidth, metrics.horizontalAdvance(QString::number(rowNumber(i))));
    connect(&Theme::instance(), &Theme::appearanceChanged, this, [this] {
        // makeRowLayout() bakes the appearance's colours into the text formats, so a repaint alone
        // would keep the old ones.
        invalidateRowLayouts();
        update();
    });
}

qint64 DiffRowsView::rowNumber(int row) const
{
    const DiffLine &line = m_rows.at(row);
    // Without a number of its own a line counts from the start by its index, removed rows
    // included: start 40, row 2 gives 42.
    return line.lineNumber ? *line.lineNumber : m_startingLine + row;
}

QString DiffRowsView::sign(DiffLineType type)
{
    switch (type) {
    case DiffLineType::removed: return QStringLiteral("-");
    case DiffLineType::added: return QStringLiteral("+");
    case DiffLineType::unchanged: break;
    }
    return QStringLiteral(" ");
}

DynamicColor DiffRowsView::signColor(DiffLineType type)
{
    switch (type) {
    case DiffLineType::removed: return SystemColors::red;
    case DiffLineType::added: return SystemColors::green;
    case DiffLineType::unchanged: break;
    }
    return SystemColors::secondary;
}

DynamicColor DiffRowsView::bandColor(DiffLineType type)
{
    switch (type) {
    case DiffLineType::removed: return SystemColors::red.opacity(0.15);
    case DiffLineType::added: return SystemColors::green.opacity(0.15);
    case DiffLineType::unchanged: break;
    }
    return SystemColors::clear;
}

qreal DiffRowsView::ruleX() const
{
    // With padding 12 and the number column at 35 this is 12 + 8 + 14 + 6 + 35 + 8 = 83.
    // paintEvent() advances x through the same constants, so the two must change together.
    return m_padding + kGutterPadding + kSignWidth + kGutterSpacing + m_numberWidth + kGutterPadding;
}

QRectF DiffRowsView::bandRect(int row) const
{
    const qreal x = ruleX() + 1;
    // The width stops at 0 when the view is narrower than its gutter, so the rectangle never turns
    // negative.
    return {x, static_cast<qreal>(m_padding + row * rowHeight), qMax<qreal>(0, width() - m_padding - x),
            static_cast<qreal>(rowHeight)};
}

QSize DiffRowsView::sizeHint() const
{
    // Leaves 320 pixels for text between the band's two insets.
    return {qCeil(ruleX()) + 1 + 2 * kTextPaddingH + 320 + m_padding, heightForWidth(0)};
}

// The width plays no part because rows don't wrap: five rows with padding 12 take 24 + 120 = 144.
int DiffRowsView::heightForWidth(int) const { return 2 * m_padding + displayedRowCount() * rowHeight; }

int DiffRowsView::rowAt(qreal y) const
{
    if (m_rows.isEmpty())
        return -1;
    // Points in the padding go to the nearest row: with padding 12, y = 60 gives row 2 and y = 5
    // gives -1, clamped to 0. The empty case has to leave earlier, as the upper bound would fall
    // below the lower.
    return std::clamp(static_cast<int>(std::floor((y - m_padding) / rowHeight)), 0, displayedRowCount() - 1);
}

QPointF DiffRowsView::rowOrigin(int row) const
{
    const QRectF band = bandRect(row);
    const qreal lineHeight = QFontMetricsF(m_codeFont).height();
    return {band.left() + kTextPaddingH, band.top() + (rowHeight - lineHeight) / 2};
}

std::unique_ptr<QTextLayout> DiffRowsView::makeRowLayout(int row) const
{
    const StyledText styled = highlightedText(m_rows.at(row).content);
    auto layout = std::make_unique<QTextLayout>(styled.text, m_codeFont);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTabStopDistance(4 * QFontMetricsF(m_codeFont).horizontalAdvance(QLatin1Char(' ')));
    layout->setTextOption(option);
    layout->setFormats(styled.formats(currentAppearance()));
    layout->beginLayout();
    // One line is enough: wrapping is off and no width is set, so it runs as long as the content
    // and paintEvent() clips it.
    QTextLine line = layout->createLine();
    if (line.isValid())
        line.setPosition(QPointF(0, 0));
    layout->endLayout();
    return layout;
}

void DiffRowsView::paintEvent(QPaintEvent *event)
{
    // rowAt() returns -1 without rows, which would index outside the list below.
    if (m_rows.isEmpty())
        return;
    QPainter painter(this);
    const QRect exposed = event->rect();
    const int first = rowAt(exposed.top());
    const int last = rowAt(exposed.bottom());
    const QFontMetricsF codeMetrics(m_codeFont);
    const QColor numberColor = ComponentColors::mutedText.opacity(0.5).current();
    const QColor ruleColor = ComponentColors::divider.current();
    for (int row = first; row <= last; ++row) {
        const DiffLine &line = m_rows.at(row);
        const qreal top = m_padding + row * rowHeight;
        qreal x = m_padding + kGutterPadding;
        painter.setFont(m_signFont);
        painter.setPen(signColor(line.type).current());
        painter.drawText(QRectF(x, top, kSignWidth, rowHeight), Qt::AlignCenter, sign(line.type));
        x += kSignWidth + kGutterSpacing;
        painter.setFont(m_codeFont);
        painter.setPen(numberColor);
        painter.drawText(QRectF(x, top, m_numberWidth, rowHeight), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(rowNumber(row)));
        painter.fillRect(QRectF(ruleX(), top, 1, rowHeight), ruleColor);
        const QRectF band = bandRect(row);
        painter.fillRect(band, bandColor(line.type).current());
        painter.save();
        // Cuts long lines at the band's text inset; the surrounding save and restore keep this
        // clip off the next row's sign and number.
        painter.setClipRect(band.adjusted(kTextPaddingH, 0, -kTextPaddingH, 0));
        rowLayout(row)->draw(&painter, rowOrigin(row), selectionFormats(row));
        painter.restore();
    }
}

// ---------------------------------------------------------------------------

CodeDiffSnippetView::CodeDiffSnippetView(QList<DiffLine> diffLines, qint64 startingLine, bool isCollapsed,
                                         bool showHeader, Clock &clock, QWidget *parent)
    : SnippetFrame(isCollapsed, parent), m_diffLines(std::move(diffLines))
{
    auto *stack = vstack(0);
    // A collapsed view has no header even if one is asked for, so header() may return null.
    if (showHeader && !isCollapsed) {
        m_header = new SnippetHeader([this] { return copyText(); }, cornerRadius(), clock);
        stack->addWidget(m_header);
    }
    // Three lines or fewer pass through whole, as first(3) needs at least three. Five lines
    // collapsed show three, yet copyText() still gives five.
    const QList<DiffLine> displayed = isCollapsed && m_diffLines.size() > 3 ? m_diffLines.first(3) : m_diffLines;
    m_rows = new DiffRowsView(displayed, startingLine, isCollapsed ? 0 : 12);
    stack->addWidget(m_rows);
    setLayout(stack);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

QString CodeDiffSnippetView::copyText() const
{
    QStringList lines;
    lines.reserve(m_diffLines.size());
    for (const DiffLine &line : m_diffLines)
        lines.append(line.content);
    // Newlines go between lines only, none after the last; no lines give an empty string.
    return lines.join(QLatin1Char('\n'));
}

} // namespace tandro::ui
