// The bar along the top of the chat: the build target or project, then the chat's action buttons.
#pragma once

#include "model/CodeContext.h"

#include "ui/common/Popover.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

namespace tandro {
class ChatViewModel;
}

// The bar along the top of the chat: the build target (or the project) as a
// tinted button, then commit changes, checkpoints, new chat, chat history and
// settings. A long name is cut ("…", whole in the tooltip) before the marks
// ("Not saved", "Committed <hash>") leave, and the buttons always show
// (NameRow). The buttons flip the window's flags (ChatPanels); while a flag is
// set its view shows in a popover anchored to its button, and closing the
// popover clears the flag again. Settings only sets the flag: the chat window
// shows its settings sheet. New chat starts one and hands the focus to the
// window's chat input.
//
// The popovers' contents come from other views. Each is a builder that makes
// the content every time the popover opens (until one is set, a short
// placeholder line shows):
//
//   header->setCommitDialogView([vm] { return new GitCommitDialogView(*vm); });
//   header->setChatHistoryView(...);       // the history list
//   header->setTargetPickerView(...);      // the target picker and the change of project (target button)
//   header->setBookmarksDialogView(...);   // the checkpoints dialog ("bookmark" button)
namespace tandro::ui {

class ChatPanels;
class ChatRowButton;
class ChatWindowObserver;
class TextLabel;

// The target button's text: the target name (as it is, even empty), else the
// project path's last component without ".xcodeproj" and then without
// ".xcworkspace", else "No target".
QString targetDisplayName(const std::optional<CodeContext> &context);

class ChatHeaderView final : public QWidget {
    Q_OBJECT
public:
    using ContentBuilder = std::function<QWidget *()>;
    enum class Popover { targetPicker, commitDialog, bookmarksDialog, chatHistory };

    ChatHeaderView(ChatViewModel &viewModel, ChatWindowObserver &observer, QWidget *parent = nullptr);
    ~ChatHeaderView() override;

    void setTargetPickerView(ContentBuilder builder) { m_builders[0] = std::move(builder); }
    void setCommitDialogView(ContentBuilder builder) { m_builders[1] = std::move(builder); }
    void setBookmarksDialogView(ContentBuilder builder) { m_builders[2] = std::move(builder); }
    void setChatHistoryView(ContentBuilder builder) { m_builders[3] = std::move(builder); }
    // Or a view that shows its own popover at the anchor and returns it (it
    // follows the same flag); a presenter takes the place of a builder.
    using Presenter = std::function<PopoverCard *(QWidget *anchor)>;
    void setPresenter(Popover which, Presenter presenter) { m_presenters[static_cast<size_t>(which)] = std::move(presenter); }

    ChatRowButton *targetButton() const { return m_target; }
    TextLabel *targetLabel() const { return m_targetLabel; }
    // "Not saved", shown while the store refuses the chat (its reason as tooltip).
    QWidget *unsavedMark() const { return m_unsaved; }
    // "Committed <short hash>" after a commit from the dialog.
    TextLabel *commitMark() const { return m_committed; }
    // Commit, checkpoints, new chat, history, settings.
    QList<ChatRowButton *> iconButtons() const { return m_icons; }
    // The way out of the frameless window: "Quit Tandro" (Ctrl+Q).
    QAbstractButton *quitButton() const { return m_quit; }
    // The open popover of a slot, if any.
    PopoverCard *popover(Popover which) const { return m_popovers[static_cast<size_t>(which)]; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refreshTarget();
    void follow(Popover which);
    bool flag(Popover which) const;
    void setFlag(Popover which, bool value);
    QWidget *anchor(Popover which) const;

    ChatViewModel &m_viewModel;
    ChatPanels &m_panels;
    ChatWindowObserver &m_observer;
    ChatRowButton *m_target;
    TextLabel *m_targetLabel;
    QWidget *m_unsaved;
    QWidget *m_commitMark;
    TextLabel *m_committed;
    QList<ChatRowButton *> m_icons;
    QAbstractButton *m_quit;
    std::array<ContentBuilder, 4> m_builders;
    std::array<Presenter, 4> m_presenters;
    bool m_presenting = false;
    std::array<QPointer<PopoverCard>, 4> m_popovers;
};

} // namespace tandro::ui
