// How the view building blocks lay out and paint: stacks, text labels and rounded panels.
#include "ui/common/Toolkit.h"

#include "ui/common/Legibility.h"

#include <QHelpEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QToolTip>
#include <QPainterPath>
#include <QStyle>
#include <QTextLayout>

namespace tandro::ui {

// Supplies margin and stack helpers, painting of rounded shapes and single text lines, and two
// widgets painted by hand, a text label and a panel. TextLabel::layoutFor is where text is split,
// wrapped and cut; the line count, the height, the elision test and the painting all go through
// it, so for the same width they agree. Setters that can change where the text is cut also refresh
// the size hints and then the tooltip that offers the full text. Colours are resolved during
// painting, so a repaint is enough to show a new appearance.
QMargins padding(int all) { return {all, all, all, all}; }
QMargins padding(int horizontal, int vertical) { return {horizontal, vertical, horizontal, vertical}; }

// The layout is returned without a parent; it gets an owner when the caller sets it on a widget or
// adds it to another layout. Spacing and margins are set explicitly, so the style's defaults do
// not apply.
QHBoxLayout *hstack(int spacing, QMargins margins)
{
    auto *layout = new QHBoxLayout;
    layout->setSpacing(spacing);
    layout->setContentsMargins(margins);
    return layout;
}

QVBoxLayout *vstack(int spacing, QMargins margins)
{
    auto *layout = new QVBoxLayout;
    layout->setSpacing(spacing);
    layout->setContentsMargins(margins);
    return layout;
}

namespace {
// A radius larger than half the shorter side makes a capsule: QPainter
// would clamp each axis on its own and draw an oval instead.
qreal capsuleClamped(const QRectF &rect, qreal radius)
{
    // For a 100 × 8 bar and a radius of 10 this gives 4, which makes both ends half circles.
    return qMin(radius, qMin(rect.width(), rect.height()) / 2);
}
} // namespace

void fillRoundedRect(QPainter &painter, const QRectF &rect, qreal radius, const QColor &color)
{
    if (color.alpha() == 0)
        return;
    radius = capsuleClamped(rect, radius);
    // The saved state gives the caller back its own pen, brush and render hints.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    if (radius > 0)
        painter.drawRoundedRect(rect, radius, radius);
    else
        painter.drawRect(rect);
    painter.restore();
}

void strokeRoundedRect(QPainter &painter, const QRectF &rect, qreal radius, const QColor &color, qreal width)
{
    // A pen of width 0 is a one-pixel hairline in Qt, not an absent one, so no stroke has to mean
    // returning here.
    if (width <= 0 || color.alpha() == 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color, width));
    painter.setBrush(Qt::NoBrush);
    // A pen paints half its width to each side of the path. Moving the path in by that half keeps
    // the whole stroke inside rect: a 100 × 40 rect with radius 8 and width 2 gets a 98 × 38 path
    // with radius 7, whose outer edge again has radius 8.
    const qreal inset = width / 2;
    const QRectF r = rect.adjusted(inset, inset, -inset, -inset);
    const qreal rr = qMax<qreal>(0, capsuleClamped(rect, radius) - inset);
    if (rr > 0)
        painter.drawRoundedRect(r, rr, rr);
    else
        painter.drawRect(r);
    painter.restore();
}

Qt::LayoutDirection textDirection(const QString &text, Qt::LayoutDirection fallback)
{
    // The first strong character outside any isolate decides the direction, so digits and
    // punctuation ahead of it do not count. This is the number of isolates open at the current
    // character.
    int isolated = 0;
    // Going through UCS-4 classifies characters beyond the basic plane as a whole and not as two
    // surrogates.
    for (const char32_t c : text.toUcs4()) {
        switch (QChar::direction(c)) {
        case QChar::DirLRI:
        case QChar::DirRLI:
        case QChar::DirFSI: ++isolated; break;
        case QChar::DirPDI:
            // A closing mark without an opening one is ignored, so the count cannot go below zero
            // and hide the letters after it.
            if (isolated > 0)
                --isolated;
            break;
        case QChar::DirL:
            if (isolated == 0)
                return Qt::LeftToRight;
            break;
        case QChar::DirR:
        case QChar::DirAL:
            if (isolated == 0)
                return Qt::RightToLeft;
            break;
        default: break;
        }
    }
    // Reached when nothing decided, as for "42" or an empty text. Anything but right-to-left,
    // including the automatic direction, becomes left-to-right.
    return fallback == Qt::RightToLeft ? Qt::RightToLeft : Qt::LeftToRight;
}

