// Tests of a streamed answer in the message list: views keep their place, prose pages, code views made once.
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chat/ChatMessageText.h"
#include "ui/chat/CodeBlockView.h"

#include <algorithm>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTextDocument>

using namespace tandro;
using namespace tandro::ui;

namespace streamed_answer_test {

namespace {

ChatMessage answerMessage(const QString &text)
{
    ChatMessage m;
    m.id = QUuid::createUuid();
    m.isFromUser = false;
    m.content = {MessageContent::text(text)};
    return m;
}

// The message list in a shown scroll area of 420 × 600.
struct ListInArea {
    QScrollArea area;
    ChatMessageList *list;
    explicit ListInArea(Clock &clock) : list(new ChatMessageList(nullptr, clock))
    {
        area.setWidgetResizable(true);
        area.setWidget(list);
        area.resize(420, 600);
        area.show();
    }
};

// Widgets moved or resized while a filter is installed, by widget.
struct GeometryChanges : QObject {
    QHash<QObject *, int> changes;
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::Move)
            ++changes[object];
        return false;
    }
};

// Code block views shown for the first time while a filter is installed:
// each is polished once, when it is first shown.
struct CodeViewsMade : QObject {
    QSet<QObject *> made;
    bool eventFilter(QObject *object, QEvent *event) override
    {
        if (event->type() == QEvent::Polish && qobject_cast<CodeBlockView *>(object))
            made.insert(object);
        return false;
    }
};

} // namespace

