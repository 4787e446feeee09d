// How the popovers' divider, clickable rows, text buttons and search field are built and drawn.
#include "ui/common/PopoverKit.h"

#include "ui/common/Legibility.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QBoxLayout>
#include <QChildEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QScrollArea>

namespace tandro::ui {

// Builds the small widgets and helpers that popover content is put together from, and paints their
// shapes by hand. The painted widgets keep colours as DynamicColor and resolve them with current()
// when they draw, so a repaint on an appearance change is enough to recolour them. A RowButton
// takes its size from the layout it is given, and SearchFieldBox uses one as its clear button. The
// free functions return widgets without a parent, or restyle and empty ones that the caller
// already has.
Divider::Divider(DynamicColor color, QWidget *parent) : QWidget(parent), m_color(color)
{
    // Set here as well as in paintEvent, so the property can be read before the first paint.
    setProperty("ruleColor", visibleRuleColor(m_color.current(), Theme::instance().appearance()));
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    repaintOnAppearanceChange(this);
}

void Divider::paintEvent(QPaintEvent *)
{
    const QColor color = visibleRuleColor(m_color.current(), Theme::instance().appearance());
    setProperty("ruleColor", color);
    QPainter painter(this);
    painter.fillRect(rect(), color);
}

// ---------------------------------------------------------------------------

RowButton::RowButton(QBoxLayout *content, QWidget *parent) : QAbstractButton(parent)
{
    // Gives the content's widgets this button as their parent, which sends each of them through
    // childEvent below.
    setLayout(content);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    repaintOnAppearanceChange(this);
}

void RowButton::setFill(DynamicColor fill)
{
    m_fill = fill;
    update();
}

void RowButton::setStroke(DynamicColor color, qreal width)
{
    m_stroke = color;
    m_strokeWidth = width;
    update();
}

void RowButton::setRadius(qreal radius)
{
    m_radius = radius;
    update();
}

QSize RowButton::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(); }
QSize RowButton::minimumSizeHint() const { return layout() ? layout()->minimumSize() : QSize(); }
bool RowButton::hasHeightForWidth() const { return layout() && layout()->hasHeightForWidth(); }
// Lets a row whose labels wrap grow taller as it gets narrower; -1 is Qt's answer for no
// preference.
int RowButton::heightForWidth(int width) const { return layout() ? layout()->totalHeightForWidth(width) : -1; }

void RowButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_fill.current().alpha() > 0)
        fillRoundedRect(painter, box, m_radius, m_fill.current());
    // Drawn after the fill, so that the fill cannot cover the outline.
    if (m_strokeWidth > 0 && m_stroke.current().alpha() > 0)
        strokeRoundedRect(painter, box, m_radius, m_stroke.current(), m_strokeWidth);
}

bool RowButton::event(QEvent *event)
{
    // The tooltip helper sees the event first; what it reports as handled must not reach the base
    // class too.
    if (showElidedLabelsTip(this, event))
        return true;
    return QAbstractButton::event(event);
}

void RowButton::keyPressEvent(QKeyEvent *event)
{
    // The keypad's Enter arrives with KeypadModifier set, so that one modifier is masked out.
    // Return with Ctrl or Shift held is not a press and goes on to the base class.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        !(event->modifiers() & ~Qt::KeypadModifier)) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void RowButton::childEvent(QChildEvent *event)
{
    QAbstractButton::childEvent(event);
    // Covers widgets added later as well as those of the first layout. Setting the attribute on a
    // direct child is enough, since it also applies to that child's own children; nested layouts
    // are children too, but not widgets, and are passed over.
    if (event->added() && event->child()->isWidgetType())
        static_cast<QWidget *>(event->child())->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// ---------------------------------------------------------------------------

TextButton::TextButton(const QString &text, FontSpec font, DynamicColor color, QMargins padding, QWidget *parent)
    : QAbstractButton(parent), m_font(font), m_color(color), m_padding(padding)
{
    setText(text);
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    repaintOnAppearanceChange(this);
}

void TextButton::setColor(DynamicColor color)
{
    m_color = color;
    update();
}

void TextButton::setFill(DynamicColor fill, qreal radius)
{
    m_fill = fill;
    m_radius = radius;
    update();
}

QSize TextButton::sizeHint() const
{
    const QFontMetricsF metrics(m_font.font());
    // Rounds up so the text is never given less than its measured width: an advance of 41.2 with 8
    // of padding on each side gives 42 + 16 = 58.
    return QSize(qCeil(metrics.horizontalAdvance(text())) + m_padding.left() + m_padding.right(),
                 qCeil(metrics.height()) + m_padding.top() + m_padding.bottom());
}

void TextButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Has to come before the drawing calls, so that fill and text are dimmed alike.
    if (!isEnabled())
        painter.setOpacity(0.5);
    if (m_fill.current().alpha() > 0)
        fillRoundedRect(painter, rect(), m_radius, m_fill.current());
    painter.setFont(m_font.font());
    painter.setPen(m_color.current());
    // What the text is drawn in, for the views' contrast checks.
    setProperty("textColor", m_color.current());
    drawTextLine(painter, rect().marginsRemoved(m_padding), Qt::AlignCenter, text());
}

// ---------------------------------------------------------------------------

SearchFieldBox::SearchFieldBox(const QString &placeholder, DynamicColor glassColor, DynamicColor outline,
                               QWidget *parent)
    : QWidget(parent), m_field(new QLineEdit(this)), m_outline(outline)
{
    auto *row = hstack(8, padding(12, 10));
    row->addWidget(new SymbolView(QStringLiteral("magnifyingglass"), 14, glassColor));
    m_field->setFrame(false);
    m_field->setPlaceholderText(placeholder);
    // The field has no label beside it: a screen reader names it by its
    // prompt ("Filter files"), which stays when a text is typed.
    QString name = placeholder.trimmed();
    // Handles three typed periods as well as the single ellipsis character: "Filter files..."
    // loses its last character three times.
    while (name.endsWith(u'.') || name.endsWith(u'\u2026'))
        name.chop(1);
    m_field->setAccessibleName(name);
    styleBorderlessInput(m_field, textStyle(TextStyle::body, QFont::Normal, FontDesign::rounded));
    row->addWidget(m_field, 1);
    auto *clearContent = hstack(0);
    clearContent->addWidget(new SymbolView(QStringLiteral("xmark.circle.fill"), 14, ComponentColors::secondaryText));
    m_clear = new RowButton(clearContent, this);
    m_clear->setAccessibleName(QStringLiteral("Clear"));
    row->addWidget(m_clear);
    setLayout(row);
    // QLineEdit emits textEdited for the user's edits only, not for setText(), which is why
    // setText() below stays silent.
    connect(m_field, &QLineEdit::textEdited, this, [this](const QString &text) {
        updateClearButton();
        Q_EMIT textEdited(text);
    });
    // clear() does not emit the field's textEdited either, so the box reports the empty text
    // itself.
    connect(m_clear, &QAbstractButton::clicked, this, [this] {
        m_field->clear();
        updateClearButton();
        Q_EMIT textEdited(QString());
    });
    updateClearButton();
    repaintOnAppearanceChange(this);
}

QString SearchFieldBox::text() const { return m_field->text(); }

void SearchFieldBox::setText(const QString &text)
{
    // Setting the same text again would still move the cursor to the end, which would disturb
    // typing when a view hands back the text it was just told about.
    if (m_field->text() != text)
        m_field->setText(text);
    updateClearButton();
}

// While hidden, the button takes no room in the row, and the field stretches into it.
void SearchFieldBox::updateClearButton() { m_clear->setVisible(!m_field->text().isEmpty()); }

void SearchFieldBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    fillRoundedRect(painter, box, 8, ComponentColors::subtleFill.current());
    strokeRoundedRect(painter, box, 8, m_outline.current(), 1);
}

} // namespace tandro::ui

