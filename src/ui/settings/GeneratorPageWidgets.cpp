// How the generator pages' segmented picker lays out and paints its segments, and their toggle rows dim.
#include "ui/settings/GeneratorPageWidgets.h"

#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"
#include "ui/settings/SettingsWidgets.h"

#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tandro::ui {

namespace {

// Builds the picker, the toggle row and the text blocks that generator pages are put together
// from. In the picker, painting and clicks share the same segment rectangles, a click ends in the
// chosen signal, and the shown value changes only through setValue. The toggle row likewise
// reports the user's changes but stays quiet when a page writes a value into it. The builder
// functions return widgets or layouts without a parent, which belong to the caller until it puts
// them into a layout of its own.
constexpr int generatorSegmentHeight = 24;

// Splits the width evenly and in fractions, so no pixels are left over at the end: 300 wide with 3
// segments puts index 1 at left + 100, 100 wide. A count of 0 is treated as 1 to avoid dividing by
// zero.
QRectF generatorSegmentRect(const QRect &bounds, int index, int count)
{
    const qreal width = qreal(bounds.width()) / std::max(count, 1);
    return QRectF(bounds.left() + index * width, bounds.top(), width, bounds.height());
}

} // namespace

FontSpec generatorFont(TextStyle style, QFont::Weight weight, FontDesign design)
{
    return textStyle(style, weight, design);
}

GeneratorSegmentedControl::GeneratorSegmentedControl(QStringList options, const QString &label, QWidget *parent)
    : SegmentedChoice(parent), m_options(std::move(options))
{
    setAccessibleName(label);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setTextFixedHeight(this, generatorSegmentHeight, generatorFont(TextStyle::callout), 3);
    repaintOnAppearanceChange(this);
}

// An equal value returns early, so a page can refresh as often as it likes without a repaint or a
// repeated announcement to assistive technology. A value that matches no option is kept and simply
// leaves no segment selected.
void GeneratorSegmentedControl::setValue(const QString &value)
{
    if (value == m_value)
        return;
    m_value = value;
    update();
    tellAssistiveTechnology();
}

// Only emits; m_value stays as it was until the page answers with setValue. Nothing is emitted
// while the control is disabled or for a text that is not an option, which also covers the empty
// string chooseSegment passes for an index out of range.
void GeneratorSegmentedControl::choose(const QString &option)
{
    if (isEnabled() && m_options.contains(option))
        Q_EMIT chosen(option);
}

// Prefers 120 per option, so three options ask for 360; an empty list counts as one.
QSize GeneratorSegmentedControl::sizeHint() const { return {120 * int(std::max<qsizetype>(m_options.size(), 1)), generatorSegmentHeight}; }

QSize GeneratorSegmentedControl::minimumSizeHint() const
{
    // Every segment holds its option on one line.
    const QFontMetricsF metrics(generatorFont(TextStyle::callout).font());
    // Segments are equally wide, so the longest option sets the width of them all. With a widest
    // text of 50.2 and an average character of 7, each needs 50.2 + 14 + 4 = 68.2, rounded up to
    // 69, and three segments need 207.
    qreal widest = 0;
    for (const QString &option : m_options)
        widest = std::max(widest, metrics.horizontalAdvance(option));
    const int segments = int(std::max<qsizetype>(m_options.size(), 1));
    return {segments * int(std::ceil(widest + 2 * metrics.averageCharWidth() + 4)), height()};
}

// Takes the index of an option, not its place on screen. With 3 options in a right-to-left layout,
// segment 0 gets place 2, the rightmost third.
QRectF GeneratorSegmentedControl::segmentRect(int segment) const
{
    // The first option leads: on the right in a right-to-left layout.
    const int count = int(m_options.size());
    const int place = layoutDirection() == Qt::RightToLeft ? count - 1 - segment : segment;
    return generatorSegmentRect(rect(), place, count);
}

void GeneratorSegmentedControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    fillRoundedRect(painter, bounds, 6, ThemeColors::fillMedium.current());
    const int selected = selectedIndex();
    const QFont font = generatorFont(TextStyle::callout).font();
    painter.setFont(font);
    const int count = int(m_options.size());
    for (int place = 0; place < count; ++place) {
        // Segments left to right; the rules fall between two unselected ones.
        const int i = layoutDirection() == Qt::RightToLeft ? count - 1 - place : place;
        const QRectF segment = segmentRect(i);
        // The option drawn just left of this one, whose index is one higher in a right-to-left
        // layout. With four options left to right and index 1 selected, only place 3 gets a rule:
        // place 0 has no left side, place 1 is the thumb and place 2 touches it. With nothing
        // selected the index is -1, and every place but the first gets one.
        const int leftNeighbour = layoutDirection() == Qt::RightToLeft ? i + 1 : i - 1;
        if (i == selected) {
            const QRectF thumb = segment.adjusted(2, 2, -2, -2);
            fillRoundedRect(painter, thumb, 5, ThemeColors::surface.current());
            strokeRoundedRect(painter, thumb, 5, ThemeColors::border.current(), 1);
        } else if (place > 0 && leftNeighbour != selected) {
            painter.setPen(QPen(ThemeColors::border.current(), 1));
            painter.drawLine(QPointF(segment.left(), segment.top() + 6), QPointF(segment.left(), segment.bottom() - 6));
        }
        // Set anew for each segment, because the rule above may have left the border colour in the
        // pen.
        painter.setPen(ThemeColors::textPrimary.current());
        drawTextLine(painter, segment, Qt::AlignCenter, m_options.at(i));
    }
}

