// Tests of the chat header: its popovers, new chats, a chat the store refuses, commits, presenter flags.
#include "ui/chat/ChatRowsFixture.h"
#include "ui/common/Screenshot.h"
#include "support/ChatFixture.h"
#include "support/TestMain.h"
#include "ui/chat/ChatHeaderView.h"
#include "ui/chat/ChatHistoryPopover.h"
#include "ui/chat/ChatPanels.h"
#include "ui/chat/ChatRowWidgets.h"
#include "ui/chat/ChatWindowDoubles.h"
#include "ui/common/Popover.h"

#include <QPointer>
#include <QTest>

using namespace tandro;
using namespace tandro::ui;
using namespace std::chrono_literals;

namespace chat_header_test {

namespace {

// The chat header over a chat of the project "Shop", shown, with the panels
// its window would own.
struct ShownHeader {
    explicit ShownHeader(std::optional<QString> saveFailure = std::nullopt)
    {
        chat.chatRepository->saveFailure = std::move(saveFailure);
        model = chat.make();
        panels = std::make_unique<ChatPanels>(*model);
        observer.setProject(u"/work/Shop.xcodeproj"_qs);
        header = std::make_unique<ChatHeaderView>(*model, observer);
        header->resize(420, 48);
        header->show();
    }
    test::ChatFixture chat;
    std::unique_ptr<ChatViewModel> model;
    std::unique_ptr<ChatPanels> panels;
    test::FakeChatWindowObserver observer;
    std::unique_ptr<ChatHeaderView> header;
};

} // namespace

// The chat header's buttons, the popovers they open and the unsaved mark.
class ChatHeaderTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void headerOpensPopoversAndStartsNewChats()
    {
        ShownHeader shown;
        test::ChatFixture &chat = shown.chat;
        std::unique_ptr<ChatViewModel> &model = shown.model;
        ChatHeaderView &header = *shown.header;
        QCOMPARE(header.targetLabel()->text(), u"Shop"_qs);

        QTest::mouseClick(header.iconButtons().at(0), Qt::LeftButton);
        QVERIFY(ChatPanels::of(*model).showCommitDialog());
        QVERIFY(header.popover(ChatHeaderView::Popover::commitDialog));
        // A click outside closes the popover and the flag follows.
        header.popover(ChatHeaderView::Popover::commitDialog)->hide();
        QVERIFY(!ChatPanels::of(*model).showCommitDialog());

        bool built = false;
        header.setChatHistoryView([&built] {
            built = true;
            return new QWidget;
        });
        QTest::mouseClick(header.iconButtons().at(3), Qt::LeftButton);
        QVERIFY(built);
        ChatPanels::of(*model).setShowChatHistory(false); // closed from elsewhere
        test::settleRows();
        QVERIFY(!header.popover(ChatHeaderView::Popover::chatHistory));

        QTest::mouseClick(header.iconButtons().at(1), Qt::LeftButton);
        QVERIFY(ChatPanels::of(*model).showBookmarksDialog());
        header.popover(ChatHeaderView::Popover::bookmarksDialog)->hide();
        QTest::mouseClick(header.targetButton(), Qt::LeftButton);
        QVERIFY(ChatPanels::of(*model).showTargetPicker());
        header.popover(ChatHeaderView::Popover::targetPicker)->hide();

        chat.analytics->events.clear();
        QTest::mouseClick(header.iconButtons().at(2), Qt::LeftButton);
        test::settleRows();
        QCOMPARE(chat.analytics->events, QStringList{u"chat_session_created 0"_qs});
        const ChatPanels &panels = ChatPanels::of(*model);
        QVERIFY(!panels.showCommitDialog() && !panels.showChatHistory() && !panels.showSettings());
        QTest::mouseClick(header.iconButtons().at(4), Qt::LeftButton);
        QVERIFY(ChatPanels::of(*model).showSettings());
    }

