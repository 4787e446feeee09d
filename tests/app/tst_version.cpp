// The version the build gives the application: the CMake project's version
// and the build number, read where the Updates page and the update check
// read them.
#include "app/ApplicationInfo.h"

#include "services/UpdaterService.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "ui/common/Screenshot.h"
#include "ui/common/Toolkit.h"
#include "ui/settings/UpdatesView.h"

using namespace tandro;

namespace version_test {
namespace {

// Stands in for a real updater: it has no feed, reports automatic checks as off, ignores a change
// to that setting, and finishes a check at once with a default result.
class NoFeedUpdater final : public SoftwareUpdaterProtocol {
public:
    std::optional<QUrl> feedURL() const override { return std::nullopt; }
    bool automaticallyChecksForUpdates() const override { return false; }
    void setAutomaticallyChecksForUpdates(bool) override {}
    QCoro::Task<UpdateCheckResult> checkForUpdates() override { co_return UpdateCheckResult{}; }
};

} // namespace

class VersionTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theUpdatesPageShowsTheBuildsVersion()
    {
        // This has to run before stampVersion(): it pins the fallback text an unstamped process
        // reports, and the same call must give the project version four lines later.
        QCOMPARE(UpdaterService::currentVersion(), QStringLiteral("Unknown"));
        applicationInfo::stampVersion();
        QCOMPARE(applicationInfo::version(), QStringLiteral(TANDRO_TEST_PROJECT_VERSION));
        QVERIFY(!applicationInfo::buildNumber().isEmpty());
        QCOMPARE(UpdaterService::currentVersion(), applicationInfo::version());
        QCOMPARE(UpdaterService::buildNumber(), applicationInfo::buildNumber());

        // Declared before the page, so it is destroyed after the page that was given it.
        test::VirtualClock clock;
        ui::UpdatesView page(std::make_shared<UpdaterService>(std::make_shared<NoFeedUpdater>()), clock);
        page.resize(560, 700);
        page.show();
        QStringList texts;
        for (const ui::TextLabel *label : page.findChildren<ui::TextLabel *>())
            texts << label->text();
        // The labels' texts, joined with a bar, become the failure message, so a mismatch shows
        // what the page did display.
        QVERIFY2(texts.contains(applicationInfo::version()), qPrintable(texts.join(u'|')));
        QVERIFY(texts.contains(applicationInfo::buildNumber()));
        // Catches a label still holding the fallback even when another shows the right version.
        QVERIFY(!texts.contains(QStringLiteral("Unknown")));
        test::saveScreenshots(&page, QStringLiteral("updates-version"));
    }
};

} // namespace version_test

TANDRO_TEST_GUI_MAIN(version_test::VersionTest)
#include "tst_version.moc"
