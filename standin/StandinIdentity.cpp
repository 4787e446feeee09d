// How the stand-in's secret and self-signed certificate are made, and kept in a file of the user's alone.
#include "standin/StandinIdentity.h"

#include "base/AppPaths.h"
#include "base/ProjectRoot.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandro::standin {

namespace {

// Makes, stores and reloads one token secret, P-256 key and self-signed certificate, kept together
// as a JSON file. loadOrMakeIdentity drives it: it checks the folder, lets readIdentity vet and
// parse the file, and otherwise takes a fresh identity from made and writes it through
// ProjectRoot. Reasons for not using a file travel back in an optional string and end up in the
// caller's notes. Failing to keep an identity does not stop one being returned. This length is
// also a rule for stored files: fromJson rejects a secret of another size.
constexpr qsizetype secretBytes = 32;
// A file larger than this is no identity of ours.
constexpr qint64 maxIdentityBytes = 64 * 1024;

// The free function is a template argument, so the deleter holds no state and each early return in
// makeCertificate releases what was built so far.
template <class T, void (*Free)(T *)>
struct Freed {
    void operator()(T *value) const { Free(value); }
};
using KeyPointer = std::unique_ptr<EVP_PKEY, Freed<EVP_PKEY, EVP_PKEY_free>>;
using CertificatePointer = std::unique_ptr<X509, Freed<X509, X509_free>>;
using BioPointer = std::unique_ptr<BIO, Freed<BIO, BIO_free_all>>;
using NumberPointer = std::unique_ptr<BIGNUM, Freed<BIGNUM, BN_free>>;
using ExtensionPointer = std::unique_ptr<X509_EXTENSION, Freed<X509_EXTENSION, X509_EXTENSION_free>>;

// The memory BIO keeps ownership of the bytes data points at; the QByteArray copies them, so the
// result outlives the BIO.
QByteArray bioText(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return size > 0 ? QByteArray(data, qsizetype(size)) : QByteArray();
}

// A self-signed certificate for this computer's loopback names, with a new
// P-256 key; both in PEM. Empty on a failure of the library.
std::pair<QByteArray, QByteArray> makeCertificate()
{
    // EVP_EC_gen casts its name's const away; the call it stands for takes a
    // name of our own.
    char curve[] = "P-256";
    KeyPointer key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
    CertificatePointer certificate(X509_new());
    NumberPointer serial(BN_new());
    // A random 128-bit serial tells apart certificates that share the same issuer name. Version 2
    // means X.509 v3, since the field counts from zero, and v3 is what permits the extensions
    // added below.
    if (!key || !certificate || !serial || BN_rand(serial.get(), 128, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) ||
        X509_set_version(certificate.get(), 2) != 1)
        return {};
    constexpr long day = 24 * 60 * 60;
    // Starting a day in the past keeps the certificate valid for a clock that runs somewhat
    // behind. The end is 3650 * 86400 = 315360000 seconds ahead, which still fits a 32-bit long.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -day);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3650 * day);
    X509_NAME *name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("tandro-standin-backend"),
                               -1, -1, 0);
    // Issuer and subject are the same name, as a self-signed certificate requires.
    X509_set_issuer_name(certificate.get(), name);
    X509_set_pubkey(certificate.get(), key.get());
    X509V3_CTX context;
    // The extension values are plain literals, so the context needs no configuration database to
    // look sections up in.
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, certificate.get(), certificate.get(), nullptr, nullptr, 0);
    for (const auto &[nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,IP:::1,DNS:localhost"},
                                     std::pair{NID_basic_constraints, "critical,CA:FALSE"},
                                     std::pair{NID_ext_key_usage, "serverAuth"}}) {
        // X509_add_ext stores a copy, so the pointer still frees its own extension on each pass;
        // -1 appends at the end.
        ExtensionPointer extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
        if (!extension || X509_add_ext(certificate.get(), extension.get(), -1) != 1)
            return {};
    }
    // Signing comes last because the signature covers the names, dates, key and extensions;
    // changing one afterwards would invalidate it. Success returns the signature's length, hence
    // the test for a positive result.
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0)
        return {};
    BioPointer certificateText(BIO_new(BIO_s_mem()));
    BioPointer keyText(BIO_new(BIO_s_mem()));
    // No cipher is given, so the key's PEM is unencrypted; the file's mode and folder are what
    // keep it private.
    if (!certificateText || !keyText || PEM_write_bio_X509(certificateText.get(), certificate.get()) != 1 ||
        PEM_write_bio_PrivateKey(keyText.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    return {bioText(certificateText.get()), bioText(keyText.get())};
}

// The secret is raw bytes, so it goes in as base64 (32 bytes become 44 characters); PEM is already
// ASCII.
QByteArray toJson(const StandinIdentity &identity)
{
    return QJsonDocument(QJsonObject{{"token_secret", QString::fromLatin1(identity.tokenSecret.toBase64())},
                                     {"certificate", QString::fromLatin1(identity.certificate.toPem())},
                                     {"key", QString::fromLatin1(identity.key.toPem())}})
        .toJson(QJsonDocument::Indented);
}

// Malformed JSON or a missing field needs no check of its own: it yields empty values, which fail
// the size or null tests.
std::optional<StandinIdentity> fromJson(const QByteArray &text)
{
    const QJsonObject object = QJsonDocument::fromJson(text).object();
    StandinIdentity identity;
    identity.tokenSecret = QByteArray::fromBase64(object.value("token_secret").toString().toLatin1());
    identity.certificate = QSslCertificate(object.value("certificate").toString().toLatin1(), QSsl::Pem);
    identity.key = QSslKey(object.value("key").toString().toLatin1(), QSsl::Ec, QSsl::Pem);
    if (identity.tokenSecret.size() != secretBytes || identity.certificate.isNull() || identity.key.isNull())
        return std::nullopt;
    return identity;
}

// The mask drops the file type bits, so 0100644 is shown as 0644.
QString modeText(mode_t mode)
{
    return QStringLiteral("%1").arg(static_cast<uint>(mode & 07777), 4, 8, QLatin1Char('0'));
}

// Reads the identity at path when it is the user's alone; why not otherwise
// (nullopt both: no file there).
std::optional<StandinIdentity> readIdentity(const QString &path, std::optional<QString> &why)
{
    const QByteArray name = QFile::encodeName(path);
    // O_NOFOLLOW makes a symbolic link at path fail to open, and O_NONBLOCK keeps a FIFO there
    // from blocking until a writer comes; fstat then turns it away.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A missing file leaves why unset, which the caller takes for an ordinary first start and
        // does not report.
        if (errno != ENOENT)
            why = QStringLiteral("it cannot be opened (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    const UniqueFd file(fd);
    // The checks ask the open descriptor, not the path, so they describe the very file that is
    // read below.
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        why = QStringLiteral("it is not a regular file");
        return std::nullopt;
    }
    if (status.st_uid != ::geteuid()) {
        why = QStringLiteral("it belongs to another user (user id %1)").arg(status.st_uid);
        return std::nullopt;
    }
    // Any group or other bit refuses the file: 0640 & 077 is 040, while 0600 gives 0.
    if ((status.st_mode & 077) != 0) {
        why = QStringLiteral("others may read or change it (mode %1)").arg(modeText(status.st_mode));
        return std::nullopt;
    }
    if (status.st_size > maxIdentityBytes) {
        why = QStringLiteral("it is too large to be one");
        return std::nullopt;
    }
    QByteArray text(qsizetype(status.st_size), Qt::Uninitialized);
    // One read must deliver the whole size; an error or a short count is refused. An empty file
    // passes here and is then reported as damaged.
    if (::read(fd, text.data(), size_t(text.size())) != ssize_t(text.size())) {
        why = QStringLiteral("it cannot be read");
        return std::nullopt;
    }
    std::optional<StandinIdentity> identity = fromJson(text);
    if (!identity)
        why = QStringLiteral("it is damaged");
    return identity;
}

} // namespace

