// How the tool-server pages' shared fields, segment picker, badges and sheet frame lay out and paint.
#include "ui/settings/MCPSettingsWidgets.h"

#include "ui/common/Accessible.h"
#include "ui/common/DraftGuard.h"

#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QHash>
#include <QFontMetrics>
#include <QPainter>
#include <QScrollArea>

namespace tandro::ui {

namespace {

// A palette holds fixed colours, not theme lookups, so the current ones are copied in here. The
// copy goes stale when the appearance changes, which is why mcpPlainField runs this again on each
// appearanceChanged.
void applyMCPFieldPalette(QLineEdit *field)
{
    QPalette palette = field->palette();
    palette.setColor(QPalette::Text, ThemeColors::textPrimary.current());
    palette.setColor(QPalette::PlaceholderText, ThemeColors::textTertiary.current());
    palette.setColor(QPalette::Base, Qt::transparent);
    field->setPalette(palette);
}

} // namespace

QLineEdit *mcpPlainField(const QString &placeholder, FontSpec font, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setFrame(false);
    field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    field->setPlaceholderText(placeholder);
    // The placeholder doubles as the accessible name, so the field still has a name once typed
    // text has replaced the hint on screen.
    field->setAccessibleName(placeholder);
    setScaledFont(field, font);
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    applyMCPFieldPalette(field);
    // The field is the context object of the connection, so Qt drops the connection when the field
    // is destroyed and the lambda cannot run on a deleted field.
    QObject::connect(&Theme::instance(), &Theme::appearanceChanged, field, [field] { applyMCPFieldPalette(field); });
    return field;
}

// Wraps an existing field in a rounded panel and returns the panel without a parent, so the caller
// has to place it. Installing the layout makes the field a child of the panel, and from then on it
// is deleted with it.
QWidget *mcpBoxedField(QLineEdit *field, int inset, DynamicColor fill, DynamicColor outline, qreal radius)
{
    auto *box = new RoundedPanel(fill, radius);
    // A clear outline gets the stroke width 0, any other colour a width of 1.
    box->setStroke(outline, outline == SystemColors::clear ? 0 : 1);
    auto *row = hstack(0, padding(inset));
    row->addWidget(field);
    box->setLayout(row);
    return box;
}

MCPSearchField::MCPSearchField(const QString &placeholder, QWidget *parent) : QWidget(parent)
{
    auto *outer = hstack();
    auto *panel = new RoundedPanel(SettingsColors::surface, 8);
    panel->setStroke(SettingsColors::cardBorder, 1);
    auto *row = hstack(10, padding(14, 10));
    row->addWidget(new SymbolView(QStringLiteral("magnifyingglass"), 13, SettingsColors::secondaryText));
    m_field = mcpPlainField(placeholder, textStyle(TextStyle::callout, QFont::Normal, FontDesign::rounded));
    m_field->setProperty(DraftGuard::notDraft, true); // a search is no work to keep
    row->addWidget(m_field, 1);
    auto *clear = mcpSymbolButton(QStringLiteral("xmark.circle.fill"), 13, SettingsColors::tertiaryText);
    clear->setAccessibleName(QStringLiteral("Clear search"));
    // The field starts empty and textChanged fires only on a change, so the button's first state
    // has to be set by hand.
    clear->hide();
    m_clear = clear;
    row->addWidget(clear);
    panel->setLayout(row);
    outer->addWidget(panel);
    setLayout(outer);
    // QLineEdit sends textChanged for typing and for setText alike, so typed text, setText from
    // outside and the clear button all pass through this one handler. It updates the clear button
    // before it passes the text on.
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_clear->setVisible(!text.isEmpty());
        Q_EMIT textChanged(text);
    });
    // Emptying the field is enough: the textChanged handler above then hides this button and tells
    // the listeners.
    connect(clear, &QAbstractButton::clicked, this, [this] { m_field->setText(QString()); });
}

QString MCPSearchField::text() const { return m_field->text(); }
void MCPSearchField::setText(const QString &text) { m_field->setText(text); }

