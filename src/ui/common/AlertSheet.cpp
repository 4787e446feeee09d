// How an alert sheet lays out its symbol, texts and button row, and orders its answers and Tab stops.
#include "ui/common/AlertSheet.h"
#include "ui/common/FocusRing.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/ScreenFit.h"

#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tandro::ui {

namespace {

// Shows a window-modal question as a symbol, a title, a message and a row of answers. The
// constructor builds the whole widget tree with symbol and message hidden; the setters and
// addButton then fill it, each ending in relayout, which fixes the window's size by hand. Answers
// are kept twice: the button row holds the order shown, m_entries the order added together with
// each role, and the roles decide the look, the default and what Escape presses. A click, direct
// or through reject, ends in clicked, which emits the signal and closes the sheet once.
constexpr qreal alertButtonRadius = 8;
constexpr int alertButtonHeight = 32;
constexpr int alertButtonMinWidth = 88;
constexpr int alertButtonFocusRing = 2;
constexpr QSize alertSheetInset{24, 22};
constexpr int alertSymbolFrame = 32;
constexpr int alertSymbolGap = 14;
constexpr int alertTextSpacing = 6;
constexpr int alertSectionSpacing = 20;

void invalidateAlertLayouts(QLayout *layout)
{
    // Nested layouts cache their own size hints, so the walk goes down both through sub-layouts
    // and through widgets that carry a layout. Spacers match neither branch.
    layout->invalidate();
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QLayout *inner = item->layout())
            invalidateAlertLayouts(inner);
        else if (QWidget *widget = item->widget(); widget && widget->layout())
            invalidateAlertLayouts(widget->layout());
    }
}

FontSpec alertButtonFont() { return textStyle(TextStyle::body, QFont::Medium, FontDesign::rounded); }

} // namespace

AlertSheetButton::AlertSheetButton(const QString &text, QWidget *parent) : QPushButton(text, parent)
{
    setScaledFont(this, alertButtonFont());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    FocusRing::markOwnRing(this); // drawn in paintEvent
    setAccessibleName(text);
    reportColor();
    // The theme colours are resolved when read, so the property has to be written again when the
    // appearance changes; a repaint alone would leave it stale.
    connect(&Theme::instance(), &Theme::appearanceChanged, this, [this] {
        reportColor();
        update();
    });
}

void AlertSheetButton::setLook(Look look)
{
    // restyleButtons sets the look of every button after each change, so an unchanged look returns
    // here without a repaint.
    if (m_look == look)
        return;
    m_look = look;
    reportColor();
    update();
}

QColor AlertSheetButton::fillColor() const
{
    switch (m_look) {
    case Look::prominent:
        return ThemeColors::accent.current();
    case Look::destructiveProminent:
        return ThemeColors::errorText.current();
    // A destructive answer that is not the main one shares the neutral fill of a plain one and
    // differs only in its label colour.
    case Look::plain:
    case Look::destructive:
        break;
    }
    return ThemeColors::fillMedium.current();
}

QColor AlertSheetButton::labelColor() const
{
    // Each prominent look takes the text colour made for the fill that fillColor returns for it,
    // so the two switches must change together.
    switch (m_look) {
    case Look::prominent:
        return textOnFill(ThemeColors::accent).current();
    case Look::destructiveProminent:
        return textOnFill(ThemeColors::errorText).current();
    case Look::destructive:
        return SystemColors::redText.current();
    case Look::plain:
        break;
    }
    return ThemeColors::textPrimary.current();
}

// Painting calls labelColor() directly; this property is a copy for outside readers, so whatever
// changes the label colour must call this too.
void AlertSheetButton::reportColor() { setProperty("textColor", labelColor()); }

QSize AlertSheetButton::sizeHint() const
{
    // The ring margin is added unscaled because paintEvent insets the body by the same unscaled 2.
    // With lengths at their base size, a 40 wide text gives max(88, 72) = 88, a 100 wide one gives
    // 132, and the height is 32 + 4 = 36.
    const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
    return {std::max(scaledLength(alertButtonMinWidth), textWidth + scaledLength(32)),
            scaledLength(alertButtonHeight) + 2 * alertButtonFocusRing};
}

void AlertSheetButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF body = QRectF(rect()).adjusted(alertButtonFocusRing, alertButtonFocusRing, -alertButtonFocusRing,
                                                -alertButtonFocusRing);
    QColor fill = fillColor();
    // Pressed wins over hovered. QColor::lighter darkens for factors below 100, so hovering
    // brightens the fill in the dark appearance and dims it slightly in the other.
    if (isDown())
        fill = fill.darker(115);
    else if (underMouse() && isEnabled())
        fill = fill.lighter(Theme::instance().appearance() == Appearance::dark ? 140 : 97);
    fillRoundedRect(painter, body, alertButtonRadius, fill);
    if (m_look == Look::plain || m_look == Look::destructive)
        strokeRoundedRect(painter, body, alertButtonRadius, ThemeColors::border.current(), 1);
    // The ring runs in the margin left around the body; its radius of 8 + 2 = 10 keeps its corners
    // parallel to the body's.
    if (hasFocus())
        strokeRoundedRect(painter, QRectF(rect()), alertButtonRadius + alertButtonFocusRing,
                          ThemeColors::accentText.current(), alertButtonFocusRing);
    QColor label = labelColor();
    if (!isEnabled())
        label.setAlphaF(label.alphaF() * 0.5);
    painter.setPen(label);
    painter.setFont(font());
    drawTextLine(painter, body, Qt::AlignCenter, text());
}

// ---------------------------------------------------------------------------

AlertSheet::AlertSheet(QWidget *parent) : QDialog(parent)
{
    // The sheet deletes itself once closed, so it must be created with new, as alert() does, and
    // not be used after closing.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setSizeGripEnabled(false);
    // A question to answer, not a window to arrange: no maximise or minimise.
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) &
                   ~(Qt::WindowMaximizeButtonHint | Qt::WindowMinimizeButtonHint));

    auto *outer = vstack(0);
    auto *surface = new RoundedPanel(ThemeColors::secondaryBackground, 0);
    outer->addWidget(surface);
    setLayout(outer);

    auto *column = vstack(alertSectionSpacing, padding(alertSheetInset.width(), alertSheetInset.height()));
    auto *top = hstack(alertSymbolGap);
    m_symbol = new SymbolView({}, 28, ThemeColors::accentText);
    m_symbol->setFrame(QSize(alertSymbolFrame, alertSymbolFrame));
    m_symbol->hide();
    top->addWidget(m_symbol, 0, Qt::AlignTop);
    auto *texts = vstack(alertTextSpacing);
    m_title = new TextLabel({}, textStyle(TextStyle::headline, QFont::Bold, FontDesign::rounded),
                            ThemeColors::textPrimary);
    m_title->setObjectName(QStringLiteral("alertTitle"));
    m_message = new TextLabel({}, textStyle(TextStyle::body, QFont::Normal, FontDesign::rounded),
                              ThemeColors::textSecondary);
    m_message->setObjectName(QStringLiteral("alertMessage"));
    m_message->hide();
    texts->addWidget(m_title);
    texts->addWidget(m_message);
    top->addLayout(texts, 1);
    column->addLayout(top);
    m_buttonRow = hstack(10);
    // This stretch stays at index 0 and pushes the buttons to the trailing edge; addButton counts
    // on it when it inserts cancel answers from index 1.
    m_buttonRow->addStretch(1);
    column->addLayout(m_buttonRow);
    surface->setLayout(column);
    relayout();
    // After the texts and buttons have taken the new font.
    connect(&Theme::instance(), &Theme::typeScaleChanged, this, [this] { relayout(); }, Qt::QueuedConnection);
}

// Delegating first means the symbol, labels and button row exist before the setters use them.
AlertSheet::AlertSheet(Icon icon, const QString &title, const QString &message, QWidget *parent) : AlertSheet(parent)
{
    setIcon(icon);
    setTitle(title);
    setMessage(message);
}

