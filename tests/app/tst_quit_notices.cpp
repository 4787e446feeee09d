// The notices about what the window could not keep: a damaged store set
// aside at start, a store that can only be read, a chat that quitting cannot
// save, preferences not saved.
#include "app/RootView.h"
#include "app/TandroApp.h"

#include "support/ChatFixture.h"
#include "support/TestMain.h"
#include "ui/common/Screenshot.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace tandro;

namespace quit_notices_test {

namespace {

QStringList buttonTexts(const ui::AlertSheet &box)
{
    QStringList texts;
    for (const QPushButton *button : box.buttons())
        texts.append(button->text());
    return texts;
}

ChatMessage userMessage(const QString &text)
{
    ChatMessage message;
    message.id = QUuid::createUuid();
    message.isFromUser = true;
    message.content = {MessageContent::text(text)};
    message.timestamp = QDateTime(QDate(2026, 12, 1), QTime(8, 0), Qt::UTC);
    return message;
}

} // namespace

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
        QCOMPARE(test::saveScreenshots(repaired.get(), QStringLiteral("damaged-store-notice")).size(), test::screenshotsPerView());

        const QString readOnly =
            QStringLiteral("The store can only be read, not written: /home/ada/.local/share/Tandro/Tandro.store "
                           "(Read-only file system)");
        std::unique_ptr<ui::AlertSheet> cannotSave(TandroApp::makeReadOnlyStoreNotice(readOnly, nullptr));
        cannotSave->setAttribute(Qt::WA_DeleteOnClose, false);
        QCOMPARE(cannotSave->windowTitle(), QStringLiteral("Chats Cannot Be Saved"));
        QCOMPARE(cannotSave->message(), readOnly + QStringLiteral(". Chats can be read but are not saved until the store "
                                                                 "can be written again; each save tries again."));
        QCOMPARE(test::saveScreenshots(cannotSave.get(), QStringLiteral("read-only-store-notice")).size(),
                 test::screenshotsPerView());

        std::unique_ptr<ui::AlertSheet> unsaved(makeUnsavedChatOnQuitBox(QStringLiteral("database or disk is full"), nullptr));
        QCOMPARE(unsaved->windowTitle(), QStringLiteral("Chat Not Saved"));
        QCOMPARE(buttonTexts(*unsaved), (QStringList{QStringLiteral("Quit Without Saving"), QStringLiteral("Try Again")}));
        QCOMPARE(unsaved->escapeButton(), unsaved->button(QStringLiteral("Quit Without Saving")));
        QCOMPARE(unsaved->message(),
                 QStringLiteral("Tandro could not save this chat: database or disk is full\nIt is lost when Tandro quits."));
        QCOMPARE(test::saveScreenshots(unsaved.get(), QStringLiteral("unsaved-chat-on-quit")).size(), test::screenshotsPerView());

        std::unique_ptr<ui::AlertSheet> settings(TandroApp::makePreferencesFailureAlert(
            QStringLiteral("/home/ada/.config/Tandro/Tandro.ini cannot be written (Permission denied)"), nullptr));
        settings->setAttribute(Qt::WA_DeleteOnClose, false);
        QCOMPARE(settings->message(), QStringLiteral("Settings could not be saved: /home/ada/.config/Tandro/Tandro.ini "
                                                     "cannot be written (Permission denied)"));
        QCOMPARE(test::saveScreenshots(settings.get(), QStringLiteral("preferences-not-saved")).size(), test::screenshotsPerView());
    }

    // The store refuses the chat at quit; the user makes room and tries
    // again: the chat is saved and the quit goes on. Refused again, the box
    // comes back until the user quits without it.
    void tryAgainSavesTheChatAtQuit()
    {
        test::ChatFixture f;
        f.chatRepository->saveFailure = QStringLiteral("database or disk is full");
        std::unique_ptr<ChatViewModel> model = f.make();
        model->setChatMessages({userMessage(QStringLiteral("Keep me"))});
        model->saveConversation();
        QVERIFY(model->sessions()->saveFailure());

        QStringList answers{QStringLiteral("Try Again"), QStringLiteral("Try Again")};
        int shown = 0;
        const auto answerBoxes = [&] {
            // Answers each box as it opens; the store is writable again after the first.
            auto *timer = new QTimer(this);
            connect(timer, &QTimer::timeout, timer, [&, timer] {
                auto *box = qobject_cast<ui::AlertSheet *>(QApplication::activeModalWidget());
                if (!box || !box->isVisible())
                    return;
                ++shown;
                if (shown == 2)
                    f.chatRepository->saveFailure.reset();
                box->button(answers.takeFirst())->click();
                if (answers.isEmpty())
                    timer->deleteLater();
            });
            timer->start(10);
        };
        answerBoxes();
        offerUnsavedChatOnQuit(*model, nullptr);
        QCOMPARE(shown, 2);
        QVERIFY(!model->sessions()->saveFailure());
        QCOMPARE(f.chatRepository->saved.size(), 1);

        // Refused for good: the way out ends it without a save.
        f.chatRepository->saveFailure = QStringLiteral("database or disk is full");
        model->setChatMessages({userMessage(QStringLiteral("Keep me")), userMessage(QStringLiteral("and me"))});
        model->saveConversation();
        QVERIFY(model->sessions()->saveFailure());
        shown = 0;
        answers = {QStringLiteral("Try Again"), QStringLiteral("Quit Without Saving")};
        answerBoxes();
        offerUnsavedChatOnQuit(*model, nullptr);
        QCOMPARE(shown, 2);
        QVERIFY(model->sessions()->saveFailure());
        QCOMPARE(f.chatRepository->saved.size(), 1);
    }

    // The quit's own save decides the box: room made before quitting, the
    // chat is written and no box shows; refused at quit, the box gives that
    // save's reason, not an older one.
    void onlyAFailedQuitSaveShowsTheBox_data()
    {
        QTest::addColumn<QString>("atQuit"); // the store's refusal at quit, if any
        QTest::newRow("room made before quitting") << QString();
        QTest::newRow("refused again at quit") << QStringLiteral("disk I/O error");
    }
    void onlyAFailedQuitSaveShowsTheBox()
    {
        QFETCH(QString, atQuit);
        test::ChatFixture f;
        f.chatRepository->saveFailure = QStringLiteral("database or disk is full");
        std::unique_ptr<ChatViewModel> model = f.make();
        model->setChatMessages({userMessage(QStringLiteral("Keep me"))});
        model->saveConversation();
        QVERIFY(model->sessions()->saveFailure());
        if (atQuit.isEmpty())
            f.chatRepository->saveFailure.reset();
        else
            f.chatRepository->saveFailure = atQuit;

        // The quit as the application announces it: the chat's own quit save first.
        QVERIFY(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit", Qt::DirectConnection));
        test::ChatFixture::settle();
        QStringList messages;
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, timer, [&messages] {
            auto *box = qobject_cast<ui::AlertSheet *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            messages << box->message();
            box->button(QStringLiteral("Quit Without Saving"))->click();
        });
        timer->start(10);
        offerUnsavedChatOnQuit(*model, nullptr);
        delete timer;
        if (atQuit.isEmpty()) {
            QCOMPARE(messages, QStringList());
            QCOMPARE(f.chatRepository->saved.size(), 1);
        } else {
            QCOMPARE(messages, QStringList{QStringLiteral("Tandro could not save this chat: disk I/O error\nIt is lost "
                                                          "when Tandro quits.")});
        }
    }
};

} // namespace quit_notices_test

TANDRO_TEST_GUI_MAIN(quit_notices_test::QuitNoticesTest)
#include "tst_quit_notices.moc"
