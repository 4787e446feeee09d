// The chat models page: statistics, one row per model with badges, "Set as Default" and its switch.
#pragma once

#include "ui/models/ModelsSettingsViewModel.h"

#include "ui/common/AlertSheet.h"
#include <QPointer>
#include <QWidget>

class QAbstractButton;

class QVBoxLayout;

namespace tandro::ui {

class SettingsSwitch;
class TextLabel;

// Models > Chat Models: the statistics, one row per chat model with its
// badges, context size, "Set as Default" and switch, the loading veil and
// the error alert.
class ChatModelsView : public QWidget {
    Q_OBJECT
public:
    explicit ChatModelsView(ModelsSettingsViewModel *viewModel, QWidget *parent = nullptr);
    ~ChatModelsView() override;

    ModelsSettingsViewModel &viewModel() { return *m_viewModel; }

    // For tests.
    QStringList statistics() const;
    // Per row: its texts in order, joined by " | ".
    QStringList rowTexts() const;
    SettingsSwitch *rowSwitch(const QString &modelId) const;
    QAbstractButton *setDefaultButton(const QString &modelId) const;
    QAbstractButton *refreshButton() const { return m_refresh; }
    bool isVeilShown() const;
    bool isEmptyStateShown() const;
    AlertSheet *errorAlert() const { return m_alert; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    void rebuildRows();
    QWidget *modelRow(const ModelInfo &model);

    ModelsSettingsViewModel *m_viewModel;
    QList<TextLabel *> m_statNumbers;
    QAbstractButton *m_refresh = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QWidget *m_rowsHost = nullptr;
    QWidget *m_empty = nullptr;
    QWidget *m_veil = nullptr;
    QPointer<AlertSheet> m_alert;
    QList<ModelInfo> m_shown;
};

} // namespace tandro::ui
