// The settings window: a sidebar of six categories and their options beside the chosen option's page.
#pragma once

#include "ui/models/SettingsNavigation.h"
#include "ui/settings/SettingsServices.h"

#include <QDialog>
#include <QHash>

#include <array>
#include <functional>

class QAbstractButton;
class QScrollArea;

namespace tandro::ui {

class TextLabel;

// Builds the page of an option; the sheet owns what it returns.
using SettingsPageBuilder = std::function<QWidget *(const SettingsOption &, const SettingsServices &)>;

// The settings window: a sidebar of the six categories with their options
// beside the title and page of the chosen option. It is a window-modal
// dialog over the window that opens it, 900 x 700 where the screen has the
// room, at least 640 x 480 and kept inside the screen's available area (the
// sidebar and the page scroll). Only the page of the chosen option exists; choosing another
// discards it. Every opening starts at Account > Profile (Preferences
// remembering Updates) and reports "screen_viewed"; a change of a category's
// chosen option reports "settings_tab_selected". Closing emits closed().
//
//   auto *sheet = new SettingsView(services, chatWindow);
//   sheet->setAttribute(Qt::WA_DeleteOnClose);
//   connect(sheet, &SettingsView::closed, chat, &ChatViewModel::updateAvailableCommands);
//   sheet->open();
class SettingsView : public QDialog {
    Q_OBJECT
public:
    // Sizes for the default font; the sheet grows with the type scale (no
    // larger than its screen's available area).
    static constexpr int minimumWidth = 640;
    static constexpr int minimumHeight = 480;
    static constexpr int preferredWidth = 900;
    static constexpr int preferredHeight = 700;
    static constexpr int sidebarWidth = 220;

    explicit SettingsView(SettingsServices services, QWidget *parent = nullptr,
                          SettingsPageBuilder buildPage = {});
    ~SettingsView() override;

    QSize sizeHint() const override;

    SettingsCategory selectedCategory() const { return m_selectedCategory; }
    // The option last chosen in a category.
    SettingsOption selectedOption(SettingsCategory category) const;
    SettingsOption currentOption() const { return selectedOption(m_selectedCategory); }
    QString detailTitle() const;
    // The page of the current option.
    QWidget *currentPage() const { return m_page; }

    // What a click on the option's row does.
    void select(const SettingsOption &option);

    QAbstractButton *rowButton(const SettingsOption &option) const;
    QAbstractButton *backButton() const { return m_backButton; }

Q_SIGNALS:
    // The sheet has been dismissed (back control, Escape or the window's close).
    void closed();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildSidebar();
    QWidget *buildDetail();
    void showCurrentPage();
    void refreshRows();
    void keepOnScreen();
    // The sheet's minimum for the type scale, no larger than its screen
    // leaves a window: framed by a window of its own or not, the sheet is
    // never made larger than the window it is shown in can be.
    QSize minimumForScreen() const;
    // Scrolls the sidebar so that the selected row is in sight, once its layout has settled.
    void revealSelectedRow();

    SettingsServices m_services;
    SettingsPageBuilder m_buildPage;
    SettingsCategory m_selectedCategory = SettingsCategory::account;
    std::array<SettingsOption, 6> m_selectedOptions;
    bool m_appeared = false;

    QAbstractButton *m_backButton = nullptr;
    QList<std::pair<SettingsOption, QAbstractButton *>> m_rows;
    TextLabel *m_title = nullptr;
    QScrollArea *m_pageScroll = nullptr;
    QScrollArea *m_sidebarScroll = nullptr;
    bool m_revealPending = false;
    QWidget *m_page = nullptr;
};

} // namespace tandro::ui
