// How a code block lays out and paints only the rows near the view, measuring plain lines by length.
#include "ui/chat/CodeBlockView.h"

#include "agent/StreamingResponseHandler.h"
#include "base/Text.h"
#include "ui/chat/ChatMessageText.h"

#include "ui/common/SwiftHighlighter.h"
#include "ui/common/Toolkit.h"

#include <QEvent>
#include <QFontInfo>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace tandro::ui {

namespace {

bool isPrintableAscii(QStringView line)
{
    // Read to the end without stopping early: the loop becomes vector code,
    // and a block of megabytes is measured at memory speed.
    const char16_t *units = line.utf16();
    bool other = false;
    for (qsizetype i = 0; i < line.size(); ++i)
        other |= static_cast<char16_t>(units[i] - 0x20) >= 0x5F;
    return !other;
}

// The rectangle with its corners rounded, of rows of pixels: a region made
// from a path is scanned line by line over the whole height (a block of
// megabytes is millions of pixels high), and Qt loses memory doing it.
QRegion roundedRegion(const QRect &rect, qreal radius)
{
    const int corner = std::min(static_cast<int>(std::ceil(radius)), rect.height() / 2);
    QRegion region(rect.adjusted(0, corner, 0, -corner));
    for (int y = 0; y < corner; ++y) {
        const qreal rise = radius - (y + 0.5);
        const int inset = static_cast<int>(std::round(radius - std::sqrt(std::max<qreal>(0, radius * radius - rise * rise))));
        region += QRect(rect.left() + inset, rect.top() + y, rect.width() - 2 * inset, 1);
        region += QRect(rect.left() + inset, rect.bottom() - y, rect.width() - 2 * inset, 1);
    }
    return region;
}

} // namespace

CodeBlockRows::CodeBlockRows(QWidget *parent) : SelectableRows(parent), m_font(ChatFonts::monospaced13.font())
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setAutoFillBackground(false);
    setCursor(Qt::IBeamCursor);
    takeFontMetrics();
    setCode({}, false);
}

void CodeBlockRows::takeFontMetrics()
{
    const QFontMetricsF metrics(m_font);
    m_lineHeight = metrics.lineSpacing();
    // In a fixed-pitch font every printable ASCII character advances as
    // far: a line of them is measured by its length, not shaped.
    m_asciiAdvance = QFontInfo(m_font).fixedPitch() ? metrics.horizontalAdvance(u'M') : 0;
    m_averageAdvance = m_asciiAdvance > 0 ? m_asciiAdvance : metrics.averageCharWidth();
}

bool CodeBlockRows::followFont()
{
    QFont font = ChatFonts::monospaced13.font();
    if (font == m_font)
        return false;
    m_font = std::move(font);
    takeFontMetrics();
    m_laidOutWidest = 0;
    m_widestUpTo.clear();
    measureLines(0);
    invalidateRowLayouts();
    takeSize();
    return true;
}

void CodeBlockRows::setCode(const QString &code, bool swift, qsizetype unchanged)
{
    if (swift != m_swift)
        unchanged = 0;
    m_code = code;
    m_swift = swift;
    if (m_swift)
        m_highlight.setCode(m_code, unchanged);
    else
        m_highlight.setCode({});
    if (unchanged <= 0) {
        m_laidOutWidest = 0;
        m_passTarget = 0;
    }
    // The lines whose line feed lies in the unchanged part stay as they are.
    size_t kept = 0;
    if (!m_lineStarts.empty() && unchanged > 0)
        kept = static_cast<size_t>(std::upper_bound(m_lineStarts.cbegin(), m_lineStarts.cend(),
                                                    std::min(unchanged, m_code.size())) -
                                   m_lineStarts.cbegin() - 1);
    m_lineStarts.resize(kept + 1, 0);
    const QStringView text(m_code);
    // Room for the new lines at once: a block of a hundred thousand lines
    // grown a line at a time moves its tables again and again. A block
    // that streams still grows them by half again at least, never by only
    // what came.
    const size_t lines = kept + 1 + static_cast<size_t>(text::lineFeedCount(text.sliced(m_lineStarts.back())));
    if (lines > m_lineStarts.capacity()) {
        const size_t room = std::max(lines, m_lineStarts.capacity() + m_lineStarts.capacity() / 2);
        m_lineStarts.reserve(room);
        m_widestUpTo.reserve(room);
    }
    for (qsizetype i = text.indexOf(u'\n', m_lineStarts.back()); i >= 0; i = text.indexOf(u'\n', i + 1))
        m_lineStarts.push_back(i + 1);
    m_widestUpTo.resize(kept);
    measureLines(static_cast<int>(kept));
    clearSelection();
    // The lines before the last kept one end, with what lexing looks ahead
    // at, within the unchanged part: their layouts and colours stay.
    invalidateRowLayoutsFrom(std::max(0, static_cast<int>(kept) - 1));
    takeSize();
}

