// Builds each settings option's page with the services it needs, a placeholder where services are missing.
#include "ui/settings/SettingsPageTable.h"

#include "ui/settings/APIKeysView.h"
#include "ui/models/AccountEmailViewModel.h"
#include "ui/settings/AgentToolsView.h"
#include "ui/settings/BillingUsageView.h"
#include "ui/models/BillingViewModel.h"
#include "ui/settings/ChatModelsView.h"
#include "ui/settings/CodeIndexingView.h"
#include "ui/settings/CustomPromptsView.h"
#include "ui/settings/DocGeneratorView.h"
#include "ui/models/GeneratorSettingsViewModels.h"
#include "ui/settings/MCPServersView.h"
#include "ui/settings/PrivacySettingsView.h"
#include "ui/settings/ProfileView.h"
#include "ui/settings/ProjectMemoryView.h"
#include "ui/settings/ShortcutsView.h"
#include "ui/settings/TestGeneratorView.h"
#include "ui/settings/UpdatesView.h"

namespace tandro::ui {

// The option is copied into m_option, so the page does not depend on the caller's reference after
// construction. Its raw value doubles as the accessible name, which lets a screen reader announce
// which option this otherwise empty page belongs to.
SettingsPlaceholderPage::SettingsPlaceholderPage(const SettingsOption &option, QWidget *parent)
    : QWidget(parent), m_option(option)
{
    setAccessibleName(rawValue(option));
}

// An option holds one category's enumerator at a time, so at most one of the get_if blocks below
// gets a non-null pointer. A case either returns its page or breaks out towards the placeholder at
// the end, so the result is not null; SettingsView::showCurrentPage relies on that when it names
// the page without a test. Pages are made without a parent, and the caller takes ownership by
// placing them in its layout.
QWidget *buildSettingsPage(const SettingsOption &option, const SettingsServices &services)
{
    if (const auto *account = std::get_if<AccountOption>(&option)) {
        switch (*account) {
        case AccountOption::profile:
            return new ProfileView(new AccountEmailViewModel(services.appConfigRepository, services.authRepository,
                                                             services.authenticationState),
                                   services);
        case AccountOption::billing:
            return new BillingUsageView(new BillingViewModel(services.apiService, services.authenticationState),
                                        services);
        }
    }
    if (const auto *automation = std::get_if<AutomationOption>(&option)) {
        switch (*automation) {
        case AutomationOption::testGenerator:
            return new TestGeneratorView(new TestGeneratorSettingsViewModel(services.testGeneratorSettingsRepository),
                                         {QStringLiteral("XCTest"), QStringLiteral("Swift Testing")}, services);
        case AutomationOption::docGenerator:
            return new DocGeneratorView(new DocGeneratorSettingsViewModel(services.docGeneratorSettingsRepository),
                                        {QStringLiteral("Swift DocC"), QStringLiteral("Jazzy")}, services);
        }
    }
    if (const auto *preference = std::get_if<PreferencesOption>(&option)) {
        switch (*preference) {
        case PreferencesOption::privacy: return new PrivacySettingsView(services);
        case PreferencesOption::shortcuts: return new ShortcutsView(services.shortcuts);
        // The clock is dereferenced here, as it is for Chat Models and Code Indexing, so a caller
        // that replaces the system default must supply a non-null one that outlives the page.
        case PreferencesOption::updates: return new UpdatesView(services.updaterService, *services.clock);
        }
    }
    if (const auto *project = std::get_if<ProjectOption>(&option)) {
        // A null result is not passed on. Control leaves this block, none of the later categories
        // match a project option, and the placeholder is returned.
        if (QWidget *page = buildProjectSettingsPage(*project, services))
            return page;
    }
    if (const auto *models = std::get_if<ModelsOption>(&option)) {
        switch (*models) {
        case ModelsOption::chatModels:
            // Both repositories are required; with either one null, the break leads to the
            // placeholder instead of a page.
            if (services.appConfigRepository && services.modelSettingsRepository)
                return new ChatModelsView(new ModelsSettingsViewModel(services.appConfigRepository,
                                                                      services.modelSettingsRepository, *services.clock));
            break;
        case ModelsOption::customProviders:
            if (services.byokKeychainManager && services.byokSettingsStore && services.customModelRepository)
                return new APIKeysView({services.byokKeychainManager, services.byokSettingsStore,
                                        services.customModelRepository, nullptr, nullptr},
                                       [openURL = services.openURL](const QString &url) {
                                           // The lambda captures its own copy of the function,
                                           // because the services reference may be gone by the
                                           // time a link is clicked. Calling an empty
                                           // std::function throws, so without a browser hook the
                                           // click does nothing.
                                           if (openURL)
                                               openURL(QUrl(url));
                                       });
            break;
        }
    }
    if (const auto *extension = std::get_if<ExtensionsOption>(&option)) {
        switch (*extension) {
        // Without the tool-server services (a sheet made for other pages) the
        // placeholder stands in.
        case ExtensionsOption::mcpServers:
            if (services.mcpServerRepository && services.mcpClientService)
                return new MCPServersView(services);
            break;
        case ExtensionsOption::agentTools:
            // Only the tool settings store decides whether this page is built. The client and the
            // repository are handed over even when null, unlike the MCP Servers case above, which
            // needs both.
            if (services.toolSettingsStore)
                return new AgentToolsView(services.toolSettingsStore, services.mcpClientService,
                                          services.mcpServerRepository);
            break;
        }
    }
    return new SettingsPlaceholderPage(option);
}

// Unlike buildSettingsPage, this may return null, and a direct caller has to handle that. Each
// case tests its services before making a view model, so nothing is allocated when one is lacking.
QWidget *buildProjectSettingsPage(ProjectOption option, const SettingsServices &services)
{
    // The hook itself may be unset, so it is tested before the call. The observer is fetched once
    // per build and may be null without preventing a page: one registered later is picked up only
    // when a page is built again.
    const std::shared_ptr<XcodeEditorStateProtocol> observer =
        services.xcodeObserver ? services.xcodeObserver() : nullptr;
    switch (option) {
    case ProjectOption::codeIndexing: {
        // This tests that the indexer factory is set, not what it returns. The factory is called
        // only past this check, once for each page built.
        if (!services.embeddingService || !services.projectDatabaseCoordinator)
            return nullptr;
        auto viewModel = std::make_unique<IndexedFilesViewModel>(services.embeddingService(),
                                                                 services.projectDatabaseCoordinator, observer);
        return new CodeIndexingView(std::move(viewModel), services.preferences, *services.clock);
    }
    case ProjectOption::memory:
        if (!services.memoryRepository)
            return nullptr;
        return new ProjectMemoryView(std::make_unique<MemoryViewModel>(services.memoryRepository, observer));
    case ProjectOption::customPrompts:
        if (!services.promptRepository)
            return nullptr;
        return new CustomPromptsView(std::make_unique<CustomPromptsViewModel>(services.promptRepository, observer));
    }
    // Each case above returns, so only a value outside the three enumerators gets here.
    return nullptr;
}

} // namespace tandro::ui
