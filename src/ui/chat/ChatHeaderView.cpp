// How the chat header lays out the project name, marks and buttons, and opens and closes its popovers.
#include "ui/chat/ChatHeaderView.h"

#include "base/Async.h"
#include "chat/ChatViewModel.h"
#include "ui/chat/ChatInputView.h"
#include "ui/chat/ChatPanels.h"
#include "ui/chat/ChatRowWidgets.h"
#include "ui/chat/ChatWindowObserver.h"
#include "ui/common/NameRow.h"
#include "ui/common/Popover.h"
#include "ui/common/QuitButton.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QFileInfo>
#include <QPainter>

namespace tandro::ui {

namespace {

// The widget has no parent yet; it gets one when follow() adds it to a card.
QWidget *headerPlaceholderContent(const QString &text)
{
    auto *content = new QWidget;
    auto *layout = vstack(0, padding(16, 12));
    layout->addWidget(new TextLabel(text, ThemeFonts::callout, ThemeColors::textSecondary));
    content->setLayout(layout);
    return content;
}

} // namespace

// A target name wins over the path, even if it is empty. Otherwise the name comes from the path's
// last part: "/work/App.xcodeproj/" loses its slash, then its ending, and gives "App".
QString targetDisplayName(const std::optional<CodeContext> &context)
{
    if (context && context->targetName)
        return *context->targetName;
    if (context && context->projectPath) {
        QString path = *context->projectPath;
        // QFileInfo gives an empty file name for a path that ends in a slash, so those go first.
        // The size check leaves a lone "/" as it is.
        while (path.size() > 1 && path.endsWith(u'/'))
            path.chop(1);
        QString name = QFileInfo(path).fileName();
        // The chopped counts are the lengths of the endings, 10 and 12, and must change with them.
        // The comparison is case-sensitive, so "App.XCODEPROJ" stays whole.
        if (name.endsWith(QStringLiteral(".xcodeproj")))
            name.chop(10);
        if (name.endsWith(QStringLiteral(".xcworkspace")))
            name.chop(12);
        return name;
    }
    return QStringLiteral("No target");
}

// The header keeps no open or closed state of its own for the popovers' flags: a button flips a
// flag in m_panels, the panels signal the change, and follow() opens or closes the card. A flag
// changed elsewhere takes the same path.
ChatHeaderView::ChatHeaderView(ChatViewModel &viewModel, ChatWindowObserver &observer, QWidget *parent)
    : QWidget(parent), m_viewModel(viewModel), m_panels(ChatPanels::of(viewModel)),
      m_observer(observer)
{
    // A long project name gives way first, then the marks go: the
    // buttons always show.
    auto *row = new NameRow(12, padding(16, 10));
    m_target = new ChatRowButton;
    m_target->setBackground(ThemeColors::accent.opacity(0.08), 6, ThemeColors::accent.opacity(0.2), 1);
    auto *targetRow = hstack(8, padding(12, 7));
    targetRow->addWidget(new SymbolView(QStringLiteral("hammer.fill"), 13, ThemeColors::accent), 0, Qt::AlignVCenter);
    m_targetLabel = new TextLabel(QString(), textStyle(TextStyle::callout, QFont::Medium, FontDesign::rounded),
                                  ThemeColors::textPrimary);
    m_targetLabel->setMaxLines(1);
    m_targetLabel->setWordWrap(false);
    targetRow->addWidget(m_targetLabel, 1, Qt::AlignVCenter);
    m_target->setLayout(targetRow);
    // The button never grows beyond its content. The stretch in the row takes up the spare width
    // instead, which keeps the icons at the right edge.
    m_target->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    row->addWidget(m_target, 1, Qt::AlignLeft | Qt::AlignVCenter);
    row->givesWayFirst(m_target);

    m_unsaved = new QWidget;
    m_unsaved->setObjectName(QStringLiteral("UnsavedChatMark"));
    auto *unsavedRow = hstack(4);
    unsavedRow->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle.fill"), 12, SystemColors::orange), 0,
                          Qt::AlignVCenter);
    auto *unsavedText = new TextLabel(QStringLiteral("Not saved"), ThemeFonts::caption, SystemColors::orange);
    unsavedText->setWordWrap(false);
    unsavedRow->addWidget(unsavedText, 0, Qt::AlignVCenter);
    m_unsaved->setLayout(unsavedRow);
    m_unsaved->setVisible(false);
    row->addWidget(m_unsaved, 0, Qt::AlignVCenter);
    row->mayVanish(m_unsaved);

