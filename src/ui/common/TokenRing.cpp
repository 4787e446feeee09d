// How the context ring, its usage bar and the "Chat Stats" popup with its summarize button are drawn.
#include "ui/common/TokenRing.h"

#include "ui/common/PopoverKit.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tandro::ui {

namespace {

// Draws a small ring showing how much of a token limit is used and, on a click, a popup card with
// the figures, notes and a summarize button. Ring and popup take the share and the colour from the
// same two functions, so they agree for equal stats. New stats enter through the ring's setStats,
// which repaints it and hands them to an open popup; that one rebuilds its content from the list
// chatStatsBlocks returns. A click on summarize travels back the other way: popup callback, then
// the lambda in togglePopup, then the ring owner's callback.
constexpr qreal kTokenRingDiameter = 22;

// The bar under the numbers: a track and the used share over it.
class TokenProgressBar final : public QWidget {
public:
    // Progress and colour are fixed for the bar's lifetime; when the stats change,
    // TokenDetailsPopup::rebuild creates a new bar.
    TokenProgressBar(double progress, DynamicColor color) : m_progress(progress), m_color(color)
    {
        setFixedHeight(8);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        repaintOnAppearanceChange(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        fillRoundedRect(painter, rect(), 4, ComponentColors::cardBackground.current());
        // The used part is a plain share of the width: at 0.25 a bar 288 wide is filled for 72.
        const qreal width = rect().width() * m_progress;
        if (width <= 0)
            return;
        const QRectF bar(0, 0, width, height());
        // The gradient spans the filled part, not the whole track, so the fade to 0.7 opacity ends
        // where the fill ends, whatever the share.
        QLinearGradient gradient(bar.topLeft(), bar.topRight());
        gradient.setColorAt(0, m_color.current());
        gradient.setColorAt(1, m_color.opacity(0.7).current());
        QPainterPath path;
        path.addRoundedRect(bar, 4, 4);
        painter.fillPath(path, gradient);
    }

private:
    double m_progress;
    DynamicColor m_color;
};

// The accent-gradient button at the bottom of the popup.
class SummarizeButton final : public RowButton {
public:
    explicit SummarizeButton(QBoxLayout *content) : RowButton(content) {}

protected:
    // RowButton's own painting is not called, so the gradient and the hover tint here are the
    // button's whole background.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = rect();
        QLinearGradient gradient(box.topLeft(), box.topRight());
        gradient.setColorAt(0, ComponentColors::accent.current());
        gradient.setColorAt(1, ComponentColors::accent.opacity(0.85).current());
        QPainterPath path;
        path.addRoundedRect(box, 8, 8);
        painter.fillPath(path, gradient);
        // The pointer is looked up at paint time and no flag is kept, which is why the enter and
        // leave handlers below have to request a repaint.
        if (underMouse())
            painter.fillPath(path, ComponentColors::hoverFill.current());
    }
    void enterEvent(QEnterEvent *event) override
    {
        RowButton::enterEvent(event);
        update();
    }
    void leaveEvent(QEvent *event) override
    {
        RowButton::leaveEvent(event);
        update();
    }
};

// A symbol beside wrapping text on a tinted rounded panel.
QWidget *tokenNoticePanel(const QString &symbol, DynamicColor symbolColor, const QString &text, FontSpec font,
                          DynamicColor fill)
{
    auto *panel = new RoundedPanel(fill, 8);
    auto *row = hstack(8, QMargins(12, 10, 12, 10));
    auto *icon = new SymbolView(symbol, 14, symbolColor);
    icon->setContentsMargins(0, 2, 0, 0);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *label = new TextLabel(text, font, ComponentColors::secondaryText);
    // The popup is 320 wide: the text has what the paddings, the symbol and
    // the spacing leave, and takes the height its lines need there.
    constexpr int textWidth = 320 - 2 * 16 - 2 * 12 - 14 - 8;
    // The sum above comes to 320 - 32 - 24 - 14 - 8 = 242. Without this minimum a tight layout
    // could squeeze the label down to the single line that its minimumSizeHint asks for.
    label->setMinimumHeight(label->heightForWidth(textWidth));
    row->addWidget(label, 1);
    // setLayout makes the icon and the label children of the panel. The panel itself has no parent
    // until the caller adds it to a layout.
    panel->setLayout(row);
    return panel;
}

// For texts that share a row: with wrapping off the label also drops its height-for-width, so it
// stays one line per paragraph and is elided when too narrow.
TextLabel *unwrappedLabel(const QString &text, FontSpec font, DynamicColor color)
{
    auto *label = new TextLabel(text, font, color);
    label->setWordWrap(false);
    return label;
}

} // namespace

