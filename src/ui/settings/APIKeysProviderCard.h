// The card of one user-key provider: header, key entry, custom models and key actions, drawn from its record.
#pragma once

#include "ui/models/ProviderRecords.h"

#include <QWidget>

#include <functional>

class QAbstractButton;
class QLineEdit;
class QVBoxLayout;

namespace tandro::ui {

class APIKeysSettingsViewModel;
class ProvidersTintedButton;
class RoundedPanel;
class SymbolView;
class TextLabel;

// What a provider card asks of its page: opening the model sheet (to add
// with no model, to edit with one) and the browser.
struct APIKeysCardActions {
    std::function<void(AIProvider, std::optional<AIModelConfiguration>)> openModelSheet;
    std::function<void(const QString &url)> openURL;
};

// The card of one provider: a header button (logo, name, masked key or
// description, status) and, while open, the key entry, the provider's
// custom models and the key's actions. It draws the view model's record and
// hands every change to the view model.
class APIKeysProviderCard : public QWidget {
    Q_OBJECT
public:
    APIKeysProviderCard(AIProvider provider, APIKeysSettingsViewModel &viewModel, APIKeysCardActions actions,
                        QWidget *parent = nullptr);

    AIProvider provider() const { return m_provider; }
    bool isOpen() const;
    // Redraws from the view model.
    void refresh();

    // For tests.
    QAbstractButton *headerButton() const { return m_header; }
    QString subtitle() const;
    // "Not configured", "Active", "Not tested", "1 model", … or "Loading".
    QString statusText() const;
    QLineEdit *keyField() const { return m_keyField; }
    QAbstractButton *button(const QString &accessibleName) const;
    QStringList modelRowTexts() const;
    // The rows' buttons of one action ("Edit", "Delete"; each is named
    // after its model: "Edit Road Model").
    QList<QAbstractButton *> modelRowButtons(const QString &action) const;
    QString visibilitySymbol() const;
    // The element names of the open content, in order.
    QStringList contentElements() const { return m_elements; }

private:
    void buildDetail();
    void buildKeySection(QVBoxLayout *column);
    void buildModels(QVBoxLayout *column);
    void buildKeyActions(QVBoxLayout *column);
    void refreshActions();
    QString structure() const;

    AIProvider m_provider;
    APIKeysSettingsViewModel &m_viewModel;
    APIKeysCardActions m_actions;
    RoundedPanel *m_frame = nullptr;
    QAbstractButton *m_header = nullptr;
    TextLabel *m_subtitle = nullptr;
    QWidget *m_status = nullptr;
    QString m_statusText;
    QVBoxLayout *m_headerStatusSlot = nullptr;
    QWidget *m_detail = nullptr;
    QVBoxLayout *m_frameColumn = nullptr;
    QString m_structure;
    QLineEdit *m_keyField = nullptr;
    SymbolView *m_eye = nullptr;
    ProvidersTintedButton *m_test = nullptr;
    ProvidersTintedButton *m_save = nullptr;
    QStringList m_elements;
};

} // namespace tandro::ui
