// One changed file in full with its name, line counts, Copy and Done, presented as a sheet.
#pragma once

#include "base/Clock.h"
#include "model/ChangeSet.h"

#include <QDialog>
#include <QWidget>

#include <functional>

namespace tandro::ui {

class CodeSnippetView;
class CopyButton;
class PlainSymbolTextButton;
class TextLabel;

// One changed file in full: a header with the name, the line counts, Copy
// (the new code, "Copied" for 2 s) and Done, above the change as a code
// snippet (diff rows when it carries diff lines) that scrolls vertically. At
// least 800 × 600. Done calls dismiss.
class CodeFileDetailView final : public QWidget {
    Q_OBJECT
public:
    explicit CodeFileDetailView(CodeChangeSummary summary, std::function<void()> dismiss = {},
                                Clock &clock = Clock::system(), QWidget *parent = nullptr);

    const CodeChangeSummary &summary() const { return m_summary; }
    CopyButton *copyButton() const { return m_copy; }
    PlainSymbolTextButton *doneButton() const { return m_done; }
    TextLabel *additionsLabel() const { return m_additions; }
    TextLabel *deletionsLabel() const { return m_deletions; }
    CodeSnippetView *snippet() const { return m_snippet; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    CodeChangeSummary m_summary;
    CopyButton *m_copy = nullptr;
    PlainSymbolTextButton *m_done = nullptr;
    TextLabel *m_additions = nullptr;
    TextLabel *m_deletions = nullptr;
    CodeSnippetView *m_snippet = nullptr;
};

// Presents the detail view as a window-modal sheet over anchor's window (the
// change summary's "View Full Code"). Each call builds a new view; the sheet
// deletes itself when closed.
QDialog *presentCodeFileDetail(const CodeChangeSummary &summary, QWidget *anchor, Clock &clock = Clock::system());

} // namespace tandro::ui
