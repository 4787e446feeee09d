// AutocompleteSettings: the four inline completion settings, read from the preferences when made.
#pragma once

#include <QObject>

namespace tandro {

// The four settings of inline completion, read from the preferences store
// when the object is made. Out-of-range numbers are repaired at that moment
// (and the repair is written back); later changes to the store are not
// noticed. Assigning isEnabled, debounceMs or maxTokens writes the value at
// once, also when it is unchanged, and without a range check;
// autoAcceptOnTab is held in memory only. Main thread only.
class AutocompleteSettings final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setIsEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(int debounceMs READ debounceMs WRITE setDebounceMs NOTIFY debounceMsChanged)
    Q_PROPERTY(int maxTokens READ maxTokens WRITE setMaxTokens NOTIFY maxTokensChanged)
    Q_PROPERTY(bool autoAcceptOnTab READ autoAcceptOnTab WRITE setAutoAcceptOnTab NOTIFY autoAcceptOnTabChanged)
public:
    static constexpr auto isEnabledKey = "autocomplete.isEnabled";
    static constexpr auto debounceMsKey = "autocomplete.debounceMs";
    static constexpr auto maxTokensKey = "autocomplete.maxTokens";
    static constexpr auto autoAcceptOnTabKey = "autocomplete.autoAcceptOnTab";
    static constexpr int defaultDebounceMs = 400;
    static constexpr int defaultMaxTokens = 100;

    explicit AutocompleteSettings(QObject *parent = nullptr);

    bool isEnabled() const { return m_isEnabled; }
    void setIsEnabled(bool value);
    int debounceMs() const { return m_debounceMs; }
    void setDebounceMs(int value);
    int maxTokens() const { return m_maxTokens; }
    void setMaxTokens(int value);
    bool autoAcceptOnTab() const { return m_autoAcceptOnTab; }
    void setAutoAcceptOnTab(bool value);

Q_SIGNALS:
    void isEnabledChanged();
    void debounceMsChanged();
    void maxTokensChanged();
    void autoAcceptOnTabChanged();

private:
    void load();

    bool m_isEnabled = false;
    int m_debounceMs = defaultDebounceMs;
    int m_maxTokens = defaultMaxTokens;
    bool m_autoAcceptOnTab = true;
};

} // namespace tandro
