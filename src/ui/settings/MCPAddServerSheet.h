// The sheet for choosing a tool server to add: the built-in one, the searchable gallery or a command line.
#pragma once

#include "toolserver/MCPGallery.h"
#include "ui/settings/MCPSettingsWidgets.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>

#include <optional>

class QGridLayout;
class QStackedLayout;
class QVBoxLayout;

namespace tandro::ui {

class DraftGuard;

enum class AddServerTab { builtIn, gallery, manual };
// "Built-in", "Gallery", "Manual".
QString rawValue(AddServerTab tab);

// The arguments line split at spaces (U+0020 only), empty pieces dropped;
// quotes and backslashes are ordinary characters.
QStringList splitServerArguments(const QString &line);
// How the line will be passed, shown under the field: "No arguments", or the
// count and each argument between angle quotes ("2 arguments: ‹-y› ‹pkg›").
QString serverArgumentsPreview(const QString &line);
// A bullet per character of the value, at most 12: the value is never shown.
QString maskedEnvValue(const QString &value);
// The gallery entries (never the built-in one) of a category, then those whose
// name or description contains the search text, case-insensitively; the text
// is used as typed.
QList<MCPGalleryServer> filteredGalleryServers(const QString &searchText,
                                               std::optional<MCPServerCategory> category);
// The category chips after "All": every category but the editor's own.
QList<MCPServerCategory> galleryCategories();

// The sheet in which the user chooses a tool server to add: the built-in
// server's card, the gallery with search and category chips, and a form for
// any command line. It saves and starts nothing; every way out is a signal.
class AddServerSheet : public MCPSheet {
    Q_OBJECT
public:
    AddServerSheet(QSet<QString> installedServerIds, bool isMCPBridgeAvailable, QWidget *parent = nullptr);

    // The page's current values; the sheet keeps its own state.
    void setInstalledServerIds(QSet<QString> ids);
    void setMCPBridgeAvailable(bool available);

    AddServerTab selectedTab() const { return m_selectedTab; }
    void selectTab(AddServerTab tab);
    std::optional<MCPServerCategory> selectedCategory() const { return m_selectedCategory; }
    void selectCategory(std::optional<MCPServerCategory> category);
    MCPSearchField *searchField() const { return m_search; }
    QList<MCPGalleryServer> shownGalleryServers() const { return m_shownGallery; }
    // The gallery card's button ("Install") or nullptr when the server is installed or not shown.
    QAbstractButton *installButton(MCPGalleryServer server) const { return m_installButtons.value(server); }
    QAbstractButton *categoryChip(std::optional<MCPServerCategory> category) const;
    QAbstractButton *closeButton() const { return m_close; }
    // The built-in card's status badge text ("Active", "Unavailable") or empty.
    QString builtInBadgeText() const { return m_builtInBadge; }
    bool isRequirementsNoteShown() const { return m_requirementsShown; }

    // The manual form.
    QLineEdit *serverNameField() const { return m_name; }
    QLineEdit *commandField() const { return m_command; }
    QLineEdit *argumentsField() const { return m_args; }
    QString argumentsPreviewText() const;
    QLineEdit *envKeyField() const { return m_envKey; }
    QLineEdit *envValueField() const { return m_envValue; }
    QAbstractButton *addEnvButton() const { return m_addEnv; }
    QAbstractButton *addServerButton() const { return m_addServer; }
    QAbstractButton *cancelButton() const { return m_cancel; }
    const QList<QPair<QString, QString>> &envVars() const { return m_envVars; }
    // The texts of the pair rows ("KEY = ••••") and the header's count or "Optional".
    QStringList envRowTexts() const;
    QString envHeaderText() const;
    bool isManualFormValid() const;
    void addEnvironmentVariable();
    void removeEnvironmentVariable(int index);
    void submitManualServer();

Q_SIGNALS:
    void galleryServerSelected(tandro::MCPGalleryServer server);
    void manualServerAdded(const QString &name, const QString &command, const QStringList &args,
                           const QMap<QString, QString> &envVars);
    void cancelled();

protected:
    void reject() override;

private:
    QWidget *buildBuiltInTab();
    QWidget *buildGalleryTab();
    QWidget *buildManualTab();
    void rebuildBuiltIn();
    void rebuildGallery();
    void rebuildChips();
    void rebuildEnvRows();
    void refreshManualButtons();
    QWidget *galleryCard(const MCPGalleryEntry &entry);

    QSet<QString> m_installed;
    bool m_bridgeAvailable = false;
    AddServerTab m_selectedTab = AddServerTab::gallery;
    std::optional<MCPServerCategory> m_selectedCategory;
    QList<MCPGalleryServer> m_shownGallery;
    QMap<MCPGalleryServer, QAbstractButton *> m_installButtons;
    QMap<int, QAbstractButton *> m_chips; // -1: "All"
    QString m_builtInBadge;
    bool m_requirementsShown = false;
    QList<QPair<QString, QString>> m_envVars;

    MCPSegmentPicker *m_tabs = nullptr;
    QStackedLayout *m_pages = nullptr;
    QAbstractButton *m_close = nullptr;
    DraftGuard *m_draft = nullptr;
    MCPSearchField *m_search = nullptr;
    QHBoxLayout *m_chipRow = nullptr;
    QGridLayout *m_grid = nullptr;
    QVBoxLayout *m_builtInColumn = nullptr;
    QLineEdit *m_name = nullptr;
    QLineEdit *m_command = nullptr;
    QLineEdit *m_args = nullptr;
    class TextLabel *m_argsPreview = nullptr;
    QLineEdit *m_envKey = nullptr;
    QLineEdit *m_envValue = nullptr;
    SettingsContentButton *m_addEnv = nullptr;
    SettingsContentButton *m_addServer = nullptr;
    QAbstractButton *m_cancel = nullptr;
    QVBoxLayout *m_envRows = nullptr;
    QHBoxLayout *m_envHeader = nullptr;
    QString m_envHeaderText;
};

} // namespace tandro::ui
