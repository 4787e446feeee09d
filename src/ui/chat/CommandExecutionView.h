// A tool or terminal run in the chat: a compact status row that opens its arguments and output.
#pragma once

#include "base/Clock.h"
#include "model/CommandExecution.h"

#include "ui/common/Popover.h"

#include <QPointer>
#include <QWidget>

// A tool or terminal run in the chat: a compact row with the status icon
// (turning while the run is running), the command and an error mark; a click
// opens the details (arguments, output, status and age) when there are any.
namespace tandro::ui {

class ChatRowButton;
class SymbolView;
class TextLabel;
class TurningSymbol;

// Arguments pretty-printed with sorted keys, one member per line, indented by
// two spaces; numbers and strings are kept exactly as received. Anything that
// is not a JSON object or array comes back unchanged.
QString formatJSON(const QString &text);

// The age of a run: "now" under a minute (and for a time in the future), then
// "5m ago", "3h ago", "2d ago" (whole units, truncated).
QString relativeTime(const QDateTime &date, const QDateTime &now);

// The popover's content, 400 wide: the title and command, then the
// arguments (tools only), the output and the status with the run's age.
class CommandDetailsPopup final : public QWidget {
    Q_OBJECT
public:
    explicit CommandDetailsPopup(const CommandExecution &execution, Clock &clock = Clock::system(),
                                 QWidget *parent = nullptr);

    // The section titles shown, top to bottom ("Arguments", "Result"/"Output").
    QStringList sectionTitles() const { return m_sectionTitles; }
    // The text of a section, by its title; empty when it is not shown.
    QString sectionText(const QString &title) const;
    QString titleText() const;
    QString ageText() const;

private:
    QStringList m_sectionTitles;
    QStringList m_sectionTexts;
    TextLabel *m_title = nullptr;
    TextLabel *m_age = nullptr;
};

class CommandExecutionView final : public QWidget {
    Q_OBJECT
public:
    explicit CommandExecutionView(const CommandExecution &execution, Clock &clock = Clock::system(),
                                  QWidget *parent = nullptr);
    ~CommandExecutionView() override;

    // Shows a newer state of the run in place: a spinner that was turning
    // stops when the run leaves "running"; an open popover follows.
    void setExecution(const CommandExecution &execution);
    const CommandExecution &execution() const { return m_execution; }
    // As wide as a message part may be: the list narrows it to what it has.
    QSize sizeHint() const override;

    // Whether a click opens the details: a tool with arguments or any output.
    static bool hasDetails(const CommandExecution &execution);
    // The row's click: opens the popover when there is something to show.
    void openDetailsIfAvailable();
    bool showDetailsPopup() const { return m_popover != nullptr; }
    PopoverCard *detailsPopover() const { return m_popover; }
    CommandDetailsPopup *detailsPopup() const { return m_popup; }

    ChatRowButton *button() const { return m_button; }
    TurningSymbol *statusIcon() const { return m_icon; }
    TextLabel *commandLabel() const { return m_command; }
    SymbolView *errorMark() const { return m_errorMark; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void refresh();

    CommandExecution m_execution;
    Clock &m_clock;
    ChatRowButton *m_button;
    TurningSymbol *m_icon;
    TextLabel *m_command;
    SymbolView *m_errorMark;
    QPointer<PopoverCard> m_popover;
    QPointer<CommandDetailsPopup> m_popup;
    bool m_shown = false;
};

} // namespace tandro::ui