    m_commitMark = new QWidget;
    auto *commitRow = hstack(4);
    commitRow->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), 12, SystemColors::green), 0,
                         Qt::AlignVCenter);
    m_committed = new TextLabel(QString(), ThemeFonts::caption, ThemeColors::textSecondary);
    m_committed->setWordWrap(false);
    commitRow->addWidget(m_committed, 0, Qt::AlignVCenter);
    m_commitMark->setLayout(commitRow);
    m_commitMark->setVisible(false);
    row->addWidget(m_commitMark, 0, Qt::AlignVCenter);
    row->mayVanish(m_commitMark);

    auto *icons = hstack(8);
    // The position in this table is the index in m_icons, which the connections below and anchor()
    // use as plain numbers: 0 commit, 1 checkpoints, 2 new chat, 3 history, 4 settings. An entry
    // put in between shifts them all.
    const struct {
        const char *symbol;
        const char *tooltip;
    } buttons[] = {{"arrow.trianglehead.branch", "Commit Changes"},
                   {"bookmark", "Checkpoints"},
                   {"plus.message", "New Chat"},
                   {"clock.arrow.circlepath", "Chat History"},
                   {"gear", "Settings"}};
    for (const auto &entry : buttons) {
        auto *button = new ChatRowButton;
        setScaledFixedSize(button, {28, 28});
        button->setToolTip(QString::fromUtf8(entry.tooltip));
        auto *face = vstack();
        face->addWidget(new SymbolView(QString::fromUtf8(entry.symbol), 14, ThemeColors::textSecondary), 0, Qt::AlignCenter);
        button->setLayout(face);
        icons->addWidget(button);
        m_icons.append(button);
    }
    // The window has no title bar: quitting is in view, after the rest.
    m_quit = makeQuitButton();
    icons->addWidget(m_quit);
    row->addLayout(icons);
    setLayout(row);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    connect(m_target, &QAbstractButton::clicked, this,
            [this] { m_panels.setShowTargetPicker(!m_panels.showTargetPicker()); });
    connect(m_icons[0], &QAbstractButton::clicked, this,
            [this] { m_panels.setShowCommitDialog(!m_panels.showCommitDialog()); });
    connect(m_icons[1], &QAbstractButton::clicked, this,
            [this] { m_panels.setShowBookmarksDialog(!m_panels.showBookmarksDialog()); });
    connect(m_icons[2], &QAbstractButton::clicked, this, [this] {
        spawn(m_viewModel.startNewChat(), QStringLiteral("new chat from the header"));
        // The new chat starts with typing: the keys go to the chat's input.
        if (auto *input = window()->findChild<ChatInputView *>())
            input->focusEditor();
    });
    connect(m_icons[3], &QAbstractButton::clicked, this,
            [this] { m_panels.setShowChatHistory(!m_panels.showChatHistory()); });
    // Settings has no follow() connection: the header only flips this flag and shows no popover
    // for it.
    connect(m_icons[4], &QAbstractButton::clicked, this,
            [this] { m_panels.setShowSettings(!m_panels.showSettings()); });

    // These react to changes only. The constructor never calls follow(), so a flag that is already
    // set opens nothing until the panels signal again.
    connect(&m_panels, &ChatPanels::showTargetPickerChanged, this, [this] { follow(Popover::targetPicker); });
    connect(&m_panels, &ChatPanels::showCommitDialogChanged, this, [this] { follow(Popover::commitDialog); });
    connect(&m_panels, &ChatPanels::showBookmarksDialogChanged, this, [this] { follow(Popover::bookmarksDialog); });
    connect(&m_panels, &ChatPanels::showChatHistoryChanged, this, [this] { follow(Popover::chatHistory); });
    connect(&observer, &ChatWindowObserver::currentContextChanged, this, &ChatHeaderView::refreshTarget);
    const auto followUnsaved = [this] {
        const std::optional<QString> &failure = m_viewModel.sessions()->saveFailure();
        m_unsaved->setVisible(failure.has_value());
        m_unsaved->setToolTip(failure ? QStringLiteral("The chat could not be saved: ") + *failure : QString());
    };
    connect(viewModel.sessions(), &ChatSessions::saveFailureChanged, this, followUnsaved);
    // The signal reports later changes only, so the first state is read by hand; the commit mark
    // below does the same.
    followUnsaved();
    const auto followCommit = [this] {
        m_committed->setText(m_viewModel.git()->lastCommit());
        // The mark shows only while there is a commit text; an empty one hides the symbol too.
        m_commitMark->setVisible(!m_viewModel.git()->lastCommit().isEmpty());
    };
    connect(viewModel.git(), &ChatGit::lastCommitChanged, this, followCommit);
    followCommit();

    // follow() picks a builder by the numeric value of the Popover, so the order here must match
    // that enum: targets, commits, checkpoints, history.
    m_builders = {[] { return headerPlaceholderContent(QStringLiteral("Targets are not available yet.")); },
                  [] { return headerPlaceholderContent(QStringLiteral("Commits are not available yet.")); },
                  [] { return headerPlaceholderContent(QStringLiteral("Checkpoints are not available yet.")); },
                  [] { return headerPlaceholderContent(QStringLiteral("The chat history is not available yet.")); }};
    repaintOnAppearanceChange(this);
    refreshTarget();
}