double tokenProgress(qint64 currentContextSize, qint64 tokenLimit)
{
    // Keeps the division below from meeting a zero limit. With a limit of 150,000, a size of
    // 75,000 gives 0.5, while 180,000 gives 1.2 and is clamped to 1.
    if (tokenLimit <= 0)
        return 0;
    const double ratio = static_cast<double>(currentContextSize) / static_cast<double>(tokenLimit);
    return std::clamp(ratio, 0.0, 1.0);
}

DynamicColor tokenProgressColor(qint64 currentContextSize, qint64 tokenLimit)
{
    if (tokenLimit <= 0)
        return ComponentColors::accent;
    // The ratio is left unclamped here. With a limit of 150,000, 74,999 is still accent, 75,000 is
    // already warning and 120,000 is already error, as both comparisons are strict.
    const double ratio = static_cast<double>(currentContextSize) / static_cast<double>(tokenLimit);
    if (ratio > 1)
        return ComponentColors::error;
    if (ratio < 0.5)
        return ComponentColors::accent;
    if (ratio < 0.8)
        return ComponentColors::warning;
    return ComponentColors::error;
}

QString formatTokenCount(qint64 value)
{
    // Work on the magnitude as unsigned, so the smallest value has one too.
    const bool negative = value < 0;
    // Unsigned subtraction wraps, so -5 becomes 5 and the smallest qint64 becomes
    // 9223372036854775808, which a signed negation could not hold.
    const quint64 magnitude = negative ? 0 - static_cast<quint64>(value) : static_cast<quint64>(value);
    const QString digits = QString::number(magnitude);
    QString grouped;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever a multiple of three digits is left: in "150000" that is at i =
        // 3, giving "150,000". The test for i > 0 keeps "150" from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            grouped.append(QLatin1Char(','));
        grouped.append(digits.at(i));
    }
    return negative ? QLatin1Char('-') + grouped : grouped;
}

// There are three cases, and hasStats wins over isEmptyChat. With stats the numbers appear, plus
// the credits if there are any; an empty chat without stats shows just the numbers; any other chat
// gets the notice in their place. The size note and the summarize button close the list in every
// case.
QList<ChatStatsBlock> chatStatsBlocks(const TokenStats &stats)
{
    QList<ChatStatsBlock> blocks;
    if (stats.hasStats || stats.isEmptyChat)
        blocks.append(ChatStatsBlock::contextUsage);
    if (stats.hasStats) {
        // rebuild dereferences creditDeducted for the usage block without a test of its own, so
        // this condition must stay in front of the append.
        if (stats.creditDeducted)
            blocks.append(ChatStatsBlock::usage);
    } else if (!stats.isEmptyChat) {
        blocks.append(ChatStatsBlock::untrackedNotice);
    }
    blocks.append(ChatStatsBlock::sizeLimitNote);
    blocks.append(ChatStatsBlock::summarize);
    return blocks;
}

// ---------------------------------------------------------------------------
// TokenDetailsPopup

TokenDetailsPopup::TokenDetailsPopup(const TokenStats &stats, std::function<void()> onSummarize, QWidget *parent)
    : PopoverCard(12, parent), m_stats(stats), m_onSummarize(std::move(onSummarize))
{
    setScaledFixedWidth(this, 320);
    // Called directly, because setStats would return early: m_stats already equals the stats
    // passed in.
    rebuild();
}

void TokenDetailsPopup::setStats(const TokenStats &stats)
{
    // Equal stats keep the present widgets. The comparison covers every field, so a change in a
    // count that is not displayed also causes a rebuild.
    if (stats == m_stats)
        return;
    m_stats = stats;
    rebuild();
}

