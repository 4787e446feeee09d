// What the stand-in keeps from one start to the next: its token secret and its TLS certificate and key.
#pragma once

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <optional>

// What the stand-in backend keeps from one start to the next, so that a
// user signed in at an earlier start stays signed in and the app can tell
// it from anyone who takes its port: the secret its tokens are signed with,
// and the certificate (with its key) it serves TLS with, which no authority
// signs and whose SHA-256 the app is handed with the address.
namespace tandro::standin {

struct StandinIdentity {
    QByteArray tokenSecret;
    QSslCertificate certificate;
    QSslKey key;

    // A new secret, key and certificate (for 127.0.0.1 and localhost).
    static StandinIdentity made();
    // The certificate's SHA-256 (of its DER form), as 64 hexadecimal digits.
    QString certificateSha256() const;
};

// The identity kept in the file at path, or a new one written there. The
// file is the user's alone: made with mode 0600 (a new file replaces the old
// one whole), and read only when it is a regular file of the user's that no
// one else may read or write, in a folder no one else may change; one that
// is not, or cannot be read, is replaced by a new identity, and why is given
// in notes. When the new one cannot be written, it serves this start only
// (notes say so).
StandinIdentity loadOrMakeIdentity(const QString &path, QStringList &notes);

// Where the identity is kept: "standin-identity.json" in the stand-in's own
// folder of the user's data folder ("tandro-standin-backend", made 0700);
// nullopt when that folder cannot be used safely.
std::optional<QString> identityFilePath();

} // namespace tandro::standin
