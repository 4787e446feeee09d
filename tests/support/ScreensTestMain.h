// Runs a GUI test program on screens of its own, given to the offscreen platform as its configuration.
#pragma once

// A GUI test program on screens of its own: the offscreen platform reads them
// from a configuration file, so each such program makes its own application.

#include "support/TestFonts.h"
#include "support/TestMain.h"

#include <QApplication>
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace tandro::test {

// Runs the test class Test in an application on the screens `screens`
// describes (the offscreen platform's configuration: its JSON).
template <class Test>
int runOnScreens(int argc, char *argv[], const QByteArray &screens)
{
    isolateEnvironment();
    QTemporaryDir folder;
    const QString config = folder.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) || file.write(screens) != screens.size())
        return 1;
    file.close();
    qputenv("QT_QPA_PLATFORM", QStringLiteral("offscreen:configfile=%1").arg(config).toUtf8());
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("TandroTests"));
    useTestFont();
    int status = 0;
    {
        Test tc;
        status = QTest::qExec(&tc, argc, argv);
    }
    return finishTest(status);
}

} // namespace tandro::test