MCPSegmentPicker::MCPSegmentPicker(const QStringList &labels, const QString &name, QWidget *parent)
    : SegmentedChoice(parent)
{
    // One Tab stop: the arrows choose (SegmentedChoice); a click on a
    // segment leaves the focus where it is.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(name);
    auto *row = hstack(2, padding(3));
    for (int i = 0; i < labels.size(); ++i) {
        auto *button = new SettingsContentButton(this);
        auto *inner = hstack(0, padding(14, 7));
        auto *label = new TextLabel(labels[i], textStyle(TextStyle::callout, QFont::Medium, FontDesign::rounded));
        label->setWordWrap(false);
        // Wide enough for the semibold face of the chosen segment.
        const QFont chosen = textStyle(TextStyle::callout, QFont::DemiBold, FontDesign::rounded).font();
        // The minimum is measured with the bolder font, so a segment need not grow when restyle
        // changes its weight, and its neighbours stay where they are.
        label->setMinimumWidth(QFontMetrics(chosen).horizontalAdvance(labels[i]) + 2);
        inner->addWidget(label);
        button->setLayout(inner);
        button->setAccessibleName(labels[i]);
        button->setFocusPolicy(Qt::NoFocus);
        button->setCheckable(true);
        // A checkable button flips its own checked state before it sends clicked. With segment 1
        // chosen, a click on segment 1 unchecks it and setCurrentIndex(1) returns early, so only
        // the extra restyle checks it again.
        connect(button, &QAbstractButton::clicked, this, [this, i] {
            setCurrentIndex(i);
            restyle(); // a click on the chosen one leaves it chosen
        });
        row->addWidget(button);
        // Both lists grow together, so the same index finds a segment's button and its label.
        // restyle relies on this.
        m_segments.append(button);
        m_labels.append(label);
    }
    setLayout(row);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    repaintOnAppearanceChange(this);
    // Shows the initial choice. setCurrentIndex could not do it, as it returns early for the index
    // that is already current.
    restyle();
}

// Ignores the current index and those out of range: with three segments, -1 and 3 change nothing
// and send no signal. The segments are restyled before the signal goes out, so a listener already
// sees the new choice.
void MCPSegmentPicker::setCurrentIndex(int index)
{
    if (index == m_current || index < 0 || index >= m_segments.size())
        return;
    m_current = index;
    restyle();
    Q_EMIT currentIndexChanged(index);
}

// Reads back the label that the constructor stored as the button's accessible name. An index out
// of range gives a null string.
QString MCPSegmentPicker::segmentTitle(int segment) const
{
    return segment >= 0 && segment < m_segments.size() ? m_segments[segment]->accessibleName() : QString();
}

// The rectangle is in the picker's own coordinates, because the buttons are its direct children.
// An index out of range gives a null rectangle.
QRectF MCPSegmentPicker::segmentRect(int segment) const
{
    return segment >= 0 && segment < m_segments.size() ? QRectF(m_segments[segment]->geometry()) : QRectF();
}

// Sets every segment from m_current rather than only the two that changed, so it can be called at
// any time and also repairs a checked state that a click has flipped.
void MCPSegmentPicker::restyle()
{
    for (int i = 0; i < m_segments.size(); ++i) {
        const bool chosen = i == m_current;
        m_segments[i]->setChecked(chosen);
        m_segments[i]->setBackground(chosen ? SettingsColors::surface : SystemColors::clear, 999);
        m_labels[i]->setFontSpec(
            textStyle(TextStyle::callout, chosen ? QFont::DemiBold : QFont::Medium, FontDesign::rounded));
        m_labels[i]->setColor(chosen ? SystemColors::primary : SystemColors::secondary);
    }
    tellAssistiveTechnology();
}

void MCPSegmentPicker::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A radius of half the height makes the ends full half circles: a picker 30 high gets a radius
    // of 15.
    fillRoundedRect(painter, rect(), height() / 2.0, SettingsColors::subtleFill.current());
}

QWidget *mcpBadge(const QString &text, DynamicColor color, DynamicColor fill, int horizontal, int vertical,
                  const QString &symbol, FontSpec font)
{
    auto *badge = new RoundedPanel(fill, 999);
    auto *row = hstack(3, padding(horizontal, vertical));
    // An empty symbol name leaves the icon out, so the text stands alone between the paddings.
    if (!symbol.isEmpty())
        row->addWidget(new SymbolView(symbol, 8, color));
    auto *label = new TextLabel(text, font, color);
    label->setWordWrap(false);
    row->addWidget(label);
    badge->setLayout(row);
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    badge->setAccessibleName(text);
    return badge;
}

