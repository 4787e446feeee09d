// Tests of the application's settings: where the analytics key comes from and what it sets up.
#include "app/ApplicationInfo.h"

#include "base/AppPaths.h"
#include "services/AnalyticsService.h"
#include "support/TestMain.h"

#include <QFile>

using namespace tandro;

namespace {

// Keeps the configuration the service sets the client up with.
struct ConfigurationRecorder final : AnalyticsClientProtocol {
    // Stays empty until the service calls setup, so the test can tell a client that was never set
    // up from one set up with an empty key.
    std::optional<AnalyticsClientConfiguration> configuration;
    void setup(AnalyticsClientConfiguration c) override { configuration = std::move(c); }
    void optIn() override {}
    void optOut() override {}
    void registerSuperProperties(QJsonObject) override {}
    void capture(QString, QJsonObject) override {}
    void identify(QString, QJsonObject) override {}
    void flush() override {}
};

// Stands for the key in the shipped settings; the test body swaps it for the value it reads there,
// so the table need not repeat that key.
const QString shippedMarker = QStringLiteral("<shipped>");

} // namespace

class ApplicationInfoTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void theShippedSettingsHoldTheAnalyticsKey()
    {
        // Checked on its own because QSettings opens a missing file without complaint, and a
        // missing key would then look the same as a missing file.
        QVERIFY(QFile::exists(applicationInfo::path));
        QVERIFY(!applicationInfo::open()->value(AnalyticsConfiguration::apiKeyName).toString().isEmpty());
    }

    void theAnalyticsKeyComesFromTheFirstSourceThatHasOne_data()
    {
        QTest::addColumn<QVariant>("preference"); // invalid: not stored
        QTest::addColumn<QString>("environment"); // empty: not set
        QTest::addColumn<bool>("shipped");
        QTest::addColumn<QString>("expected"); // empty: no key
        QTest::newRow("preference first") << QVariant(QStringLiteral("pref-key")) << "env-key" << true << "pref-key";
        QTest::newRow("environment next") << QVariant() << "env-key" << true << "env-key";
        // QVariant(QString()) is valid, so an empty string really is stored here, unlike the row
        // above, where the preference is absent. Both must fall through to env-key.
        QTest::newRow("empty preference is absent") << QVariant(QString()) << "env-key" << true << "env-key";
        QTest::newRow("shipped settings last") << QVariant() << "" << true << shippedMarker;
        QTest::newRow("nothing anywhere") << QVariant() << "" << false << "";
    }

    void theAnalyticsKeyComesFromTheFirstSourceThatHasOne()
    {
        QFETCH(QVariant, preference);
        QFETCH(QString, environment);
        QFETCH(bool, shipped);
        QFETCH(QString, expected);

        const std::shared_ptr<QSettings> preferences = appPaths::openPreferences();
        // A key stored by an earlier row would otherwise win: pref-key from the first row would
        // hide env-key in the second.
        preferences->remove(AnalyticsConfiguration::apiKeyName);
        if (preference.isValid())
            preferences->setValue(AnalyticsConfiguration::apiKeyName, preference);
        if (environment.isEmpty())
            qunsetenv("TANDRO_ANALYTICS_API_KEY");
        else
            qputenv("TANDRO_ANALYTICS_API_KEY", environment.toUtf8());

        // Null when the row ships no settings. The one row that expects the marker has shipped
        // true, so the dereference below is sound.
        const std::shared_ptr<const QSettings> info = shipped ? applicationInfo::open() : nullptr;
        if (expected == shippedMarker)
            expected = info->value(AnalyticsConfiguration::apiKeyName).toString();

        auto client = std::make_shared<ConfigurationRecorder>();
        AnalyticsService service(preferences, client, info);
        service.configure();
        QVERIFY(client->configuration);
        QCOMPARE(client->configuration->apiKey, expected);
        // The static lookup must agree with what the service passed on. A missing key becomes an
        // empty string here, which is what the last row expects.
        QCOMPARE(AnalyticsConfiguration::apiKey(*preferences, info.get()).value_or(QString()), expected);
        // The environment belongs to the whole process. A failed check returns before this line,
        // but each row sets or unsets the variable itself before using it.
        qunsetenv("TANDRO_ANALYTICS_API_KEY");
    }
};

TANDRO_TEST_MAIN(ApplicationInfoTest)
#include "tst_application_info.moc"
