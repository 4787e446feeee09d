// Every file of an applied change set with icon and line counts, opening a file's detail; its sheet.
#pragma once

#include "base/Clock.h"
#include "model/ChangeSet.h"
#include "ui/common/Theme.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace tandro::ui {

class PlainClickPanel;
class PlainSymbolTextButton;
class TextLabel;

// Lines added plus lines removed over every change of the set (0 when
// empty); the change summary card shows the same figure.
qint64 changeSetTotalChanges(const ChangeSet &changeSet);
// "21 changes in 3 files"; "file" takes its "s" from 2 files on.
QString modifiedFilesSubtitle(qint64 totalChanges, qsizetype fileCount);
// The icon and its colour for a file name, by its last extension in lower case.
QString modifiedFileIcon(const QString &fileName);
DynamicColor modifiedFileIconColor(const QString &fileName);

// Every file of one applied change set, with its icon and line counts; a
// click on a file opens its whole change in the code file detail sheet on top
// of the list. Done calls dismiss.
class ModifiedFilesListView final : public QWidget {
    Q_OBJECT
public:
    explicit ModifiedFilesListView(ChangeSet changeSet, std::function<void()> dismiss = {},
                                   Clock &clock = Clock::system(), QWidget *parent = nullptr);

    // The change whose detail sheet is open.
    std::optional<CodeChangeSummary> showCodeModal() const { return m_showCodeModal; }
    QDialog *detailSheet() const { return m_detail; }
    TextLabel *subtitleLabel() const { return m_subtitle; }
    PlainSymbolTextButton *doneButton() const { return m_done; }
    QList<PlainClickPanel *> rows() const { return m_rows; }

private:
    void openDetail(const CodeChangeSummary &change);

    ChangeSet m_changeSet;
    Clock &m_clock;
    std::optional<CodeChangeSummary> m_showCodeModal;
    QPointer<QDialog> m_detail;
    TextLabel *m_subtitle = nullptr;
    PlainSymbolTextButton *m_done = nullptr;
    QList<PlainClickPanel *> m_rows;
};

// Presents the list as a window-modal sheet over anchor's window (the change
// summary card's summary button); it deletes itself when closed.
QDialog *presentModifiedFilesList(const ChangeSet &changeSet, QWidget *anchor, Clock &clock = Clock::system());

} // namespace tandro::ui
