#include "ui/common/StyledTextView.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

namespace tandro::ui {

StyledTextView::StyledTextView(StyledText text, QWidget *parent) : SelectableRows(parent)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    connect(&Theme::instance(), &Theme::appearanceChanged, this, [this] {
        invalidateRowLayouts();
        update();
    });
    setStyledText(std::move(text));
}

void StyledTextView::setStyledText(StyledText text)
{
    m_text = std::move(text);
    m_paragraphs.clear();
    int start = 0;
    for (;;) {
        const auto feed = m_text.text.indexOf(QLatin1Char('\n'), start);
        if (feed < 0) {
            m_paragraphs.append({start, static_cast<int>(m_text.text.size()) - start});
            break;
        }
        m_paragraphs.append({start, static_cast<int>(feed) - start});
        start = static_cast<int>(feed) + 1;
    }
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
    m_topsByWidth.clear();
    m_widest.reset();
    invalidateRowLayouts();
    updateGeometry();
    update();
}

QString StyledTextView::rowText(int row) const
{
    const Paragraph &p = m_paragraphs.at(row);
    return m_text.text.mid(p.start, p.length);
}

std::unique_ptr<QTextLayout> StyledTextView::layoutParagraph(int row, qreal width) const
{
    const Paragraph &p = m_paragraphs.at(row);
    auto layout = std::make_unique<QTextLayout>(rowText(row), font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    // Only the runs on this paragraph: a text of many lines, each with its
    // runs, does not go through all of them for each line.
    QList<QTextLayout::FormatRange> formats;
    const auto first = std::upper_bound(m_text.runs.cbegin(), m_text.runs.cend(), p.start,
                                        [](int start, const StyledRun &run) { return start < run.start + run.length; });
    StyledText onParagraph;
    for (auto it = first; it != m_text.runs.cend() && it->start < p.start + p.length; ++it)
        onParagraph.runs.append(*it);
    for (QTextLayout::FormatRange range : onParagraph.formats(currentAppearance())) {
        const int begin = std::max(range.start, p.start);
        const int end = std::min(range.start + range.length, p.start + p.length);
        if (end <= begin)
            continue;
        range.start = begin - p.start;
        range.length = end - begin;
        formats.append(range);
    }
    layout->setFormats(formats);
    layout->beginLayout();
    qreal y = 0;
    const qreal lineHeight = QFontMetricsF(font()).lineSpacing();
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLineWidth(std::max<qreal>(1, width));
        line.setPosition(QPointF(0, y));
        y += std::max(lineHeight, line.height());
    }
    layout->endLayout();
    return layout;
}

const std::vector<qreal> &StyledTextView::tops(qreal width) const
{
    // Layouts ask for the height at a few widths in turn (the preferred
    // width, the one given): keep the last few so none is laid out twice.
    for (const auto &[cachedWidth, cachedTops] : m_topsByWidth) {
        if (cachedWidth == width)
            return cachedTops;
    }
    std::vector<qreal> result(static_cast<size_t>(m_paragraphs.size()) + 1);
    qreal y = 0;
    const qreal lineHeight = QFontMetricsF(font()).lineSpacing();
    for (int i = 0; i < m_paragraphs.size(); ++i) {
        result[static_cast<size_t>(i)] = y;
        const auto layout = layoutParagraph(i, width);
        y += std::max(lineHeight, layout->boundingRect().height());
    }
    result.back() = y;
    constexpr size_t keptWidths = 4;
    if (m_topsByWidth.size() == keptWidths)
        m_topsByWidth.pop_back();
    m_topsByWidth.emplace_front(width, std::move(result));
    return m_topsByWidth.front().second;
}

QSize StyledTextView::sizeHint() const
{
    if (!m_widest) {
        const QFontMetricsF metrics(font());
        qreal widest = 0;
        for (int i = 0; i < m_paragraphs.size(); ++i)
            widest = std::max(widest, metrics.horizontalAdvance(rowText(i)));
        m_widest = widest;
    }
    const int w = qCeil(std::min<qreal>(*m_widest + 1, 480));
    return {w, heightForWidth(w)};
}

QSize StyledTextView::minimumSizeHint() const { return {0, qCeil(QFontMetricsF(font()).lineSpacing())}; }

int StyledTextView::heightForWidth(int width) const { return qCeil(tops(width).back()); }

int StyledTextView::rowAt(qreal y) const
{
    if (m_paragraphs.isEmpty())
        return -1;
    const std::vector<qreal> &t = tops(width());
    const auto it = std::upper_bound(t.begin(), t.end() - 1, y);
    return std::clamp(static_cast<int>(std::distance(t.begin(), it)) - 1, 0, rowCount() - 1);
}

QPointF StyledTextView::rowOrigin(int row) const { return {0, tops(width()).at(static_cast<size_t>(row))}; }

std::unique_ptr<QTextLayout> StyledTextView::makeRowLayout(int row) const { return layoutParagraph(row, width()); }

void StyledTextView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    for (int row = 0; row < rowCount(); ++row)
        rowLayout(row)->draw(&painter, rowOrigin(row), selectionFormats(row));
}

void StyledTextView::changeEvent(QEvent *event)
{
    SelectableRows::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        relayout();
}

void StyledTextView::resizeEvent(QResizeEvent *event)
{
    SelectableRows::resizeEvent(event);
    invalidateRowLayouts();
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