// When makeCertificate fails, its empty texts give a null certificate and key beside a filled
// secret, so callers must test for null.
StandinIdentity StandinIdentity::made()
{
    StandinIdentity identity;
    identity.tokenSecret.resize(secretBytes);
    QRandomGenerator::system()->generate(identity.tokenSecret.begin(), identity.tokenSecret.end());
    const auto [certificate, key] = makeCertificate();
    identity.certificate = QSslCertificate(certificate, QSsl::Pem);
    identity.key = QSslKey(key, QSsl::Ec, QSsl::Pem);
    return identity;
}

QString StandinIdentity::certificateSha256() const
{
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex());
}

StandinIdentity loadOrMakeIdentity(const QString &path, QStringList &notes)
{
    const QString folder = QFileInfo(path).absolutePath();
    std::optional<QString> why;
    std::optional<QString> unsafeFolder = appPaths::unsafeLocation(QStringLiteral("its folder"), folder);
    if (!unsafeFolder && (QFileInfo(folder).permissions() & (QFile::WriteGroup | QFile::WriteOther)) != 0)
        unsafeFolder = QStringLiteral("its folder %1 can be changed by others").arg(folder);
    // With such a folder the file is neither read nor written.
    if (unsafeFolder) {
        notes << QStringLiteral("The stand-in's keys are not kept in %1: %2; new ones serve this start only, and "
                                "users sign in again at the next")
                     .arg(path, *unsafeFolder);
        return StandinIdentity::made();
    }
    if (std::optional<StandinIdentity> kept = readIdentity(path, why))
        return *kept;
    if (why)
        notes << QStringLiteral("The stand-in's keys in %1 are not used: %2; new ones are made, and users sign in "
                                "again")
                     .arg(path, *why);
    StandinIdentity identity = StandinIdentity::made();
    // An incomplete identity is returned without being written, so it never replaces the file.
    if (identity.certificate.isNull() || identity.key.isNull())
        return identity;
    // A new file, private from its first byte, takes the old one's place;
    // one that was not the user's alone goes first, so nothing of it (its
    // owner, its access list) passes to the new one.
    const std::shared_ptr<const ProjectRoot> root = ProjectRoot::open(folder);
    const QString name = QFileInfo(path).fileName();
    // Stands when the folder could not be opened; otherwise writeFile's result replaces it, 0
    // meaning success.
    int failure = ENOENT;
    if (root) {
        if (why)
            static_cast<void>(root->removeFile(name));
        failure = root->writeFile(name, toJson(identity), 0600);
    }
    if (failure != 0)
        notes << QStringLiteral("The stand-in's keys cannot be kept in %1 (%2): users sign in again at its next start")
                     .arg(path, ProjectRoot::describe(failure));
    return identity;
}

std::optional<QString> identityFilePath()
{
    const std::optional<QString> folder = appPaths::applicationSupportSubdir(QStringLiteral("tandro-standin-backend"));
    if (!folder)
        return std::nullopt;
    return *folder + QStringLiteral("/standin-identity.json");
}

} // namespace tandro::standin