namespace tandro::ui {
QString shortDateTimeText(const QDateTime &dateTime)
{
    // Converts first, so a time stored in UTC shows as local: 22:30 UTC reads 00:30 on the next
    // day at UTC+2.
    return QLocale().toString(dateTime.toLocalTime(), QLocale::ShortFormat);
}
} // namespace tandro::ui

namespace tandro::ui {
QScrollArea *transparentScrollArea(QWidget *content)
{
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // Keeps the content as wide as the viewport; with the horizontal bar off, content with a
    // larger minimum width would be cut at the side.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setAutoFillBackground(false);
    // The viewport is a widget of its own with its own fill, so clearing the scroll area's is not
    // enough.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(content);
    // setWidget turns the content's own fill on.
    content->setAutoFillBackground(false);
    // The rows take the keys, not the list around them.
    scroll->setFocusPolicy(Qt::NoFocus);
    return scroll;
}
} // namespace tandro::ui

namespace tandro::ui {
// The caller owns the returned widget. The symbol and labels start without a parent and become its
// children when the layout is set.
QWidget *popoverEmptyState(const QString &symbol, const QString &title, const QString &text, const EmptyStateLook &look)
{
    auto *state = new QWidget;
    auto *column = vstack(12, look.margins);
    column->addWidget(new SymbolView(symbol, look.symbolSize, look.symbolColor), 0, Qt::AlignHCenter);
    auto *titleLabel = new TextLabel(title, look.titleFont, look.titleColor);
    titleLabel->setAlignment(Qt::AlignHCenter);
    column->addWidget(titleLabel);
    auto *textLabel = new TextLabel(text, textStyle(TextStyle::caption, QFont::Normal, FontDesign::rounded),
                                    ComponentColors::secondaryText);
    textLabel->setAlignment(Qt::AlignHCenter);
    column->addWidget(textLabel);
    state->setLayout(column);
    return state;
}

void styleBorderlessInput(QWidget *input, FontSpec font)
{
    setScaledFont(input, font);
    input->setAttribute(Qt::WA_MacShowFocusRect, false);
    // A palette stores resolved colours, so it has to be filled again after each appearance
    // change. Starting from the input's current palette keeps its other roles.
    const auto restyle = [input] {
        QPalette palette = input->palette();
        palette.setColor(QPalette::Base, Qt::transparent);
        palette.setColor(QPalette::Text, ComponentColors::primaryText.current());
        palette.setColor(QPalette::PlaceholderText, ComponentColors::tertiaryText.current());
        input->setPalette(palette);
    };
    restyle();
    // With the input as context object, the connection ends when the input is destroyed, so the
    // captured pointer is not used after that.
    QObject::connect(&Theme::instance(), &Theme::appearanceChanged, input, restyle);
}
} // namespace tandro::ui

namespace tandro::ui {
void clearRebuiltLayout(QLayout *layout)
{
    // Taking an item shifts the rest down, so index 0 is always the next one, and takeAt returns
    // null once the layout is empty.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        // A taken item belongs to the caller. Deleting it does not delete its widget, which is why
        // the widget is scheduled separately; a spacer has no widget and goes right here.
        delete item;
    }
}
} // namespace tandro::ui
