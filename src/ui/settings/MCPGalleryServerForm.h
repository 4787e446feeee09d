// The form preparing a gallery tool server: its variables (secrets masked), requirements and command line.
#pragma once

#include "toolserver/MCPGallery.h"
#include "ui/settings/MCPSettingsWidgets.h"

#include <QMap>

namespace tandro::ui {

class DraftGuard;

// Whether a variable's name looks like it holds a secret (KEY, TOKEN, SECRET,
// PASSWORD in any case): its field then masks what is typed.
bool isSecretEnvVarName(const QString &key);
// Whether every required variable has a value that is not blank.
bool galleryValuesValid(const QList<MCPEnvVar> &vars, const QMap<QString, QString> &values);
// The values handed on: blank ones dropped, the others exactly as typed.
QMap<QString, QString> galleryValuesToAdd(const QMap<QString, QString> &values);

// The form that prepares one gallery entry before it is added: what the
// server is, a field per declared variable, its requirements and the exact
// command line it will run. It stores and starts nothing.
class GalleryServerConfigWizard : public MCPSheet {
    Q_OBJECT
public:
    explicit GalleryServerConfigWizard(MCPGalleryServer server, QWidget *parent = nullptr);

    MCPGalleryServer server() const { return m_entry.server; }
    bool isValid() const { return m_isValid; }
    QLineEdit *field(const QString &key) const { return m_fields.value(key); }
    QAbstractButton *connectButton() const { return m_connect; }
    QAbstractButton *cancelButton() const { return m_cancel; }
    QAbstractButton *closeButton() const { return m_close; }
    QString title() const;
    QStringList featureTags() const { return m_entry.features.mid(0, 3); }
    bool showsNoConfigurationNotice() const { return m_entry.envVars.isEmpty(); }
    QString commandLine() const { return m_entry.commandLine(); }

    void validate();
    void connectServer();

Q_SIGNALS:
    void added(const QMap<QString, QString> &envValues);
    void cancelled();

protected:
    void reject() override;

private:
    MCPGalleryEntry m_entry;
    QMap<QString, QString> m_envValues;
    bool m_isValid = false;
    QMap<QString, QLineEdit *> m_fields;
    SettingsContentButton *m_connect = nullptr;
    QAbstractButton *m_cancel = nullptr;
    QAbstractButton *m_close = nullptr;
    DraftGuard *m_draft = nullptr;
};

} // namespace tandro::ui
