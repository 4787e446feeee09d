// Tests of the account pages: credits, names and initials, billing, loads overtaken by sign-out, the photo.
#include "../common/Screenshot.h"
#include "AccountSettingsDoubles.h"
#include "access/APIService.h"
#include "base/AppPaths.h"
#include "base/Async.h"
#include "support/FakeHttpServer.h"
#include "support/Sync.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "ui/models/AccountCredits.h"
#include "ui/models/AccountEmailViewModel.h"
#include "ui/settings/BillingUsageView.h"
#include "ui/models/BillingViewModel.h"
#include "ui/settings/ProfileView.h"
#include "ui/settings/SettingsWidgets.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFileDialog>
#include "ui/common/ThemedFileDialog.h"
#include <QJsonObject>
#include <QNetworkProxy>
#include <QSignalSpy>
#include "support/TestFolder.h"
#include <QTest>

#include <sys/stat.h>

#include <limits>

namespace account_settings_test {

using namespace tandro;
using namespace tandro::ui;
using test::FakeHttpServer;

namespace {

// Returns an optional because the functions under test also accept a missing user record. The id
// is fixed, as names and initials do not depend on it here.
std::optional<AppConfigResponse::UserConfig> userNamed(std::optional<QString> name, const QString &email)
{
    AppConfigResponse::UserConfig user;
    user.id = QStringLiteral("u1");
    user.email = email;
    user.name = std::move(name);
    return user;
}

// The total is a QJsonValue and not a string, so that a test can send a number where the backend
// sends text.
QJsonObject balanceJson(const QJsonValue &total, const QString &monthly = QStringLiteral("100"),
                        const QString &purchased = QStringLiteral("0"))
{
    return QJsonObject{{"total_remaining", total}, {"monthly_remaining", monthly}, {"purchased_remaining", purchased}};
}

CreditsBalanceResponse balance(const QString &total, const QString &monthly, const QString &purchased)
{
    return CreditsBalanceResponse{total, monthly, purchased, std::nullopt};
}

// Builds the expected path independently of the view model: user "u1" gives
// Tandro/ProfilePhotos/u1_profile.jpg below the support folder. It dereferences that folder
// unchecked, so the folder must be available.
QString photoPath(const QString &userId)
{
    return *appPaths::applicationSupportDir() + QStringLiteral("/Tandro/ProfilePhotos/") + userId
           + QStringLiteral("_profile.jpg");
}

// Returns an empty string if the file could not be opened or fully written. The file is closed
// when the function returns, so callers find all bytes on disk.
QString writeFile(const tandro::test::TestFolder &dir, const QString &name, const QByteArray &bytes)
{
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return file.fileName();
}

// The backend client against the fake server, signed in with tokens.
struct BillingRig {
    // The order of the members is needed: the client's initialiser reads the server's address and
    // the token store, and the state shares that same store.
    FakeHttpServer server;
    std::shared_ptr<TokenStore> tokens = test::tokenStoreInMemory(std::make_shared<InMemoryKeychainService>(),
                                                                  QStringLiteral("access-1"), QStringLiteral("refresh-1"));
    std::shared_ptr<APIService> api = std::make_shared<APIService>(server.url(), tokens);
    std::shared_ptr<AuthenticationState> state = test::signedInState(tokens);

    BillingRig() { QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy); }
    // Returns a new object that the rig does not keep. The caller puts it into a unique_ptr or
    // hands it to a page.
    BillingViewModel *viewModel() { return new BillingViewModel(api, state); }
};

} // namespace

