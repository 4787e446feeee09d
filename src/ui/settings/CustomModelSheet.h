// The sheet that adds or edits a custom model of a user-key provider, writing the page's working model.
#pragma once

#include "ui/common/Theme.h"
#include "ui/models/ProviderRecords.h"

#include <QDialog>

#include <functional>
#include <optional>

class QAbstractButton;
class QLineEdit;
class QVBoxLayout;

namespace tandro::ui {

class DraftGuard;

class ProvidersTintedButton;
class TextLabel;

// Whether the sheet's confirm button is enabled: a working model with a name
// and a model id, and for the custom provider a Base URL that its key (when
// one is set) may travel to.
bool isModelFormValid(const std::optional<AIModelConfiguration> &working, std::optional<AIProvider> provider);
// Why a custom model's key may not go to its Base URL; none when it may (or
// there is no key).
std::optional<QString> customModelKeyRefusal(const AIModelConfiguration &working);

// The sheet that adds a model to OpenRouter or the custom provider, or edits
// one, 500 × 600. It keeps no state of its own: the fields write the page's
// working model (made on the first edit), and confirm and cancel call back.
class CustomModelSheet : public QDialog {
    Q_OBJECT
public:
    CustomModelSheet(AIProvider provider, std::optional<AIModelConfiguration> *working, QWidget *parent = nullptr);

    std::function<void()> onConfirm;
    std::function<void()> onDismiss;

    AIProvider provider() const { return m_provider; }
    QString title() const;
    QString confirmLabel() const;
    bool isConfirmEnabled() const;
    // For tests: the inputs by label ("Model Name", "Model ID", "Base URL",
    // "API Key", "Max Output Tokens"); null when the sheet has none.
    QLineEdit *field(const QString &label) const;
    QList<QString> groupLabels() const;
    QString refusalText() const;
    QAbstractButton *confirmButton() const;
    QAbstractButton *cancelButton() const;
    QAbstractButton *closeButton() const;

protected:
    void changeEvent(QEvent *event) override;
    void reject() override;

private:
    AIModelConfiguration &workingModel();
    void addGroup(QVBoxLayout *column, const QString &label, const QString &placeholder, FontSpec font,
                  const QString &help, bool optional);
    void bindFields();
    void refresh();
    void showTokens();

    AIProvider m_provider;
    std::optional<AIModelConfiguration> *m_working;
    QMap<QString, QLineEdit *> m_fields;
    QList<QString> m_groups;
    TextLabel *m_title = nullptr;
    TextLabel *m_refusal = nullptr;
    ProvidersTintedButton *m_confirm = nullptr;
    ProvidersTintedButton *m_cancel = nullptr;
    QAbstractButton *m_close = nullptr;
    DraftGuard *m_draft = nullptr;
};

} // namespace tandro::ui
