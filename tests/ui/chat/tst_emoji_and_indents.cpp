// Answers of emoji by the thousand and of lists nested hundreds of levels,
// streamed or opened whole in the message list: each emoji is drawn whole
// (a family, a flag, a skin tone never split), deep lines are shown at a
// bounded indent, and what is copied is the answer as the model wrote it.
#include "ScrolledMessageList.h"
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "apply/MarkdownCache.h"
#include "ui/chat/ChatMessageList.h"
#include "ui/chat/EmojiObjects.h"
#include "ui/chat/MarkdownLineSplit.h"
#include "ui/chat/MarkdownTextView.h"
#include "ui/common/Screenshot.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QScrollBar>
#include <QSet>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

using namespace tandro;
using namespace tandro::ui;
using namespace Qt::StringLiterals;

namespace {

const QStringList kEmoji = {u"👨‍👩‍👧‍👦"_s, u"🇫🇷"_s, u"👍🏽"_s, u"😀"_s};

// The answer shown by the list, streamed `step` characters a frame (0:
// given whole), kept at its end; the answer's one prose view.
MarkdownTextView *showAnswer(test::ScrolledMessageList &shown, const QString &text, qsizetype step)
{
    ChatMessage answer = test::listMessage(false, {MessageContent::text(step > 0 ? QString() : text)});
    for (qsizetype n = step; step > 0 && n < text.size(); n += step) {
        answer.content = {MessageContent::text(text.first(n))};
        shown.list->setMessages({answer}, true);
        shown.bar()->setValue(shown.bar()->maximum());
        QCoreApplication::processEvents();
    }
    answer.content = {MessageContent::text(text)};
    shown.list->setMessages({answer}, false);
    for (int i = 0; i < 5; ++i) {
        shown.bar()->setValue(shown.bar()->maximum());
        QCoreApplication::processEvents();
    }
    const QList<MarkdownTextView *> views = shown.list->findChildren<MarkdownTextView *>();
    if (views.size() != 1)
        return nullptr;
    while (views.first()->isOpening())
        QCoreApplication::processEvents();
    for (int i = 0; i < 5; ++i) {
        shown.bar()->setValue(shown.bar()->maximum());
        QCoreApplication::processEvents();
    }
    return views.first();
}

QString copiedWhole(MarkdownTextView *view)
{
    QGuiApplication::clipboard()->clear();
    view->selectAll();
    view->copy();
    return QGuiApplication::clipboard()->text();
}

// The emoji the document holds as objects, and how many.
std::pair<QSet<QString>, qsizetype> emojiObjects(const QTextDocument *document)
{
    QSet<QString> texts;
    qsizetype count = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.objectType() != markdown_text::kEmojiObject)
                continue;
            texts.insert(format.stringProperty(markdown_text::kEmojiText));
            count += it.fragment().length();
        }
    }
    return {texts, count};
}

// Pixels of strong colour (emoji; the text is grey) in the view's image.
int colouredPixels(QWidget *view)
{
    const QImage image = view->grab().toImage();
    int coloured = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            coloured += QColor(image.pixel(x, y)).hsvSaturation() > 120 ? 1 : 0;
    }
    return coloured;
}

void addSteps()
{
    QTest::addColumn<qsizetype>("step");
    QTest::newRow("opened whole") << qsizetype(0);
    // An odd step: frames end inside families, flags and skin tones.
    QTest::newRow("streamed") << qsizetype(7'919);
}

QString nestedList(int levels)
{
    QStringList lines;
    for (int level = 0; level < levels; ++level)
        lines.append(QString(2 * level, u' ') + u"- item %1"_s.arg(level));
    // Tabs hide as they were written, not as spaces.
    lines.append(QString(100, u'\t') + u"- tabbed"_s);
    return lines.join(u'\n');
}

} // namespace

class EmojiAndIndentsTest : public QObject {
    Q_OBJECT

private slots:
    void init() { MarkdownCache::shared().clearCache(); }