Qt::LayoutDirection ownTextDirection(const QString &text) { return textDirection(text, Qt::LeftToRight); }

void drawTextLine(QPainter &painter, const QRectF &rect, Qt::Alignment alignment, const QString &text)
{
    drawTextLine(painter, rect, alignment, text, ownTextDirection(text));
}

void drawTextLine(QPainter &painter, const QRectF &rect, Qt::Alignment alignment, const QString &text,
                  Qt::LayoutDirection direction)
{
    // The widget's sides, made absolute, so the text's own direction does
    // not move it to the other side.
    QTextOption option(QStyle::visualAlignment(painter.layoutDirection(), alignment));
    option.setTextDirection(direction);
    // The text has already been broken into lines, so one slightly too wide must run on and not
    // wrap a second time.
    option.setWrapMode(QTextOption::NoWrap);
    painter.drawText(rect, text, option);
}

// ---------------------------------------------------------------------------

TextLabel::TextLabel(QString text, FontSpec font, DynamicColor color, QWidget *parent)
    : QWidget(parent), m_text(std::move(text)), m_fontSpec(font), m_font(font.font()), m_color(color)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts call heightForWidth only when the policy carries this flag; wrapped text needs it to
    // get its full height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    repaintOnAppearanceChange(this);
    // m_font is resolved from the spec once and does not follow the type scale. Setting the same
    // spec again resolves it anew, which is why setFontSpec must not return early for an unchanged
    // one.
    connect(&Theme::instance(), &Theme::typeScaleChanged, this, [this] { setFontSpec(m_fontSpec); });
}

void TextLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
    followElision();
}

void TextLabel::setFontSpec(FontSpec font)
{
    m_fontSpec = font;
    m_font = font.font();
    updateGeometry();
    update();
    followElision();
}

void TextLabel::setColor(DynamicColor color)
{
    if (color == m_color)
        return;
    m_color = color;
    // A colour changes neither size nor line breaks, so no new layout is requested.
    update();
}

void TextLabel::setMaxLines(int lines)
{
    // Zero or less means no limit.
    m_maxLines = lines;
    updateGeometry();
    update();
    followElision();
}

void TextLabel::setWordWrap(bool wrap)
{
    m_wrap = wrap;
    QSizePolicy policy = sizePolicy();
    // The policy has to follow the wrap mode, since a label that does not wrap has a height
    // independent of its width.
    policy.setHeightForWidth(wrap);
    setSizePolicy(policy);
    updateGeometry();
    update();
    followElision();
}

void TextLabel::setKeepsWordsWhole(bool keep)
{
    // Just minimumSizeHint reads this flag, so telling the layout is enough and nothing is
    // repainted here.
    m_keepWordsWhole = keep;
    updateGeometry();
}

void TextLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

