// How the reasoning card animates its icon and dots and appends streamed text to its box.
#include "ui/chat/ThinkingView.h"

#include "ui/chat/ChatMessageText.h"
#include "ui/chat/ChatRowWidgets.h"
#include "ui/common/Accessible.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QPainter>
#include <QScrollBar>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

namespace tandro::ui {

namespace {

// Each period covers one swing in one direction, so a full there-and-back cycle takes twice as
// long: 2 s for the icon and 1.2 s for a dot.
constexpr qint64 kThinkingPulseMs = 1000;
constexpr qint64 kThinkingDotMs = 600;
constexpr qint64 kThinkingDotStaggerMs = 200;

DynamicColor thinkingTint(bool streaming) { return streaming ? ThemeColors::accent : SystemColors::green; }

// A value swinging between from and to along the ease-in-out curve, each way
// taking period ms, forever (reversing), starting at from after delay ms.
double thinkingSwing(qint64 elapsed, qint64 delay, qint64 period, double from, double to)
{
    // For the second dot at 950 ms: local is 950 - 200 = 750, swing is 1 and the progress is 150 /
    // 600 = 0.25. The odd swing then runs back from to towards from.
    const qint64 local = elapsed - delay;
    // Until its delay has passed a value rests at from. This also keeps a negative local out of
    // the division and remainder below.
    if (local <= 0)
        return from;
    const qint64 swing = local / period;
    const double t = easeInOut().valueForProgress(static_cast<double>(local % period) / static_cast<double>(period));
    return swing % 2 == 0 ? lerp(from, to, t) : lerp(to, from, t);
}

} // namespace

// Builds every child once; later changes only show, hide or refill them through refresh. No
// animation starts here: showEvent does that, so a card that is never shown asks for no frames.
ThinkingView::ThinkingView(const QString &message, bool isStreaming, Clock &clock, QWidget *parent)
    : QWidget(parent), m_message(message), m_streaming(isStreaming), m_ticker(clock), m_chevronTurn(clock)
{
    auto *layout = vstack();
    m_header = new ChatRowButton;
    auto *row = hstack(10, padding(10, 8));
    // The lambda reads m_streaming and m_pulse at paint time, so an update() on the badge is
    // enough to show a new state.
    m_badge = new ChatPaintedView({28, 28}, [this](QPainter &painter, const QRectF &rect) {
        const DynamicColor tint = thinkingTint(m_streaming);
        fillCircle(painter, rect, tint.opacity(0.12).current());
        // Set after the circle is filled, so only the symbol pulses and its backdrop keeps an even
        // tint.
        painter.setOpacity(m_streaming ? m_pulse : 1.0);
        paintSymbol(painter, rect, m_streaming ? QStringLiteral("sparkles") : QStringLiteral("checkmark.circle.fill"), 12,
                    tint.current());
    });
    row->addWidget(m_badge, 0, Qt::AlignVCenter);
    m_title = new TextLabel(QString(), textStyle(TextStyle::caption, QFont::DemiBold, FontDesign::rounded),
                            ThemeColors::textPrimary);
    m_title->setWordWrap(false);
    row->addWidget(m_title, 0, Qt::AlignVCenter);
    // Three dots as wide as the view is high, three quarters of one apart.
    m_dotsView = new ChatPaintedView({3 * 4 + 2 * 3, 4}, [this](QPainter &painter, const QRectF &rect) {
        const qreal dot = rect.height();
        // With a height of 4 the dots start at 0, 7 and 14, and the last one ends at 18, the width
        // given above.
        for (size_t i = 0; i < m_dots.size(); ++i)
            fillCircle(painter, QRectF(static_cast<qreal>(i) * dot * 1.75, 0, dot, dot),
                       ThemeColors::accent.opacity(m_dots[i]).current());
    });
    row->addWidget(m_dotsView, 0, Qt::AlignVCenter);
    row->addStretch(1);
    m_chevron = new TurningSymbol(clock, QStringLiteral("chevron.right"), 10, ThemeColors::textTertiary);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);
    m_header->setLayout(row);
    setAccessibleExpanded(m_header, m_expanded);
    connect(m_header, &QAbstractButton::clicked, this, &ThinkingView::toggleExpanded);
    layout->addWidget(m_header);

    m_divider = new QWidget;
    auto *dividerLayout = hstack(0, QMargins(8, 0, 8, 0));
    dividerLayout->addWidget(new ChatRule);
    m_divider->setLayout(dividerLayout);
    layout->addWidget(m_divider);

    m_text = new QTextEdit;
    m_text->setReadOnly(true);
    m_text->setAccessibleName(QStringLiteral("Thinking"));
    m_text->setAcceptRichText(false);
    m_text->setFrameShape(QFrame::NoFrame);
    m_text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_text->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The margin is part of the document's size, so updateTextHeight adds no padding of its own.
    m_text->document()->setDocumentMargin(8);
    setScaledFont(m_text, textStyle(TextStyle::footnote, QFont::Normal, FontDesign::monospaced));
    m_text->viewport()->setAutoFillBackground(false);
    m_text->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    m_text->setPlainText(m_message);
    layout->addWidget(m_text);
    setLayout(layout);
    repaintOnAppearanceChange(this);
    // The text colour goes into the palette as a resolved colour, which does not follow the theme
    // by itself, so refresh has to set it again.
    connect(&Theme::instance(), &Theme::appearanceChanged, this, &ThinkingView::refresh);
    refresh();
}