// Hit-tests with segmentRect, so a click finds the option painted there in either layout
// direction, and leaves the checks to choose().
void GeneratorSegmentedControl::mousePressEvent(QMouseEvent *event)
{
    for (int i = 0; i < m_options.size(); ++i)
        if (segmentRect(i).contains(event->position()))
            choose(m_options.at(i));
}

GeneratorToggleRow::GeneratorToggleRow(const QString &title, FontSpec titleFont, const QString &caption,
                                       QWidget *parent)
    : QWidget(parent), m_box(new QCheckBox)
{
    m_box->setAccessibleName(title);
    QPalette palette = m_box->palette();
    palette.setColor(QPalette::Highlight, ThemeColors::accent.current());
    m_box->setPalette(palette);
    auto *row = hstack(8);
    row->addWidget(m_box, 0, Qt::AlignTop);
    auto *texts = vstack(4);
    texts->addWidget(new TextLabel(title, titleFont, ThemeColors::textPrimary));
    texts->addWidget(new TextLabel(caption, generatorFont(TextStyle::caption), SettingsColors::secondaryText));
    row->addLayout(texts, 1);
    setLayout(row);
    // Passes the check box's signal on as the row's own, so pages connect to the row and need not
    // reach for the box.
    connect(m_box, &QCheckBox::toggled, this, &GeneratorToggleRow::toggled);
}

// The blocker silences the box until the function returns, so toggled() is not forwarded. Without
// it, showing a stored value would look like a user's change and be written back.
void GeneratorToggleRow::showValue(bool value)
{
    const QSignalBlocker blocker(m_box);
    m_box->setChecked(value);
}

QWidget *generatorUsageHint(const QString &command, const QString &rest)
{
    auto *hint = new RoundedPanel(SettingsColors::accent.opacity(0.1), 6);
    auto *row = hstack(6, QMargins(10, 6, 10, 6));
    row->addWidget(new SymbolView(QStringLiteral("terminal"), 12, SettingsColors::accent));
    row->addWidget(new TextLabel(QStringLiteral("Use"), generatorFont(TextStyle::caption), SettingsColors::secondaryText));
    auto *commandLabel = new TextLabel(command, generatorFont(TextStyle::caption, QFont::DemiBold, FontDesign::monospaced),
                                       SettingsColors::accent);
    // Keeps the command in one piece on one line.
    commandLabel->setWordWrap(false);
    row->addWidget(commandLabel);
    row->addWidget(new TextLabel(rest, generatorFont(TextStyle::caption), SettingsColors::secondaryText));
    hint->setLayout(row);
    // Lets the hint shrink but not grow past its preferred width, so the tinted panel ends with
    // its text.
    hint->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return hint;
}

QLayout *generatorHeader(const QString &description, const QString &command, const QString &rest)
{
    auto *header = vstack(12);
    header->addWidget(new TextLabel(description, generatorFont(TextStyle::callout), SettingsColors::secondaryText));
    header->addWidget(generatorUsageHint(command, rest), 0, Qt::AlignLeft);
    return header;
}

// Puts both widgets into the column and hides neither; the caller switches their visibility, and
// the layout gives a hidden one no space.
void layOutGeneratorPage(QWidget *page, QWidget *spinner, QWidget *content)
{
    auto *column = vstack();
    column->addWidget(spinner);
    column->addWidget(content);
    page->setLayout(column);
}

QWidget *generatorTipsBox(const QString &symbol, const QString &title, const QStringList &lines, DynamicColor color)
{
    auto *box = new RoundedPanel(color.opacity(0.08), 8);
    box->setStroke(color.opacity(0.2), 1);
    auto *column = vstack(10, padding(12));
    auto *head = hstack(8);
    head->addWidget(new SymbolView(symbol, 14, color));
    head->addWidget(new TextLabel(title, generatorFont(TextStyle::callout, QFont::DemiBold), SettingsColors::primaryText), 1);
    column->addLayout(head);
    auto *tips = vstack(6);
    for (const QString &line : lines)
        tips->addWidget(new TextLabel(line, generatorFont(TextStyle::caption), SettingsColors::secondaryText));
    column->addLayout(tips);
    box->setLayout(column);
    return box;
}

QWidget *generatorLoadingIndicator(Clock &clock)
{
    auto *holder = new QWidget;
    auto *column = vstack(0, QMargins(0, 100, 0, 0));
    auto *spinner = new SettingsSpinner(clock, SettingsColors::secondaryText);
    setScaledFixedSize(spinner, {24, 24});
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    column->addStretch();
    holder->setLayout(column);
    return holder;
}

QWidget *generatorSectionTitle(const QString &title)
{
    return new TextLabel(title, generatorFont(TextStyle::title3, QFont::DemiBold), SettingsColors::primaryText);
}

// Safe to repeat with the same value: a widget that already has an opacity effect keeps it.
// Clearing removes whatever graphics effect is set, since a widget holds one at a time and deletes
// the old one when it is replaced.
void setGeneratorDimmed(QWidget *widget, bool dimmed)
{
    // Only a dimmed widget carries the effect: an effect at full opacity
    // would still redirect all painting of the widget through it.
    if (!dimmed) {
        widget->setGraphicsEffect(nullptr);
        return;
    }
    if (qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect()))
        return;
    auto *effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(0.5);
    widget->setGraphicsEffect(effect);
}

} // namespace tandro::ui
