// How the copy button puts its text on the clipboard and shows "Copied" until each click's own reset.
#include "ui/common/CopyButton.h"

#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QApplication>
#include <QClipboard>
#include <QPainter>
#include <QPointer>

namespace tandro::ui {

// Puts text on the clipboard and drives a button that does so and confirms it. A click runs copy,
// which asks a callback for the text at that moment, switches the button to its copied state and
// has the clock switch it back later. State changes go through setCopied: label and symbol follow
// at once, while the colour eases along with m_progress. The clock is held by reference and must
// outlive the button, whose destructor cancels the resets still waiting.
void copyToClipboard(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

CopyButton::CopyButton(std::function<QString()> copyText, Style style, Clock &clock, QWidget *parent)
    : QAbstractButton(parent), m_copyText(std::move(copyText)), m_style(style), m_clock(clock),
      m_transition(clock)
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus); // reached by Tab; a click leaves the focus where it is
    setText(label()); // what a screen reader reads, unless an owner names it
    connect(this, &QAbstractButton::clicked, this, &CopyButton::copy);
    repaintOnAppearanceChange(this);
}

CopyButton::CopyButton(std::function<QString()> copyText, Clock &clock, QWidget *parent)
    : CopyButton(std::move(copyText), Style{}, clock, parent)
{
}

CopyButton::~CopyButton()
{
    // Each reset removes its own id when it runs, so the list holds just those still to come.
    for (const Clock::TimerId id : std::as_const(m_pendingResets))
        m_clock.cancel(id);
}

QString CopyButton::label() const { return m_copied ? QStringLiteral("Copied") : QStringLiteral("Copy"); }
QString CopyButton::symbol() const { return m_copied ? QStringLiteral("checkmark") : QStringLiteral("doc.on.doc"); }

void CopyButton::copy()
{
    // Without a callback the button copies an empty string; calling an empty std::function would
    // throw.
    copyToClipboard(m_copyText ? m_copyText() : QString());
    setCopied(true);
    // Each click has its own reset; none cancels another.
    QPointer<CopyButton> self(this);
    // The id is known only once callAfter returns, yet the callback needs it, so both share this
    // cell. With clicks at 0 and 1500 ms and a delay of 2000, the label turns back at 2000 and the
    // reset at 3500 finds nothing to change.
    const auto id = std::make_shared<Clock::TimerId>(0);
    *id = m_clock.callAfter(m_style.resetDelay, [self, id] {
        if (CopyButton *button = self.data()) {
            button->m_pendingResets.removeOne(*id);
            button->setCopied(false);
        }
    });
    m_pendingResets.append(*id);
}

void CopyButton::setCopied(bool copied)
{
    if (copied == m_copied)
        return;
    m_copied = copied;
    setText(label());
    // Starts from the progress reached so far, not from 0 or 1, so a change in the middle of a
    // fade does not make the colour jump.
    const double from = m_progress;
    const double to = copied ? 1.0 : 0.0;
    m_transition.start(Duration(200), easeInOut(), [this, from, to](double t) {
        m_progress = lerp(from, to, t);
        update();
    });
    updateGeometry();
    update();
    Q_EMIT copiedChanged(copied);
}

QSize CopyButton::sizeHint() const
{
    const QFont font = m_style.font.font();
    const QFontMetricsF metrics(font);
    // Wide enough for either label, so the button does not jump.
    const qreal text = qMax(metrics.horizontalAdvance(QStringLiteral("Copy")),
                            metrics.horizontalAdvance(QStringLiteral("Copied")));
    const qreal symbolWidth = m_style.symbolSize * 1.2;
    // With the default style and a longer label of 34 this is 8 + 12 + 4 + 34 + 8 = 66.
    const qreal w = m_style.padding.left() + symbolWidth + m_style.spacing + text + m_style.padding.right();
    const qreal h = m_style.padding.top() + qMax(symbolWidth, metrics.height()) + m_style.padding.bottom();
    return {qCeil(w), qCeil(h)};
}

void CopyButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    fillRoundedRect(painter, rect(), m_style.radius, ThemeColors::fillSubtle.current());
    const QColor color = lerpColor(SystemColors::secondary.current(), ThemeColors::successText.current(), m_progress);
    const QFont font = m_style.font.font();
    const QFontMetricsF metrics(font);
    const qreal symbolWidth = m_style.symbolSize * 1.2;
    const qreal textWidth = metrics.horizontalAdvance(label());
    const qreal contentWidth = symbolWidth + m_style.spacing + textWidth;
    // Centres the current label in a width sized for the longer one: in 66, content of 42 leaves 8
    // over, so x is 8 + 4 = 12.
    const qreal x = m_style.padding.left() + (width() - m_style.padding.left() - m_style.padding.right() - contentWidth) / 2;
    paintSymbol(painter, QRectF(x, 0, symbolWidth, height()), symbol(), m_style.symbolSize, color);
    painter.setFont(font);
    painter.setPen(color);
    setProperty("textColor", color);
    drawTextLine(painter, QRectF(x + symbolWidth + m_style.spacing, 0, textWidth + 1, height()),
                 Qt::AlignLeft | Qt::AlignVCenter, label());
}

} // namespace tandro::ui
