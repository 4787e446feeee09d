// The shortcuts page: the six global shortcuts, each with a key recorder, and the system-wide switch.
#pragma once

#include "ui/common/Theme.h"
#include "ui/settings/SettingsServices.h"

#include <QKeySequenceEdit>
#include <QWidget>

class QLineEdit;

namespace tandro::ui {

class SettingsSwitch;
class ShortcutSettingsProtocol;
class TextLabel;

// Why a chord cannot be recorded for the shortcut name, or empty when it can:
// a global shortcut needs Ctrl, Alt or Meta, and a combination in force for
// another action is refused with a line naming that action.
QString shortcutRefusal(const ShortcutSettingsProtocol &shortcuts, const QString &name, QKeyCombination chord);
// The title of a shortcut name as the page shows it ("New Chat").
QString shortcutTitle(const QString &name);

// Records one key combination for a shortcut name: the first chord typed
// ends the recording; the clear button removes the combination. A chord that
// shortcutRefusal() refuses leaves the keys in force and reports the reason;
// Esc alone ends the recording without a change.
class ShortcutRecorder : public QKeySequenceEdit {
    Q_OBJECT
public:
    ShortcutRecorder(std::shared_ptr<ShortcutSettingsProtocol> shortcuts, QString name, QWidget *parent = nullptr);
    const QString &shortcutName() const { return m_name; }
    // Why the last chord was refused; empty after a recording or a clear.
    QString refusal() const { return m_refusal; }

Q_SIGNALS:
    void refusalChanged(const QString &refusal);

public:
    // The field's look: its fill, and its outline (the accent while it has
    // the keyboard focus, that is while it records).
    static DynamicColor fieldFill();
    DynamicColor fieldBorder() const;
    static constexpr qreal recorderRadius = 8;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void store(const QKeySequence &keys);
    void showKeysInForce();
    void followAppearance();
    void setRefusal(const QString &refusal);

    std::shared_ptr<ShortcutSettingsProtocol> m_shortcuts;
    QString m_name;
    QString m_refusal;
    bool m_inKeyPress = false;
    QLineEdit *m_field = nullptr;
};

// Preferences > Shortcuts: the six global shortcuts in the App, Chat and Tools
// cards, each with a recorder showing the keys in force, and the switch that
// makes them system-wide where the session allows it.
class ShortcutsView : public QWidget {
    Q_OBJECT
public:
    explicit ShortcutsView(std::shared_ptr<ShortcutSettingsProtocol> shortcuts, QWidget *parent = nullptr);

    // The note on where the shortcuts work, as shown.
    QString note() const;
    ShortcutRecorder *recorder(const QString &name) const;
    SettingsSwitch *systemWideSwitch() const { return m_systemWide; }

    // The section look: its symbol and colour, by section title.
    static QString sectionSymbol(const QString &title);

private:
    void refreshScope();

    std::shared_ptr<ShortcutSettingsProtocol> m_shortcuts;
    TextLabel *m_note = nullptr;
    SettingsSwitch *m_systemWide = nullptr;
};

} // namespace tandro::ui
