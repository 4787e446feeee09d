// How the "Add Context" menu builds its search field and entries, and is presented under its button.
#include "ui/chat/AddContextMenu.h"

#include "chat/ChatViewModel.h"
#include "ui/chat/ChatPopoverFlag.h"
#include "ui/chat/ChatView.h"
#include "ui/common/PopoverKit.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Symbols.h"
#include "ui/common/Toolkit.h"

#include <QLineEdit>
#include <QPointer>

namespace tandro::ui {

// Builds the "Add Context" menu and ties it to the flags of the chat model. presentAddContextMenu
// gets the entries from chatSearchOptions, hands them to the constructor with a callback for typed
// text, and shows the menu through presentWhileFlag. A click on an entry runs its action, which
// lowers the menu's flag and raises a sheet in the chat view, and then closes the menu if it still
// exists.
SearchContextMenuView::SearchContextMenuView(const QString &searchText,
                                             std::function<void(const QString &)> onSearchTextChanged,
                                             QList<SearchOption> searchOptions, QWidget *parent)
    : PopoverCard(12, parent),
      m_search(new SearchFieldBox(QStringLiteral("Search files and options..."), ComponentColors::accent,
                                  ComponentColors::accent.opacity(0.2)))
{
    setScaledFixedWidth(this, 300);
    auto *header = new QWidget;
    auto *headerRow = hstack(8, QMargins(12, 12, 12, 8));
    headerRow->addWidget(new CircleSymbol(QStringLiteral("plus.circle.fill"), ComponentColors::accent));
    auto *title = new TextLabel(QStringLiteral("Add Context"), textStyle(TextStyle::title3, QFont::DemiBold, FontDesign::rounded),
                                ComponentColors::primaryText);
    title->setWordWrap(false);
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    header->setLayout(headerRow);
    stack()->addWidget(header);

    // Set before the signal is connected, so filling in the starting text is not reported to the
    // owner as an edit.
    m_search->setText(searchText);
    connect(m_search, &SearchFieldBox::textEdited, this, [onSearchTextChanged = std::move(onSearchTextChanged)](
                                                             const QString &text) {
        if (onSearchTextChanged)
            onSearchTextChanged(text);
    });
    auto *searchRow = hstack(0, QMargins(12, 0, 12, 8));
    searchRow->addWidget(m_search);
    stack()->addLayout(searchRow);

    auto *list = vstack(0, QMargins(8, 0, 8, 8));
    // The list is a parameter taken by value, so the loop may move each action out of it; the
    // title is read before that.
    for (SearchOption &option : searchOptions) {
        auto *label = hstack(12, QMargins(12, 10, 12, 10));
        auto *icon = new SymbolView(option.icon, 16, systemColor(option.iconColor));
        icon->setFrame(QSize(20, 20));
        m_icons.append({option.id, icon});
        label->addWidget(icon);
        auto *text = new TextLabel(option.title, textStyle(TextStyle::body, QFont::Normal, FontDesign::rounded),
                                   ComponentColors::primaryText);
        text->setWordWrap(false);
        label->addWidget(text, 1);
        auto *entry = new RowButton(label);
        entry->setAccessibleName(option.title);
        connect(entry, &QAbstractButton::clicked, this, [this, action = std::move(option.action)] {
            // The action may end up destroying this menu, so a guarded pointer is checked before
            // close is called. An entry without an action still closes the menu.
            QPointer<SearchContextMenuView> self(this);
            if (action)
                action();
            if (self)
                close();
        });
        m_entries.append(entry);
        list->addWidget(entry);
    }
    stack()->addLayout(list);
}

void SearchContextMenuView::setAccentIcons(const QSet<QUuid> &ids)
{
    // Recolours matching icons only; ids that no entry has are ignored, and icons coloured earlier
    // keep the accent.
    for (const auto &[id, icon] : std::as_const(m_icons))
        if (ids.contains(id))
            icon->setColor(ComponentColors::accent);
}

QList<SearchOption> SearchContextMenuView::chatSearchOptions(ChatViewModel &model, ChatView &chat)
{
    // The actions run later, when the panels or the view may be gone, so each action checks both
    // pointers separately.
    QPointer<ChatPanels> panels(&ChatPanels::of(model));
    QPointer<ChatView> view(&chat);
    SearchOption files;
    files.title = QStringLiteral("Files & Folders");
    files.icon = QStringLiteral("folder.fill");
    files.action = [panels, view] {
        if (panels)
            panels->setShowSearchMenu(false);
        if (view)
            view->setShowFilesSheet(true);
    };
    SearchOption docs;
    docs.title = QStringLiteral("Apple Developer Documentation");
    docs.icon = QStringLiteral("applelogo");
    docs.iconColor = SystemColor::primary;
    docs.action = [panels, view] {
        if (panels)
            panels->setShowSearchMenu(false);
        if (view)
            view->setShowAppleDocsSheet(true);
    };
    return {files, docs};
}

SearchContextMenuView *SearchContextMenuView::presentAddContextMenu(ChatViewModel &model, ChatView &chat,
                                                                    QWidget *anchor)
{
    ChatPanels &flags = ChatPanels::of(model);
    QPointer<ChatPanels> panels(&flags);
    // The menu starts with the stored search text and passes each edit back through the guarded
    // pointer, as it may outlive the panels.
    auto *menu = new SearchContextMenuView(flags.searchText(), [panels](const QString &text) {
        if (panels)
            panels->setSearchText(text);
    }, chatSearchOptions(model, chat), anchor);
    // The first icon belongs to "Files & Folders", so changing the order in chatSearchOptions
    // moves the accent. On an empty list value(0) would give a null id instead of failing.
    menu->setAccentIcons({menu->m_icons.value(0).first});
    // Getter, setter and change signal belong to the same flag that the entry actions lower, so
    // they have to be changed together.
    return presentWhileFlag(menu, flags, &ChatPanels::showSearchMenu, &ChatPanels::setShowSearchMenu,
                            &ChatPanels::showSearchMenuChanged, anchor);
}

} // namespace tandro::ui
