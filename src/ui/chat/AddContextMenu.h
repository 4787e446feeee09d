// The context bar's "Add Context" menu: a search field and the ways to add context to the next message.
#pragma once

#include "model/SearchOption.h"
#include "ui/common/Popover.h"

#include <QAbstractButton>

#include <QSet>

#include <functional>

// The "Add Context" menu of the context bar: a search field and the ways to
// add context to the next message. The entries are not filtered: the field
// only edits the search text. A click runs the entry's action, then closes
// the menu.
//
//   SearchContextMenuView::presentAddContextMenu(viewModel, chatView, plusButton);
//
// presentAddContextMenu binds the field to the window's searchText, the card
// to its showSearchMenu (ChatPanels), and offers "Files & Folders" and "Apple
// Developer Documentation", which open the chat window's picking sheets.
namespace tandro {
class ChatViewModel;
}

namespace tandro::ui {

class ChatView;
class SearchFieldBox;
class SymbolView;

class SearchContextMenuView final : public PopoverCard {
    Q_OBJECT
public:
    // searchText is the field's first text; onSearchTextChanged gets every
    // change (typed or cleared).
    SearchContextMenuView(const QString &searchText, std::function<void(const QString &)> onSearchTextChanged,
                          QList<SearchOption> searchOptions, QWidget *parent = nullptr);

    // The accent is no named system colour: an entry drawn in it is listed here.
    void setAccentIcons(const QSet<QUuid> &ids);

    static SearchContextMenuView *presentAddContextMenu(ChatViewModel &model, ChatView &chat, QWidget *anchor);
    // The two entries of the chat window, in this order.
    // The two entries of the chat window, in this order; "Files & Folders" is
    // drawn in the accent.
    static QList<SearchOption> chatSearchOptions(ChatViewModel &model, ChatView &chat);

    SearchFieldBox *searchField() const { return m_search; }
    QList<QAbstractButton *> entries() const { return m_entries; }

private:
    SearchFieldBox *m_search;
    QList<QAbstractButton *> m_entries;
    QList<std::pair<QUuid, SymbolView *>> m_icons;
};

} // namespace tandro::ui
