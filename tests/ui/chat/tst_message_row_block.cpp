// Tests of the message list's rows in a long chat: opening at the end, rows released and followed.
#include "ScrolledMessageList.h"
#include "../common/Screenshot.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "ui/chat/ChatMessageList.h"

#include <QApplication>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>

using namespace tandro;
using namespace tandro::ui;

namespace message_row_block_test {

namespace {

constexpr int kRowSpacing = 12;

ChatMessage blockMessage(int index, const QString &text)
{
    ChatMessage m;
    m.id = QUuid::createUuid();
    m.isFromUser = index % 2 == 0;
    m.content = {MessageContent::text(text)};
    return m;
}

// Questions of a line, answers of prose and a code block (taller than their
// estimate), now and then a long one (shorter than its estimate: the code
// never wraps).
QList<ChatMessage> blockChat(int count)
{
    QList<ChatMessage> messages;
    for (int i = 0; i < count; ++i) {
        QString text = u"Question %1"_qs.arg(i);
        if (i % 2 == 1)
            text = i % 10 == 3 ? u"Long %1:\n```swift\n%2\n```"_qs.arg(i).arg(QString(600, u'x'))
                               : u"Answer %1.\n```swift\nlet a = 1\nlet b = 2\nlet c = 3\n```\nDone."_qs.arg(i);
        messages.append(blockMessage(i, text));
    }
    return messages;
}

// A changed height travels up one level (row, block, list, view) per
// delivery of the posted layout requests.
void settle()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    for (int i = 0; i < 8; ++i)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

using BlockWindow = test::ScrolledMessageList;

// The first fault in the rows' places, or nothing: each row built, shown,
// as tall as its parts need and spacing points under the one before.
QString placementFault(ChatMessageList &list, const QList<ChatMessage> &messages)
{
    int previousBottom = 0;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        MessageRowView *row = list.row(messages[i].id);
        if (!row || !row->isBuilt() || !row->isVisibleTo(&list))
            return u"row %1 is not built and shown"_qs.arg(i);
        const int top = row->mapTo(&list, QPoint(0, 0)).y();
        if (i > 0 && top != previousBottom + kRowSpacing)
            return u"row %1 starts at %2, not %3"_qs.arg(i).arg(top).arg(previousBottom + kRowSpacing);
        previousBottom = top + row->height();
        if (row->height() < row->layout()->totalMinimumSize().height())
            return u"row %1 is squeezed"_qs.arg(i);
        for (QWidget *part : row->partViews())
            if (part && !row->rect().contains(QRect(part->mapTo(row, QPoint(0, 0)), part->size())))
                return u"row %1 cuts off a part"_qs.arg(i);
    }
    return {};
}

void scrollToTop(BlockWindow &window)
{
    for (int step = 0; step < 1000 && window.bar()->value() > 0; ++step) {
        window.bar()->setValue(std::max(0, window.bar()->value() - 400));
        settle();
    }
}

} // namespace

class MessageRowBlockTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void longChatOpensAtItsEndWithEveryRowReachable()
    {
        test::VirtualClock clock;
        BlockWindow window(clock);
        window.list->setReleaseDistance(0); // every row is looked at once scrolled through
        const QList<ChatMessage> messages = blockChat(300);
        window.list->setMessages(messages, false);
        window.bar()->setValue(window.bar()->maximum());
        settle();
        // Opened at its end, with widgets only for the rows near the view.
        QCOMPARE(window.bar()->value(), window.bar()->maximum());
        MessageRowView *last = window.list->row(messages.last().id);
        QVERIFY(last->isBuilt());
        const int lastBottom = last->mapTo(window.area.viewport(), QPoint(0, last->height())).y();
        QVERIFY(lastBottom <= window.area.viewport()->height());
        QVERIFY(lastBottom > window.area.viewport()->height() - 60);
        QCOMPARE(test::saveScreenshots(&window.area, u"long-chat-end"_qs).size(), test::screenshotsPerView());
        QVERIFY2(window.rowWidgets() < 60, qPrintable(QString::number(window.rowWidgets())));

        // A row asked for before it is built has its place, hidden.
        MessageRowView *early = window.list->row(messages[40].id);
        QVERIFY(!early->isBuilt());
        QVERIFY(early->isHidden());
        QVERIFY(early->mapTo(window.list, QPoint(0, 0)).y() > window.list->row(messages[39].id)->mapTo(window.list, QPoint(0, 0)).y());

        // Halfway up, rows built while scrolling look like those built at
        // the opening.
        while (window.bar()->value() > window.bar()->maximum() / 2) {
            window.bar()->setValue(window.bar()->value() - 300);
            settle();
        }
        QCOMPARE(test::saveScreenshots(&window.area, u"long-chat-scrolled"_qs).size(), test::screenshotsPerView());

        // Scrolled to the top, every message is there, in order, at its
        // height.
        scrollToTop(window);
        QCOMPARE(window.rowWidgets(), int(messages.size()));
        const QString fault = placementFault(*window.list, messages);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QCOMPARE(window.list->row(messages.first().id)->mapTo(window.area.viewport(), QPoint(0, 0)).y(), 12);
    }

    // A long chat scrolled end to end keeps widgets only for the rows near
    // the view: rows far away are released and built again on the way back,
    // in their places; the last row (the one that may stream) is never
    // released. Opened again and again, it opens at its last message.
    void rowsFarFromTheViewAreReleased()
    {
        test::VirtualClock clock;
        BlockWindow window(clock);
        const QList<ChatMessage> messages = blockChat(5000);
        for (int opening = 0; opening < 20; ++opening) {
            window.list->setMessages(opening % 2 ? messages.first(4999) : messages, false);
            window.bar()->setValue(window.bar()->maximum());
            settle();
            QCOMPARE(window.bar()->value(), window.bar()->maximum());
        }
        window.list->setMessages(messages, false);
        window.bar()->setValue(window.bar()->maximum());
        settle();
        MessageRowView *last = window.list->row(messages.last().id);
        QVERIFY(last->isBuilt());
        int most = 0;
        for (int step = 0; step < 4000 && window.bar()->value() > 0; ++step) {
            window.bar()->setValue(std::max(0, window.bar()->value() - 2000));
            settle();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            most = std::max(most, window.rowWidgets());
        }
        QVERIFY2(most < 400, qPrintable(QString::number(most)));
        QCOMPARE(window.list->row(messages.last().id), last);
        // Back at the top, the first rows are built and placed as at first.
        QCOMPARE(window.list->row(messages.first().id)->mapTo(window.area.viewport(), QPoint(0, 0)).y(), 12);
        qsizetype shown = 0;
        while (window.list->row(messages[shown].id)->isBuilt())
            ++shown;
        QVERIFY(shown >= 3);
        const QString fault = placementFault(*window.list, messages.first(shown));
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }

    void rowsFollowARowThatChangesItsHeight()
    {
        test::VirtualClock clock;
        BlockWindow window(clock);
        window.list->setReleaseDistance(0); // rows are held across scrolls
        QList<ChatMessage> messages = blockChat(80);
        window.list->setMessages(messages, false);
        window.bar()->setValue(window.bar()->maximum());
        settle();
        scrollToTop(window);
        // A row of the first block grows; those after it, in its block and
        // the next ones, move down by as much.
        MessageRowView *grown = window.list->row(messages[5].id);
        MessageRowView *later = window.list->row(messages[70].id);
        const int heightBefore = grown->height();
        const int laterBefore = later->mapTo(window.list, QPoint(0, 0)).y();
        messages[5].content = {MessageContent::text(u"Answer 5.\n```swift\n%1\n```"_qs.arg(u"let line = 1\n"_qs.repeated(30)))};
        window.list->setMessages(messages, false);
        settle();
        QVERIFY(grown->height() > heightBefore);
        QCOMPARE(later->mapTo(window.list, QPoint(0, 0)).y(), laterBefore + grown->height() - heightBefore);
        QString fault = placementFault(*window.list, messages);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));

        // Cut within a block, then grown with new messages: the new rows
        // take the places after the kept ones.
        QList<ChatMessage> other = messages.first(45);
        other.append(blockChat(30));
        window.list->setMessages(other, false);
        settle();
        QCOMPARE(window.list->rowCount(), int(other.size()));
        QVERIFY(!window.list->row(messages[50].id));
        scrollToTop(window);
        window.bar()->setValue(window.bar()->maximum());
        settle();
        scrollToTop(window);
        fault = placementFault(*window.list, other);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
};

} // namespace message_row_block_test

TANDRO_TEST_GUI_MAIN(message_row_block_test::MessageRowBlockTest)
#include "tst_message_row_block.moc"