// Derives what is visible from m_streaming, m_expanded and m_message alone, so it can be called
// after any change to them, and repeatedly.
void ThinkingView::refresh()
{
    m_title->setText(m_streaming ? QStringLiteral("Thinking...") : QStringLiteral("Thought process"));
    m_dotsView->setVisible(m_streaming);
    // An expanded card without text shows neither divider nor box; both appear when the first text
    // arrives.
    const bool showText = m_expanded && !m_message.isEmpty();
    m_divider->setVisible(showText);
    m_text->setVisible(showText);
    QPalette palette = m_text->palette();
    palette.setColor(QPalette::Text, ThemeColors::textSecondary.current());
    m_text->setPalette(palette);
    if (showText)
        updateTextHeight();
    m_badge->update();
    update();
}

void ThinkingView::updateTextHeight()
{
    // The wrap width must be set before the size is read, since it decides the number of lines. A
    // viewport that has no width yet falls back to the card's own.
    m_text->document()->setTextWidth(m_text->viewport()->width() > 0 ? m_text->viewport()->width() : width());
    const int height = static_cast<int>(std::ceil(m_text->document()->size().height()));
    // A document 350.4 high is rounded up to 351 and then held at 200, where the scroll bar takes
    // over; the lower bound keeps the box from collapsing to 0.
    m_text->setFixedHeight(std::clamp(height, 1, maxTextHeight));
}

void ThinkingView::setThinking(const QString &message, bool isStreaming)
{
    const bool textChanged = message != m_message;
    if (textChanged) {
        // Streamed reasoning only grows: append the new text instead of
        // laying the whole text out again.
        if (message.startsWith(m_message) && !m_message.isEmpty()) {
            // A separate cursor inserts at the end without replacing what the reader has selected.
            // Going from "Let me" to "Let me check" inserts just " check".
            QTextCursor cursor(m_text->document());
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(message.mid(m_message.size()));
        } else {
            // Taken for the first text and for any text that does not continue the old one.
            m_text->setPlainText(message);
        }
        // Stored only now, because the prefix test and mid() above need the old text and its
        // length.
        m_message = message;
    }
    const bool streamingChanged = isStreaming != m_streaming;
    m_streaming = isStreaming;
    if (streamingChanged) {
        // A hidden card only remembers the flag; showEvent starts the ticker when it appears.
        if (m_streaming && isVisible())
            startAnimations();
        else if (!m_streaming)
            stopAnimations();
    }
    refresh();
    // Comes after refresh has sized the box. It tests the new flag, so the update that ends the
    // streaming leaves the reader's scroll position alone.
    if (textChanged && m_streaming)
        scrollToEnd();
}

void ThinkingView::scrollToEnd()
{
    QScrollBar *bar = m_text->verticalScrollBar();
    bar->setValue(bar->maximum());
}

void ThinkingView::toggleExpanded()
{
    m_expanded = !m_expanded;
    setAccessibleExpanded(m_header, m_expanded);
    const qreal from = m_expanded ? 0 : 90;
    const qreal to = m_expanded ? 90 : 0;
    // Only the chevron turns over time; refresh below shows or hides the text at once.
    m_chevronTurn.start(std::chrono::milliseconds(200), easeInOut(),
                        [this, from, to](double t) { m_chevron->setAngle(lerp(from, to, t)); });
    refresh();
    if (m_expanded && m_streaming)
        scrollToEnd();
}

void ThinkingView::startAnimations()
{
    m_ticker.start([this](qint64 elapsed) {
        m_pulse = thinkingSwing(elapsed, 0, kThinkingPulseMs, 1.0, 0.4);
        for (size_t i = 0; i < m_dots.size(); ++i)
            m_dots[i] = thinkingSwing(elapsed, static_cast<qint64>(i) * kThinkingDotStaggerMs, kThinkingDotMs, 0.3, 1.0);
        m_badge->update();
        m_dotsView->update();
    });
}

// Puts the icon back to full strength. The dots keep their last opacities, as refresh hides them
// once streaming ends.
void ThinkingView::stopAnimations()
{
    m_ticker.stop();
    m_pulse = 1.0;
    m_badge->update();
}

void ThinkingView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Covers a card built while streaming as well as one that began streaming while hidden. The
    // check keeps a running animation from starting over.
    if (m_streaming && !m_ticker.isRunning())
        startAnimations();
}

void ThinkingView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // m_streaming stays as it is, so the next showEvent resumes the animation.
    stopAnimations();
}

void ThinkingView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    fillRoundedRect(painter, rect(), 8, ChatColors::backgroundTertiary.current());
    strokeRoundedRect(painter, rect(), 8, thinkingTint(m_streaming).opacity(0.15).current(), 1);
}

QSize ThinkingView::sizeHint() const { return {kMessagePartMaxWidth, QWidget::sizeHint().height()}; }

} // namespace tandro::ui
