// Tests of the inline completion settings: loading and repairing the preferences, and assignments.
#include "base/AppPaths.h"
#include "support/TestMain.h"
#include "xcode/AutocompleteSettings.h"

#include <QSettings>
#include <QtTest>

namespace autocomplete_settings_test {

using namespace tandro;

namespace {

using Stored = QVariantMap;

// Replaces the whole preferences store with the given values. clear() drops keys of every group,
// so nothing left by an earlier row can reach the next one, and sync() writes the result out
// before another object opens the store.
void storeAutocompletePreferences(const Stored &values)
{
    const auto preferences = appPaths::openPreferences();
    preferences->clear();
    for (auto it = values.begin(); it != values.end(); ++it)
        preferences->setValue(it.key(), it.value());
    preferences->sync();
}

// Reads through a newly opened object and keeps only the keys with the autocomplete prefix, so
// other preferences cannot disturb a comparison. The map sorts by key, which makes keys()
// independent of the order of writing.
Stored storedAutocompletePreferences()
{
    const auto preferences = appPaths::openPreferences();
    Stored values;
    for (const QString &key : preferences->allKeys()) {
        if (key.startsWith("autocomplete."))
            values.insert(key, preferences->value(key));
    }
    return values;
}

} // namespace

class AutocompleteSettingsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row gives the store before loading, the four values the getters must return, and the
    // store afterwards. The rows pin inclusive ranges of 200 to 800 for the debounce and 20 to 500
    // for the tokens.
    void loadAndRepair_data()
    {
        QTest::addColumn<Stored>("stored");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("debounce");
        QTest::addColumn<int>("tokens");
        QTest::addColumn<bool>("acceptOnTab");
        QTest::addColumn<Stored>("afterLoad");

        QTest::newRow("empty store: defaults, nothing written") << Stored{} << false << 400 << 100 << true << Stored{};
        QTest::newRow("numbers without the switch are ignored")
            << Stored{{"autocomplete.debounceMs", 250}, {"autocomplete.maxTokens", 300}} << false << 400 << 100 << true
            << Stored{{"autocomplete.debounceMs", 250}, {"autocomplete.maxTokens", 300}};
        // Once the switch is present, missing numbers read as 0, fall out of range and are written
        // back as 400 and 100. A missing autoAcceptOnTab reads false, though an empty store gives
        // true, and it is not written.
        QTest::newRow("only the switch: zeros repaired and written")
            << Stored{{"autocomplete.isEnabled", true}} << true << 400 << 100 << false
            << Stored{{"autocomplete.isEnabled", true}, {"autocomplete.debounceMs", 400},
                      {"autocomplete.maxTokens", 100}};
        // The switch is false here and the numbers still load: its presence in the store counts,
        // not its value.
        QTest::newRow("bounds are kept")
            << Stored{{"autocomplete.isEnabled", false}, {"autocomplete.debounceMs", 200},
                      {"autocomplete.maxTokens", 500}, {"autocomplete.autoAcceptOnTab", true}}
            << false << 200 << 500 << true
            << Stored{{"autocomplete.isEnabled", false}, {"autocomplete.debounceMs", 200},
                      {"autocomplete.maxTokens", 500}, {"autocomplete.autoAcceptOnTab", true}};
        // Each number is judged alone: 800 stays while 19 becomes 100.
        QTest::newRow("upper bounds are kept, lower out of range repaired")
            << Stored{{"autocomplete.isEnabled", true}, {"autocomplete.debounceMs", 800}, {"autocomplete.maxTokens", 19}}
            << true << 800 << 100 << false
            << Stored{{"autocomplete.isEnabled", true}, {"autocomplete.debounceMs", 800},
                      {"autocomplete.maxTokens", 100}};
        // A value out of range goes to the default, not to the nearest bound: 199 gives 400, not
        // 200, and 501 gives 100, not 500.
        QTest::newRow("just past the bounds")
            << Stored{{"autocomplete.isEnabled", true}, {"autocomplete.debounceMs", 199}, {"autocomplete.maxTokens", 501}}
            << true << 400 << 100 << false
            << Stored{{"autocomplete.isEnabled", true}, {"autocomplete.debounceMs", 400},
                      {"autocomplete.maxTokens", 100}};
        QTest::newRow("801 and 20")
            << Stored{{"autocomplete.isEnabled", true}, {"autocomplete.debounceMs", 801}, {"autocomplete.maxTokens", 20}}
            << true << 400 << 20 << false
            << Stored{{"autocomplete.isEnabled", true}, {"autocomplete.debounceMs", 400},
                      {"autocomplete.maxTokens", 20}};
        QTest::newRow("a number that is no number reads 0")
            << Stored{{"autocomplete.isEnabled", true}, {"autocomplete.debounceMs", "soon"}, {"autocomplete.maxTokens", 64}}
            << true << 400 << 64 << false
            << Stored{{"autocomplete.isEnabled", true}, {"autocomplete.debounceMs", 400},
                      {"autocomplete.maxTokens", 64}};
    }

    // The store must be filled before the settings object is constructed, because construction
    // does the loading and the repair.
    void loadAndRepair()
    {
        QFETCH(Stored, stored);
        storeAutocompletePreferences(stored);
        AutocompleteSettings settings;
        QTEST(settings.isEnabled(), "enabled");
        QTEST(settings.debounceMs(), "debounce");
        QTEST(settings.maxTokens(), "tokens");
        QTEST(settings.autoAcceptOnTab(), "acceptOnTab");

        QFETCH(Stored, afterLoad);
        const Stored now = storedAutocompletePreferences();
        // Comparing the key lists first catches extra keys as well as missing ones, which the loop
        // over the expected map alone would not.
        QCOMPARE(now.keys(), afterLoad.keys());
        // Values are compared as text because a settings backend may hand a number or bool back as
        // a string.
        for (auto it = afterLoad.begin(); it != afterLoad.end(); ++it)
            QCOMPARE(now.value(it.key()).toString(), it.value().toString());
    }

    // Setters take a value as it is; the range is applied only when an object loads.
    void assignmentsWriteWithoutRangeCheck()
    {
        storeAutocompletePreferences({});
        AutocompleteSettings settings;
        QSignalSpy changed(&settings, &AutocompleteSettings::debounceMsChanged);
        settings.setDebounceMs(150);
        settings.setDebounceMs(150);
        QCOMPARE(changed.size(), 1); // told once, written twice
        settings.setAutoAcceptOnTab(false);
        const Stored written = storedAutocompletePreferences();
        QCOMPARE(written.keys(), QStringList{"autocomplete.debounceMs"});
        QCOMPARE(written.value("autocomplete.debounceMs").toInt(), 150);

        // The next object reads the stored numbers only if the switch is in the store too. It then
        // finds 150, below 200, and falls back to 400.
        settings.setIsEnabled(true);
        AutocompleteSettings nextLaunch;
        QCOMPARE(nextLaunch.debounceMs(), 400); // repaired at the next launch
    }
};

} // namespace autocomplete_settings_test

// The test class has Q_OBJECT in a .cpp, so the .moc include after this line is needed to supply
// its meta-object code.
TANDRO_TEST_MAIN(autocomplete_settings_test::AutocompleteSettingsTest)
#include "tst_autocomplete_settings.moc"