AlertSheet *AlertSheet::alert(QWidget *parent, const QString &title, const QString &message, Icon icon)
{
    // The sheet is returned without being shown, so the caller can still change it. With OK as its
    // sole answer, Escape presses OK as well.
    auto *sheet = new AlertSheet(icon, title, message, parent);
    sheet->addButton(QStringLiteral("OK"), Role::defaultAction);
    return sheet;
}

void AlertSheet::setIcon(Icon icon)
{
    m_icon = icon;
    switch (icon) {
    case Icon::none:
        break;
    case Icon::information:
        m_symbol->setSymbol(QStringLiteral("info.circle.fill"));
        m_symbol->setColor(ThemeColors::accentText);
        break;
    case Icon::warning:
        m_symbol->setSymbol(QStringLiteral("exclamationmark.triangle.fill"));
        m_symbol->setColor(SystemColors::orangeText);
        break;
    case Icon::question:
        m_symbol->setSymbol(QStringLiteral("questionmark.circle"));
        m_symbol->setColor(ThemeColors::accentText);
        break;
    }
    // Visibility must be settled before relayout, which reserves width and height for the symbol
    // only when it is not hidden.
    m_symbol->setVisible(icon != Icon::none);
    relayout();
}

void AlertSheet::setTitle(const QString &title)
{
    m_title->setText(title);
    setWindowTitle(title);
    relayout();
}

QString AlertSheet::title() const { return m_title->text(); }

void AlertSheet::setMessage(const QString &message)
{
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
    relayout();
}

QString AlertSheet::message() const { return m_message->text(); }

QPushButton *AlertSheet::addButton(const QString &text, Role role)
{
    auto *button = new AlertSheetButton(text);
    // Cancel comes first, then the answers in the order given; the main
    // answer ends the row.
    int index = m_buttonRow->count();
    // Skips the stretch and any cancel answers already there. With a row of stretch, Cancel,
    // Delete, a second cancel answer goes to index 2, between the two.
    if (role == Role::cancel) {
        index = 1;
        while (index < m_buttonRow->count() && this->role(qobject_cast<QPushButton *>(m_buttonRow->itemAt(index)->widget())) == Role::cancel)
            ++index;
    }
    m_buttonRow->insertWidget(index, button);
    m_entries.append({button, role});
    // Tab walks the row as it is shown.
    const QList<QPushButton *> row = buttons();
    // The whole chain is set again for each new button, because a cancel answer is inserted ahead
    // of buttons that are already linked.
    for (qsizetype i = 1; i < row.size(); ++i)
        QWidget::setTabOrder(row[i - 1], row[i]);
    connect(button, &QAbstractButton::clicked, this, [this, button] { clicked(button); });
    // A new answer can take over as the main one: the first plain action holds that place until a
    // defaultAction is added, so all buttons are restyled.
    restyleButtons();
    relayout();
    return button;
}

QList<QPushButton *> AlertSheet::buttons() const
{
    QList<QPushButton *> shown;
    for (int i = 0; i < m_buttonRow->count(); ++i)
        if (auto *button = qobject_cast<QPushButton *>(m_buttonRow->itemAt(i)->widget()))
            shown.append(button);
    return shown;
}

QPushButton *AlertSheet::button(const QString &text) const
{
    // The text must match exactly; among equal texts the button added first is found.
    for (const Entry &entry : m_entries)
        if (entry.button->text() == text)
            return entry.button;
    return nullptr;
}

AlertSheet::Role AlertSheet::role(const QPushButton *button) const
{
    for (const Entry &entry : m_entries)
        if (entry.button == button)
            return entry.role;
    // A null or unknown button counts as a plain action. The insertion loop in addButton relies on
    // this to stop at anything that is not a cancel answer.
    return Role::action;
}

void AlertSheet::setDefaultButton(QPushButton *button)
{
    m_default = button;
    restyleButtons();
}