// Works upwards: first the functions that turn credit texts, names and balances into display
// values, then the two view models, then the pages over them. Most view model tests share one
// concern, that an answer arriving after a sign-out or a later load must not be stored.
// Configuration loads are held and released by a scripted repository, balances come from a fake
// HTTP server.
class AccountSettingsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void creditTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("whole");
        // Values too large for a 64-bit integer are expected to stop at its limits, not to wrap
        // around.
        const QString max = QString::number(std::numeric_limits<qint64>::max());
        const QString min = QString::number(std::numeric_limits<qint64>::min());
        // Accepted texts are cut towards zero, so "-3.7" gives -3. Surrounding blanks, trailing
        // letters, hexadecimal and non-ASCII digits give 0. "1e400" exceeds even a double and
        // still ends at the maximum, while the word "inf" counts as no number and gives 0.
        const std::pair<const char *, QString> rows[] = {
            {"12", "12"},      {"1234.56", "1234"}, {"-3.7", "-3"},  {"1e3", "1000"}, {"+5", "5"},
            {".5", "0"},       {"7.", "7"},         {" 12", "0"},    {"12 ", "0"},    {"", "0"},
            {"12abc", "0"},    {"0x10", "0"},       {"inf", "0"},    {"-infinity", "0"}, {"nan", "0"},
            {"1e300", max},    {"-1e300", min},     {"1e400", max},  {"٣", "0"},
        };
        // The row for the empty text gets a readable name in place of an empty one.
        for (const auto &[text, whole] : rows)
            QTest::newRow(text[0] ? text : "empty") << QString::fromUtf8(text) << whole;
    }
    void creditTexts()
    {
        QFETCH(QString, text);
        QFETCH(QString, whole);
        QCOMPARE(wholeCreditsText(text), whole);
    }

    void namesAndInitials_data()
    {
        QTest::addColumn<std::optional<QString>>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("displayName");
        QTest::addColumn<QString>("initials");
        // Only the first two words give initials: "ada king lovelace" becomes AK, not AL or AKL.
        QTest::newRow("three words") << std::optional<QString>("ada king lovelace") << "a@x.io" << "ada king lovelace" << "AK";
        QTest::newRow("one word") << std::optional<QString>("ada") << "a@x.io" << "ada" << "A";
        // A name of blanks is present and not empty, so it is shown as it is and its initial is a
        // blank. The e-mail address does not step in.
        QTest::newRow("only spaces") << std::optional<QString>("   ") << "a@x.io" << "   " << " ";
        QTest::newRow("no name") << std::optional<QString>() << "bob@x.io" << "bob@x.io" << "B";
        // The two functions differ here: an empty name stays the display name, but the initials
        // fall back to the e-mail address.
        QTest::newRow("empty name") << std::optional<QString>("") << "bob@x.io" << "" << "B";
        QTest::newRow("grapheme and full upper-case") << std::optional<QString>("e\u0301mile \u00dfanne") << "x"
                                                      << "e\u0301mile \u00dfanne" << "E\u0301SS";
        QTest::newRow("empty e-mail") << std::optional<QString>() << "" << "" << "";
    }
    void namesAndInitials()
    {
        QFETCH(std::optional<QString>, name);
        QFETCH(QString, email);
        QFETCH(QString, displayName);
        QFETCH(QString, initials);
        const auto user = userNamed(name, email);
        QCOMPARE(accountDisplayName(user), displayName);
        QCOMPARE(accountInitials(user), initials);
    }

    void noUserRecordFallsBack()
    {
        QCOMPARE(accountDisplayName(std::nullopt), QStringLiteral("User"));
        QCOMPARE(accountInitials(std::nullopt), QStringLiteral("U"));
    }

    void billingTriples_data()
    {
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<bool>("noData");
        QTest::addColumn<qint64>("percent");
        // The level is carried as an int, like the cast in the row helper and in the final
        // comparison.
        QTest::addColumn<int>("status");
        using L = CreditsStatusLevel;
        const auto row = [](const char *name, QStringList texts, bool noData, qint64 percent, L status) {
            QTest::newRow(name) << texts << noData << percent << int(status);
        };
        // No data needs all three amounts at zero; with 50 purchased credits in the "only
        // purchased capacity" row there is data, though still 0 percent.
        row("all zero", {"0", "0", "0"}, true, 0, L::low);
        // 150 left of a monthly 100 would be 1.5; the fraction is capped at 1, which gives 100
        // percent.
        row("purchased tops up", {"150", "100", "50"}, false, 100, L::good);
        row("quarter left", {"25", "100", "0"}, false, 25, L::most);
        // The limit itself still belongs to the better level: 10 of 100 left means 0.9 used and
        // gives most, while 9 left means 0.91 used and gives low.
        row("used exactly 0.9", {"10", "100", "0"}, false, 10, L::most);
        row("used past 0.9", {"9", "100", "0"}, false, 9, L::low);
        // The same holds at the upper limit: 0.7 used is still good, and 0.71 in the next row is
        // most.
        row("used exactly 0.7", {"30", "100", "0"}, false, 30, L::good);
        // 0.29 has no exact binary form, and 0.29 * 100 comes out just below 29. Cutting off the
        // fraction then leaves 28.
        row("29 truncates to 28", {"29", "100", "0"}, false, 28, L::most);
        // 99.9 percent is cut to 99, so an account with some credits used does not read as full.
        row("999 of 1000", {"999", "1000", "0"}, false, 99, L::good);
        row("capped at 1", {"200", "100", "0"}, false, 100, L::good);
        row("nothing left", {"0", "100", "0"}, false, 0, L::low);
        row("only purchased capacity", {"0", "0", "50"}, false, 0, L::low);
        row("negative monthly", {"5", "-10", "0"}, false, 100, L::good);
        // The leading blank makes the total unreadable as a number, so it counts as 0 of 100.
        row("blank text is zero", {" 50", "100", "0"}, false, 0, L::low);
        // The total overflows to infinity, and the cap brings the fraction back to 1.
        row("infinite total", {"1e400", "100", "0"}, false, 100, L::good);
        row("negative total", {"-5", "100", "0"}, false, 0, L::low);
    }
    void billingTriples()
    {
        QFETCH(QStringList, texts);
        QFETCH(bool, noData);
        QFETCH(qint64, percent);
        QFETCH(int, status);
        const BillingFigures figures = BillingFigures::from(balance(texts[0], texts[1], texts[2]));
        QCOMPARE(figures.noData, noData);
        QCOMPARE(figures.percent, percent);
        QCOMPARE(int(figures.status), status);
        // Holds for each row, the negative and infinite ones included, so a ring can be drawn from
        // the fraction without further checks.
        QVERIFY(figures.remainingFraction >= 0 && figures.remainingFraction <= 1);
    }

    void accountLoadsKeepsOldRecordsOnFailureAndClearsOnSignOut()
    {
        auto repository = std::make_shared<test::ScriptedAppConfigRepository>();
        repository->answer = test::accountConfig();
        auto state = test::signedInState();
        AccountEmailViewModel vm(repository, std::make_shared<test::SignOutAuthRepository>(state), state);
        // Before the first load the credits read "0" and there is no reset date, not an error.
        QCOMPARE(vm.totalCreditsText(), QStringLiteral("0"));
        QVERIFY(!vm.resetDateText());

        test::runSync(vm.loadUserInfo());
        // The double starts with this flag set to true, so false proves both that the load reached
        // it and that it did not ask for a forced refresh.
        QVERIFY(!repository->lastForceRefresh);
        QCOMPARE(vm.displayName(), QStringLiteral("Ada Lovelace"));
        QCOMPARE(vm.initials(), QStringLiteral("AL"));
        QCOMPARE(vm.totalCreditsText(), QStringLiteral("1234"));
        QVERIFY(vm.resetDateText() && !vm.resetDateText()->isEmpty());
        QVERIFY(!vm.isLoading());

        // The double checks the failure before the answer, so this load fails although the answer
        // is still set.
        repository->failure = QStringLiteral("Network down");
        test::runSync(vm.loadUserInfo());
        QCOMPARE(vm.errorMessage(), std::optional<QString>("Failed to load user information: Network down"));
        // A failed load sets the message but leaves the user record of the last good load in
        // place.
        QCOMPARE(vm.userConfig()->email, QStringLiteral("ada@example.com"));

        state->setIsAuthenticated(false);
        QVERIFY(test::spinUntil([&] { return !vm.userConfig(); }));
        QVERIFY(!vm.creditsConfig() && !vm.errorMessage() && !vm.profilePhotoData());
        // Signing in again does not bring the old record back; it takes a new load to fill it.
        state->setIsAuthenticated(true);
        QCoreApplication::processEvents();
        QVERIFY(!vm.userConfig());
    }

    void loadOvertakenBySignOutOrLaterLoadStoresNothing()
    {
        auto repository = std::make_shared<test::ScriptedAppConfigRepository>();
        repository->answer = test::accountConfig(QStringLiteral("old"));
        // Each load now takes a ticket and waits until release() has been called that many times.
        // The four loads below hold tickets 1 to 4, and four releases let them go in that order.
        repository->holdAnswers = true;
        auto state = test::signedInState();
        auto vm = std::make_unique<AccountEmailViewModel>(repository, nullptr, state);

        spawn(vm->loadUserInfo(), QStringLiteral("stale"));
        state->setIsAuthenticated(false);
        // Signing out ends the loading state at once, although the request itself is still held.
        QVERIFY(test::spinUntil([&] { return !vm->isLoading(); }));
        repository->release();
        QVERIFY(test::spinUntilSpawnedTaskEnds(QStringLiteral("stale")));
        QVERIFY2(!vm->userConfig(), "a load from before the sign-out stored its user");

        // Two overlapping loads: only the later one counts, whichever ends first.
        spawn(vm->loadUserInfo(), QStringLiteral("first"));
        // The double copies its answer when it is called, so the first load keeps "old" and only
        // the second one will bring "new".
        repository->answer = test::accountConfig(QStringLiteral("new"));
        spawn(vm->loadUserInfo(), QStringLiteral("second"));
        // The second release in this test, which frees ticket 2: the first load ends while the
        // second, with ticket 3, still waits.
        repository->release();
        QVERIFY(test::spinUntilSpawnedTaskEnds(QStringLiteral("first")));
        QVERIFY(!vm->userConfig());
        // The end of an overtaken load must not clear the loading state that belongs to the later
        // one.
        QVERIFY(vm->isLoading());
        repository->release();
        QVERIFY(test::spinUntil([&] { return vm->userConfig().has_value(); }));
        QCOMPARE(vm->userConfig()->id, QStringLiteral("new"));

        // A load outliving its view model finishes quietly.
        spawn(vm->loadUserInfo(), QStringLiteral("orphan"));
        // The view model goes while its load is held; the release then lets the coroutine continue
        // without it.
        vm.reset();
        repository->release();
        QVERIFY(test::spinUntilSpawnedTasksEnd());
    }

    void photoIsStoredPerUserByteForByte()
    {
        tandro::test::TestFolder picked;
        const QByteArray png = QByteArray::fromHex("89504e470d0a1a0a") + QByteArray(300, 'p');
        const QString source = writeFile(picked, QStringLiteral("me.png"), png);
        auto repository = std::make_shared<test::ScriptedAppConfigRepository>();
        repository->answer = test::accountConfig(QStringLiteral("u1"));
        AccountEmailViewModel vm(repository, nullptr, test::signedInState());

        // Before a load there is no user: the photo shows but is not stored.
        vm.importProfilePhoto(source);
        // The picked bytes are shown even though there is no user id to store them under.
        QCOMPARE(vm.profilePhotoData(), std::optional<QByteArray>(png));
        QVERIFY(!QFileInfo::exists(photoPath(QStringLiteral("u1"))));

        test::runSync(vm.loadUserInfo());
        vm.importProfilePhoto(source);
        // The stored name ends in .jpg although a .png was picked; the bytes are copied unchanged
        // and not converted.
        QFile stored(photoPath(QStringLiteral("u1")));
        QVERIFY(stored.open(QIODevice::ReadOnly));
        QCOMPARE(stored.readAll(), png);
        // In Qt's permission bits 0x0077 covers group and others, so the folder of photos must be
        // open to its owner only.
        QCOMPARE(QFileInfo(QFileInfo(stored).path()).permissions() & 0x0077, QFileDevice::Permissions());

        // A second view model starts without the picked file, so a photo it shows after loading
        // must have come from disk.
        AccountEmailViewModel again(repository, nullptr, test::signedInState());
        test::runSync(again.loadUserInfo());
        QCOMPARE(again.profilePhotoData(), std::optional<QByteArray>(png));

        again.removeProfilePhoto();
        QVERIFY(!again.profilePhotoData());
        QVERIFY(!QFileInfo::exists(photoPath(QStringLiteral("u1"))));
        again.removeProfilePhoto();   // no file: nothing happens
    }

    void hostileUserIdsAndFilesTouchNothing_data()
    {
        QTest::addColumn<QString>("userId");
        QTest::newRow("climbs out") << QStringLiteral("../../escape");
        QTest::newRow("slash") << QStringLiteral("a/b");
        QTest::newRow("empty") << QString();
        QTest::newRow("too long") << QString(129, QLatin1Char('a'));
        // Differs from the accepted id "u1" only by its last character, so a check that overlooks
        // a trailing newline would let it through.
        QTest::newRow("newline") << QStringLiteral("u1\n");
    }
    void hostileUserIdsAndFilesTouchNothing()
    {
        QFETCH(QString, userId);
        tandro::test::TestFolder picked;
        const QString source = writeFile(picked, QStringLiteral("p.png"), "png-bytes");
        auto repository = std::make_shared<test::ScriptedAppConfigRepository>();
        repository->answer = test::accountConfig(userId);
        AccountEmailViewModel vm(repository, nullptr, test::signedInState());
        test::runSync(vm.loadUserInfo());
        // An unusable id gives no path at all, rather than a cleaned-up one that might belong to
        // another user.
        QVERIFY(!vm.profilePhotoPath());
        vm.importProfilePhoto(source);
        // The photo is still shown from memory; only storing it is refused.
        QCOMPARE(vm.profilePhotoData(), std::optional<QByteArray>("png-bytes"));
        const QDir folder(*appPaths::applicationSupportDir() + QStringLiteral("/Tandro/ProfilePhotos"));
        QVERIFY(folder.entryList(QDir::Files).filter(QStringLiteral("profile")).isEmpty()
                || !folder.exists(userId + QStringLiteral("_profile.jpg")));
        // From Tandro/ProfilePhotos, the id "../../escape" would climb two levels and put
        // escape_profile.jpg directly into the support folder.
        QVERIFY(!QFileInfo::exists(*appPaths::applicationSupportDir() + QStringLiteral("/escape_profile.jpg")));
    }

    void onlySmallRegularFilesAreImported()
    {
        tandro::test::TestFolder picked;
        const QString fifo = picked.filePath(QStringLiteral("pipe.png"));
        // Nobody writes to this pipe, so an ordinary blocking open for reading would hang the
        // test.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // One byte above the limit, the smallest size that must be refused.
        const QString big = writeFile(picked, QStringLiteral("big.png"),
                                      QByteArray(AccountEmailViewModel::maximumPhotoBytes + 1, 'x'));
        // Importing needs none of the three services, so they are left null.
        AccountEmailViewModel vm(nullptr, nullptr, nullptr);
        vm.importProfilePhoto(fifo);   // must not block on the pipe
        vm.importProfilePhoto(big);
        vm.importProfilePhoto(picked.path());
        vm.importProfilePhoto(picked.filePath(QStringLiteral("missing.png")));
        QVERIFY(!vm.profilePhotoData());
    }

    void billingLoadsFromTheBackend()
    {
        BillingRig rig;
        rig.server.on("GET", "/api/v1/credits/balance",
                      FakeHttpServer::json(200, balanceJson(QStringLiteral("200"), QStringLiteral("250"))));
        std::unique_ptr<BillingViewModel> vm(rig.viewModel());
        test::runSync(vm->loadData());
        QCOMPARE(vm->creditsBalance()->totalRemaining, QStringLiteral("200"));
        QVERIFY(!vm->errorMessage() && !vm->isLoading());
        // The token comes from the store the rig was filled with, not from a login.
        QCOMPARE(rig.server.requests().last().header("Authorization"), QByteArray("Bearer access-1"));

        // A number where the backend sends text does not decode: the old balance stays.
        rig.server.on("GET", "/api/v1/credits/balance", FakeHttpServer::json(200, balanceJson(200)));
        test::runSync(vm->loadData());
        QCOMPARE(vm->errorMessage(), std::optional<QString>("Failed to load credits balance"));
        QCOMPARE(vm->creditsBalance()->totalRemaining, QStringLiteral("200"));
    }

    void billingRenewsTheTokenOnce()
    {
        BillingRig rig;
        // The first request is answered with 401 and the next with the balance, so the load
        // succeeds only if it is repeated after the refresh.
        rig.server.on("GET", "/api/v1/credits/balance",
                      FakeHttpServer::sequence({FakeHttpServer::json(401, QJsonObject{{"detail", "expired"}}),
                                                FakeHttpServer::json(200, balanceJson(QStringLiteral("7")))}));
        // The answer holds no new refresh token, and the renewal must work without one.
        rig.server.on("POST", "/api/v1/auth/refresh",
                      FakeHttpServer::json(200, QJsonObject{{"access_token", "access-2"}, {"token_type", "bearer"}}));
        std::unique_ptr<BillingViewModel> vm(rig.viewModel());
        test::runSync(vm->loadData());
        QCOMPARE(vm->creditsBalance()->totalRemaining, QStringLiteral("7"));
        // The last request is the repeated balance call, and it must carry the renewed token.
        QCOMPARE(rig.server.requests().last().header("Authorization"), QByteArray("Bearer access-2"));
    }

    void slowBalanceAfterSignOutIsDropped()
    {
        BillingRig rig;
        // The delay leaves time to sign out between the request's arrival and its answer.
        rig.server.on("GET", "/api/v1/credits/balance",
                      FakeHttpServer::json(200, balanceJson(QStringLiteral("9"))).withDelay(std::chrono::milliseconds(300)));
        std::unique_ptr<BillingViewModel> vm(rig.viewModel());
        bool done = false;
        // Both pointers are parameters and not captures: a coroutine copies its parameters into
        // its frame, while captures would stay in a closure that may be gone when it resumes.
        const auto track = [](BillingViewModel *model, bool *finished) -> QCoro::Task<void> {
            co_await model->loadData();
            *finished = true;
        };
        spawn(track(vm.get(), &done), QStringLiteral("slow"));
        // Signing out only after the request has reached the server makes sure that it overtakes a
        // request already under way.
        QVERIFY(rig.server.waitForRequests(1));
        QVERIFY(vm->isLoading());
        rig.state->setIsAuthenticated(false);
        QVERIFY(test::spinUntil([&] { return !vm->isLoading(); }));
        // Waiting for the load itself matters: loading already reads false after the sign-out, and
        // checking the balance then would be too early.
        QVERIFY(test::spinUntil([&] { return done; }));
        QVERIFY2(!vm->creditsBalance(), "the balance of a signed-out account was stored");
        // A load dropped because of a sign-out is not a failure, so no message may appear.
        QVERIFY(!vm->errorMessage());
    }

    void profilePageShowsStatesAndSignsOutThenCloses()
    {
        // Declared before the sheet, so the clock is still there when the sheet and its page are
        // destroyed.
        test::VirtualClock clock;
        SettingsServices services;
        services.clock = &clock;
        QList<QUrl> opened;
        // Records the address and reports success, so that no browser or mail program is started.
        services.openURL = [&](const QUrl &url) {
            opened.append(url);
            return true;
        };
        auto repository = std::make_shared<test::ScriptedAppConfigRepository>();
        repository->answer = test::accountConfig();
        auto state = test::signedInState();
        auto auth = std::make_shared<test::SignOutAuthRepository>(state);
        auth->fail = true;
        QDialog sheet;
        sheet.resize(700, 640);
        auto *page = new ProfileView(new AccountEmailViewModel(repository, auth, state), services, &sheet);
        auto *column = new QVBoxLayout(&sheet);
        column->addWidget(page);

        // Before the first load: the fallbacks.
        QCOMPARE(page->display(), ProfileView::Display::content);
        QCOMPARE(page->nameText(), QStringLiteral("User"));
        QCOMPARE(page->emailText(), QStringLiteral("loading..."));
        QCOMPARE(page->avatar()->initials(), QStringLiteral("U"));
        QCOMPARE(page->creditsText(), QStringLiteral("0 credits"));
        QVERIFY(!page->showsVerifiedMark() && !page->resetText());

        // Set before show(), because showing the page starts the first load. The tags in the text
        // must come through as plain characters.
        repository->failure = QStringLiteral("Offline <b>bold</b>");
        sheet.show();
        QVERIFY(test::spinUntil([&] { return page->display() == ProfileView::Display::error; }));
        QCOMPARE(page->errorText(), QStringLiteral("Failed to load user information: Offline <b>bold</b>"));
        test::saveScreenshots(&sheet, QStringLiteral("profile-error"));

        // The answer has been set all along, so removing the failure is enough for Retry to
        // succeed.
        repository->failure.reset();
        page->retryButton()->click();
        QVERIFY(test::spinUntil([&] { return page->display() == ProfileView::Display::content; }));
        QCOMPARE(page->nameText(), QStringLiteral("Ada Lovelace"));
        QCOMPARE(page->emailText(), QStringLiteral("ada@example.com"));
        QVERIFY(page->showsVerifiedMark());
        QCOMPARE(page->creditsText(), QStringLiteral("1234 credits"));
        QVERIFY(page->resetText()->startsWith(QStringLiteral("Resets ")));
        QCOMPARE(page->photoMenuItems(), QStringList{QStringLiteral("Choose Photo")});
        test::saveScreenshots(&sheet, QStringLiteral("profile-initials"));

        // Choose Photo through the picker; the menu then offers Remove Photo.
        tandro::test::TestFolder picked;
        // A real image this time: the avatar has to decode it, unlike the view model tests, where
        // arbitrary bytes are enough.
        QImage image(64, 64, QImage::Format_RGB32);
        image.fill(QColor(0x2E, 0x86, 0xDE));
        QVERIFY(image.save(picked.filePath(QStringLiteral("me.png"))));
        page->triggerPhotoMenuItem(QStringLiteral("Choose Photo"));
        QVERIFY(test::spinUntil([&] { return page->photoPicker() != nullptr; }));
        // The picker must be Qt's own dialog, as a native one could not be driven from here.
        QVERIFY(page->photoPicker()->testOption(QFileDialog::DontUseNativeDialog));
        QCOMPARE(page->photoPicker()->size(), ui::themedFileDialogSize(page->window()->size()));
        page->photoPicker()->selectFile(picked.filePath(QStringLiteral("me.png")));
        // accept() is a protected slot of QFileDialog, so it is called by name through the
        // meta-object.
        QMetaObject::invokeMethod(page->photoPicker(), "accept");
        QVERIFY(test::spinUntil([&] { return page->avatar()->showsPhoto(); }));
        QVERIFY(!page->viewModel()->showPhotoPicker());
        QCOMPARE(page->photoMenuItems(), (QStringList{QStringLiteral("Choose Photo"), QStringLiteral("Remove Photo")}));
        test::saveScreenshots(&sheet, QStringLiteral("profile-photo"));
        page->triggerPhotoMenuItem(QStringLiteral("Remove Photo"));
        QVERIFY(!page->avatar()->showsPhoto());

        page->supportRow(QStringLiteral("Email Support"))->click();
        page->supportRow(QStringLiteral("Discord Community"))->click();
        QCOMPARE(opened, (QList<QUrl>{QUrl(QStringLiteral("mailto:support@tandro.app")), ProfileView::communityInviteURL}));

        // Cancel keeps everything; Sign Out closes the sheet even though the sign-out failed.
        page->signOutButton()->click();
        // The click has returned with the question still open, so the page does not block in a
        // nested event loop while waiting for the answer.
        QVERIFY(page->signOutAlert());
        QCOMPARE(page->signOutAlert()->title(), u"Sign Out"_qs);
        QCOMPARE(page->signOutAlert()->message(),
                 u"Are you sure you want to sign out? You will need to sign in again to continue."_qs);
        QCOMPARE(page->signOutAlert()->windowModality(), Qt::WindowModal);
        test::saveScreenshots(page->signOutAlert(), QStringLiteral("sign-out-question"));
        // Cancel is the default: Enter on the open question keeps everything.
        QTest::keyClick(page->signOutAlert(), Qt::Key_Return);
        QVERIFY(test::spinUntil([&] { return !page->signOutAlert(); }));
        QCOMPARE(auth->logouts, 0);
        QVERIFY(sheet.isVisible());

        page->signOutButton()->click();
        QPushButton *confirm = page->signOutAlert()->button(u"Sign Out"_qs);
        // The order counts as well: Cancel comes first, then Sign Out.
        QCOMPARE(page->signOutAlert()->buttons(), (QList<QPushButton *>{page->signOutAlert()->button(u"Cancel"_qs), confirm}));
        QTest::mouseClick(confirm, Qt::LeftButton);
        // The repository double pauses for 10 ms before it fails, which gives the spinner time to
        // be seen.
        QVERIFY(test::spinUntil([&] { return page->signOutShowsSpinner(); }));
        QVERIFY(!page->signOutButton()->isEnabled());
        QVERIFY(test::spinUntil([&] { return !sheet.isVisible(); }));
        // Exactly one sign-out: the cancelled question did not add one.
        QCOMPARE(auth->logouts, 1);
    }

    void billingPageShowsFiguresErrorsAndRetries()
    {
        test::VirtualClock clock;
        SettingsServices services;
        services.clock = &clock;
        BillingRig rig;
        rig.server.on("GET", "/api/v1/credits/balance", FakeHttpServer::json(500, QJsonObject{{"detail", "down"}}));
        QWidget holder;
        holder.resize(640, 520);
        // The page is created before it is shown and still displays content; the load starts with
        // show().
        auto *page = new BillingUsageView(rig.viewModel(), services, &holder);
        (new QVBoxLayout(&holder))->addWidget(page);
        QCOMPARE(page->display(), BillingUsageView::Display::content);
        holder.show();
        QVERIFY(test::spinUntil([&] { return page->display() == BillingUsageView::Display::error; }));
        QCOMPARE(page->errorText(), QStringLiteral("Failed to load credits balance"));
        // The failure appears twice, as text on the page and as an alert on top of it.
        QVERIFY(page->errorAlert());
        QCOMPARE(page->errorAlert()->message(), QStringLiteral("Failed to load credits balance"));
        test::saveScreenshots(&holder, QStringLiteral("billing-error"));

        // "OK" leaves the empty card, which still offers Refresh.
        page->errorAlert()->button(u"OK"_qs)->click();
        QVERIFY(test::spinUntil([&] { return page->display() == BillingUsageView::Display::content; }));
        QVERIFY(!page->showsCreditsSection());
        QVERIFY(page->refreshButton());
        test::saveScreenshots(&holder, QStringLiteral("billing-empty"));

        rig.server.on("GET", "/api/v1/credits/balance",
                      FakeHttpServer::json(200, balanceJson(QStringLiteral("150"), QStringLiteral("100"),
                                                            QStringLiteral("50")))
                          .withDelay(std::chrono::milliseconds(200)));
        // The server now holds its answer back for 200 ms, so that the loading state lasts long
        // enough to be observed.
        page->refreshButton()->click();
        QVERIFY(test::spinUntil([&] { return page->display() == BillingUsageView::Display::loading; }));
        QVERIFY(!page->refreshButton());
        test::saveScreenshots(&holder, QStringLiteral("billing-loading"));
        QVERIFY(test::spinUntil([&] { return page->showsCreditsSection(); }));
        // The ring stops at 100% although 150 of 100 are left; the figure below shows the uncapped
        // 150.
        QCOMPARE(page->ringText(), QStringLiteral("100%"));
        QCOMPARE(page->figureText(), QStringLiteral("150"));
        QCOMPARE(page->purchasedText(), std::optional<QString>("+50"));
        QCOMPARE(page->statusText(), std::optional<QString>("Credits in good standing"));
        test::saveScreenshots(&holder, QStringLiteral("billing-good"));

        rig.server.on("GET", "/api/v1/credits/balance",
                      FakeHttpServer::json(200, balanceJson(QStringLiteral("9"), QStringLiteral("100"))));
        page->refreshButton()->click();
        // 9 of 100 left is 0.91 used, past the 0.9 limit, hence the warning about low credits.
        QVERIFY(test::spinUntil([&] { return page->ringText() == u"9%"; }));
        QCOMPARE(page->statusText(), std::optional<QString>("Credits running low — consider topping up"));
        // A purchased amount of "0" is left out rather than shown as "+0".
        QVERIFY(!page->purchasedText());
        test::saveScreenshots(&holder, QStringLiteral("billing-low"));

        // A failed refresh after a good load: "OK" brings the earlier figures back.
        rig.server.on("GET", "/api/v1/credits/balance", FakeHttpServer::json(503, QJsonObject{}));
        page->refreshButton()->click();
        QVERIFY(test::spinUntil([&] { return page->errorAlert() != nullptr; }));
        // Escape has to work like OK: it closes the alert and returns to the figures.
        QTest::keyClick(page->errorAlert(), Qt::Key_Escape);
        QVERIFY(test::spinUntil([&] { return page->showsCreditsSection(); }));
        QCOMPARE(page->ringText(), QStringLiteral("9%"));

        rig.server.on("GET", "/api/v1/credits/balance",
                      FakeHttpServer::json(200, balanceJson(QStringLiteral("0"), QStringLiteral("0"))));
        page->refreshButton()->click();
        // Total, monthly and purchased are all zero, the no-data case, so the ring shows a dash
        // instead of 0%.
        QVERIFY(test::spinUntil([&] { return page->ringText() == u"—"; }));
        QCOMPARE(page->figureText(), QStringLiteral("No credits"));
        QVERIFY(page->captionText().isEmpty() && !page->statusText());
        test::saveScreenshots(&holder, QStringLiteral("billing-nodata"));

        // Signing out elsewhere empties the card.
        rig.state->setIsAuthenticated(false);
        // The page shares the rig's signed-in flag and has to react to it without being refreshed.
        QVERIFY(test::spinUntil([&] { return !page->showsCreditsSection(); }));
    }
};

} // namespace account_settings_test

TANDRO_TEST_GUI_MAIN(account_settings_test::AccountSettingsTest)
#include "tst_account_settings.moc"