class StreamedAnswerTest : public QObject {
    Q_OBJECT
private slots:
    void viewsAboveTheEndKeepTheirPlace_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<int>("units");
        QTest::newRow("prose and code") << u"Paragraph %1 with **bold** words, long enough to wrap in a narrow chat.\n\n"
                                           u"```swift\nlet v%1 = %1\n```\n"_qs
                                        << 40;
        QTest::newRow("paragraphs between blocks")
            << u"Step %1.\n\nIt explains why.\n\n```\nrun %1\n```\n```swift\nlet w%1 = %1\n```\n"_qs << 30;
    }

    // Each piece of a streamed answer lays out what it added, never the
    // views already shown above it: moving or resizing them on every piece
    // made the work of a piece grow with the answer.
    void viewsAboveTheEndKeepTheirPlace()
    {
        QFETCH(QString, unit);
        QFETCH(int, units);
        QString text;
        for (int i = 0; i < units; ++i)
            text += unit.arg(i);
        test::VirtualClock clock;
        ListInArea shown(clock);
        ChatMessageList *list = shown.list;
        ChatMessage answer = answerMessage(QString());
        list->setMessages({answer}, true);
        QCoreApplication::processEvents();

        const qsizetype half = text.size() / 2;
        const auto stream = [&](qsizetype from, qsizetype to) {
            for (qsizetype n = from; n < to; n = std::min(to, n + 40)) {
                answer.content = {MessageContent::text(text.first(std::min(n + 40, to)))};
                list->setMessages({answer}, true);
                QCoreApplication::processEvents();
            }
        };
        stream(0, half);
        auto *part = qobject_cast<TextPartView *>(list->row(answer.id)->partViews().at(0));
        QVERIFY(part);
        // The views of the first block, settled.
        QCoreApplication::processEvents();
        QList<QWidget *> early = part->elementViews().mid(0, 16);
        early.removeAll(nullptr);
        QVERIFY(early.size() >= 10);
        QHash<QWidget *, QRect> places;
        for (QWidget *view : early)
            places[view] = QRect(view->mapTo(part, QPoint(0, 0)), view->size());

        GeometryChanges filter;
        for (QWidget *view : early)
            view->installEventFilter(&filter);
        stream(half, text.size());
        answer.content = {MessageContent::text(text)};
        list->setMessages({answer}, false);
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();

        QVERIFY(part->elementViews().size() > 2 * early.size());
        for (QWidget *view : early) {
            QVERIFY2(filter.changes.value(view) == 0,
                     qPrintable(QStringLiteral("%1 changes").arg(filter.changes.value(view))));
            QCOMPARE(QRect(view->mapTo(part, QPoint(0, 0)), view->size()), places.value(view));
        }
    }

    // A long streamed prose answer goes on in pages, each a document of
    // bounded size, that together show what one document of the whole
    // text shows.
    void longProseGoesOnInPages_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("bare lines") << u"Line %1 of the answer, with **bold** and `code` in it.\n"_qs;
        QTest::newRow("paragraphs") << u"Paragraph %1 says a little *more*.\n\n"_qs;
    }

    void longProseGoesOnInPages()
    {
        QFETCH(QString, line);
        QString text;
        for (int i = 0; text.size() < 3 * MessageTextView::kPageLength; ++i)
            text += line.arg(i);
        QWidget host;
        host.resize(500, 400);
        host.show();
        auto *streamed = new MessageTextView(QString(), false, &host);
        for (qsizetype n = 0; n < text.size(); n += 8 * 1024)
            streamed->setText(text.first(std::min(text.size(), n + 8 * 1024)));
        const auto &pages = streamed->markdownPages();
        QVERIFY(pages.size() >= 3);
        QStringList shown;
        for (MarkdownTextView *page : pages) {
            QVERIFY(page->markdown().size() <= MessageTextView::kPageLength + 8 * 1024 + 4096);
            shown.append(page->shownText());
        }
        MarkdownTextView whole;
        whole.setMarkdown(text);
        // A text this long given whole is opened a piece a turn.
        while (whole.isOpening())
            QCoreApplication::processEvents();
        QCOMPARE(shown.join(u'\n'), whole.shownText());

        // A text that does not go on from the one shown starts over in one page.
        streamed->setText(u"Other"_qs);
        QCOMPARE(streamed->markdownPages().size(), size_t(1));
        QCOMPARE(streamed->markdownView()->shownText(), u"Other"_qs);
    }

    // An answer that comes faster than it can be shown (a megabyte in one
    // step) is taken in a bounded piece a turn: the step itself takes at
    // most a turn's worth, the turns after it the rest, in pages of bounded
    // length that join to the whole answer and end with its last line.
    void aFastAnswerIsShownOverTurns()
    {
        QString text;
        for (int i = 0; text.size() < 1024 * 1024; ++i)
            text += u"Line %1 of an answer that comes fast, *styled* 漢字 😀\n"_qs.arg(i);
        QWidget host;
        host.resize(500, 400);
        host.show();
        auto *streamed = new MessageTextView(QString(), false, &host);
        streamed->setText(text.first(100));
        streamed->setText(text);
        const auto taken = [&] {
            qsizetype all = 0;
            for (MarkdownTextView *page : streamed->markdownPages())
                all += page->markdown().size();
            return all;
        };
        QVERIFY2(taken() <= 100 + MessageTextView::kFedPerTurn, qPrintable(QString::number(taken())));
        for (int turn = 0; turn < 2000 && taken() < text.size(); ++turn)
            QCoreApplication::processEvents();
        QString joined;
        for (int i = 0; i < streamed->pageCount(); ++i) {
            const QString page = streamed->pageSource(i);
            QVERIFY2(page.size() <= MessageTextView::kPageLength + 2 * MessageTextView::kFedPerTurn,
                     qPrintable(QString::number(page.size())));
            joined += page;
            if (i + 1 < streamed->pageCount())
                joined += u'\n';
        }
        QCOMPARE(joined.size(), text.size());
        QVERIFY(joined == text);
        QVERIFY(streamed->pageCount() > 6);
        while (streamed->markdownPages().back()->isOpening())
            QCoreApplication::processEvents();
        const QString lastLine = u"Line %1 of an answer"_qs.arg(text.count(u'\n') - 1);
        // The last page may be empty when the answer ends where a page was cut.
        const auto &pages = streamed->markdownPages();
        const auto lastShown = std::find_if(pages.rbegin(), pages.rend(), [](const MarkdownTextView *each) { return !each->markdown().isEmpty(); });
        QVERIFY(lastShown != pages.rend());
        QVERIFY((*lastShown)->shownText().contains(lastLine));
    }

    // A streamed answer of prose and code, followed at its end: each code
    // block's view is made once. The frame's new blocks lie below the view
    // until the scroll range takes them in; they are not put to sleep and
    // made again a frame later. An answer that ends inside a block shares
    // its characters with the part: reading the open block copies nothing.
    void followedAnswerMakesEachCodeViewOnce()
    {
        const QString paragraph = u"Prose with **bold** and `code` that wraps in a narrow chat, on and on.\n\n"_qs;
        const QString block = u"```swift\nlet a = 1\nlet b = 2\n```\n\n"_qs;
        QString text;
        int blocks = 0;
        while (text.size() < 96 * 1024) {
            text += paragraph + paragraph;
            text += block;
            ++blocks;
        }
        test::VirtualClock clock;
        ListInArea shown(clock);
        ChatMessage answer = answerMessage(QString());
        shown.list->setMessages({answer}, true);
        CodeViewsMade views;
        qApp->installEventFilter(&views);
        qsizetype frames = 0;
        for (qsizetype n = 0; n < text.size(); n += 8 * 1024, ++frames) {
            answer.content = {MessageContent::text(text.first(std::min(text.size(), n + 8 * 1024)))};
            shown.list->setMessages({answer}, true);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            shown.area.verticalScrollBar()->setValue(shown.area.verticalScrollBar()->maximum());
            QCoreApplication::processEvents();
        }
        qApp->removeEventFilter(&views);
        // One open block at most per frame is made again as it grows into
        // a closed one; never whole blocks of views.
        QVERIFY2(views.made.size() <= blocks + frames, qPrintable(u"%1 views for %2 blocks"_qs.arg(views.made.size()).arg(blocks)));

        const QString open = text + u"```swift\nlet c = 3\nlet d"_qs;
        answer.content = {MessageContent::text(open)};
        shown.list->setMessages({answer}, true);
        auto *part = qobject_cast<TextPartView *>(shown.list->row(answer.id)->partViews().at(0));
        QVERIFY(part);
        QCOMPARE(part->text().constData(), open.constData());
        QWidget *lastView = part->elementViews().constLast();
        QVERIFY(lastView);
        auto *code = qobject_cast<CodeBlockView *>(lastView);
        if (!code)
            code = lastView->findChild<CodeBlockView *>();
        QVERIFY(code);
        QCOMPARE(code->code(), u"let c = 3\nlet d"_qs);
    }

    // An answer of thousands of small code blocks, streamed and reopened,
    // keeps views only for the blocks near the view: the rest are made when
    // scrolled to, and let go again when far.
    void manyCodeBlocksKeepViewsOnlyNearTheView()
    {
        QString text;
        for (int i = 0; i < 2000; ++i)
            text += u"Step %1:\n```swift\nlet v%1 = %1\n```\n"_qs.arg(i);
        const auto built = [](TextPartView *part) {
            const QList<QWidget *> views = part->elementViews();
            return views.size() - views.count(nullptr);
        };
        for (const bool streamed : {true, false}) {
            test::VirtualClock clock;
            ListInArea shown(clock);
            QScrollArea &area = shown.area;
            ChatMessageList *list = shown.list;
            ChatMessage answer = answerMessage(streamed ? QString() : text);
            list->setMessages({answer}, streamed);
            for (qsizetype n = 0; streamed && n < text.size(); n += 8 * 1024) {
                answer.content = {MessageContent::text(text.first(std::min(text.size(), n + 8 * 1024)))};
                list->setMessages({answer}, true);
                area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
                QCoreApplication::processEvents();
            }
            answer.content = {MessageContent::text(text)};
            list->setMessages({answer}, false);
            for (int i = 0; i < 5; ++i) {
                area.verticalScrollBar()->setValue(area.verticalScrollBar()->maximum());
                QCoreApplication::processEvents();
            }
            auto *part = qobject_cast<TextPartView *>(list->row(answer.id)->partViews().at(0));
            QVERIFY(part);
            QVERIFY(part->elements().size() >= size_t(4000));
            QVERIFY2(built(part) < 400, qPrintable(QString::number(built(part))));
            QVERIFY(part->elementViews().constLast());
            QVERIFY(!part->elementViews().constFirst());

            area.verticalScrollBar()->setValue(0);
            for (int i = 0; i < 5; ++i)
                QCoreApplication::processEvents();
            QVERIFY(part->elementViews().constFirst());
            QVERIFY(!part->elementViews().constLast());
            QVERIFY2(built(part) < 400, qPrintable(QString::number(built(part))));
            // What shows at the top is the answer's first step.
            auto *first = qobject_cast<MessageTextView *>(part->elementViews().constFirst());
            QVERIFY(first);
            QCOMPARE(first->text().trimmed(), u"Step 0:"_qs);
            QVERIFY(first->visibleRegion().boundingRect().height() > 0);
        }
    }
};

} // namespace streamed_answer_test

TANDRO_TEST_GUI_MAIN(streamed_answer_test::StreamedAnswerTest)
#include "tst_streamed_answer.moc"
