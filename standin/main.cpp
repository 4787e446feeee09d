// tandro-standin-backend: the local stand-in for the company backend.
//
//   tandro-standin-backend [--for-app] [--ready-file <path>]
//
// Listens on 127.0.0.1 (a free port, HTTPS) until it receives SIGINT or
// SIGTERM. It writes its address nowhere that outlives it: scripts/run hands
// it to the app of this run (TANDRO_BACKEND_URL), with the SHA-256 of the
// certificate it serves (TANDRO_BACKEND_CERTIFICATE_SHA256), so the app
// takes no one else who takes the port for it. The certificate and the
// secret its tokens are signed with are kept from one start to the next in a
// file of the user's alone (standin/StandinIdentity.h): a user signed in
// stays signed in.
// --for-app: when the app's preferences name a backend of the user's own
// ("backendBaseURL"), it starts nothing and exits with 3. An address that an
// earlier version of the stand-in left there is removed first. Preferences
// that are not the user's alone (another user's, or open to others' writes)
// are not read: it says so and exits with 1.
// --ready-file: a file made there once the server listens (it must not
// exist: one that does, someone else's perhaps, is refused, and the
// stand-in ends saying why), mode 0600, holding the address and, on the
// next line, the certificate's SHA-256.

#include "access/APIService.h"
#include "base/AppPaths.h"
#include "standin/StandinBackend.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QTimer>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<bool> standinStopRequested{false};

extern "C" void standinRequestStop(int)
{
    standinStopRequested = true;
}

constexpr int realBackendConfigured = 3;

// Makes the ready file fresh and writes text into it; the reason it cannot.
std::optional<QString> writeReadyFile(const QString &path, const QByteArray &text)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return QStringLiteral("The ready file %1 cannot be made (%2): it must not exist before the stand-in starts, "
                              "since whoever made it could read or change what it says")
            .arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    qsizetype written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.constData() + written, size_t(text.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int error = errno;
            ::close(fd);
            return QStringLiteral("The ready file %1 cannot be written (%2)")
                .arg(path, QString::fromLocal8Bit(std::strerror(error)));
        }
        written += n;
    }
    if (::close(fd) != 0)
        return QStringLiteral("The ready file %1 cannot be written (%2)").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return std::nullopt;
}

} // namespace

int main(int argc, char *argv[])
{
    // Relative XDG folders are ignored, as the XDG rules say.
    tandro::appPaths::ignoreRelativeXdgFolders();
    // The user's data, config and cache folders, when missing, are made
    // private before a library makes them with the umask.
    tandro::appPaths::makeUserFoldersPrivate();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tandro-standin-backend"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in for the Tandro backend (loopback only)."));
    parser.addHelpOption();
    const QCommandLineOption forApp(QStringLiteral("for-app"),
                                    QStringLiteral("Start only when the app's preferences name no backend of their own "
                                                   "(exit status 3 otherwise)."));
    const QCommandLineOption readyFile(QStringLiteral("ready-file"),
                                       QStringLiteral("Make <path> (it must not exist) once the stand-in listens, "
                                                      "holding its address and its certificate's SHA-256."),
                                       QStringLiteral("path"));
    parser.addOption(forApp);
    parser.addOption(readyFile);
    parser.process(app);

    if (parser.isSet(forApp)) {
        // Preferences another user could have written name no backend of the user's.
        if (const std::optional<QString> unsafe = tandro::appPaths::unsafePreferences()) {
            std::fprintf(stderr, "%s: the stand-in is not started.\n", qPrintable(*unsafe));
            return 1;
        }
        const std::unique_ptr<QSettings> preferences = tandro::appPaths::openPreferences();
        tandro::APIService::removeLeftStandinAddress(*preferences);
        const QString configured = preferences->value(tandro::APIService::baseURLPreferenceKey()).toString();
        if (!configured.isEmpty()) {
            std::fprintf(stderr, "A backend address is configured (%s): the stand-in is not started.\n",
                         qPrintable(configured));
            return realBackendConfigured;
        }
    }

    QStringList notes;
    std::optional<tandro::standin::StandinIdentity> identity;
    if (const std::optional<QString> path = tandro::standin::identityFilePath()) {
        identity = tandro::standin::loadOrMakeIdentity(*path, notes);
    } else {
        notes << QStringLiteral("The stand-in's keys cannot be kept: its data folder cannot be used safely; users "
                                "sign in again at its next start");
        identity = tandro::standin::StandinIdentity::made();
    }
    for (const QString &note : std::as_const(notes))
        std::fprintf(stderr, "%s\n", qPrintable(note));
    if (identity->certificate.isNull() || identity->key.isNull()) {
        std::fprintf(stderr, "The stand-in's certificate could not be made: the stand-in is not started.\n");
        return 1;
    }
    tandro::standin::StandinBackend backend(tandro::standin::StandinSettings::fromEnvironment(), *identity);
    const QString url = backend.url();
    std::printf("Stand-in backend listening on %s (certificate SHA-256 %s)\n", qPrintable(url),
                qPrintable(backend.certificateSha256()));
    std::fflush(stdout);
    if (parser.isSet(readyFile)) {
        if (const std::optional<QString> refused = writeReadyFile(
                parser.value(readyFile), url.toUtf8() + '\n' + backend.certificateSha256().toLatin1() + '\n')) {
            std::fprintf(stderr, "%s: the stand-in ends.\n", qPrintable(*refused));
            return 1;
        }
    }

    std::signal(SIGINT, standinRequestStop);
    std::signal(SIGTERM, standinRequestStop);
    QTimer stopPoll;
    QObject::connect(&stopPoll, &QTimer::timeout, &app, [] {
        if (standinStopRequested)
            QCoreApplication::quit();
    });
    stopPoll.start(100);
    return QCoreApplication::exec();
}
