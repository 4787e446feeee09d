// Code-block directives found in streamed text, and the character index of
// the streamed text they are counted in.
#include "apply/CodeBlockDetector.h"
#include "apply/PartsDescription.h"
#include "base/Text.h"
#include "support/TestMain.h"

#include <QTextBoundaryFinder>
#include <QTest>

#include <algorithm>

using namespace tandro;

namespace {

// Feeds streamed text to the detector in pieces and compares the parts and the queue it builds
// with one-line descriptions. Positions are counted in user-perceived characters, so the streamed
// text is first checked against the boundaries Qt finds in the finished string. The directive rows
// then replay deltas through Feed, which keeps the detector's state between them as a stream
// would. The last test pins down the exact ranges of the markers.
std::vector<qsizetype> boundaries(const QString &text)
{
    std::vector<qsizetype> out;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // The finder gives -1 once there is no further boundary, and the end of the text is left out
    // because no character starts there. Empty text gives an empty list.
    for (qsizetype p = 0; p != -1 && p < text.size(); p = finder.toNextBoundary())
        out.push_back(p);
    return out;
}

// Asks the streamed text for the offset of each character it counts, in the same form as
// boundaries, so the two lists can be compared directly.
std::vector<qsizetype> starts(const StreamedText &t)
{
    std::vector<qsizetype> out;
    for (qsizetype i = 0; i < t.size(); ++i)
        out.push_back(t.offsetOf(i));
    return out;
}

// Feeds deltas the way the stream handler does: while a block is open its
// text is collected and checked for the end marker; otherwise the text is scanned.
struct Feed {
    CodeBlockDetector detector;
    StreamedText streamed;
    // The list starts with one empty text part, which is why the first block found has index 1 and
    // the next one index 3.
    QList<MessageContent> segments{MessageContent::text(QString())};
    QList<QueuedCodeBlock> queue;
    CodeBlockDetector::State state;