SettingsContentButton *mcpTextButton(const QString &text, FontSpec font, DynamicColor color, int horizontal,
                                     int vertical)
{
    auto *button = new SettingsContentButton;
    auto *row = hstack(0, padding(horizontal, vertical));
    auto *label = new TextLabel(text, font, color);
    label->setWordWrap(false);
    row->addWidget(label);
    button->setLayout(row);
    button->setAccessibleName(text);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

SettingsContentButton *mcpFilledButton(const QString &symbol, qreal symbolSize, const QString &text, FontSpec font,
                                       DynamicColor foreground, DynamicColor fill, int horizontal, int vertical,
                                       int spacing, qreal radius)
{
    auto *button = new SettingsContentButton;
    auto *row = hstack(spacing, padding(horizontal, vertical));
    // This stretch and the one after the label share the spare width, which keeps symbol and text
    // centred when the button is wider than they are. Unlike mcpTextButton, this one sets no fixed
    // size policy, so a layout may widen it.
    row->addStretch();
    if (!symbol.isEmpty())
        row->addWidget(new SymbolView(symbol, symbolSize, foreground));
    auto *label = new TextLabel(text, font, foreground);
    label->setWordWrap(false);
    row->addWidget(label);
    row->addStretch();
    button->setLayout(row);
    button->setBackground(fill, radius);
    button->setAccessibleName(text);
    return button;
}

SettingsContentButton *mcpSymbolButton(const QString &symbol, qreal size, DynamicColor color)
{
    auto *button = new SettingsContentButton;
    auto *row = hstack();
    row->addWidget(new SymbolView(symbol, size, color));
    button->setLayout(row);
    // The symbol's name is only a stopgap for assistive technology. A caller should set a spoken
    // name, as MCPSearchField does with "Clear search".
    button->setAccessibleName(symbol);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

MCPStatusDot::MCPStatusDot(int diameter, DynamicColor color, QWidget *parent) : QWidget(parent), m_color(color)
{
    setScaledFixedSize(this, {diameter, diameter});
    repaintOnAppearanceChange(this);
}

void MCPStatusDot::setColor(DynamicColor color)
{
    m_color = color;
    update();
}

void MCPStatusDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Without this the painter's default pen would draw an outline around the dot in its own
    // colour.
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color.current());
    painter.drawEllipse(QRectF(rect()));
}

void mcpSetActionEnabled(SettingsContentButton *button, bool enabled)
{
    // Disabling blocks the clicks, while the opacity of 0.5 makes the state visible in the
    // content. Calling setEnabled alone would skip the dimming.
    button->setEnabled(enabled);
    button->setContentOpacity(enabled ? 1.0 : 0.5);
}

QScrollArea *mcpScrollArea(QWidget *content)
{
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Sideways only where the content is wider than the room (a large
    // type in a narrow sheet): its controls are never cut off.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Not a Tab stop of its own: Tab goes to the content's controls.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The scroll area takes ownership of the content here. setWidget also turns on the content's
    // autoFillBackground, so the line that switches it off has to come after this call, or the
    // content would cover the sheet's own background.
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    return scroll;
}

MCPSheet::MCPSheet(QSize size, QWidget *parent) : QDialog(parent)
{
    // Window modality blocks the parent window and its ancestors, while the application's other
    // windows stay usable.
    setWindowModality(Qt::WindowModal);
    setScaledFixedSize(this, size, ScreenBound::yes);
    repaintOnAppearanceChange(this);
}

void MCPSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), SettingsColors::primaryBackground.current());
}

DynamicColor mcpNamedColor(const QString &name)
{
    // The table is built on the first call and then kept. It stores dynamic colours, not resolved
    // ones, so a later change of appearance needs no rebuild.
    static const QHash<QString, DynamicColor> colors{
        {QStringLiteral("indigo"), mcpIndigo},         {QStringLiteral("blue"), SystemColors::blue},
        {QStringLiteral("orange"), SystemColors::orange}, {QStringLiteral("purple"), SystemColors::purple},
        {QStringLiteral("green"), SystemColors::green},   {QStringLiteral("red"), SystemColors::red},
        {QStringLiteral("pink"), SystemColors::pink},     {QStringLiteral("cyan"), SystemColors::cyan},
    };
    // The lookup is case sensitive: "blue" finds its colour, while "Blue", an empty name or an
    // unknown one gets the accent.
    return colors.value(name, ThemeColors::accent);
}

// Empties a layout but keeps the layout object itself, so it can be filled again. Widgets are
// deleted at once, not through deleteLater, so it must not run from a signal handler of a widget
// inside this layout.
void mcpClearLayout(QLayout *layout)
{
    // takeAt(0) removes the first item and the rest move up, so the index stays 0 until the null
    // result ends the loop.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget())
            delete widget;
        else if (QLayout *inner = item->layout())
            mcpClearLayout(inner);
        // Frees the item itself. For a nested layout the item is that layout, already emptied by
        // the recursive call; a spacer matches neither branch and is simply deleted here.
        delete item;
    }
}

} // namespace tandro::ui
