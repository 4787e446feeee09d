// Splitting message text into paragraphs, code blocks and suggestion blocks,
// and the cache of parsed and rendered texts.
#include "apply/MarkdownCache.h"
#include "apply/MessageContentParser.h"
#include "support/TestMain.h"

using namespace tandro;
using Element = MessageContentParser::ContentElement;
using Elements = QList<Element>;

namespace {

// The helpers decode their literals as UTF-8, the same way a row's input is decoded, so expected
// and parsed text compare as equal strings.
Element text(const char *t)
{
    return MessageContentParser::Text{QString::fromUtf8(t)};
}
Element code(const char *c, const char *language)
{
    return MessageContentParser::CodeBlock{QString::fromUtf8(c), QString::fromUtf8(language)};
}
// The arguments stand in the order code, path, language, type, which is also the order describe
// prints them in.
Element suggest(const char *c, const char *path, const char *language, const char *type)
{
    return MessageContentParser::SuggestBlock{QString::fromUtf8(c), QString::fromUtf8(path),
                                              QString::fromUtf8(language), QString::fromUtf8(type)};
}

// Turns a list into one readable line, such as "text[intro], suggest[x|||preview]", so that a
// failed comparison shows what the parser returned.
QString describe(const Elements &elements)
{
    QStringList out;
    for (const Element &e : elements) {
        if (const auto *t = std::get_if<MessageContentParser::Text>(&e))
            out << QStringLiteral("text[%1]").arg(t->text);
        else if (const auto *c = std::get_if<MessageContentParser::CodeBlock>(&e))
            out << QStringLiteral("code[%1|%2]").arg(c->code, c->language);
        else if (const auto *s = std::get_if<MessageContentParser::SuggestBlock>(&e))
            out << QStringLiteral("suggest[%1|%2|%3|%4]").arg(s->code, s->filePath, s->language, s->suggestionType);
    }
    return out.join(u", ");
}

void addParseRows()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<Elements>("expected");
    const auto row = [](const char *name, const char *input, Elements expected) {
        QTest::newRow(name) << QString::fromUtf8(input) << expected;
    };
    row("empty", "", {});
    row("only line breaks", "\n\r\n", {});
    // Line breaks at both ends go while the spaces stay. CR and LF each become a line feed, so the
    // CR LF turns into two, and U+2028 becomes one.
    row("plain text, every break a line feed", "\n a\r\nb\u2028c \n\n",
        {text(" a\n\nb\nc ")});
    row("closed block with a language", "```swift\nlet a = 1\n```",
        {suggest("let a = 1", "", "swift", "preview")});
    // Without its closing fence the same block is a plain code block, not a suggestion.
    row("open block with a language", "```swift\nlet a = 1\n", {code("let a = 1", "swift")});
    // The language comes from the path's extension. The first line's indentation is kept and the
    // blank line at the end is dropped.
    row("edit header", "```edit:Sources/App.swift\n  x\n\n```", {suggest("  x", "Sources/App.swift", "swift", "edit")});
    row("edit header, python", "```edit:tools/run.py\nx\n```", {suggest("x", "tools/run.py", "python", "edit")});
    // The path is kept as written, with the space after the colon, while its extension is matched
    // without regard to case.
    row("create header, path with spaces", "```create: My File.MM\nx\n```",
        {suggest("x", " My File.MM", "objective-c++", "create")});
    row("preview header without extension", "```preview:Makefile\nx\n```", {suggest("x", "Makefile", "swift", "preview")});
    // An edit header makes a suggestion even while the block is still open, unlike a header that
    // gives just a language.
    row("open edit block", "```edit:a.ts\nx", {suggest("x", "a.ts", "typescript", "edit")});
    row("bare fence", "```\nx\n```", {suggest("x", "", "", "preview")});
    row("open bare fence", "```\nx", {code("x", "")});
    row("language kept as written", "```Swift\nx\n```", {suggest("x", "", "Swift", "preview")});
    // The slash makes the header a path. Its extension is not known, so the language falls back to
    // swift, and the path itself is not reported.
    row("path header, unknown extension", "```lib/a.rb\nx\n```", {suggest("x", "", "swift", "preview")});
    row("path header, known extension", "```C:a.JSON\nx\n```", {suggest("x", "", "json", "preview")});
    row("preview without colon", "```preview\nx\n```", {suggest("x", "", "preview", "preview")});
    row("empty block", "```swift\n```", {});
    row("text around blocks", "intro\n\n```\nx\n```\nmiddle\n```\ny\n```\n\nend\n",
        {text("intro"), suggest("x", "", "", "preview"), text("middle"), suggest("y", "", "", "preview"), text("end")});
    // Fence lines may be indented and may end in blanks, but the tab before the code belongs to
    // the code and stays.
    row("indented fences", "  ```py\n\tcode\n \t```  \nafter", {suggest("\tcode", "", "py", "preview"), text("after")});
    // Inside a block the fence closes it whatever follows on that line; "swift more" is lost and y
    // is ordinary text.
    row("a fence with text after it closes", "```\nx\n```swift more\ny", {suggest("x", "", "", "preview"), text("y")});
    // The first block's path and edit type must not leak into the block that follows it.
    row("empty closed block adds nothing", "```edit:a.py\n```\n```\nz\n```",
        {suggest("z", "", "", "preview")});
}