    // A chat the store refuses is marked "Not saved" in the header, the
    // reason in its tooltip, until a save goes through.
    void headerMarksAChatTheStoreRefuses()
    {
        ShownHeader shown(u"database or disk is full"_qs);
        test::ChatFixture &chat = shown.chat;
        std::unique_ptr<ChatViewModel> &model = shown.model;
        ChatHeaderView &header = *shown.header;
        QVERIFY(!header.unsavedMark()->isVisible());

        ChatMessage question;
        question.id = QUuid::createUuid();
        question.isFromUser = true;
        question.content = {MessageContent::text(u"Why does it fail?"_qs)};
        model->setChatMessages({question});
        model->setIsSendingMessage(true);
        model->setIsSendingMessage(false);
        test::settleRows();
        QVERIFY(header.unsavedMark()->isVisible());
        QVERIFY(header.unsavedMark()->toolTip().contains(u"database or disk is full"_qs));
        QCOMPARE(test::saveScreenshots(&header, u"chat-header-unsaved"_qs).size(), test::screenshotsPerView());

        chat.chatRepository->saveFailure.reset();
        question.id = QUuid::createUuid();
        model->setChatMessages({model->chatMessages().first(), question});
        test::settleRows();
        QVERIFY(!header.unsavedMark()->isVisible());
        QCOMPARE(chat.chatRepository->saved.size(), 1);
    }

    // A commit made from the dialog is confirmed in the header with its
    // short hash, until the dialog loads the changes again.
    void headerConfirmsACommit()
    {
        ShownHeader shown;
        std::unique_ptr<ChatViewModel> &model = shown.model;
        ChatHeaderView &header = *shown.header;
        QVERIFY(!header.commitMark()->isVisible());
        model->git()->setLastCommit(u"Committed 3f2a9c1"_qs);
        test::settleRows();
        QVERIFY(header.commitMark()->isVisible());
        QCOMPARE(header.commitMark()->text(), u"Committed 3f2a9c1"_qs);
        QCOMPARE(test::saveScreenshots(&header, u"chat-header-committed"_qs).size(), test::screenshotsPerView());
        model->git()->setLastCommit({});
        test::settleRows();
        QVERIFY(!header.commitMark()->isVisible());
    }

    void headerPresentersFollowTheirFlag()
    {
        // A view that presents its own popover (the history list) opens once
        // per flag, closes with it, and clears it when it closes.
        ShownHeader shown;
        std::unique_ptr<ChatViewModel> &model = shown.model;
        ChatHeaderView &header = *shown.header;
        int presented = 0;
        header.setPresenter(ChatHeaderView::Popover::chatHistory, [&](QWidget *anchor) -> PopoverCard * {
            ++presented;
            return ChatHistoryPopover::presentChatHistory(*model, anchor);
        });
        QTest::mouseClick(header.iconButtons().at(3), Qt::LeftButton);
        QCOMPARE(presented, 1);
        QPointer<PopoverCard> card = header.popover(ChatHeaderView::Popover::chatHistory);
        QVERIFY(card);
        QVERIFY(card->isVisible());
        ChatPanels::of(*model).setShowChatHistory(true);
        QCOMPARE(presented, 1);
        ChatPanels::of(*model).setShowChatHistory(false);
        test::settleRows();
        QVERIFY(!card || !card->isVisible());
        QVERIFY(!header.popover(ChatHeaderView::Popover::chatHistory));

        QTest::mouseClick(header.iconButtons().at(3), Qt::LeftButton);
        QCOMPARE(presented, 2);
        card = header.popover(ChatHeaderView::Popover::chatHistory);
        QVERIFY(card);
        card->close();
        test::settleRows();
        QVERIFY(!ChatPanels::of(*model).showChatHistory());
        QVERIFY(!header.popover(ChatHeaderView::Popover::chatHistory));
    }
};

} // namespace chat_header_test

TANDRO_TEST_GUI_MAIN(chat_header_test::ChatHeaderTest)
#include "tst_chat_header.moc"