void TokenDetailsPopup::rebuild()
{
    // Drop the previous content (header, divider and body) and build it anew.
    clearRebuiltLayout(stack());
    // Worked out once per rebuild, so the header, its divider, the bar and the size note share one
    // colour.
    const DynamicColor color = tokenProgressColor(m_stats.currentContextSize, m_stats.tokenLimit);
    const double progress = tokenProgress(m_stats.currentContextSize, m_stats.tokenLimit);
    stack()->addWidget(popoverHeader(QStringLiteral("chart.bar.fill"), color, QStringLiteral("Chat Stats")));
    stack()->addWidget(new Divider(color.opacity(0.1)));

    // The body has a widget of its own, apart from the header, so that texts() can search it
    // alone.
    m_body = new QWidget;
    auto *body = vstack(16, padding(16));
    m_body->setLayout(body);
    // The former button belonged to the content just cleared. The summarize block, which is in
    // every list, sets the new one below.
    m_summarize = nullptr;
    for (const ChatStatsBlock block : chatStatsBlocks(m_stats)) {
        switch (block) {
        case ChatStatsBlock::contextUsage: {
            auto *column = vstack(8);
            auto *numbers = hstack(6);
            numbers->addWidget(unwrappedLabel(formatTokenCount(m_stats.currentContextSize),
                                               textStyle(TextStyle::title2, QFont::Bold, FontDesign::rounded),
                                               ComponentColors::primaryText),
                               0, Qt::AlignBaseline);
            numbers->addWidget(unwrappedLabel(QStringLiteral("/ ") + formatTokenCount(m_stats.tokenLimit),
                                               textStyle(TextStyle::title3, QFont::Medium, FontDesign::rounded),
                                               ComponentColors::secondaryText));
            numbers->addWidget(unwrappedLabel(QStringLiteral("tokens"),
                                               textStyle(TextStyle::callout, QFont::Medium, FontDesign::rounded),
                                               ComponentColors::secondaryText));
            numbers->addStretch(1);
            column->addLayout(numbers);
            column->addWidget(new TokenProgressBar(progress, color));
            body->addLayout(column);
            break;
        }
        case ChatStatsBlock::usage: {
            auto *column = vstack(8);
            auto *title = hstack(8);
            // Equal stretch on both dividers keeps the word centred between two lines of the same
            // length.
            title->addWidget(new Divider(ComponentColors::surface), 1);
            title->addWidget(unwrappedLabel(QStringLiteral("USAGE"),
                                             textStyle(TextStyle::caption2, QFont::DemiBold, FontDesign::rounded),
                                             ComponentColors::tertiaryText));
            title->addWidget(new Divider(ComponentColors::surface), 1);
            column->addLayout(title);
            auto *credits = hstack(8);
            credits->addWidget(unwrappedLabel(QStringLiteral("Credits used"),
                                               textStyle(TextStyle::callout, QFont::Normal, FontDesign::rounded),
                                               ComponentColors::secondaryText));
            credits->addStretch(1);
            // Dereferencing is valid here because chatStatsBlocks lists this block only when the
            // value is present. The string is shown as it came, without number formatting.
            credits->addWidget(unwrappedLabel(*m_stats.creditDeducted,
                                               textStyle(TextStyle::callout, QFont::Medium, FontDesign::rounded),
                                               ComponentColors::primaryText));
            column->addLayout(credits);
            body->addLayout(column);
            break;
        }
        case ChatStatsBlock::untrackedNotice:
            body->addWidget(tokenNoticePanel(
                QStringLiteral("exclamationmark.circle.fill"), ComponentColors::secondaryText.opacity(0.7),
                QStringLiteral("Token usage details were not tracked for this chat session."),
                textStyle(TextStyle::callout, QFont::Normal, FontDesign::rounded), ComponentColors::cardBackground.opacity(0.5)));
            break;
        case ChatStatsBlock::sizeLimitNote:
            body->addWidget(tokenNoticePanel(
                QStringLiteral("info.circle.fill"), color.opacity(0.7),
                QStringLiteral("Each chat has a size limit. As your chat gets longer, you approach this limit, and "
                               "will have to create a new chat."),
                textStyle(TextStyle::caption, QFont::Normal, FontDesign::rounded), color.opacity(0.05)));
            break;
        case ChatStatsBlock::summarize: {
            auto *label = hstack(8, QMargins(0, 10, 0, 10));
            // This stretch and the one after the text share the spare width, which centres the
            // symbol and the text in the button.
            label->addStretch(1);
            // On the accent's gradient: the dark ink that reads on it in both appearances.
            label->addWidget(new SymbolView(QStringLiteral("sparkles"), 13, textOnFill(ComponentColors::accent)));
            label->addWidget(unwrappedLabel(QStringLiteral("Summarize & Start New Chat"),
                                             textStyle(TextStyle::body, QFont::DemiBold, FontDesign::rounded),
                                             textOnFill(ComponentColors::accent)));
            label->addStretch(1);
            auto *button = new SummarizeButton(label);
            // The visible text sits in a label inside the content layout and not in the button's
            // own text property, so assistive tools need the name set here.
            button->setAccessibleName(QStringLiteral("Summarize & Start New Chat"));
            connect(button, &QAbstractButton::clicked, this, [this] {
                // Calling an empty std::function would throw, so a popup made without a callback
                // ignores the click.
                if (m_onSummarize)
                    m_onSummarize();
            });
            m_summarize = button;
            body->addWidget(button);
            break;
        }
        }
    }
    stack()->addWidget(m_body);
    // New stats can change the height, for instance when the usage block appears, so an open popup
    // is resized at once. During construction it is not visible yet and this is skipped.
    if (isVisible())
        adjustSize();
}

QStringList TokenDetailsPopup::texts() const
{
    QStringList out;
    if (!m_body)
        return out;
    // findChildren also goes down into nested widgets, so the texts of the notice panels are
    // included; the header's title lies outside m_body and is not.
    for (const TextLabel *label : m_body->findChildren<TextLabel *>())
        out.append(label->text());
    return out;
}