void CodeBlockRows::measureLines(int from)
{
    for (int line = from; line < lineCount(); ++line) {
        const qreal before = line > 0 ? m_widestUpTo[static_cast<size_t>(line) - 1] : 0;
        const qsizetype start = m_lineStarts[static_cast<size_t>(line)];
        QStringView code = QStringView(m_code).sliced(start, lineEnd(line) - start);
        if (code.endsWith(u'\r') && line + 1 < lineCount())
            code.chop(1);
        // A line of other than printable ASCII is shaped only when laid out,
        // near the view: until then its length tells its width.
        const qreal advance = m_asciiAdvance > 0 && isPrintableAscii(code) ? m_asciiAdvance : m_averageAdvance;
        m_widestUpTo.push_back(std::max(before, advance * static_cast<qreal>(code.size())));
    }
    m_linesMeasured = lineCount() - from;
}

void CodeBlockRows::takeSize()
{
    m_maxLineWidth = std::max(m_widestUpTo.back(), m_laidOutWidest);
    updateGeometry();
    resize(sizeHint().expandedTo(QSize(width(), 0)).boundedTo(QSize(QWIDGETSIZE_MAX, sizeHint().height())));
    update();
}

void CodeBlockRows::recolour()
{
    invalidateRowLayouts();
    update();
}

qsizetype CodeBlockRows::lineEnd(int line) const
{
    if (line + 1 < lineCount())
        return m_lineStarts[static_cast<size_t>(line) + 1] - 1; // before the line feed
    return m_code.size();
}

QString CodeBlockRows::codeLine(int line) const
{
    const qsizetype start = m_lineStarts[static_cast<size_t>(line)];
    QString code = m_code.sliced(start, lineEnd(line) - start);
    // A carriage return before a line feed breaks the line with it; any
    // other is shown by name.
    if (code.endsWith(u'\r') && line + 1 < lineCount())
        code.chop(1);
    return code;
}

// Characters that draw nothing (a right-to-left override, a zero-width
// space) are shown by name; a copy gives back the characters.
QString CodeBlockRows::lineText(int line) const { return text::withVisibleFormatCharacters(codeLine(line)); }

QString CodeBlockRows::copiedText(int row, int start, int end) const
{
    return text::originalOfShown(codeLine(row), start, end);
}

