#include "app/ApplicationInfo.h"
#include "app/RootView.h"
#include "app/TandroApp.h"
#include "base/Log.h"
#include "platform/desktop/CallbackURLForwarder.h"
#include "platform/keychain/KeychainService.h"
#include "ui/common/Theme.h"

#include <QApplication>
#include <QElapsedTimer>

int main(int argc, char *argv[])
{
    // The cold start is measured from here to the window's first frame.
    QElapsedTimer sinceStart;
    sinceStart.start();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tandro"));
    QApplication::setOrganizationName(QStringLiteral("Tandro"));
    QApplication::setOrganizationDomain(QStringLiteral("tandro.app"));
    tandro::applicationInfo::stampVersion();

    // A second start with a sign-in callback hands it to the running instance.
    if (const std::optional<QUrl> callback = tandro::TandroApp::callbackURLArgument(QApplication::arguments())) {
        if (tandro::CallbackURLForwarder::forward(*callback))
            return 0;
        tandro::logLine(QStringLiteral("⚠️"), QStringLiteral("[APP]"),
                        QStringLiteral("No running instance took the sign-in callback; starting anew"));
    }

    // Qt's own controls take the theme's palette and scroll bars before any window exists.
    tandro::ui::Theme::instance();
    tandro::RootView::Options options;
    // Signed out at start: a locked or missing keyring is said before a sign-in fails on it.
    options.inspectKeyring = [](tandro::KeyringStatus &status) { return tandro::inspectKeyring(status); };
    tandro::TandroApp tandroApp(std::move(options));
    QObject::connect(&tandroApp, &tandro::TandroApp::firstFramePainted, &app, [&sinceStart] {
        tandro::logLine(QStringLiteral("🚀"), QStringLiteral("[APP]"),
                        QStringLiteral("First window painted %1 ms after start").arg(sinceStart.elapsed()));
    });
    tandroApp.launch();
    return QApplication::exec();
}
