// tandro-standin-backend: the local stand-in for the company backend.
//
//   tandro-standin-backend [--point-app] [--ready-file <path>]
//
// Listens on 127.0.0.1 (a free port) until it receives SIGINT or SIGTERM.
// --point-app makes the app's "backendBaseURL" preference name the stand-in
// while it runs and removes it again at the end; when the preference already
// names another backend (a real one), it starts nothing and exits with 3.
// --ready-file receives the address once the server listens.

#include "access/APIService.h"
#include "base/AppPaths.h"
#include "standin/StandinBackend.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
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

// The stand-in remembers the address it wrote, so a later start tells its own
// leftover from an address the user configured.
QSettings standinMarker()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tandro"), QStringLiteral("standin"));
}
const QString standinMarkerKey = QStringLiteral("managedBackendBaseURL");

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tandro-standin-backend"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in for the Tandro backend (loopback only)."));
    parser.addHelpOption();
    const QCommandLineOption pointApp(QStringLiteral("point-app"),
                                      QStringLiteral("Point the app's backendBaseURL preference at the stand-in."));
    const QCommandLineOption readyFile(QStringLiteral("ready-file"),
                                       QStringLiteral("Write the stand-in's address to <path> once it listens."),
                                       QStringLiteral("path"));
    parser.addOption(pointApp);
    parser.addOption(readyFile);
    parser.process(app);

    const QString key = tandro::APIService::baseURLPreferenceKey();
    std::unique_ptr<QSettings> preferences = tandro::appPaths::openPreferences();
    if (parser.isSet(pointApp)) {
        const QString configured = preferences->value(key).toString();
        const QString managed = standinMarker().value(standinMarkerKey).toString();
        if (!configured.isEmpty() && configured != managed) {
            std::fprintf(stderr, "A backend address is configured (%s): the stand-in is not started.\n",
                         qPrintable(configured));
            return realBackendConfigured;
        }
    }

    tandro::standin::StandinBackend backend(tandro::standin::StandinSettings::fromEnvironment());
    const QString url = backend.url();
    if (parser.isSet(pointApp)) {
        preferences->setValue(key, url);
        preferences->sync();
        QSettings marker = standinMarker();
        marker.setValue(standinMarkerKey, url);
        marker.sync();
    }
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
    const int code = QCoreApplication::exec();

    if (parser.isSet(pointApp)) {
        preferences->sync();
        if (preferences->value(key).toString() == url)
            preferences->remove(key);
        preferences->sync();
        QSettings marker = standinMarker();
        marker.remove(standinMarkerKey);
        marker.sync();
    }
    return code;
}
