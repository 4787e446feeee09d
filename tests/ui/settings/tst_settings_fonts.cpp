// The settings with any desktop font, on a small screen (1024 × 600 points,
// with a window frame): with DejaVu Sans and Noto Sans at 10, 13 and 24
// points the profile shows the whole name, address and "Sign Out", the Add
// MCP Server sheet its whole environment rows; the sheet grows with the type
// and lies, frame and all, on the screen.
#include "AccountSettingsDoubles.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "ui/common/ScaledSize.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/TextFit.h"
#include "ui/common/Toolkit.h"
#include "ui/settings/MCPAddServerSheet.h"
#include "ui/settings/ProfileView.h"
#include "ui/settings/SettingsView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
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

void addFontRows()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<qreal>("points");
    for (const QString &family : test::testFontFamilies())
        for (const qreal points : {10.0, 13.0, 24.0})
            QTest::addRow("%s %g pt", qPrintable(family), points) << family << points;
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
        QCoreApplication::processEvents();
        const QStringList cut = test::cutTexts(&sheet);
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u'\n')));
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
        QTest::addColumn<qreal>("points");
        QTest::newRow("10 pt") << 10.0;
        QTest::newRow("13 pt") << 13.0;
        QTest::newRow("24 pt") << 24.0;
    }

    void sheetGrowsWithTheTypeWithinTheScreen()
    {
        QFETCH(qreal, points);
        const test::KeptApplicationFont kept;
        test::setApplicationFont(test::testFontFamilies().constFirst(), points);
        ProfileSheet f;
        f.sheet->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.sheet.get()));
        QCoreApplication::processEvents();
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        QCOMPARE(available, smallScreen);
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

// On a screen of its own: 1024 × 600 points whose windows get a frame.
static int runOnSmallFramedScreen(int argc, char *argv[])
{
    tandro::test::isolateEnvironment();
    QTemporaryDir folder;
    const QString config = folder.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return 1;
    file.write(R"({"windowFrameMargins": true,
                   "screens": [{"name": "netbook", "x": 0, "y": 0, "width": 1024, "height": 600,
                                "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", QStringLiteral("offscreen:configfile=%1").arg(config).toUtf8());
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("TandroTests"));
    tandro::test::useTestFont();
    int status = 0;
    {
        settings_fonts_test::SettingsFontsTest tc;
        status = QTest::qExec(&tc, argc, argv);
    }
    return tandro::test::finishTest(status);
}

TANDRO_TEST_ENTRY(runOnSmallFramedScreen)

#include "tst_settings_fonts.moc"
