#include "ui/chat/CodeBlockView.h"

#include "base/Text.h"
#include "ui/chat/ChatMessageText.h"

#include "ui/common/SwiftHighlighter.h"
#include "ui/common/Toolkit.h"

#include <QEvent>
#include <QFontInfo>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <algorithm>
#include <utility>

namespace tandro::ui {

namespace {

bool isCodeBlockLineBreak(QChar c) { return c == u'\n'; }

} // namespace

CodeBlockRows::CodeBlockRows(QWidget *parent) : SelectableRows(parent), m_font(ChatFonts::monospaced13.font())
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(false);
    setCursor(Qt::IBeamCursor);
    takeFontMetrics();
    setText({});
}

void CodeBlockRows::takeFontMetrics()
{
    const QFontMetricsF metrics(m_font);
    m_lineHeight = metrics.lineSpacing();
    // In a fixed-pitch font every printable ASCII character advances as
    // far: a line of them is measured by its length, not shaped.
    m_asciiAdvance = QFontInfo(m_font).fixedPitch() ? metrics.horizontalAdvance(u'M') : 0;
}

bool CodeBlockRows::followFont()
{
    QFont font = ChatFonts::monospaced13.font();
    if (font == m_font)
        return false;
    m_font = std::move(font);
    takeFontMetrics();
    setText(std::move(m_text)); // measured and laid out with the new font
    return true;
}