// Breaks the text into the lines to be painted at this width. Lines and directions grow and shrink
// together, because paintEvent reads both by the same index. A width of zero or less leaves each
// paragraph whole.
TextLabel::Layout TextLabel::layoutFor(qreal width) const
{
    Layout result;
    const QFontMetricsF metrics(m_font);
    const QStringList paragraphs = m_text.split(QLatin1Char('\n'));
    for (const QString &paragraph : paragraphs) {
        // The paragraph's own direction, for every line it wraps into.
        const Qt::LayoutDirection direction = ownTextDirection(paragraph);
        if (!m_wrap || width <= 0) {
            // A line that does not wrap ends in "…" where it is cut (its
            // logical end: the left of right-to-left text).
            QString line = paragraph;
            if (!m_wrap && width > 0) {
                // Half a pixel of slack keeps a text that just fits from being cut over a
                // fraction. elidedText returns a fitting text unchanged, so the comparison below
                // detects a cut.
                line = metrics.elidedText(paragraph, Qt::ElideRight, width + 0.5);
                result.elided = result.elided || line != paragraph;
            }
            result.lines.append(line);
            result.directions.append(direction);
            continue;
        }
        QTextLayout layout(paragraph, m_font);
        QTextOption option;
        // Breaks between words where possible, and inside a word when it alone is wider than the
        // line.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        option.setTextDirection(direction);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            // Setting the width is what determines where the line ends, so it has to come before
            // the start and length are read.
            line.setLineWidth(width);
            result.lines.append(paragraph.mid(line.textStart(), line.textLength()));
            result.directions.append(direction);
        }
        layout.endLayout();
        // Gives an empty label one line, so it keeps a line's height.
        if (paragraph.isEmpty() && result.lines.isEmpty()) {
            result.lines.append(QString());
            result.directions.append(direction);
        }
    }
    if (m_maxLines > 0 && result.lines.size() > m_maxLines) {
        // Elide the last visible line with the rest of the text behind it.
        QString last = result.lines.mid(m_maxLines - 1).join(QLatin1Char(' '));
        const Qt::LayoutDirection direction = result.directions.at(m_maxLines - 1);
        result.lines = result.lines.mid(0, m_maxLines - 1);
        result.directions = result.directions.mid(0, m_maxLines - 1);
        // simplified() removes the double spaces that arise where a wrapped line ended in a space
        // and the join added another.
        result.lines.append(metrics.elidedText(last.simplified(), Qt::ElideRight, width > 0 ? width : 1e6));
        result.directions.append(direction);
        // Set even when the joined rest fits: "a" and "b" on two lines with a limit of one show as
        // "a b", and the tooltip still offers the text with its line break.
        result.elided = true;
    }
    result.height = result.lines.size() * metrics.lineSpacing();
    return result;
}

int TextLabel::lineCount() const { return static_cast<int>(layoutFor(width()).lines.size()); }

bool TextLabel::isElided() const
{
    // Not laid out yet: nothing is cut; a text that wraps without a limit
    // of lines is never cut.
    if (width() <= 0 || (m_wrap && m_maxLines <= 0))
        return false;
    return layoutFor(width()).elided;
}

void TextLabel::followElision()
{
    // A tooltip the owner set stays theirs.
    if (toolTip() != m_elisionTip)
        return;
    const QString tip = isElided() ? m_text : QString();
    if (tip == m_elisionTip)
        return;
    // Both have to change together; otherwise the next call would take the label's own tip for the
    // owner's and stop updating it.
    m_elisionTip = tip;
    setToolTip(tip);
}

void TextLabel::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The width decides what is cut, so the tip is checked again after each resize.
    followElision();
}

// Asks for the widest paragraph unwrapped and counts paragraphs, not wrapped lines. For narrower
// widths the height comes from heightForWidth.
QSize TextLabel::sizeHint() const
{
    const QFontMetricsF metrics(m_font);
    qreal widest = 0;
    const QStringList paragraphs = m_text.split(QLatin1Char('\n'));
    for (const QString &p : paragraphs)
        widest = qMax(widest, metrics.horizontalAdvance(p));
    const int w = qCeil(widest);
    const int lines = m_maxLines > 0 ? qMin<int>(m_maxLines, static_cast<int>(paragraphs.size()))
                                     : static_cast<int>(paragraphs.size());
    return {w, qCeil(lines * metrics.lineSpacing())};
}

