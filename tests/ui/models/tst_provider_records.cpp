// Tests of the provider records the pages show: masked keys, states, provider names, models, context sizes.
#include "support/TestMain.h"
#include "ui/models/ModelsSettingsViewModel.h"
#include "ui/models/ProviderRecords.h"

#include <QTest>

namespace provider_records_test {

using namespace tandro;
using namespace tandro::ui;

// Qt Test finds these private slots through the meta-object and calls each one as a test. A slot
// whose name ends in _data runs first and fills a table, then its partner runs once per row, so
// the two must be renamed together. The column names are strings looked up at run time by QFETCH
// and QTEST, and a misspelt one fails only when the test runs.
class ProviderRecordsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rows fit a rule of one third of the key, rounded down and capped at eight characters: 2
    // gives 0, 9 gives 3, 24 gives 8, and 90 still gives 8. The "shown" column holds only the
    // readable prefix; the bullets are added in the test body.
    void maskedApiKey_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty") << QString() << QString();
        QTest::newRow("one") << "a" << "";
        QTest::newRow("two") << "ab" << "";
        QTest::newRow("nine") << "abcdefghi" << "abc";
        QTest::newRow("twenty-four") << QString(24, u'k') << QString(8, u'k');
        QTest::newRow("long") << QString(90, u'k') << QString(8, u'k');
        // Six family emoji (each one cluster of several code points): two shown, none split.
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
        // Each family takes 8 UTF-16 units, so six take 48. Counting units would hit the cap of
        // eight and show one family; counting clusters gives 6 / 3 = 2.
        QTest::newRow("graphemes") << family.repeated(6) << family.repeated(2);
    }
    void maskedApiKey()
    {
        QFETCH(QString, key);
        QFETCH(QString, shown);
        ProviderConfig config = ProviderConfig::fresh(AIProvider::openAI);
        config.apiKey = key;
        // A non-empty key is always followed by exactly twelve bullets, so the mask does not
        // reveal the key's length. Even "a" gives bullets alone, while an empty key gives no
        // bullets.
        QCOMPARE(config.maskedApiKey(), key.isEmpty() ? QString() : shown + QString(12, QChar(0x2022)));
    }

    void configuredAndActive_data()
    {
        QTest::addColumn<AIProvider>("provider");
        QTest::addColumn<bool>("hasKey");
        QTest::addColumn<bool>("verified");
        QTest::addColumn<bool>("hasModel");
        QTest::addColumn<bool>("configured");
        QTest::addColumn<bool>("active");
        // For openAI a key is enough to be configured, but being active also takes verification.
        // The gemini row shows that verification without a key counts for nothing.
        QTest::newRow("openAI untested") << AIProvider::openAI << true << false << false << true << false;
        QTest::newRow("openAI verified") << AIProvider::openAI << true << true << false << true << true;
        QTest::newRow("gemini verified without key") << AIProvider::gemini << false << true << false << false << false;
        // For openRouter the key decides configured, and key plus model decides active; the third
        // row is active although it is not verified.
        QTest::newRow("openRouter key only") << AIProvider::openRouter << true << false << false << true << false;
        QTest::newRow("openRouter key and model") << AIProvider::openRouter << true << false << true << true << true;
        QTest::newRow("openRouter model only") << AIProvider::openRouter << false << true << true << false << false;
        // For custom a model alone decides both states. A verified key without a model leaves both
        // false.
        QTest::newRow("custom model only") << AIProvider::custom << false << false << true << true << true;
        QTest::newRow("custom verified key, no model") << AIProvider::custom << true << true << false << false << false;
    }
    void configuredAndActive()
    {
        QFETCH(AIProvider, provider);
        QFETCH(bool, hasKey);
        QFETCH(bool, verified);
        QFETCH(bool, hasModel);
        ProviderConfig config = ProviderConfig::fresh(provider);
        if (hasKey)
            config.apiKey = QStringLiteral("k");
        config.isVerified = verified;
        if (hasModel)
            config.modelConfigurations.append(AIModelConfiguration::fresh());
        // QTEST compares against the named column of the current row, so the expected values need
        // no QFETCH.
        QTEST(config.isConfigured(), "configured");
        QTEST(config.isActive(), "active");
    }

    // Matching is exact: the stored text "Custom Models" differs from the enumerator name, and
    // other letter case or a trailing space yields no provider.
    void providerFromText()
    {
        QCOMPARE(aiProviderFromRawValue(QStringLiteral("Custom Models")), AIProvider::custom);
        QCOMPARE(aiProviderFromRawValue(QStringLiteral("OpenRouter")), AIProvider::openRouter);
        for (const char *text : {"custom", "openAI", "openai", "OpenAI ", ""})
            QVERIFY2(!aiProviderFromRawValue(QString::fromLatin1(text)), text);
    }

    void providerConstants()
    {
        QCOMPARE(byokProviderType(AIProvider::custom), BYOKProviderType::local);
        QCOMPARE(defaultBaseURL(AIProvider::custom), QStringLiteral("http://localhost:1234/v1"));
        QVERIFY(defaultBaseURL(AIProvider::gemini).endsWith(u"/v1beta/openai"));
        QVERIFY(!apiKeyPageURL(AIProvider::custom));
        QVERIFY(apiKeyPageURL(AIProvider::openRouter)->endsWith(u"/keys"));
        QVERIFY(apiKeyPageURL(AIProvider::anthropic)->endsWith(u"/settings/keys"));
        QCOMPARE(apiKeyPlaceholder(AIProvider::custom), QStringLiteral("optional"));
        // Runs over the whole provider list, so a newly added provider must also meet these rules:
        // no custom models, and a placeholder ending in three dots.
        for (AIProvider provider : allAIProviders) {
            QCOMPARE(supportsCustomModels(provider),
                     provider == AIProvider::openRouter || provider == AIProvider::custom);
            if (provider != AIProvider::custom)
                QVERIFY(apiKeyPlaceholder(provider).endsWith(u"..."));
        }
    }

    void modelFromEntity()
    {
        CustomModelEntity entity = CustomModelEntity::make(QStringLiteral("Local"), QStringLiteral("llama"),
                                                           CustomModelProviderType::custom, std::nullopt, false, 2048);
        const AIModelConfiguration model = AIModelConfiguration::fromEntity(entity);
        QCOMPARE(model.id, entity.id);
        QVERIFY(model.baseURL.isEmpty());
        QVERIFY(model.apiKey.isEmpty());
        QCOMPARE(model.maxOutputTokens, 2048);
    }

    // The qint64 casts are required, because a row value must have exactly its column's type.
    void providerNameAndContextSize_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<qint64>("context");
        QTest::newRow("gpt-4-turbo") << "gpt-4-turbo" << "OpenAI" << qint64(128000);
        QTest::newRow("gpt-4") << "gpt-4" << "OpenAI" << qint64(8192);
        QTest::newRow("gpt-4-128k") << "gpt-4-128k" << "OpenAI" << qint64(128000);
        QTest::newRow("gpt-4o") << "gpt-4o" << "OpenAI" << qint64(8192);
        QTest::newRow("gpt-3.5-turbo") << "gpt-3.5-turbo" << "OpenAI" << qint64(4096);
        QTest::newRow("Claude-3-Opus") << "Claude-3-Opus" << "Anthropic" << qint64(200000);
        QTest::newRow("gemini-pro") << "gemini-pro" << "Google" << qint64(32000);
        QTest::newRow("palm-2") << "palm-2" << "Google" << qint64(8192);
        QTest::newRow("o1-mini") << "o1-mini" << "OpenAI" << qint64(8192);
        QTest::newRow("llama-3-70b") << "llama-3-70b" << "Meta" << qint64(8192);
        QTest::newRow("mistral-large") << "mistral-large" << "Other" << qint64(8192);
        // An id matching two families: the provider name follows "o1", while the context size
        // follows "claude".
        QTest::newRow("o1 before claude") << "claude-o1" << "OpenAI" << qint64(200000);
    }
    void providerNameAndContextSize()
    {
        QFETCH(QString, id);
        QTEST(ModelsSettingsViewModel::providerName(id), "provider");
        QTEST(ModelsSettingsViewModel::contextSize(id), "context");
    }
};

} // namespace provider_records_test

// Stands outside the namespace, hence the qualified name. The moc include is needed because the
// Q_OBJECT class is defined in a .cpp file.
TANDRO_TEST_MAIN(provider_records_test::ProviderRecordsTest)
#include "tst_provider_records.moc"
