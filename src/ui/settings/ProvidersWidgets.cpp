// How the providers pages' tinted button, badges and key fields are built.
#include "ui/settings/ProvidersWidgets.h"

#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

namespace tandro::ui {

// Lays out symbol, spinner and text between two stretches, so whatever is visible stays centred.
// Hidden widgets take no room in a Qt layout, which lets the other methods swap the symbol for the
// spinner by visibility alone, without rebuilding the row.
ProvidersTintedButton::ProvidersTintedButton(const QString &symbol, const QString &text, DynamicColor color,
                                             FontSpec font, QWidget *parent)
    : SettingsContentButton(parent)
{
    setAccessibleName(text);
    setBackground(color.opacity(0.1), 8);
    setBorder(color.opacity(0.2), 1);
    auto *row = hstack(6, padding(12, 8));
    row->addStretch();
    // The symbol takes the font's size, so it matches the text beside it: a font of size 13 gives
    // a symbol of size 13.
    m_symbol = new SymbolView(symbol, font.size, color);
    m_symbol->setVisible(!symbol.isEmpty());
    row->addWidget(m_symbol);
    m_spinner = new SettingsSpinner(Clock::system(), color);
    m_spinner->hide();
    row->addWidget(m_spinner);
    m_text = new TextLabel(text, font, color);
    m_text->setWordWrap(false);
    m_text->setVisible(!text.isEmpty());
    row->addWidget(m_text);
    row->addStretch();
    setLayout(row);
    setCursor(Qt::PointingHandCursor);
}

ProvidersTintedButton *ProvidersTintedButton::filled(const QString &symbol, const QString &text, QWidget *parent)
{
    // The constructor uses one colour for box and content alike, which does not suit accent behind
    // contrasting text. It therefore gets a clear colour first, and the calls below set the box,
    // symbol and text separately.
    auto *button = new ProvidersTintedButton(symbol, text, SystemColors::clear,
                                             textStyle(TextStyle::callout, QFont::DemiBold, FontDesign::rounded),
                                             parent);
    button->setBackground(ThemeColors::accent, 8);
    button->setBorder(SystemColors::clear, 0);
    button->m_symbol->setColor(ThemeColors::textOnAccent);
    button->m_text->setColor(ThemeColors::textOnAccent);
    return button;
}

void ProvidersTintedButton::setAvailable(bool available)
{
    setEnabled(available);
    setContentOpacity(available ? 1.0 : 0.5);
}

void ProvidersTintedButton::setSymbol(const QString &symbol) { m_symbol->setSymbol(symbol); }

void ProvidersTintedButton::setBusy(bool busy)
{
    m_spinner->setVisible(busy);
    // After the busy state the symbol returns only if it has a name, so a button of text alone
    // does not gain an empty gap.
    m_symbol->setVisible(!busy && !m_symbol->symbol().isEmpty());
}

QString ProvidersTintedButton::text() const { return m_text->text(); }

void ProvidersTintedButton::setText(const QString &text)
{
    m_text->setText(text);
    // The name for assistive technology was copied from the text in the constructor, so it has to
    // be renewed with each new text.
    setAccessibleName(text);
}

QWidget *providersBadge(const QString &symbol, const QString &text, DynamicColor color, DynamicColor fill)
{
    auto *badge = new RoundedPanel(fill, 9);
    auto *row = hstack(4, padding(8, 3));
    // Without a symbol no view is added, so the badge starts directly with its text.
    if (!symbol.isEmpty())
        row->addWidget(new SymbolView(symbol, 12, color));
    auto *label = new TextLabel(text, textStyle(TextStyle::caption, QFont::Medium, FontDesign::rounded), color);
    label->setWordWrap(false);
    row->addWidget(label);
    badge->setLayout(row);
    badge->setAccessibleName(text);
    return badge;
}

void styleProvidersField(QLineEdit *field, FontSpec font)
{
    field->setFrame(false);
    setScaledFont(field, font);
    field->setAttribute(Qt::WA_MacShowFocusRect, false);
    // The palette holds resolved colours and does not follow the theme by itself, so this runs
    // once now and again on each appearance change. The fully transparent base lets the box behind
    // the field show through.
    const auto apply = [field] {
        QPalette colors = field->palette();
        colors.setColor(QPalette::Base, QColor(0, 0, 0, 0));
        colors.setColor(QPalette::Text, ThemeColors::textPrimary.current());
        colors.setColor(QPalette::PlaceholderText, ThemeColors::textTertiary.current());
        field->setPalette(colors);
    };
    apply();
    // The field as context ends the connection when the field is destroyed, before the captured
    // pointer could dangle.
    QObject::connect(&Theme::instance(), &Theme::appearanceChanged, field, apply);
}

// The caller must pass a valid address for the field and place the returned box, which has no
// parent yet. The field is a child of the box, so the pointer handed out lasts only as long as the
// box does.
QWidget *providersFieldBox(QLineEdit **field, FontSpec font, const QString &placeholder)
{
    auto *box = new RoundedPanel(ThemeColors::surface, 8);
    box->setStroke(SettingsColors::fieldBorder, 1);
    auto *row = hstack(0, padding(10));
    auto *edit = new QLineEdit;
    edit->setPlaceholderText(placeholder);
    styleProvidersField(edit, font);
    row->addWidget(edit);
    box->setLayout(row);
    *field = edit;
    return box;
}

} // namespace tandro::ui