QSize TextLabel::minimumSizeHint() const
{
    const QFontMetricsF metrics(m_font);
    if (!m_wrap) {
        // Cut to an ellipsis at the least: the layout decides how much shows.
        const QSize whole = sizeHint();
        // A text narrower than the ellipsis asks for just its own width.
        return {qMin(whole.width(), qCeil(metrics.horizontalAdvance(QChar(0x2026)))), whole.height()};
    }
    qreal widestWord = 0;
    if (m_keepWordsWhole) {
        // Measured anew each time: the font follows the type scale.
        static const QRegularExpression space(QStringLiteral("\\s+"));
        for (const QString &word : m_text.split(space, Qt::SkipEmptyParts))
            widestWord = qMax(widestWord, metrics.horizontalAdvance(word));
    }
    // Unless words are to be kept whole, the width is 0 and a wrapping label can be squeezed
    // freely.
    return {qCeil(widestWord), qCeil(metrics.lineSpacing())};
}

// Rounded up so that a fractional line height does not clip the last line.
int TextLabel::heightForWidth(int width) const { return qCeil(layoutFor(width).height); }

void TextLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A painter lent by QWidget::render keeps the target's direction: the
    // label's own decides which side is its start.
    painter.setLayoutDirection(layoutDirection());
    painter.setFont(m_font);
    painter.setPen(legibleTextColor(m_color.current(), Theme::instance().appearance()));
    const Layout layout = layoutFor(width());
    const QFontMetricsF metrics(m_font);
    qreal y = 0;
    // Places the block of lines as a whole: two lines of 16 in a height of 40 start at 4. Without
    // either flag they start at the top.
    if (m_alignment & Qt::AlignVCenter)
        y = (height() - layout.height) / 2;
    else if (m_alignment & Qt::AlignBottom)
        y = height() - layout.height;
    const Qt::Alignment horizontal = m_alignment & Qt::AlignHorizontal_Mask;
    for (qsizetype i = 0; i < layout.lines.size(); ++i) {
        const QRectF lineRect(0, y, width(), metrics.lineSpacing());
        drawTextLine(painter, lineRect, horizontal | Qt::AlignVCenter, layout.lines.at(i), layout.directions.at(i));
        y += metrics.lineSpacing();
    }
}

QString elidedLabelsText(const QWidget *widget)
{
    QStringList texts;
    // Hidden labels are skipped, so the tip holds just texts that the user sees cut, one per row.
    for (const TextLabel *label : widget->findChildren<TextLabel *>())
        if (label->isVisible() && label->isElided())
            texts << label->text();
    return texts.join(QLatin1Char('\n'));
}

bool showElidedLabelsTip(QWidget *control, QEvent *event)
{
    // A tooltip set on the control itself takes precedence. Returning false tells the caller that
    // no tip was shown here.
    if (event->type() != QEvent::ToolTip || !control->toolTip().isEmpty())
        return false;
    const QString text = elidedLabelsText(control);
    if (text.isEmpty())
        return false;
    QToolTip::showText(static_cast<QHelpEvent *>(event)->globalPos(), text, control);
    return true;
}

// ---------------------------------------------------------------------------

RoundedPanel::RoundedPanel(DynamicColor fill, qreal radius, QWidget *parent)
    : QWidget(parent), m_fill(fill), m_radius(radius)
{
    repaintOnAppearanceChange(this);
}

void RoundedPanel::setFill(DynamicColor fill)
{
    m_fill = fill;
    update();
}

void RoundedPanel::setStroke(DynamicColor color, qreal width)
{
    m_stroke = color;
    m_strokeWidth = width;
    update();
}

void RoundedPanel::setRadius(qreal radius)
{
    m_radius = radius;
    update();
}

void RoundedPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    fillRoundedRect(painter, rect(), m_radius, m_fill.current());
    // Painted after the fill, so the border lies on top of its edge; at a width of 0 nothing is
    // added.
    strokeRoundedRect(painter, rect(), m_radius, m_stroke.current(), m_strokeWidth);
}

} // namespace tandro::ui
