// The sheet of a manual indexing run: its progress bar and Cancel, then the outcome panel with its button.
#pragma once

#include "index/IndexingStatus.h"
#include "ui/models/IndexedFilesViewModel.h"
#include "ui/settings/ProjectSettingsWidgets.h"

#include <functional>
#include <optional>

namespace tandro::ui {

// The sheet of a manual indexing run: while it runs, a progress bar with
// "c / t files", the percentage, the file being embedded and, given onCancel,
// a Cancel button; afterwards the success, failure, partial or cancelled
// panel with its button. It changes no state: the close and outcome buttons
// call onDismiss, Cancel calls onCancel once.
class IndexingProgressView : public QWidget {
    Q_OBJECT
public:
    IndexingProgressView(std::optional<IndexingProgress> progress, IndexingResult result,
                         std::function<void()> onDismiss, std::function<void()> onCancel = {},
                         QWidget *parent = nullptr);

    // Draws the view for a new report of the run.
    void setState(std::optional<IndexingProgress> progress, IndexingResult result);

    // What it shows, for tests.
    QString titleText() const;
    QStringList visibleTexts() const;
    QAbstractButton *closeButton() const { return m_close; }
    QAbstractButton *doneButton() const { return m_done; }
    // Shown while the run goes on, given onCancel; kept across reports, so
    // keyboard focus stays on it.
    QAbstractButton *cancelButton() const { return m_cancel; }
    double barFraction() const;

    // The fixed width and the height its content needs at that width.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    void rebuild();
    QWidget *buildProgressBody();
    QWidget *buildOutcomeBody();

    std::optional<IndexingProgress> m_progress;
    IndexingResult m_result;
    std::function<void()> m_onDismiss;
    std::function<void()> m_onCancel;
    TextLabel *m_title;
    SettingsContentButton *m_close;
    QVBoxLayout *m_body;
    SettingsContentButton *m_cancel = nullptr;
    QAbstractButton *m_done = nullptr;
    class IndexingProgressBar *m_bar = nullptr;
};

} // namespace tandro::ui