    void add(const QString &delta)
    {
        // The text is appended before anything is looked for, because the detector works with
        // positions in the whole text so far, not in the delta.
        streamed.append(delta);
        if (state.isInsideCodeApplicationBlock) {
            state.codeApplicationBuffer.append(delta);
            // Returns true once the end marker is complete, even if it came in two deltas, as
            // "```@tan" and "dro:end". It is given the queue but not the parts, so the finished
            // code shows up in the queue alone.
            if (detector.completeActiveBlock(streamed, state.codeApplicationBuffer, state.codeApplicationStartPos,
                                             state.detectedBlockPositions, queue, state.codeApplicationInProgress)) {
                // Flag, buffer and start are cleared together; text left in the buffer would run
                // into the next block that stays open.
                state.isInsideCodeApplicationBlock = false;
                state.codeApplicationBuffer.clear();
                state.codeApplicationStartPos.reset();
            }
        }
        // Tests the flag again instead of using else, because the delta that closed a block may
        // already hold the next directive.
        if (!state.isInsideCodeApplicationBlock) {
            // Parts and queue are moved into the call and taken back from its result, so both
            // members must be assigned before they are used again. The state stays in place for
            // the next delta.
            auto d = detector.detectBlocks(streamed, std::move(segments), std::move(queue), state);
            segments = std::move(d.segments);
            queue = std::move(d.queue);
        }
    }
};

// Rows are built outside the test class: moc misreads raw string literals inside class bodies.
void addDirectiveRows()
{
    // The columns are the pieces in the order they arrive, the expected parts, the expected queue,
    // and whether a block is still open at the end.
    QTest::addColumn<QStringList>("deltas");
    QTest::addColumn<QString>("parts");
    QTest::addColumn<QString>("queue");
    QTest::addColumn<bool>("open");

    // The code is trimmed at both ends, which leaves the 9 characters of "let a = 1". The text
    // "after" is not in the last part: that part stays empty until another directive follows.
    QTest::newRow("whole block in one delta")
        << QStringList{"Intro\n```@tandro:edit(/p/A.swift)\n  let a = 1\n\n```@tandro:end\nafter"}
        << "text(\"Intro\\n\") | progress(edit /p/A.swift 9 queued) | text(\"\")"
        << "edit /p/A.swift swift @1 \"let a = 1\"" << false;
    // The text between the blocks is filled in when the second directive is found. The parts
    // alternate between text and progress, so the blocks have indexes 1 and 3.
    QTest::newRow("two blocks, text between")
        << QStringList{"A\n```@tandro:create(/p/B.swift)\nstruct B {}\n```@tandro:end\nmid\n"
                       "```@tandro:delete(/p/C.m)\n```@tandro:end\nZ"}
        << "text(\"A\\n\") | progress(create /p/B.swift 11 queued) | text(\"\\nmid\\n\") | progress(delete /p/C.m 0 queued) | text(\"\")"
        << "create /p/B.swift swift @1 \"struct B {}\" | delete /p/C.m objective-c @3 \"\"" << false;
    // The first part still says 0 accumulating although its code is complete in the queue, since
    // closing an open block does not touch the parts. The second block arrives whole and shows its
    // 9 characters.
    QTest::newRow("open block, marker split, next block in the same delta")
        << QStringList{"x ```@tandro:rewrite(/p/R.swift)\nfunc f()", " {}\n```@tan",
                       "dro:end\n```@tandro:edit(/p/E.swift)\nlet e = 0\n```@tandro:end\n"}
        << "text(\"x \") | progress(rewrite /p/R.swift 0 accumulating) | text(\"\\n\") | progress(edit /p/E.swift 9 queued) | text(\"\")"
        << "rewrite /p/R.swift swift @1 \"func f() {}\" | edit /p/E.swift swift @3 \"let e = 0\"" << false;
    // The path is complete only when the closing parenthesis arrives. "let a" comes in the same
    // delta as that parenthesis and must not be lost when the block is opened.
    QTest::newRow("directive cut before its parenthesis")
        << QStringList{"```@tandro:edit(/p/A.sw", "ift)\nlet a", " = 2\n```@tandro:end"}
        << "text(\"\") | progress(edit /p/A.swift 0 accumulating) | text(\"\")"
        << "edit /p/A.swift swift @1 \"let a = 2\"" << false;
    QTest::newRow("opening line without its line feed yet")
        << QStringList{"```@tandro:create(/p/N.swift)", "\n\n  body  \n", "```@tandro:end"}
        << "text(\"\") | progress(create /p/N.swift 0 accumulating) | text(\"\")"
        << "create /p/N.swift swift @1 \"body\"" << false;
    // Text after the directive on its own line is never code, however the line arrives.
    QTest::newRow("text after the directive, line feed in a later delta")
        << QStringList{"```@tandro:edit(/p/A.swift)", " swift\n  let a = 1\n", "```@tandro:end"}
        << "text(\"\") | progress(edit /p/A.swift 0 accumulating) | text(\"\")"
        << "edit /p/A.swift swift @1 \"let a = 1\"" << false;
    // The word "swift" after the parenthesis is dropped, so the count is 9, the same as without
    // it.
    QTest::newRow("text after the directive, one delta")
        << QStringList{"```@tandro:edit(/p/A.swift) swift\n  let a = 1\n```@tandro:end"}
        << "text(\"\") | progress(edit /p/A.swift 9 queued) | text(\"\")"
        << "edit /p/A.swift swift @1 \"let a = 1\"" << false;
    QTest::newRow("unknown command: nothing after it is detected")
        << QStringList{"```@tandro:move(/a)\nx\n", "```@tandro:end\nmore"} << "text(\"\")" << "" << false;
    // A later directive never lends its command and path to the unknown one's body.
    QTest::newRow("unknown command, then a directive in the same delta")
        << QStringList{"```@tandro:move(/a)\nx\n```@tandro:end\n```@tandro:edit(/p/E.swift)\ne\n```@tandro:end"}
        << "text(\"\")" << "" << false;
    // A block is queued as soon as its directive is read, with empty code. "let a" does not reach
    // the queue because the end marker has not arrived.
    QTest::newRow("block left open")
        << QStringList{"```@tandro:edit(/p/A.swift)\nlet a"}
        << "text(\"\") | progress(edit /p/A.swift 0 accumulating) | text(\"\")"
        << "edit /p/A.swift swift @1 \"\"" << true;
    // The end marker does not count when it stands on the directive's own line. That stretch stays
    // in the text part as written, and the search goes on to the next directive.
    QTest::newRow("end marker on the directive line is skipped, text kept")
        << QStringList{"Hi ```@tandro:delete(/p/D.swift)```@tandro:end\nthen ```@tandro:edit(/p/E.swift)\ne\n```@tandro:end"}
        << "text(\"Hi ```@tandro:delete(/p/D.swift)```@tandro:end\\nthen \") | progress(edit /p/E.swift 1 queued) | text(\"\")"
        << "edit /p/E.swift swift @1 \"e\"" << false;
    // An empty delete block counts as complete: the next open block
    // collects its own code, not into the delete block.
    QTest::newRow("open block after an empty block")
        << QStringList{"```@tandro:delete(/p/D.swift)\n```@tandro:end\n```@tandro:edit(/p/E.swift)\n", "let e = 1\n",
                       "```@tandro:end"}
        << "text(\"\") | progress(delete /p/D.swift 0 queued) | text(\"\\n\") | progress(edit /p/E.swift 0 accumulating) | text(\"\")"
        << "delete /p/D.swift swift @1 \"\" | edit /p/E.swift swift @3 \"let e = 1\"" << false;
    // The family emoji is five UTF-16 units but one character, so the code counts 11 characters
    // where its string holds 15 units.
    QTest::newRow("positions count user-perceived characters")
        << QStringList{QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA e\xCC\x81 ```@tandro:edit(/p/\xC3\xA9.swift)\n"
                                         "let s = \"\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\"\n```@tandro:end\n")}
        << QString::fromUtf8("text(\"🇩🇪 e\xCC\x81 \") | progress(edit /p/é.swift 11 queued) | text(\"\")")
        << QString::fromUtf8("edit /p/é.swift swift @1 \"let s = \\\"👨‍👩\\\"\"") << false;
}

} // namespace

class CodeBlockDetectorTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void streamedTextCountsCharactersIncrementally_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << QStringLiteral("let a = 1\n");
        QTest::newRow("combining mark") << QString::fromUtf8("cafe\xCC\x81 e\xCC\x81\xCC\x81!");
        // Each CR LF pair is one character, so these 8 code units make 5 characters.
        QTest::newRow("crlf") << QStringLiteral("a\r\nb\r\n\r\n");
        // Two regional indicators form one flag, so the 9 code units make 3 characters: two flags
        // and the x.
        QTest::newRow("flags") << QString::fromUtf8("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7x");
        QTest::newRow("zwj family") << QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0"
                                                         "\x9F\x91\xA7 ok");
        QTest::newRow("cjk") << QString::fromUtf8("\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\x8B\xE3\x81\xAA "
                                                  "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xF0\xA0\x80\x8B");
        // The three jamo join into one syllable; with the space and the ready-made syllable after
        // it, that makes 3 characters.
        QTest::newRow("hangul jamo") << QString::fromUtf8("\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8 \xEA\xB0\x80");
        // ASCII is split without the full rules: marks, pairs and CR LF at its edges.
        QTest::newRow("ascii around marks") << QString::fromUtf8("let e\xCC\x81 = 1\r\n// caf\xC3\xA9 \xE2\x9C\xA8 ok\r");
        QTest::newRow("flags between words") << QString::fromUtf8("go \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB"
                                                                  "\xF0\x9F\x87\xB7 now \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!");
    }
    void streamedTextCountsCharactersIncrementally()
    {
        QFETCH(QString, text);
        const auto expected = boundaries(text);
        // Split once at every UTF-16 offset (surrogate pairs included), and
        // one code unit at a time.
        for (qsizetype cut = 0; cut <= text.size(); ++cut) {
            StreamedText t;
            t.append(text.left(cut));
            t.append(text.mid(cut));
            QCOMPARE(t.text(), text);
            // A cut may fall inside a surrogate pair, a CR LF or before a combining mark. The
            // character at the end must then be counted anew when its rest arrives, and the starts
            // must come out as if the text had never been cut.
            QCOMPARE(starts(t), expected);
        }
        // What a view holds of each step (a stretch sharing the text's
        // characters) stays that step's text while the text grows past it.
        StreamedText units;
        QList<QString> held;
        for (const QChar c : text) {
            units.append(QString(c));
            held.append(units.slice(0, units.text().size()));
            // The same address shows that the slice shares the text's characters and is not a
            // copy.
            QCOMPARE(held.last().constData(), units.text().constData());
        }
        // Compared only after the last append, so that a slice altered by later growth would be
        // noticed.
        for (qsizetype k = 0; k < held.size(); ++k)
            QCOMPARE(held[k], text.left(k + 1));
        QCOMPARE(starts(units), expected);
        // Every offset maps to the character that holds it.
        for (qsizetype offset = 0; offset < text.size(); ++offset) {
            // Finds the first start beyond the offset and steps back one. In the crlf row the
            // starts are 0, 1, 3, 4 and 6; offset 2 is the line feed, the first start beyond it
            // has index 2, and so character 1 holds it.
            const auto holder = std::upper_bound(expected.begin(), expected.end(), offset) - expected.begin() - 1;
            QCOMPARE(units.indexAt(offset), qsizetype(holder));
        }
        QCOMPARE(units.size(), qsizetype(text::graphemeCount(text)));
        // The offset just past the text maps to the number of characters, so it can serve as the
        // end of a range.
        QCOMPARE(units.indexAt(text.size()), units.size());
        // Asks for one character more than is left after the first; the result must stop at the
        // end of the text.
        QCOMPARE(units.mid(1, units.size()), text.mid(units.offsetOf(1)));
    }

    // Only the extension of the last path component counts, and its case does not matter: "View.M"
    // gives objective-c. The dot in the folder "/p.swift" is ignored, and a missing or unlisted
    // extension gives plaintext.
    void detectsLanguageFromPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("language");
        QTest::newRow("swift") << "/p/A.swift" << "swift";
        QTest::newRow("upper-case M") << "/p/View.M" << "objective-c";
        QTest::newRow("mm") << "Legacy.mm" << "objective-cpp";
        QTest::newRow("header") << "/p/a.h" << "cpp";
        QTest::newRow("yml") << "ci.yml" << "yaml";
        QTest::newRow("bash") << "run.bash" << "bash";
        QTest::newRow("no extension") << "/p/Makefile" << "plaintext";
        QTest::newRow("dot in folder only") << "/p.swift/Makefile" << "plaintext";
        QTest::newRow("unlisted") << "/p/a.zig" << "plaintext";
    }
    void detectsLanguageFromPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, language);
        QCOMPARE(CodeApplicationCommand::detectLanguage(path), language);
    }

    void detectsDirectives_data() { addDirectiveRows(); }
    void detectsDirectives()
    {
        QFETCH(QStringList, deltas);
        QFETCH(QString, parts);
        QFETCH(QString, queue);
        QFETCH(bool, open);

        Feed feed;
        for (const QString &d : deltas)
            feed.add(d);
        QCOMPARE(test::describe(feed.segments), parts);
        QCOMPARE(test::describe(feed.queue), queue);
        QCOMPARE(feed.state.isInsideCodeApplicationBlock, open);
        // A queued block finds its progress part by segmentIndex, so that index must still be
        // right after later parts were added. The shared id shows that the two belong together.
        for (const auto &block : feed.queue) {
            const auto *progress = feed.segments.at(block.segmentIndex).as<CodeApplicationProgress>();
            QVERIFY(progress);
            QCOMPARE(progress->id, block.id);
            QCOMPARE(block.processingState, QueuedCodeBlock::ProcessingState::pending());
        }
    }

    void recordsMarkerRangesInCharacters()
    {
        // "é" (two code units) and a flag (four) count as one character each.
        Feed feed;
        feed.add(QString::fromUtf8("e\xCC\x81\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA```@tandro:edit(/a)\nb\n```@tandro:end"));
        // é and the flag are characters 0 and 1, so the opening marker starts at 2. "```@tandro:"
        // has 11 characters and ends at 13; "edit(/a)" and its line feed lead to 22, "b" and its
        // line feed to 24. The end marker has 14 and ends at 38.
        const QList<CodeBlockDetector::Range> expected{{2, 13}, {24, 38}};
        QCOMPARE(feed.state.detectedBlockPositions, expected);
        QCOMPARE(feed.streamed.size(), 38);

        // The second argument is the character at which the opening marker starts, and the
        // positions returned count from the start of the whole text, not from the block.
        const auto block = feed.detector.extractCompleteBlock(feed.streamed, 2);
        QVERIFY(block);
        QCOMPARE(block->body, QStringLiteral("b"));
        QCOMPARE(block->endMarkerStart, 24);
        QCOMPARE(block->endMarkerEnd, 38);
        // A directive with no end marker after it gives no block at all, not one with an empty
        // body.
        QVERIFY(!feed.detector.extractCompleteBlock(StreamedText(QStringLiteral("```@tandro:edit(/a)")), 0));
    }
};

TANDRO_TEST_MAIN(CodeBlockDetectorTest)
#include "tst_code_block_detector.moc"
