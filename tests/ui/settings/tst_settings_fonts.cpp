// The settings with any desktop font, on a desktop screen and a small one
// (1024 × 600 points), whose windows get a frame: with DejaVu Sans and Noto
// Sans at 10, 13 and 24 points the profile shows the whole name, address and
// "Sign Out", the Add MCP Server sheet its whole environment rows; the sheet
// grows with the type and lies, frame and all, on its screen.
#include "AccountSettingsDoubles.h"
#include "support/Sync.h"
#include "support/ScreensTestMain.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/Screenshot.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/TextFit.h"
#include "ui/common/Toolkit.h"
#include "ui/models/AccountEmailViewModel.h"
#include "ui/settings/MCPAddServerSheet.h"
#include "ui/settings/ProfileView.h"
#include "ui/settings/SettingsView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLayout>
#include <QLineEdit>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace settings_fonts_test {

using namespace tandro;
using namespace tandro::ui;

namespace {

const QRect smallScreen(0, 0, 1024, 600);
const QRect desktopScreen(1024, 0, 2560, 1440);

QScreen *screenAt(const QRect &area)
{
    for (QScreen *screen : QGuiApplication::screens())
        if (screen->geometry() == area)
            return screen;
    return nullptr;
}

void addFontRows()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<qreal>("points");
    for (const QString &family : test::testFontFamilies())
        for (const qreal points : {10.0, 13.0, 24.0})
            QTest::addRow("%s %g pt", qPrintable(family), points) << family << points;
}

// Lets the layouts (and those inside scroll areas) take their new contents.
void settle(QWidget *view)
{
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::processEvents();
        if (QLayout *layout = view->layout())
            layout->activate();
    }
}

// A settings sheet whose every page is the profile, over the account doubles.
struct ProfileSheet {
    test::VirtualClock clock;
    std::shared_ptr<test::ScriptedAppConfigRepository> repository = std::make_shared<test::ScriptedAppConfigRepository>();
    std::shared_ptr<AuthenticationState> state = test::signedInState();
    std::shared_ptr<test::SignOutAuthRepository> auth = std::make_shared<test::SignOutAuthRepository>(state);
    std::unique_ptr<SettingsView> sheet;

    ProfileSheet()
    {
        repository->answer = test::accountConfig();
        SettingsServices services;
        services.clock = &clock;
        services.preferences = std::make_shared<QSettings>();
        ProfileSheet *self = this;
        sheet = std::make_unique<SettingsView>(services, nullptr,
                                               [self](const SettingsOption &, const SettingsServices &s) -> QWidget * {
                                                   return new ProfileView(new AccountEmailViewModel(self->repository,
                                                                                                    self->auth, self->state),
                                                                          s);
                                               });
    }

    ProfileView *profile() const { return sheet->findChild<ProfileView *>(); }
};

} // namespace

class SettingsFontsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup() { QVERIFY(test::spinUntilSpawnedTasksEnd()); }

    void profileShowsItsWholeTexts_data() { addFontRows(); }

    void profileShowsItsWholeTexts()
    {
        QFETCH(QString, family);
        QFETCH(qreal, points);
        const test::KeptApplicationFont kept;
        test::setApplicationFont(family, points);
        ProfileSheet f;
        // On the large screen, where the sheet has room to grow with the type.
        f.sheet->setScreen(screenAt(desktopScreen));
        f.sheet->move(desktopScreen.topLeft());
        f.sheet->show();
        ProfileView *profile = f.profile();
        QVERIFY(profile);
        QTRY_COMPARE(profile->emailText(), QStringLiteral("ada@example.com"));
        QCOMPARE(profile->nameText(), QStringLiteral("Ada Lovelace"));
        QCoreApplication::processEvents();
        const QStringList cut = test::cutTexts(profile);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
        TextLabel *signOut = nullptr;
        for (TextLabel *label : profile->findChildren<TextLabel *>())
            if (label->text() == QLatin1String("Sign Out"))
                signOut = label;
        QVERIFY(signOut);
        QCOMPARE(signOut->lineCount(), 1);
        if (points == 24 && family == test::testFontFamilies().constFirst())
            QCOMPARE(test::saveScreenshots(f.sheet.get(), QStringLiteral("settings-profile-24pt")).size(),
                     test::screenshotsPerView());
    }

    void environmentRowsShowWhole_data() { addFontRows(); }

    void environmentRowsShowWhole()
    {
        QFETCH(QString, family);
        QFETCH(qreal, points);
        const test::KeptApplicationFont kept;
        test::setApplicationFont(family, points);
        AddServerSheet sheet({}, false);
        sheet.selectTab(AddServerTab::manual);
        sheet.show();
        for (const auto &[key, value] : {std::pair(QStringLiteral("GITHUB_TOKEN"), QStringLiteral("ghp_0123456789abcdefghij")),
                                         std::pair(QStringLiteral("LOG_LEVEL"), QStringLiteral("debug"))}) {
            QTest::keyClicks(sheet.envKeyField(), key);
            QTest::keyClicks(sheet.envValueField(), value);
            QTest::mouseClick(sheet.addEnvButton(), Qt::LeftButton, {}, sheet.addEnvButton()->rect().center());
        }
        QCOMPARE(sheet.envRowTexts().size(), 2);
        settle(&sheet);
        const QStringList cut = test::cutTexts(&sheet);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
        if (points == 24 && family == test::testFontFamilies().constFirst())
            QCOMPARE(test::saveScreenshots(&sheet, QStringLiteral("mcp-add-manual-24pt")).size(), test::screenshotsPerView());
        // The entry's fields hold a whole line of their text.
        for (QLineEdit *field : {sheet.envKeyField(), sheet.envValueField()})
            QVERIFY2(field->height() >= field->fontMetrics().height(),
                     qPrintable(QStringLiteral("%1 for a line of %2").arg(field->height()).arg(field->fontMetrics().height())));
    }

    // The sheet opens at its size for the type, as large as the screen
    // allows with the window's frame: on a 1024 × 600 screen it lies whole
    // on it, title bar included.
    void sheetGrowsWithTheTypeWithinTheScreen_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<qreal>("points");
        for (const auto &[name, screen] : {std::pair("small", smallScreen), std::pair("desktop", desktopScreen)})
            for (const qreal points : {10.0, 13.0, 24.0})
                QTest::addRow("%s %g pt", name, points) << screen << points;
    }

    void sheetGrowsWithTheTypeWithinTheScreen()
    {
        QFETCH(QRect, screen);
        QFETCH(qreal, points);
        const test::KeptApplicationFont kept;
        test::setApplicationFont(test::testFontFamilies().constFirst(), points);
        ProfileSheet f;
        f.sheet->setScreen(screenAt(screen));
        f.sheet->move(screen.topLeft());
        f.sheet->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.sheet.get()));
        QCoreApplication::processEvents();
        const QRect available = screenAt(screen)->availableGeometry();
        QCOMPARE(available, screen);
        const QRect outer = f.sheet->frameGeometry();
        QVERIFY2(outer != f.sheet->geometry(), "the screen gives windows no frame");
        QVERIFY2(available.contains(outer), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(outer.x()).arg(outer.y())
                                                           .arg(outer.width()).arg(outer.height())));
        const QSize wanted = scaledSize({SettingsView::preferredWidth, SettingsView::preferredHeight});
        const QSize room = roomForWindow(available, expectedFrameMargins(f.sheet.get()));
        QCOMPARE(f.sheet->size(), wanted.boundedTo(room));
    }
};

} // namespace settings_fonts_test

// On screens of its own, 1024 × 600 and 2560 × 1440 points, whose windows get
// a frame.
static int runOnSmallFramedScreen(int argc, char *argv[])
{
    return tandro::test::runOnScreens<settings_fonts_test::SettingsFontsTest>(argc, argv,
        R"({"windowFrameMargins": true,
            "screens": [{"name": "netbook", "x": 0, "y": 0, "width": 1024, "height": 600,
                         "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
                        {"name": "desktop", "x": 1024, "y": 0, "width": 2560, "height": 1440,
                         "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
}

TANDRO_TEST_ENTRY(runOnSmallFramedScreen)

#include "tst_settings_fonts.moc"
