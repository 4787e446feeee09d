// A store that cannot be opened at start: the window says why and where, and
// the application ends as failed however the user leaves it, with nothing
// else started.
#include "app/TandroApp.h"

#include "support/TestFolder.h"
#include "support/TestMain.h"
#include "ui/common/AlertSheet.h"
#include "ui/common/Screenshot.h"

#include <QDir>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace tandro;

class StoreUnavailableTest : public QObject {
    Q_OBJECT

    test::TestFolder m_data;

private Q_SLOTS:
    void theWindowSaysWhyAndTheApplicationEndsAsFailed_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::newRow("the alert answered") << true;
        QTest::newRow("the window closed") << false;
    }
    void theWindowSaysWhyAndTheApplicationEndsAsFailed()
    {
        QFETCH(bool, answered);
        // The store file replaced by a folder.
        const QString folder = m_data.filePath(answered ? QStringLiteral("answered") : QStringLiteral("closed"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/Tandro.store")));
        auto app = std::make_unique<TandroApp>();
        int opened = 0;
        app->setStoreOpener([folder, &opened] {
            ++opened;
            return SwiftDataContainer::open(folder);
        });
        app->launch();
        ui::AlertSheet *alert = nullptr;
        QTRY_VERIFY((alert = app->window()->findChild<ui::AlertSheet *>(QStringLiteral("StoreUnavailableAlert"))));
        QCOMPARE(alert->message(), QStringLiteral("Tandro cannot open its data: The store file is a folder: %1/Tandro.store (%1)")
                                       .arg(folder));
        QVERIFY(alert->isVisible());
        if (answered)
            QCOMPARE(test::saveScreenshots(alert, QStringLiteral("store-unavailable")).size(), test::screenshotsPerView());

        QTimer::singleShot(0, alert, [answered, alert, window = app->window()] {
            if (answered)
                alert->button(QStringLiteral("OK"))->click();
            else
                window->close();
        });
        QCOMPARE(QCoreApplication::exec(), 1);
        QCOMPARE(opened, 1);
        QVERIFY(!app->store());
        // Nothing else started: no session check, nothing written in the folder.
        QVERIFY(!app->rootView()->checkOutcome());
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("Tandro.store")});
        app.reset();
    }
};

TANDRO_TEST_GUI_MAIN(StoreUnavailableTest)
#include "tst_store_unavailable.moc"
