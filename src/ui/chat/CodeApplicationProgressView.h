// The row of one code block on its way into a file: indicator, title, status and characters received.
#pragma once

#include "base/Clock.h"
#include "model/CodeApplicationProgress.h"

#include <QWidget>

// The row of one code block on its way into a file: an indicator, the command
// symbol and title ("Edit App.swift"), the status line and, while the code
// arrives, the count of characters received.
namespace tandro::ui {

class ActivitySpinner;
class RoundedPanel;
class SymbolView;
class TextLabel;

// "Awaiting processing...", "Receiving code...", "Processing through AI
// assistant...", "Complete", or the error message itself.
QString progressStatusText(const CodeApplicationProgress::Status &status);
// "pencil", "plus", "trash", "arrow.triangle.2.circlepath"; "gear" for any other command.
QString progressCommandSymbol(const QString &commandType);
// The command with each word capitalised, one space, the path's last component.
QString progressTitle(const CodeApplicationProgress &progress);

class CodeApplicationProgressView final : public QWidget {
    Q_OBJECT
public:
    explicit CodeApplicationProgressView(const CodeApplicationProgress &progress, Clock &clock = Clock::system(),
                                         QWidget *parent = nullptr);

    void setProgress(const CodeApplicationProgress &progress);
    const CodeApplicationProgress &progress() const { return m_progress; }
    // As wide as a message part may be: the list narrows it to what it has.
    QSize sizeHint() const override;

    TextLabel *titleLabel() const { return m_title; }
    TextLabel *statusLabel() const { return m_status; }
    // Shown only while the code arrives.
    TextLabel *countBadge() const { return m_count; }
    RoundedPanel *badge() const { return m_badge; }
    ActivitySpinner *spinner() const { return m_spinner; }
    SymbolView *doneSymbol() const { return m_done; }

private:
    CodeApplicationProgress m_progress;
    RoundedPanel *m_panel;
    ActivitySpinner *m_spinner;
    SymbolView *m_done;
    SymbolView *m_command;
    TextLabel *m_title;
    TextLabel *m_status;
    RoundedPanel *m_badge;
    TextLabel *m_count;
};

} // namespace tandro::ui
