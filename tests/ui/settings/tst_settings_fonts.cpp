// The settings with any desktop font, on a desktop screen and a small one
// (1024 × 600 points), whose windows get a frame: with DejaVu Sans and Noto
// Sans at 10, 13 and 24 points the profile shows the whole name, address and
// "Sign Out", the Add MCP Server sheet its whole environment rows; the sheet
// grows with the type and lies, frame and all, on its screen. At 24 points
// on 1920 × 1080 and 1280 × 720 screens with a panel at the bottom, known
// (X11) or not (Wayland), the settings and the Add MCP Server sheet lie
// above the panel, their buttons too.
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
#include <QScopeGuard>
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
const QRect fullHdScreen(3584, 0, 1920, 1080);
const QRect hdScreen(5504, 0, 1280, 720);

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
    // A 48-pixel panel along the bottom: X11 tells where it is (the
    // available area ends above it); a Wayland compositor does not (the
    // available area is the whole output), and the sheets keep to the
    // middle of the output, clear of a panel at either edge.
    void sheetsKeepAboveABottomPanelAt24Points_data()
    {
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("sheet");
        for (const auto &[name, screen] : {std::pair("1920x1080", fullHdScreen), std::pair("1280x720", hdScreen)})
            for (const char *platform : {"xcb", "wayland"})
                for (const char *sheet : {"settings", "add server"})
                    QTest::addRow("%s %s %s", name, platform, sheet)
                        << screen << QString::fromLatin1(platform) << QString::fromLatin1(sheet);
    }

    void sheetsKeepAboveABottomPanelAt24Points()
    {
        QFETCH(QRect, screen);
        QFETCH(QString, platform);
        QFETCH(QString, sheet);
        constexpr int panel = 48;
        const QRect aboveThePanel = screen.adjusted(0, 0, 0, -panel);
        auto &source = screenAreaSource();
        const auto keptSource = source;
        const auto restore = qScopeGuard([&source, keptSource] { source = keptSource; });
        source = [platform](const QScreen *shown) {
            const QRect output = shown->geometry();
            const QRect available = platform == QLatin1String("xcb") ? output.adjusted(0, 0, 0, -panel) : output;
            return usableScreenArea(output, available, platform);
        };
        keepEveryWindowWithinScreen();
        const test::KeptApplicationFont kept;
        test::setApplicationFont(test::testFontFamilies().constFirst(), 24);
        ProfileSheet settings;
        AddServerSheet add({}, false);
        add.setAttribute(Qt::WA_DeleteOnClose, false);
        QWidget *window = settings.sheet.get();
        QList<QAbstractButton *> buttons;
        if (sheet == QLatin1String("add server")) {
            add.selectTab(AddServerTab::manual);
            window = &add;
            buttons = {add.cancelButton(), add.addServerButton()};
        }
        window->setScreen(screenAt(screen));
        window->move(screen.topLeft());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        settle(window);
        const auto text = [](const QRect &r) {
            return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        };
        // Wait for the frame and any queued refit.
        QTRY_VERIFY2(aboveThePanel.contains(window->frameGeometry()), qPrintable(text(window->frameGeometry())));
        QVERIFY(screenAreaSource()(screenAt(screen)).contains(window->frameGeometry()));
        for (QAbstractButton *button : buttons) {
            QVERIFY(button->isVisible());
            const QRect onScreen(button->mapToGlobal(QPoint()), button->size());
            QVERIFY2(aboveThePanel.contains(onScreen), qPrintable(button->text() + u' ' + text(onScreen)));
        }
        window->close();
    }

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

// On screens of its own, 1024 × 600, 2560 × 1440, 1920 × 1080 and 1280 × 720
// points, whose windows get a frame.
static int runOnSmallFramedScreen(int argc, char *argv[])
{
    return tandro::test::runOnScreens<settings_fonts_test::SettingsFontsTest>(argc, argv,
        R"({"windowFrameMargins": true,
            "screens": [{"name": "netbook", "x": 0, "y": 0, "width": 1024, "height": 600,
                         "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
                        {"name": "desktop", "x": 1024, "y": 0, "width": 2560, "height": 1440,
                         "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
                        {"name": "full-hd", "x": 3584, "y": 0, "width": 1920, "height": 1080,
                         "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1},
                        {"name": "hd", "x": 5504, "y": 0, "width": 1280, "height": 720,
                         "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
}

TANDRO_TEST_ENTRY(runOnSmallFramedScreen)

#include "tst_settings_fonts.moc"