void CodeBlockRows::setText(StyledText styled, qsizetype unchanged)
{
    m_text = std::move(styled);
    const QString &text = m_text.text;
    // The lines whose line feed lies in the unchanged part stay as they are.
    size_t kept = 0;
    if (!m_lineStarts.empty() && unchanged > 0)
        kept = static_cast<size_t>(std::upper_bound(m_lineStarts.cbegin(), m_lineStarts.cend(),
                                                    std::min(unchanged, text.size())) -
                                   m_lineStarts.cbegin() - 1);
    m_lineStarts.resize(kept + 1, 0);
    m_widestUpTo.resize(kept);
    for (qsizetype i = m_lineStarts.back(); i < text.size(); ++i)
        if (isCodeBlockLineBreak(text[i]))
            m_lineStarts.push_back(i + 1);
    const QFontMetricsF metrics(m_font);
    const auto printableAscii = [](QStringView line) {
        return std::all_of(line.cbegin(), line.cend(), [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
    };
    for (auto line = static_cast<int>(kept); line < lineCount(); ++line) {
        const qreal before = line > 0 ? m_widestUpTo[static_cast<size_t>(line) - 1] : 0;
        const QString shown = lineText(line);
        const qreal width = m_asciiAdvance > 0 && printableAscii(shown) ? m_asciiAdvance * static_cast<qreal>(shown.size())
                                                                        : metrics.horizontalAdvance(shown);
        m_widestUpTo.push_back(std::max(before, width));
    }
    m_linesMeasured = lineCount() - static_cast<qsizetype>(kept);
    m_maxLineWidth = m_widestUpTo.back();
    clearSelection();
    invalidateRowLayouts();
    updateGeometry();
    resize(sizeHint().expandedTo(QSize(width(), 0)).boundedTo(QSize(QWIDGETSIZE_MAX, sizeHint().height())));
    update();
}

StyledText CodeBlockRows::takeText() { return std::exchange(m_text, StyledText()); }

qsizetype CodeBlockRows::lineEnd(int line) const
{
    if (line + 1 < lineCount())
        return m_lineStarts[static_cast<size_t>(line) + 1] - 1; // before the line feed
    return m_text.text.size();
}

QString CodeBlockRows::lineText(int line) const
{
    QString text = m_text.text.sliced(m_lineStarts[static_cast<size_t>(line)],
                                      lineEnd(line) - m_lineStarts[static_cast<size_t>(line)]);
    if (text.endsWith(u'\r'))
        text.chop(1);
    return text;
}

QSize CodeBlockRows::sizeHint() const
{
    return {static_cast<int>(std::ceil(m_maxLineWidth)) + 2 * padding + 1,
            static_cast<int>(std::ceil(m_lineHeight * lineCount())) + 2 * padding};
}

int CodeBlockRows::rowAt(qreal y) const
{
    if (lineCount() == 0)
        return -1;
    const int row = static_cast<int>(std::floor((y - padding) / m_lineHeight));
    return std::clamp(row, 0, lineCount() - 1);
}

QPointF CodeBlockRows::rowOrigin(int row) const
{
    return {static_cast<qreal>(padding), padding + row * m_lineHeight};
}

std::unique_ptr<QTextLayout> CodeBlockRows::makeRowLayout(int row) const
{
    auto layout = std::make_unique<QTextLayout>(lineText(row), m_font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout->setTextOption(option);
    // The row is kept and drawn again on every repaint: its shaped glyphs
    // are kept with it instead of being shaped anew for each draw.
    layout->setCacheEnabled(true);
    // The runs that fall on this line, cut to it.
    const qsizetype start = m_lineStarts[static_cast<size_t>(row)];
    const qsizetype end = start + layout->text().size();
    const Appearance appearance = currentAppearance();
    QList<QTextLayout::FormatRange> formats;
    const auto first = std::upper_bound(m_text.runs.cbegin(), m_text.runs.cend(), start,
                                        [](qsizetype value, const StyledRun &run) { return value < run.start + run.length; });
    for (auto it = first; it != m_text.runs.cend() && it->start < end; ++it) {
        const qsizetype from = std::max<qsizetype>(it->start, start);
        const qsizetype to = std::min<qsizetype>(it->start + it->length, end);
        if (to <= from)
            continue;
        QTextLayout::FormatRange range;
        range.start = static_cast<int>(from - start);
        range.length = static_cast<int>(to - from);
        range.format.setForeground(it->color.resolve(appearance));
        formats.append(range);
    }
    layout->setFormats(formats);
    layout->beginLayout();
    QTextLine line = layout->createLine();
    if (line.isValid())
        line.setPosition({0, 0});
    layout->endLayout();
    return layout;
}

void CodeBlockRows::paintEvent(QPaintEvent *event)
{
    if (lineCount() == 0)
        return;
    QPainter painter(this);
    painter.setPen(ChatColors::textPrimary.current());
    const QRect area = event->rect();
    const int first = std::max(0, rowAt(area.top()));
    const int last = rowAt(area.bottom());
    for (int row = first; row <= last && row < lineCount(); ++row) {
        QTextLayout *layout = rowLayout(row);
        layout->draw(&painter, rowOrigin(row), selectionFormats(row));
    }
}

void CodeBlockRows::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        invalidateRowLayouts();
    SelectableRows::changeEvent(event);
}

// ---------------------------------------------------------------------------

CodeBlockView::CodeBlockView(QString code, QString language, QWidget *parent)
    : QWidget(parent), m_scroll(new QScrollArea(this)), m_rows(new CodeBlockRows)
{
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(false);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_scroll->setWidget(m_rows);
    m_rows->setAutoFillBackground(false); // the block's grey shows through
    // A thin bar that sits inside the rounded frame.
    m_scroll->horizontalScrollBar()->setStyleSheet(QStringLiteral(
        "QScrollBar:horizontal { height: 8px; background: transparent; margin: 0 8px 2px 8px; }"
        "QScrollBar::handle:horizontal { background: rgba(128,128,128,0.5); border-radius: 3px; min-width: 24px; }"
        "QScrollBar::add-line:horizontal, QScrollBar::sub-line:horizontal { width: 0; }"
        "QScrollBar::add-page:horizontal, QScrollBar::sub-page:horizontal { background: transparent; }"));
    auto *layout = vstack(0, padding(1));
    layout->addWidget(m_scroll);
    setLayout(layout);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&Theme::instance(), &Theme::appearanceChanged, this, [this](Appearance) {
        m_rows->setText(m_rows->text()); // colours are resolved when rows are laid out
        update();
    });
    setCode(code, language);
}

void CodeBlockView::setCode(const QString &code, const QString &language)
{
    if (m_rows->lineCount() > 0 && code == m_code && language == m_language && !m_code.isNull())
        return;
    // A streamed block grows at its end: its lines up to the last line break
    // shown stay as they are, and only what follows is converted, coloured
    // and measured again.
    const bool grows = !m_code.isEmpty() && language == m_language && code.size() > m_code.size() &&
                       QStringView(code).startsWith(m_code);
    const qsizetype keptCode = grows ? m_code.lastIndexOf(u'\n') + 1 : 0;
    m_code = code.isNull() ? QStringLiteral("") : code;
    m_language = language;
    m_highlighted = isSwiftLanguageLabel(language);
    // Characters that draw nothing (a right-to-left override, a zero-width
    // space) are shown by name; what is selected and copied is what is shown.
    // A name holds no line feed, so the shown lines match the code's.
    StyledText shown = grows ? m_rows->takeText() : StyledText();
    const qsizetype unchanged = grows ? shown.text.lastIndexOf(u'\n') + 1 : 0;
    shown.text.truncate(unchanged);
    shown.text += text::withVisibleFormatCharacters(keptCode > 0 ? m_code.sliced(keptCode) : m_code);
    if (m_highlighted)
        m_highlight.highlight(shown, unchanged);
    else
        shown.runs.clear();
    m_rows->setText(std::move(shown), unchanged);
    refreshHeight();
}

QColor CodeBlockView::backgroundColor(Appearance appearance)
{
    return QColor::fromRgbF(appearance == Appearance::dark ? 0.15f : 0.95f, appearance == Appearance::dark ? 0.15f : 0.95f,
                            appearance == Appearance::dark ? 0.15f : 0.95f);
}

QColor CodeBlockView::borderColor(Appearance appearance)
{
    const float level = appearance == Appearance::dark ? 0.3f : 0.85f;
    return QColor::fromRgbF(level, level, level);
}

void CodeBlockView::refreshHeight()
{
    const int available = width() - 2; // inside the 1-point frame
    const bool scrolls = width() > 0 && m_rows->sizeHint().width() > available;
    const int bar = scrolls ? m_scroll->horizontalScrollBar()->sizeHint().height() : 0;
    setFixedHeight(m_rows->sizeHint().height() + bar + 2);
    m_rows->resize(std::max(m_rows->sizeHint().width(), available), m_rows->sizeHint().height());
}

// Every block takes the part's width, short or long: the rows scroll sideways.
QSize CodeBlockView::sizeHint() const { return {kMessagePartMaxWidth, height()}; }

QSize CodeBlockView::minimumSizeHint() const { return {40, height()}; }

bool CodeBlockView::event(QEvent *event)
{
    // The application font changed (its size or family): the code's font
    // follows, as the text around the block does.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) {
        if (m_rows->followFont())
            refreshHeight();
    }
    return QWidget::event(event);
}

void CodeBlockView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Appearance appearance = currentAppearance();
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    fillRoundedRect(painter, frame, cornerRadius, backgroundColor(appearance));
    strokeRoundedRect(painter, frame, cornerRadius, borderColor(appearance), 1);
}

void CodeBlockView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The content is clipped to the rounded frame (the scroll bar's corners).
    QPainterPath path;
    path.addRoundedRect(QRectF(m_scroll->rect()), cornerRadius - 1, cornerRadius - 1);
    m_scroll->setMask(QRegion(path.toFillPolygon().toPolygon()));
    refreshHeight();
}

} // namespace tandro::ui