    void anEmojiRunIsDrawnWholeAndCopiedWhole_data() { addSteps(); }
    void anEmojiRunIsDrawnWholeAndCopiedWhole()
    {
        QFETCH(qsizetype, step);
        // 16,000 emoji on one line (about 84 K characters: opened in turns).
        const QString answer = u"Emoji: "_s + kEmoji.join(QString()).repeated(4000) + u" **done**"_s;
        test::VirtualClock clock;
        test::ScrolledMessageList shown(clock);
        MarkdownTextView *view = showAnswer(shown, answer, step);
        QVERIFY(view);
        // Every emoji is one object of a whole cluster: none cut in two.
        const auto [texts, count] = emojiObjects(view->document());
        QCOMPARE(texts, QSet<QString>(kEmoji.begin(), kEmoji.end()));
        QCOMPARE(count, qsizetype(16'000));
        QCOMPARE(view->shownText(), u"Emoji: "_s + kEmoji.join(QString()).repeated(4000) + u" done"_s);
        QCOMPARE(copiedWhole(view), view->shownText());
        // A selection of one object copies its emoji.
        QTextCursor cursor(view->document());
        cursor.setPosition(view->documentPosition(7));
        cursor.setPosition(view->documentPosition(7 + kEmoji[0].size()), QTextCursor::KeepAnchor);
        QCOMPARE(cursor.selectionEnd() - cursor.selectionStart(), 1);
        view->setTextCursor(cursor);
        view->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), kEmoji[0]);
        // What is in view is drawn, in colour.
        QVERIFY(colouredPixels(shown.area.viewport()) > 500);
        QCOMPARE(view->markdown(), answer);
    }

    void aDeepListIsShownBoundedAndCopiedWhole_data() { addSteps(); }
    void aDeepListIsShownBoundedAndCopiedWhole()
    {
        QFETCH(qsizetype, step);
        const int levels = 300;
        const QString answer = nestedList(levels);
        test::VirtualClock clock;
        test::ScrolledMessageList shown(clock);
        MarkdownTextView *view = showAnswer(shown, answer, step);
        QVERIFY(view);
        const QStringList lines = view->shownText().split(u'\n');
        QCOMPARE(lines.size(), levels + 1);
        for (int level = 0; level < levels; ++level) {
            const QString expected = u"- item %1"_s.arg(level);
            const qsizetype indent = lines[level].size() - expected.size();
            QVERIFY2(lines[level].endsWith(expected) && indent == std::min(2 * level, markdown_text::kShownIndent),
                     qPrintable(u"%1: %2 columns"_s.arg(level).arg(indent)));
        }
        // Past two tab stops: one tab and the label of one space.
        QCOMPARE(lines.last(), u"\t - tabbed"_s);
        // The document holds the bounded indent, not the model's.
        QVERIFY(view->document()->characterCount() < levels * (markdown_text::kShownIndent + 16));
        QCOMPARE(copiedWhole(view), answer);
        QCOMPARE(view->markdown(), answer);
    }

    // A short run of emoji and a list nested deeper than the bounded
    // indent, as they look.
    void emojiAndADeepListLook()
    {
        MarkdownTextView emoji;
        emoji.resize(360, 120);
        emoji.setMarkdown(u"Faces and flags: "_s + kEmoji.join(u" "_s).repeated(6) + u" and **bold** text after."_s);
        QCOMPARE(emojiObjects(emoji.document()).second, qsizetype(24));
        QVERIFY(!test::saveScreenshots(&emoji, u"emoji-run"_s).isEmpty());

        MarkdownTextView list;
        list.resize(360, 400);
        list.setMarkdown(nestedList(30));
        QVERIFY(!test::saveScreenshots(&list, u"deep-list"_s).isEmpty());
    }
};

TANDRO_TEST_GUI_MAIN(EmojiAndIndentsTest)
#include "tst_emoji_and_indents.moc"
