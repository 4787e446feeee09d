// How the custom providers page lays out its cards, shows the alerts and opens the custom model sheet.
#include "ui/settings/APIKeysView.h"

#include "base/Async.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"
#include "ui/settings/APIKeysProviderCard.h"
#include "ui/settings/CustomModelSheet.h"


namespace tandro::ui {

// Lays out the page with one card for each provider and connects the cards to a shared view model
// that the page owns. When the view model reports a change, refresh() redraws the cards, moves the
// focus to a model just saved and opens the alerts that are due. The model sheet is opened and
// closed through setShowAddModelSheet(). The sheet and saveModelConfiguration() share
// m_editingModelConfig, which lasts from opening to closing.
APIKeysView::APIKeysView(APIKeysSettingsServices services, std::function<void(const QString &)> openURL,
                         QWidget *parent)
    : QWidget(parent), m_viewModel(new APIKeysSettingsViewModel(std::move(services), this)),
      m_openURL(std::move(openURL))
{
    auto *column = vstack(16, QMargins(0, 0, 0, 24));
    auto *intro = new TextLabel(QStringLiteral("Connect AI providers to access additional models."),
                                textStyle(TextStyle::callout, QFont::Normal, FontDesign::rounded),
                                SettingsColors::secondaryText);
    column->addWidget(intro);
    auto *note = new RoundedPanel(SystemColors::orange.opacity(0.08), 8);
    note->setStroke(SystemColors::orange.opacity(0.2), 1);
    auto *noteRow = hstack(8, padding(12, 10));
    noteRow->addWidget(new SymbolView(QStringLiteral("info.circle.fill"), 13, SystemColors::orange), 0, Qt::AlignTop);
    noteRow->addWidget(new TextLabel(QStringLiteral("Use your API keys to access models directly."),
                                     textStyle(TextStyle::caption, QFont::Normal, FontDesign::rounded),
                                     SettingsColors::secondaryText),
                       1);
    note->setLayout(noteRow);
    column->addWidget(note);

    // Each card gets a copy of these callbacks. They refer to this page, which is also the cards'
    // parent.
    APIKeysCardActions actions;
    actions.openModelSheet = [this](AIProvider provider, std::optional<AIModelConfiguration> model) {
        openModelSheet(provider, std::move(model));
    };
    actions.openURL = [this](const QString &url) {
        if (m_openURL)
            m_openURL(url);
    };
    auto *cards = vstack(12);
    for (AIProvider provider : allAIProviders) {
        auto *card = new APIKeysProviderCard(provider, *m_viewModel, actions);
        m_cards.insert(provider, card);
        cards->addWidget(card);
    }
    column->addLayout(cards);
    column->addStretch();
    setLayout(column);

    // No first refresh() is needed here, because each card has already drawn itself in its
    // constructor.
    connect(m_viewModel, &APIKeysSettingsViewModel::changed, this, &APIKeysView::refresh);
}

APIKeysView::~APIKeysView() = default;

void APIKeysView::refresh()
{
    for (APIKeysProviderCard *card : std::as_const(m_cards))
        card->refresh();
    // Runs after the cards are redrawn, since the row of a newly added model exists only from then
    // on.
    focusSavedModel();
    // The view model can report changes while an alert is open, so a second one is not opened.
    // Closing the alert clears the flag; otherwise the next refresh would show it again.
    if (m_viewModel->showError() && !m_errorAlert)
        m_errorAlert = showAlert(QStringLiteral("Error"), m_viewModel->errorMessage(),
                                 [this] { m_viewModel->setShowError(false); });
    if (m_viewModel->showSuccess() && !m_successAlert)
        m_successAlert = showAlert(QStringLiteral("Success"), m_viewModel->successMessage(),
                                   [this] { m_viewModel->setShowSuccess(false); });
}

AlertSheet *APIKeysView::showAlert(const QString &title, const QString &message, std::function<void()> onClose)
{
    auto *alert = AlertSheet::alert(this, title, message); // plain text: error texts come from outside
    connect(alert, &QDialog::finished, this, [onClose = std::move(onClose)](int) { onClose(); });
    // open() returns at once, where exec() would hold up refresh() and the signal that called it
    // until the alert closes.
    alert->open();
    return alert;
}

void APIKeysView::openModelSheet(AIProvider provider, std::optional<AIModelConfiguration> model)
{
    // Must be set before the sheet is created, which is given this field. Without a model the
    // field is left as it is; closing a sheet has emptied it.
    if (model)
        m_editingModelConfig = std::move(model);
    setShowAddModelSheet(provider);
}

void APIKeysView::setShowAddModelSheet(std::optional<AIProvider> provider)
{
    m_showAddModelSheet = provider;
    // Emptied only on closing. When opening, the model to edit has just been placed here and must
    // survive.
    if (!provider)
        m_editingModelConfig.reset();
    if (m_sheet) {
        // The sheet's own callbacks lead here, so it is still running its code and can only be
        // deleted later. Hiding it makes it disappear right away.
        m_sheet->hide();
        m_sheet->deleteLater();
        m_sheet = nullptr;
    }
    if (!provider)
        return;
    auto *sheet = new CustomModelSheet(*provider, &m_editingModelConfig, this);
    sheet->onDismiss = [this] { dismissModelSheet(); };
    sheet->onConfirm = [this, p = *provider] { saveModelConfiguration(p); };
    m_sheet = sheet;
    sheet->open();
}

void APIKeysView::saveModelConfiguration(AIProvider provider)
{
    if (!m_editingModelConfig)
        return;
    // A copy, because closing the sheet below empties m_editingModelConfig.
    const AIModelConfiguration working = *m_editingModelConfig;
    bool known = false;
    for (const AIModelConfiguration &model : m_viewModel->config(provider).modelConfigurations) {
        // The id decides between update and add: a renamed model keeps its id and is updated,
        // while an id not in the list is added.
        if (model.id == working.id) {
            known = true;
            break;
        }
    }
    if (supportsCustomModels(provider)) {
        if (known)
            spawn(m_viewModel->updateModelConfiguration(working, provider), QStringLiteral("update custom model"));
        else
            spawn(m_viewModel->addModelConfiguration(working, provider), QStringLiteral("add custom model"));
    }
    m_focusModel = working.id;
    setShowAddModelSheet(std::nullopt);
    // Finds the row at once if it already exists. For an added model it may appear later, and
    // refresh() then tries again.
    focusSavedModel();
}

void APIKeysView::focusSavedModel()
{
    if (!m_focusModel)
        return;
    for (QAbstractButton *button : findChildren<QAbstractButton *>()) {
        if (button->property("modelId").toUuid() != *m_focusModel || button->property("rowAction") != QStringLiteral("Edit"))
            continue;
        // Cleared on the first match, so later refreshes do not pull the focus back to this row.
        m_focusModel.reset();
        // The user's work goes on with the model: its row, once it shows.
        QPointer<QAbstractButton> row(button);
        // Queued, so the focus moves only after the current handler has finished. A rebuild may
        // delete the button before that, in which case the QPointer is null and nothing happens.
        QMetaObject::invokeMethod(this, [row] {
            if (row)
                row->setFocus(Qt::OtherFocusReason);
        }, Qt::QueuedConnection);
        return;
    }
}

void APIKeysView::dismissModelSheet() { setShowAddModelSheet(std::nullopt); }

} // namespace tandro::ui
