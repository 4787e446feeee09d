// Building blocks of the user-key providers page, its custom model sheet and the chat models page.
#pragma once

#include "ui/common/Theme.h"
#include "ui/settings/SettingsWidgets.h"
#include "ui/common/Toolkit.h"

#include <QLineEdit>

// Building blocks of the user-key providers page, its custom model sheet and
// the chat models page.
namespace tandro::ui {

class SymbolView;
class TextLabel;

// A plain button: an optional symbol and a text in one colour on a rounded
// box filled with that colour at low opacity and outlined at 20%.
class ProvidersTintedButton : public SettingsContentButton {
    Q_OBJECT
public:
    ProvidersTintedButton(const QString &symbol, const QString &text, DynamicColor color,
                          FontSpec font = textStyle(TextStyle::callout, QFont::Medium, FontDesign::rounded),
                          QWidget *parent = nullptr);
    // The accent-filled variant with white content.
    static ProvidersTintedButton *filled(const QString &symbol, const QString &text, QWidget *parent = nullptr);
    // Dims to 50% and refuses clicks while disabled.
    void setAvailable(bool available);
    void setSymbol(const QString &symbol);
    // A small spinner in place of the symbol while busy.
    void setBusy(bool busy);
    QString text() const;
    void setText(const QString &text);
    SymbolView *symbolView() const { return m_symbol; }

private:
    SymbolView *m_symbol = nullptr;
    TextLabel *m_text = nullptr;
    SettingsSpinner *m_spinner = nullptr;
};

// A capsule with an optional symbol and a text in one colour, filled with
// that colour at 10%.
QWidget *providersBadge(const QString &symbol, const QString &text, DynamicColor color, DynamicColor fill);

// A text field without a frame of its own, in the theme's text colour,
// placed in a rounded box filled with the surface colour and outlined in the
// field border colour. *field receives the field.
QWidget *providersFieldBox(QLineEdit **field, FontSpec font, const QString &placeholder);
// Keeps a frameless field's text and placeholder colours in the appearance.
void styleProvidersField(QLineEdit *field, FontSpec font);

} // namespace tandro::ui
