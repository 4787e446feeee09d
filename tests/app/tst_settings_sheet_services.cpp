// Tests that every opening of the settings sheet shares the registry's instances.
#include "agent/ToolSettingsStore.h"
#include "app/RegistryFixture.h"
#include "app/SettingsSheetServices.h"
#include "services/AnalyticsService.h"
#include "store/MCPServerRepository.h"
#include "toolserver/MCPClientService.h"
#include "services/UpdaterService.h"
#include "support/TestMain.h"
#include "ui/settings/SettingsView.h"
#include "ui/settings/SettingsWidgets.h"
#include "ui/settings/ShortcutSettings.h"
#include "ui/settings/UpdatesView.h"

namespace settings_sheet_services_test {

using namespace tandro;

// Builds the sheet's services twice from one registry and checks that both bundles hold the
// objects the registry itself resolves. It then drives the updates page: the first SettingsView
// flips the automatic updates switch, and a second view, built from the other bundle, must show
// the flipped value.
class SettingsSheetServicesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Every opening of the sheet works with the registry's shared instances,
    // so what one sheet changed the next one shows.
    void sheetsShareTheRegistrysInstances()
    {
        test::RegistryFixture fixture;
        DependencyContainer facade(*fixture.registry);
        auto shortcuts = std::make_shared<ui::PreferencesShortcutSettings>(appPaths::openPreferences());
        // Two calls stand for two openings. Both get the same facade and shortcuts, so a differing
        // pointer could only come from settingsSheetServices or the registry.
        const ui::SettingsServices first = settingsSheetServices(facade, shortcuts);
        const ui::SettingsServices second = settingsSheetServices(facade, shortcuts);
        QCOMPARE(first.toolSettingsStore, fixture.registry->toolSettingsStore().resolve());
        QCOMPARE(first.updaterService, fixture.registry->updaterService().resolve());
        QCOMPARE(first.analytics, fixture.registry->analyticsService().resolve());
        QCOMPARE(second.toolSettingsStore, first.toolSettingsStore);
        QCOMPARE(second.updaterService, first.updaterService);
        QCOMPARE(first.mcpClientService, fixture.registry->mcpClientService().resolve());
        QCOMPARE(first.mcpServerRepository, fixture.registry->mcpServerRepository().resolve());
        QVERIFY(first.mcpBridgeProbe);

        ui::SettingsView sheet(first);
        sheet.select(ui::PreferencesOption::updates);
        auto *page = qobject_cast<ui::UpdatesView *>(sheet.currentPage());
        QVERIFY(page);
        // The starting value is read, not assumed, so the test holds whichever way the switch
        // stands by default.
        const bool before = page->automaticUpdatesSwitch()->isChecked();
        page->automaticUpdatesSwitch()->click();
        sheet.close();

        // Built only after the click and the close, so its switch has to show what the first sheet
        // left in the shared services.
        ui::SettingsView again(second);
        again.select(ui::PreferencesOption::updates);
        QCOMPARE(qobject_cast<ui::UpdatesView *>(again.currentPage())->automaticUpdatesSwitch()->isChecked(), !before);
    }
};

} // namespace settings_sheet_services_test

TANDRO_TEST_GUI_MAIN(settings_sheet_services_test::SettingsSheetServicesTest)
#include "tst_settings_sheet_services.moc"