QPushButton *AlertSheet::defaultButton() const
{
    // An explicit choice beats the roles, and setting it back to null restores them. Next come the
    // first defaultAction, the first action and finally a sole button of whatever role. A sheet
    // with only Cancel and a destructive answer therefore has no main button, and showEvent then
    // picks no focus.
    if (m_default)
        return m_default;
    for (const Entry &entry : m_entries)
        if (entry.role == Role::defaultAction)
            return entry.button;
    for (const Entry &entry : m_entries)
        if (entry.role == Role::action)
            return entry.button;
    return m_entries.size() == 1 ? m_entries.first().button : nullptr;
}

QPushButton *AlertSheet::escapeButton() const
{
    for (const Entry &entry : m_entries)
        if (entry.role == Role::cancel)
            return entry.button;
    return m_entries.size() == 1 ? m_entries.first().button : nullptr;
}

void AlertSheet::restyleButtons()
{
    const QPushButton *main = defaultButton();
    for (const Entry &entry : m_entries) {
        const bool prominent = entry.button == main;
        if (entry.role == Role::destructive)
            entry.button->setLook(prominent ? AlertSheetButton::Look::destructiveProminent
                                            : AlertSheetButton::Look::destructive);
        else
            entry.button->setLook(prominent ? AlertSheetButton::Look::prominent : AlertSheetButton::Look::plain);
        // Look and default flag are set together, so the button drawn as prominent is also the one
        // Return presses.
        entry.button->setDefault(prominent);
    }
}

void AlertSheet::relayout()
{
    // The height the texts take at the sheet's width, added up here: a
    // window's layout does not follow its labels' height for a width.
    // The width grows with the type scale, no further than the screen.
    int width = scaledLength(sheetWidth);
    // The screen limits only the growth from scaling. With a base width of 400 scaled to 600, a
    // 500 wide area gives 500, but a 300 wide area still gives 400.
    if (const std::optional<QRect> available = availableScreenArea(this))
        width = std::min(width, std::max(sheetWidth, available->width()));
    const int symbolFrame = m_symbol->sizeHint().height();
    // isVisibleTo(this) also works before the sheet is shown, when isVisible() is false for every
    // child. For a width of 400 and a 32 high symbol, the texts get 400 - 48 - 32 - 14 = 306.
    const int textWidth =
        width - 2 * alertSheetInset.width() - (m_symbol->isVisibleTo(this) ? symbolFrame + alertSymbolGap : 0);
    int texts = m_title->heightForWidth(textWidth);
    if (m_message->isVisibleTo(this))
        texts += alertTextSpacing + m_message->heightForWidth(textWidth);
    if (m_symbol->isVisibleTo(this))
        texts = std::max(texts, symbolFrame);
    int buttons = 0;
    for (const Entry &entry : m_entries)
        buttons = std::max(buttons, entry.button->sizeHint().height());
    // Example: a 20 high title and a 40 high message make 20 + 6 + 40 = 66, more than the symbol's
    // 32. With 36 high buttons the sheet is 44 + 66 + 20 + 36 = 166 high.
    const int height = 2 * alertSheetInset.height() + texts + (buttons > 0 ? alertSectionSpacing + buttons : 0);
    setFixedSize(width, height);
    if (QLayout *outer = layout())
        invalidateAlertLayouts(outer);
}

void AlertSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (QPushButton *main = defaultButton())
        main->setFocus(Qt::ActiveWindowFocusReason);
}

void AlertSheet::clicked(AlertSheetButton *button)
{
    if (m_clicked)
        return;
    // Set before the signal goes out, so a slot that clicks again or calls reject() cannot answer
    // a second time. The sheet is still open while slots run; every role but cancel, destructive
    // included, then ends as Accepted.
    m_clicked = button;
    Q_EMIT buttonClicked(button);
    done(role(button) == Role::cancel ? QDialog::Rejected : QDialog::Accepted);
}

void AlertSheet::reject()
{
    // Escape and the window's close button arrive here and are turned into a click, so listeners
    // hear of them through buttonClicked. Without an escape button, say with two actions and no
    // cancel, the sheet closes as rejected and no signal names a button.
    if (QPushButton *escape = escapeButton(); escape && !m_clicked) {
        escape->click();
        return;
    }
    QDialog::reject();
}

} // namespace tandro::ui