StyledText CodeBlockRows::styledLine(int line) const
{
    const QString code = codeLine(line);
    StyledText styled{text::withVisibleFormatCharacters(code), {}};
    if (!m_swift)
        return styled;
    const qsizetype start = m_lineStarts[static_cast<size_t>(line)];
    QList<StyledRun> runs = m_highlight.runs(start, start + code.size());
    if (styled.text.size() == code.size()) { // nothing named: the runs fall as they are
        for (StyledRun &run : runs)
            run.start -= static_cast<int>(start);
        styled.runs = std::move(runs);
        return styled;
    }
    // A name stands where its character stood, in the colour of its token:
    // the line is shown piece by piece between the runs' ends, each piece
    // named on its own (the runs never cut a character in two).
    QString shown;
    qsizetype from = 0;
    const auto showUpTo = [&](qsizetype to) {
        if (to > from)
            shown += text::withVisibleFormatCharacters(code.sliced(from, to - from));
        from = std::max(from, to);
    };
    for (StyledRun run : runs) {
        showUpTo(run.start - start);
        const qsizetype runStart = shown.size();
        showUpTo(run.start - start + run.length);
        run.start = static_cast<int>(runStart);
        run.length = static_cast<int>(shown.size() - runStart);
        styled.runs.append(run);
    }
    return styled;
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

void CodeBlockRows::passOn() const
{
    if (m_passing)
        return;
    m_passing = true;
    QTimer::singleShot(0, this, [this] {
        m_passing = false;
        if (!m_swift)
            return;
        if (!m_highlight.passTo(m_passTarget, passPerTurn)) {
            passOn();
            return;
        }
        auto *rows = const_cast<CodeBlockRows *>(this);
        rows->invalidateRowLayouts(); // the rows shown plain, coloured
        rows->update();
    });
}

std::unique_ptr<QTextLayout> CodeBlockRows::makeRowLayout(int row) const
{
    ++m_rowsLaidOut;
    // Once a turn, the code before the row is passed a part further; a row
    // it has not reached yet is shown plain until it does.
    const qsizetype start = m_lineStarts[static_cast<size_t>(row)];
    const bool coloured =
        !m_swift || m_highlight.passedEnd() >= start || (!m_passing && m_highlight.passTo(start, passPerTurn));
    if (!coloured) {
        m_passTarget = std::max(m_passTarget, start);
        passOn();
    }
    const StyledText styled = coloured ? styledLine(row) : StyledText{lineText(row), {}};
    auto layout = std::make_unique<QTextLayout>(styled.text, m_font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    layout->setTextOption(option);
    // The row is kept and drawn again on every repaint: its shaped glyphs
    // are kept with it instead of being shaped anew for each draw.
    layout->setCacheEnabled(true);
    layout->setFormats(styled.formats(currentAppearance()));
    layout->beginLayout();
    QTextLine line = layout->createLine();
    if (line.isValid())
        line.setPosition({0, 0});
    layout->endLayout();
    // A line its length measured short (wide characters, names) widens the
    // rows once it is seen, after the paint that laid it out.
    if (line.isValid() && line.naturalTextWidth() > m_maxLineWidth + 0.5) {
        m_laidOutWidest = std::max(m_laidOutWidest, line.naturalTextWidth());
        if (!m_widthGrowing) {
            m_widthGrowing = true;
            QMetaObject::invokeMethod(
                const_cast<CodeBlockRows *>(this),
                [this] {
                    m_widthGrowing = false;
                    auto *rows = const_cast<CodeBlockRows *>(this);
                    rows->takeSize();
                    Q_EMIT rows->widthGrew();
                },
                Qt::QueuedConnection);
        }
    }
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
        m_rows->recolour(); // colours are resolved when rows are laid out
        update();
    });
    connect(m_rows, &CodeBlockRows::widthGrew, this, &CodeBlockView::refreshHeight);
    setCode(code, language);
}

void CodeBlockView::setCode(const QString &code, const QString &language)
{
    if (m_rows->lineCount() > 0 && code == m_code && language == m_language && !m_code.isNull())
        return;
    // A streamed block grows at its end: its lines up to the last line break
    // shown stay as they are, and only what follows is measured again. The
    // code of a block that streams is known to have grown without comparing
    // it with the code shown.
    const bool grows = !m_code.isEmpty() && language == m_language && code.size() > m_code.size() &&
                       (GrowingText::isKnownGrowth(code, m_code) || QStringView(code).startsWith(m_code));
    const qsizetype unchanged = grows ? m_code.size() : 0;
    m_code = code.isNull() ? QStringLiteral("") : code;
    m_language = language;
    m_highlighted = isSwiftLanguageLabel(language);
    m_rows->setCode(m_code, m_highlighted, unchanged);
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
    m_scroll->setMask(roundedRegion(m_scroll->rect(), cornerRadius - 1));
    refreshHeight();
}

} // namespace tandro::ui
