// The row above the chat input showing the next message's context: files, captured code, git statistics.
#pragma once

#include "model/MentionedDocInfo.h"
#include "model/MentionedFileInfo.h"
#include "model/SelectedCodeInfo.h"
#include "ui/chat/ChatBinding.h"
#include "ui/common/Popover.h"
#include "ui/common/Theme.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QScrollArea;

namespace tandro::ui {

class ChatPillButton;
class ChatWindowObserver;

// The row above the chat input that shows what context goes with the next
// message: the add-context button, a scrolling strip of chips (the file
// focused in the editor, the captured code, each mentioned file and
// documentation page) and, when the project has modified files, the git
// statistics chip. The two buttons open popovers whose contents the window
// supplies as builders (the context-search menu and the modified-files
// list); until those are set, the buttons only toggle their flags.
class FileContextBarView final : public QWidget {
    Q_OBJECT
public:
    struct Values {
        std::optional<SelectedCodeInfo> capturedCodeSelection;
        qint64 modifiedFilesCount = 0;
        qint64 linesAdded = 0;
        qint64 linesRemoved = 0;
        QList<MentionedFileInfo> mentionedFiles;
        QList<MentionedDocInfo> mentionedDocs;
    };
    using PopoverBuilder = std::function<QWidget *()>;
    // Shows a popover of its own at the anchor and returns it; the bar closes
    // it when its flag clears and clears the flag when it closes.
    using PopoverPresenter = std::function<PopoverCard *(QWidget *anchor)>;

    FileContextBarView(ChatWindowObserver &observer, ChatBinding<bool> showSearchMenu, ChatBinding<bool> showGitStats,
                       QWidget *parent = nullptr);

    void setValues(Values values);
    // Re-reads the two popover flags.
    void refresh();
    void setOnRemoveCapturedCode(std::function<void()> fn) { m_onRemoveCapturedCode = std::move(fn); }
    void setOnRemoveMentionedFile(std::function<void(const MentionedFileInfo &)> fn) { m_onRemoveFile = std::move(fn); }
    void setOnRemoveMentionedDoc(std::function<void(const MentionedDocInfo &)> fn) { m_onRemoveDoc = std::move(fn); }
    // Contents of the add-context popover and of the modified-files popover.
    void setSearchMenuView(PopoverBuilder builder) { m_searchMenuView = std::move(builder); }
    void setGitFilesListView(PopoverBuilder builder) { m_gitFilesListView = std::move(builder); }
    void setSearchMenuPresenter(PopoverPresenter presenter) { m_searchMenuPresenter = std::move(presenter); }
    void setGitFilesListPresenter(PopoverPresenter presenter) { m_gitFilesListPresenter = std::move(presenter); }

    // "Name.swift (12-20)", "Code (selected)".
    static QString capturedCodeText(const SelectedCodeInfo &selection);

    ChatPillButton *addContextButton() const { return m_add; }
    QWidget *gitStatsChip() const;
    // The chips in order, by their texts.
    QStringList chipTexts() const { return m_chipTexts; }
    QStringList chipIcons() const { return m_chipIcons; }
    QList<QWidget *> chipRemoveButtons() const { return m_removeButtons; }
    bool isStripShown() const;

private:
    void rebuild();
    void syncPopover(QPointer<PopoverCard> &card, bool shown, const PopoverBuilder &builder,
                     const PopoverPresenter &presenter, QWidget *anchor, const ChatBinding<bool> &flag);

    ChatWindowObserver &m_observer;
    ChatBinding<bool> m_showSearchMenu;
    ChatBinding<bool> m_showGitStats;
    Values m_values;
    QHBoxLayout *m_chips;
    QScrollArea *m_strip;
    ChatPillButton *m_add;
    QWidget *m_git;
    QWidget *m_gitLabel = nullptr;
    QStringList m_chipTexts;
    QStringList m_chipIcons;
    QList<QWidget *> m_removeButtons;
    std::function<void()> m_onRemoveCapturedCode;
    std::function<void(const MentionedFileInfo &)> m_onRemoveFile;
    std::function<void(const MentionedDocInfo &)> m_onRemoveDoc;
    PopoverBuilder m_searchMenuView;
    PopoverBuilder m_gitFilesListView;
    PopoverPresenter m_searchMenuPresenter;
    PopoverPresenter m_gitFilesListPresenter;
    bool m_presenting = false;
    QPointer<PopoverCard> m_searchCard;
    QPointer<PopoverCard> m_gitCard;
};

} // namespace tandro::ui