ChatHeaderView::~ChatHeaderView()
{
    // Open popovers go first: their closing must not reach a half-destroyed header.
    for (QPointer<PopoverCard> &open : m_popovers) {
        if (open) {
            // The closed handler would write the flag and use m_popovers, so it is cut off before
            // the card is deleted. Left to QWidget's destructor, child cards would go only after
            // the header's members are gone.
            disconnect(open, nullptr, this, nullptr);
            delete open.data();
        }
    }
}

void ChatHeaderView::refreshTarget()
{
    m_targetLabel->setText(targetDisplayName(m_observer.currentContext()));
}

// This, setFlag() and anchor() tie each Popover to its panel flag and button. A new Popover needs
// a case in all three, and an entry in the builders.
bool ChatHeaderView::flag(Popover which) const
{
    switch (which) {
    case Popover::targetPicker: return m_panels.showTargetPicker();
    case Popover::commitDialog: return m_panels.showCommitDialog();
    case Popover::bookmarksDialog: return m_panels.showBookmarksDialog();
    case Popover::chatHistory: return m_panels.showChatHistory();
    }
    return false;
}

void ChatHeaderView::setFlag(Popover which, bool value)
{
    switch (which) {
    case Popover::targetPicker: m_panels.setShowTargetPicker(value); return;
    case Popover::commitDialog: m_panels.setShowCommitDialog(value); return;
    case Popover::bookmarksDialog: m_panels.setShowBookmarksDialog(value); return;
    case Popover::chatHistory: m_panels.setShowChatHistory(value); return;
    }
}

QWidget *ChatHeaderView::anchor(Popover which) const
{
    switch (which) {
    case Popover::targetPicker: return m_target;
    case Popover::commitDialog: return m_icons[0];
    case Popover::bookmarksDialog: return m_icons[1];
    case Popover::chatHistory: return m_icons[3];
    }
    return m_target;
}

// Makes one popover match its flag. With the flag off it takes the card down; with the flag on it
// leaves an open card alone, or else asks the presenter, and failing that the builder, for a new
// one.
void ChatHeaderView::follow(Popover which)
{
    const size_t index = static_cast<size_t>(which);
    QPointer<PopoverCard> &open = m_popovers[index];
    if (!flag(which)) {
        if (open) {
            PopoverCard *card = open;
            // Cleared before hiding: if hiding makes the card emit closed, the handler finds that
            // the card is no longer the current one and returns. Deletion waits for the event
            // loop, since the call may come from a signal of something inside the card.
            open = nullptr;
            card->hide();
            card->deleteLater();
        }
        return;
    }
    if (open)
        return;
    if (m_presenters[index]) {
        // Stops a second presenter from starting while one is at work, for instance when it causes
        // a flag to change. The guard is shared by all the popovers, not kept for each.
        if (m_presenting)
            return;
        m_presenting = true;
        PopoverCard *card = m_presenters[index](anchor(which));
        m_presenting = false;
        open = card;
        // A presenter may return null: no card is then recorded and the flag stays on, so a later
        // change signal with the flag on asks the presenter again.
        if (card) {
            connect(card, &PopoverCard::closed, this, [this, which, card] {
                QPointer<PopoverCard> &current = m_popovers[static_cast<size_t>(which)];
                if (current != card)
                    return;
                // The pointer is cleared before the flag is written. setFlag() can lead straight
                // back into follow(), which then finds no open card and has nothing left to do.
                // This handler leaves deleting the card to others, unlike the one for built cards
                // below.
                current = nullptr;
                setFlag(which, false);
            });
        }
        return;
    }
    if (!m_builders[index])
        return;
    auto *card = new PopoverCard(12, this);
    card->stack()->addWidget(m_builders[index]());
    // Recorded before popup(), so that a follow() call made while the card is being shown finds it
    // and doesn't build a second.
    open = card;
    // A click outside closes the popover: the flag follows.
    connect(card, &PopoverCard::closed, this, [this, which, card] {
        QPointer<PopoverCard> &current = m_popovers[static_cast<size_t>(which)];
        if (current != card)
            return;
        current = nullptr;
        card->deleteLater();
        setFlag(which, false);
    });
    card->popup(anchor(which));
}

void ChatHeaderView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Paired with the call in hideEvent(). Qt sends these events also when a parent is shown or
    // hidden, so the state follows the header's real visibility.
    setQuitShownInView(this, true);
}

void ChatHeaderView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    setQuitShownInView(this, false);
}

void ChatHeaderView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), ChatColors::backgroundPrimary.current());
    // The border is the last row of pixels, inside the widget: at a height of 48 it is drawn at y
    // = 47.
    painter.fillRect(QRect(0, height() - 1, width(), 1), ThemeColors::border.current());
}

} // namespace tandro::ui
