// The two notices about the store that the window shows: a damaged store set
// aside at start, and a chat that quitting cannot save.
#include "app/RootView.h"
#include "app/TandroApp.h"

#include "support/TestMain.h"
#include "ui/common/Screenshot.h"

#include <QTest>

#include <memory>

using namespace tandro;

namespace quit_notices_test {

class QuitNoticesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theStoreNoticesNameWhatHappened()
    {
        const QString keptAt = QStringLiteral("/home/ada/.local/share/Tandro/Tandro-damaged-20261214-204837.store");
        std::unique_ptr<ui::AlertSheet> repaired(TandroApp::makeDamagedStoreNotice(keptAt, nullptr));
        QCOMPARE(repaired->windowTitle(), QStringLiteral("Chat Store Repaired"));
        QCOMPARE(repaired->message(), QStringLiteral("The chat store was damaged. What could still be read was copied into "
                                                  "a new store; the damaged file was kept at %1.")
                                       .arg(keptAt));
        QCOMPARE(test::saveScreenshots(repaired.get(), QStringLiteral("damaged-store-notice")).size(), 4);

        std::unique_ptr<ui::AlertSheet> unsaved(makeUnsavedChatOnQuitBox(QStringLiteral("database or disk is full"), nullptr));
        QCOMPARE(unsaved->windowTitle(), QStringLiteral("Chat Not Saved"));
        QCOMPARE(unsaved->message(),
                 QStringLiteral("Tandro could not save this chat: database or disk is full\nIt is lost when Tandro quits."));
        QCOMPARE(test::saveScreenshots(unsaved.get(), QStringLiteral("unsaved-chat-on-quit")).size(), 4);
    }
};

} // namespace quit_notices_test

TANDRO_TEST_GUI_MAIN(quit_notices_test::QuitNoticesTest)
#include "tst_quit_notices.moc"