// Counts renders, and fails for texts holding "!fail".
struct CountingRenderer {
    // Points at the test's own counter, because the renderer is handed to the cache as a
    // temporary. The counter has to outlive the cache.
    int *calls;
    AttributedString operator()(const QString &t) const
    {
        // Counted before the throw, so that a failed render counts as a call too.
        ++*calls;
        if (t.contains(QStringLiteral("!fail")))
            throw MarkdownError(QStringLiteral("bad"));
        return {t, {{0, t.size(), {}, {}}}};
    }
};

} // namespace

Q_DECLARE_METATYPE(Elements)

class TestMessageContentParser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_data() { addParseRows(); }

    void parse()
    {
        QFETCH(QString, input);
        QFETCH(Elements, expected);
        // The descriptions go first for a readable failure. The second comparison catches what
        // they blur: one text holding "a], text[b" prints like two texts.
        QCOMPARE(describe(MessageContentParser::parse(input)), describe(expected));
        QCOMPARE(MessageContentParser::parse(input), expected);
    }

    void languages()
    {
        // Extensions match in either case, and one that is not known, such as txt, gives swift.
        QCOMPARE(MessageContentParser::normalizeLanguage(QStringLiteral("KTS")), QStringLiteral("kotlin"));
        QCOMPARE(MessageContentParser::normalizeLanguage(QStringLiteral("mm")), QStringLiteral("objective-c++"));
        QCOMPARE(MessageContentParser::normalizeLanguage(QStringLiteral("txt")), QStringLiteral("swift"));
        // Just blanks follow the colon, so there is no extension to go by; in the next line the
        // last of two extensions decides.
        QCOMPARE(MessageContentParser::languageForSuggestHeader(QStringLiteral("edit: \t")), QStringLiteral("swift"));
        QCOMPARE(MessageContentParser::languageForSuggestHeader(QStringLiteral("create:a.b.hpp")), QStringLiteral("cpp"));
        // A plain word is trimmed and otherwise kept: objc is not turned into a longer name. A
        // header with a slash is read as a path instead.
        QCOMPARE(MessageContentParser::languageForFenceHeader(QStringLiteral("  objc \n")), QStringLiteral("objc"));
        QCOMPARE(MessageContentParser::languageForFenceHeader(QStringLiteral("src/main")), QStringLiteral("swift"));
    }

    // Thousands of small blocks in one answer hold no copy of a language
    // name each: a known name is one string, shared by every block; another
    // is kept as written.
    void blocksShareAKnownLanguage()
    {
        // Lists the languages of both block types in the order of the text and skips the text
        // elements.
        const auto languagesOf = [](const QString &text) {
            QList<QString> languages;
            for (const auto &element : MessageContentParser::parse(text)) {
                if (const auto *block = std::get_if<MessageContentParser::CodeBlock>(&element))
                    languages.append(block->language);
                else if (const auto *suggestion = std::get_if<MessageContentParser::SuggestBlock>(&element))
                    languages.append(suggestion->language);
            }
            return languages;
        };
        // The first block is closed and the second left open, so one is a suggestion and the other
        // a code block, and the sharing is checked across both types.
        const QList<QString> known = languagesOf(QStringLiteral("```swift\nlet a = 1\n```\ntext\n``` swift \nlet b = 2\n"));
        QCOMPARE(known, (QList<QString>{QStringLiteral("swift"), QStringLiteral("swift")}));
        // Compares addresses, not characters. constData does not detach, so equal addresses mean
        // one shared buffer.
        QCOMPARE(known[0].constData(), known[1].constData());
        const QList<QString> other = languagesOf(QStringLiteral("```Zig\nconst a = 1;\n```\n"));
        QCOMPARE(other, QList<QString>{QStringLiteral("Zig")});
    }

    void cacheHitsMissesAndClears()
    {
        int renders = 0;
        MarkdownCache cache{CountingRenderer{&renders}};
        const QString a = QStringLiteral("**a**");
        QCOMPARE(cache.attributedString(a)->text, a);
        QCOMPARE(cache.attributedString(QString(a))->text, a); // equal text, another string
        QCOMPARE(renders, 1);
        QCOMPARE(cache.attributedString(QStringLiteral("b"))->text, QStringLiteral("b"));
        QCOMPARE(renders, 2);

        // A failed render is not remembered.
        QVERIFY(!cache.attributedString(QStringLiteral("!fail")));
        // The second call has to reach the renderer again: two failed calls on top of the two
        // earlier renders make four.
        QVERIFY(!cache.attributedString(QStringLiteral("!fail")));
        QCOMPARE(renders, 4);

        const QString message = QStringLiteral("x\n```\ny\n```");
        QCOMPARE(cache.parsedElements(message), MessageContentParser::parse(message));
        // The text x and the block y make two elements, this time asked for after the same message
        // was parsed before.
        QCOMPARE(cache.parsedElements(message).size(), 2);

        // Clearing drops the render of a, so the next request for it is the fifth call.
        cache.clearCache();
        cache.attributedString(a);
        QCOMPARE(renders, 5);
    }

    void sharedCacheRendersMarkdown()
    {
        MarkdownCache &shared = MarkdownCache::shared();
        QCOMPARE(&shared, &MarkdownCache::shared());
        const std::optional<AttributedString> bold = shared.attributedString(QStringLiteral("a **b**"));
        QVERIFY(bold);
        QCOMPARE(bold->text, QStringLiteral("a b"));
        // A lone surrogate is not valid text: nothing, and nothing cached.
        QVERIFY(!shared.attributedString(QString(QChar(0xD800))));
        // The shared cache outlives this test, so it is emptied again for whatever runs next in
        // the process.
        shared.clearCache();
    }
};

TANDRO_TEST_MAIN(TestMessageContentParser)
#include "tst_message_content_parser.moc"