// ---------------------------------------------------------------------------
// CircularTokenIndicator

CircularTokenIndicator::CircularTokenIndicator(const TokenStats &stats, std::function<void()> onSummarize,
                                               QWidget *parent)
    : QAbstractButton(parent), m_stats(stats), m_onSummarize(std::move(onSummarize))
{
    setToolTip(QStringLiteral("Chat Stats"));
    setAccessibleName(QStringLiteral("Chat Stats"));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    repaintOnAppearanceChange(this);
    connect(this, &QAbstractButton::clicked, this, &CircularTokenIndicator::togglePopup);
}

// 22 × 1.15 = 25.3 rounds up to 26, and 2 more make 28 a side. The constructor fixes the widget to
// this size, so the ring can grow on hover without being clipped or moving its neighbours.
QSize CircularTokenIndicator::sizeHint() const
{
    // Room for the hover scale.
    const int side = qCeil(kTokenRingDiameter * 1.15) + 2;
    return {side, side};
}

void CircularTokenIndicator::setStats(const TokenStats &stats)
{
    if (stats == m_stats)
        return;
    m_stats = stats;
    update();
    // m_popup is a QPointer, so it reads null once the popup has been deleted and no stale popup
    // is updated.
    if (m_popup)
        m_popup->setStats(stats);
}

void CircularTokenIndicator::togglePopup()
{
    // An existing popup means this click closes it. WA_DeleteOnClose then has Qt delete it,
    // m_popup becomes null, and the next click builds a new popup from the current stats.
    if (m_popup) {
        m_popup->close();
        return;
    }
    // The callback captures a guarded pointer instead of this, so a call that arrives after the
    // ring is gone does nothing.
    QPointer<CircularTokenIndicator> self(this);
    auto *popup = new TokenDetailsPopup(m_stats, [self] {
        if (!self)
            return;
        // Close first, then summarise.
        if (self->m_popup)
            self->m_popup->close();
        if (self->m_onSummarize)
            self->m_onSummarize();
    }, this);
    // Qt deletes a widget closed with this attribute through deleteLater, so the popup and its
    // button outlive the click handler that closes them.
    popup->setAttribute(Qt::WA_DeleteOnClose);
    m_popup = popup;
    popup->popup(this);
}

void CircularTokenIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    // With the origin in the middle, the hover scale grows the ring evenly to all sides, and the
    // circle and the dot can be given around zero.
    painter.translate(centre);
    if (m_hovering)
        painter.scale(1.15, 1.15);
    // The stroke is centred on the circle's edge, inside the 22-point frame.
    const qreal radius = kTokenRingDiameter / 2 - 1;
    // The radius is 11 - 1 = 10, so the 2-wide stroke covers 9 to 11 from the centre and its outer
    // edge just meets the 22 diameter.
    const QRectF circle(-radius, -radius, 2 * radius, 2 * radius);
    QPen track(ComponentColors::surface.current(), 2);
    track.setCapStyle(Qt::FlatCap);
    painter.setPen(track);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(circle);
    const QColor color = progressColor().current();
    const double share = progress();
    // Without any use just the track and the dot are drawn.
    if (share > 0) {
        // drawArc counts in sixteenths of a degree, from three o'clock and counterclockwise. So 90
        // * 16 starts at the top and a negative span runs clockwise: a share of 0.25 spans -1440
        // and ends at three o'clock.
        QPen arc(color, 2);
        arc.setCapStyle(Qt::RoundCap);
        painter.setPen(arc);
        // From the top, clockwise.
        painter.drawArc(circle, 90 * 16, -qRound(share * 360 * 16));
    }
    // The pen of the track or the arc is still set and would outline the centre dot.
    painter.setPen(Qt::NoPen);
    painter.setBrush(progressColor().opacity(0.3).current());
    painter.drawEllipse(QPointF(), 3, 3);
}

void CircularTokenIndicator::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    // paintEvent takes the scale from this flag, so each change needs the update that follows.
    m_hovering = true;
    update();
}

void CircularTokenIndicator::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    m_hovering = false;
    update();
}

// Limits presses to a circle of radius 11 × 1.15 = 12.65, the size of the ring when enlarged,
// whether or not it is hovered. The corners of the 28 × 28 widget lie about 19.8 from the centre
// and do not react, though hovering still goes by the whole widget.
bool CircularTokenIndicator::hitButton(const QPoint &pos) const
{
    const QPointF offset = QPointF(pos) - QRectF(rect()).center();
    return std::hypot(offset.x(), offset.y()) <= kTokenRingDiameter / 2 * 1.15;
}

} // namespace tandro::ui
