// tandro-standin-backend: the local stand-in for the company backend.
//
//   tandro-standin-backend [--for-app] [--ready-file <path>]
//
// Listens on 127.0.0.1 (a free port) until it receives SIGINT or SIGTERM.
// It writes its address nowhere that outlives it: scripts/run hands it to
// the app of this run (TANDRO_BACKEND_URL).
// --for-app: when the app's preferences name a backend of the user's own
// ("backendBaseURL"), it starts nothing and exits with 3. An address that an
// earlier version of the stand-in left there is removed first. Preferences
// that are not the user's alone (another user's, or open to others' writes)
// are not read: it says so and exits with 1.
// --ready-file receives the address once the server listens.

#include "access/APIService.h"
#include "base/AppPaths.h"
#include "standin/StandinBackend.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSaveFile>
#include <QSettings>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>

namespace {

std::atomic<bool> standinStopRequested{false};

extern "C" void standinRequestStop(int)
{
    standinStopRequested = true;
}

constexpr int realBackendConfigured = 3;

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
                                       QStringLiteral("Write the stand-in's address to <path> once it listens."),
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

    tandro::standin::StandinBackend backend(tandro::standin::StandinSettings::fromEnvironment());
    const QString url = backend.url();
    std::printf("Stand-in backend listening on %s\n", qPrintable(url));
    std::fflush(stdout);
    if (parser.isSet(readyFile)) {
        QSaveFile file(parser.value(readyFile));
        if (file.open(QIODevice::WriteOnly)) {
            file.write(url.toUtf8() + '\n');
            file.commit();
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
