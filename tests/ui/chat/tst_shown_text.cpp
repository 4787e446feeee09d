// Tests of links and hidden characters in shown text: a misleading link asks first, invisibles are named.
#include "support/TestMain.h"
#include "support/Sync.h"
#include "support/VirtualClock.h"
#include "ui/chat/CodeBlockView.h"
#include "ui/chat/ChatRowWidgets.h"
#include "ui/chat/CodeChangesSummaryView.h"
#include "ui/chat/CommandExecutionView.h"
#include "ui/chat/MarkdownTextView.h"
#include "ui/chat/ToolCallRowView.h"
#include "ui/common/AlertSheet.h"
#include "ui/common/Screenshot.h"
#include "ui/common/Toolkit.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QVBoxLayout>

using namespace tandro;
using namespace tandro::ui;
using namespace Qt::StringLiterals;

namespace shown_text_test {

namespace {

// Stands in for the desktop: what would have opened in the browser.
class OpenedLinks : public QObject {
    Q_OBJECT
public:
    // URL handlers are process-wide and take the receiving method by name, so "open" must stay a
    // slot that takes a QUrl. Only https and mailto are caught here; a test link with another
    // scheme would go to the real desktop.
    OpenedLinks()
    {
        QDesktopServices::setUrlHandler(u"https"_s, this, "open");
        QDesktopServices::setUrlHandler(u"mailto"_s, this, "open");
    }
    // Both schemes are handed back, so a later test's links do not reach a recorder that is gone.
    ~OpenedLinks() override
    {
        QDesktopServices::unsetUrlHandler(u"https"_s);
        QDesktopServices::unsetUrlHandler(u"mailto"_s);
    }
    // In the order the links were opened; a test clears it between steps to check each step alone.
    QStringList urls;

public Q_SLOTS:
    void open(const QUrl &url) { urls.append(url.toString()); }
};

// Where the given text of the view is drawn, in its viewport.
QPoint pointOf(MarkdownTextView &view, const QString &text)
{
    // Finds the first occurrence in the shown text, not in the Markdown source, so a link's target
    // cannot match. Text that is not found gives the point (0, 0), and a click there fails only in
    // the checks that follow it.
    const QTextCursor found = view.document()->find(text);
    if (found.isNull())
        return {};
    QTextCursor middle(view.document());
    // The middle of the match keeps the point well inside the link, away from its edges.
    middle.setPosition((found.selectionStart() + found.selectionEnd()) / 2);
    return view.cursorRect(middle).center();
}

void clickAt(MarkdownTextView &view, const QString &text)
{
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, pointOf(view, text));
    QCoreApplication::processEvents();
}

// U+202E draws what follows it from right to left, so this shell script's name would look like
// "invoicehs.png" if the character were shown raw.
const QString rightToLeftName = u"invoice\u202Egnp.sh"_s;
const QString rightToLeftShown = u"invoice⟨U+202E⟩gnp.sh"_s;

// Searches labels at any depth and matches part of their text, so the name may stand inside a
// longer path.
bool anyLabelShows(const QWidget &widget, const QString &text)
{
    const QList<TextLabel *> labels = widget.findChildren<TextLabel *>();
    return std::any_of(labels.cbegin(), labels.cend(), [&text](const TextLabel *l) { return l->text().contains(text); });
}

// True when a label still holds a raw override or zero-width space, so callers expect false. It
// reads TextLabel widgets only; the code block's lines are checked through lineText instead.
bool anyLabelHides(const QWidget &widget)
{
    const QList<TextLabel *> labels = widget.findChildren<TextLabel *>();
    return std::any_of(labels.cbegin(), labels.cend(), [](const TextLabel *l) {
        return l->text().contains(QChar(0x202E)) || l->text().contains(QChar(0x200B));
    });
}

} // namespace

class ShownTextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row is one run of linkTextMisleads. The false rows matter as much as the true ones:
    // they are links that must open without a question.
    void linkTextMisleads_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("misleads");
        QTest::newRow("words") << u"the guide"_s << u"https://docs.example/guide"_s << false;
        QTest::newRow("the same address") << u"https://docs.example/guide"_s << u"https://docs.example/guide"_s << false;
        QTest::newRow("in angle brackets") << u"<https://docs.example/a>"_s << u"https://docs.example/a"_s << false;
        // A host alone may stand for any page of its site, and its case does not count. Once the
        // text names a path too, that path must match, as "another page" below shows.
        QTest::newRow("the site's name") << u"Docs.Example"_s << u"https://docs.example/guide"_s << false;
        QTest::newRow("without scheme or slash") << u"docs.example/guide/"_s << u"https://docs.example/guide"_s
                                                 << false;
        // Text equal to the last part of the target's path is taken as a file's name, though
        // "Package.swift" has a dot like a host. The rows from "a host ending the path" on limit
        // this: text that reads as a host misleads even when the path ends with it.
        QTest::newRow("a file's name") << u"Package.swift"_s << u"https://git.example/app/blob/main/Package.swift"_s
                                       << false;
        QTest::newRow("a file's name, .md") << u"README.md"_s << u"https://git.example/app/blob/main/README.md"_s
                                            << false;
        QTest::newRow("a host ending the path") << u"paypal.com"_s << u"https://evil.example/paypal.com"_s << true;
        QTest::newRow("www. ending the path") << u"www.mybank.com"_s << u"https://phish.example/www.mybank.com"_s
                                              << true;
        QTest::newRow("a longer host ending the path")
            << u"accounts.google.com"_s << u"https://evil.example/x/accounts.google.com"_s << true;
        QTest::newRow("www. with no public suffix") << u"www.bank.example"_s << u"https://evil.example/www.bank.example"_s
                                                    << true;
        QTest::newRow("a .dev host ending the path") << u"pay.dev"_s << u"https://evil.example/pay.dev"_s << true;
        // Here the text is also the target's real host, so its repetition in the path changes
        // nothing.
        QTest::newRow("the host itself") << u"paypal.com"_s << u"https://paypal.com/paypal.com"_s << false;
        QTest::newRow("a mail address") << u"me@mail.example"_s << u"mailto:me@mail.example"_s << false;
        QTest::newRow("another address") << u"https://bank.example/login"_s << u"https://evil.example/phish"_s << true;
        QTest::newRow("another host") << u"bank.example"_s << u"https://evil.example/phish"_s << true;
        QTest::newRow("another page") << u"docs.example/a"_s << u"https://docs.example/b"_s << true;
        // The target's host begins with the text but belongs to evil.example, so comparing
        // prefixes would not be enough.
        QTest::newRow("a longer host") << u"bank.example"_s << u"https://bank.example.evil.example/"_s << true;
        // All that stands before the @ is user info; the host reached is evil.example.
        QTest::newRow("user info before the host") << u"bank.example"_s << u"https://bank.example@evil.example/"_s
                                                   << true;
        // U+0430 is the Cyrillic letter that looks like a Latin "a", so the text differs from the
        // host although both look the same.
        QTest::newRow("a look-alike letter") << u"b\u0430nk.example"_s << u"https://bank.example/"_s << true;
        QTest::newRow("a hidden space") << u"bank.exa\u200Bmple"_s << u"https://evil.example/"_s << true;
        QTest::newRow("a mail address to the web") << u"me@mail.example"_s << u"https://evil.example/"_s << true;
    }

    void linkTextMisleads()
    {
        QFETCH(QString, text);
        QFETCH(QString, target);
        QFETCH(bool, misleads);
        QCOMPARE(MarkdownTextView::linkTextMisleads(text, QUrl(target)), misleads);
    }

    // A text link and a link whose text is its address open at once; a link
    // whose text names another address asks first, and Cancel opens nothing.
    // Hovering any of them shows where it leads.
    void aMisleadingLinkAsksBeforeItOpens()
    {
        // Declared before the window, so the handlers are in place until every widget is
        // destroyed.
        OpenedLinks opened;
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *view = new MarkdownTextView;
        layout->addWidget(view);
        view->setMarkdown(u"Read [the guide](https://docs.example/guide), "
                          "[https://docs.example/a](https://docs.example/a) or "
                          "[https://bank.example/login](https://evil.example/phish)."_s);
        window.resize(520, 120);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // The event is sent straight to the viewport, so the test depends neither on the real
        // pointer nor on the tooltip delay. "bank" occurs only in the third link's text, while the
        // tooltip must show that link's target.
        QHelpEvent hover(QEvent::ToolTip, pointOf(*view, u"bank"_s), view->viewport()->mapToGlobal(pointOf(*view, u"bank"_s)));
        QCoreApplication::sendEvent(view->viewport(), &hover);
        QCOMPARE(QToolTip::text(), u"https://evil.example/phish"_s);
        QToolTip::hideText();

        clickAt(*view, u"the guide"_s);
        clickAt(*view, u"docs.example/a"_s);
        QCOMPARE(opened.urls, (QStringList{u"https://docs.example/guide"_s, u"https://docs.example/a"_s}));
        opened.urls.clear();

        clickAt(*view, u"bank.example"_s);
        AlertSheet *question = nullptr;
        QVERIFY(test::spinUntil([&] { return (question = view->findChild<AlertSheet *>()) != nullptr; }));
        QCOMPARE(question->title(), u"Open https://evil.example/phish?"_s);
        QCOMPARE(question->buttons().size(), qsizetype(2));
        QVERIFY(question->button(u"Open"_s));
        // Cancel is the default button, so pressing Return without reading does not open the link.
        QCOMPARE(question->defaultButton(), question->button(u"Cancel"_s));
        QVERIFY(opened.urls.isEmpty());
        QVERIFY(!test::saveScreenshots(question, u"link-question"_s).isEmpty());
        QTest::mouseClick(question->button(u"Cancel"_s), Qt::LeftButton);
        // Wait until the first sheet is gone, or the search after the next click could find it
        // instead of the new one.
        QVERIFY(test::spinUntil([&] { return view->findChild<AlertSheet *>() == nullptr; }));
        QVERIFY(opened.urls.isEmpty());

        clickAt(*view, u"bank.example"_s);
        QVERIFY(test::spinUntil([&] { return (question = view->findChild<AlertSheet *>()) != nullptr; }));
        QTest::mouseClick(question->button(u"Open"_s), Qt::LeftButton);
        QCOMPARE(opened.urls, QStringList{u"https://evil.example/phish"_s});
    }

    // A name with a right-to-left override or a zero-width space shows them
    // by name on a change card and a tool row; a code block shows them the
    // same way and copies exactly what it shows.
    void invisibleCharactersAreShownByName()
    {
        // Declared before the page, so it outlives the card and the tool row that were given it.
        test::VirtualClock clock;
        QWidget page;
        auto *layout = new QVBoxLayout(&page);

        CodeChangeSummary change;
        change.id = QUuid::createUuid();
        change.fileName = rightToLeftName;
        change.filePath = u"Scripts/"_s + rightToLeftName;
        change.additions = 3;
        change.codeSnippet = u"echo hi\n"_s;
        ChangeSet set;
        set.id = QUuid::createUuid();
        set.changes = {change};
        auto *card = new CodeChangesSummaryView(set, {}, {}, {}, clock);
        layout->addWidget(card);

        ToolCall call;
        call.id = u"call-1"_s;
        call.function.name = u"run\u200Bscript"_s;
        call.function.arguments = u"{\"path\":\""_s + rightToLeftName + u"\"}"_s;
        auto *tool = new ToolCallRowView(call, u"done"_s, clock);
        layout->addWidget(tool);

        // Both kinds of hidden character lie on the first line: the override inside the string and
        // the zero-width space at the line's end.
        const QString code = u"let name = \""_s + rightToLeftName + u"\"\u200B\nlet b = 2"_s;
        const QString shownCode = u"let name = \""_s + rightToLeftShown + u"\"⟨U+200B⟩\nlet b = 2"_s;
        auto *block = new CodeBlockView(code, u"swift"_s);
        layout->addWidget(block);
        page.resize(520, 300);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));

        QVERIFY(!test::saveScreenshots(&page, u"invisible-characters-shown"_s).isEmpty());
        QVERIFY(anyLabelShows(*card, rightToLeftShown));
        QVERIFY(tool->row()->commandLabel()->text().contains(u"⟨U+200B⟩"_s));
        QVERIFY(!anyLabelHides(page));
        // The arguments are read from the details popup, which the click on the row's button
        // opens.
        QTest::mouseClick(tool->row()->button(), Qt::LeftButton);
        QVERIFY(test::spinUntil([&] { return tool->row()->detailsPopup() != nullptr; }));
        QVERIFY(tool->row()->detailsPopup()->sectionText(u"Arguments"_s).contains(rightToLeftShown));
        QVERIFY(!anyLabelHides(*tool->row()->detailsPopup()));

        QCOMPARE(block->code(), code); // what is applied stays the model's text
        // The first line is drawn with both characters named, while code() above still returns
        // them raw.
        QCOMPARE(block->rows()->lineText(0), shownCode.section(u'\n', 0, 0));
        // Emptied first, so text left from before cannot make the comparison pass.
        QGuiApplication::clipboard()->clear();
        block->rows()->selectAll();
        block->rows()->copySelection();
        QCOMPARE(QGuiApplication::clipboard()->text(), code); // a copy is the model's text
        // Part of a line: a selection ending inside a name takes its character.
        block->rows()->select({0, 0}, {0, int(u"let name = \"invoice⟨U+2"_s.size())});
        // Columns count the shown text. The selection ends at column 23, inside the eight-column
        // name ⟨U+202E⟩ that starts at column 19. The copy holds the 19 characters before it and
        // the one raw U+202E, not a piece of its name.
        block->rows()->copySelection();
        QCOMPARE(QGuiApplication::clipboard()->text(), u"let name = \"invoice\u202E"_s);
    }
};

} // namespace shown_text_test

// The .moc include below is needed because classes with Q_OBJECT are defined in this source file
// itself.
TANDRO_TEST_GUI_MAIN(shown_text_test::ShownTextTest)
#include "tst_shown_text.moc"
