// Merging code blocks into their files: the answer's extraction and clean-up,
// the line diff, the change sets of each command and the fast-apply request.
#include "ApplyDoubles.h"
#include "access/APIService.h"
#include "access/KeychainStore.h"
#include "apply/CodeApplyError.h"
#include "apply/MorphLLMProcessor.h"
#include "base/Text.h"
#include "support/KeychainInMemory.h"
#include "support/FakeHttpServer.h"
#include "support/EscapeFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include "support/TestFolder.h"

using namespace tandro;
using namespace Qt::StringLiterals;
using test::FakeHttpServer;

Q_DECLARE_METATYPE(CodeApplicationCommand::CommandType)

namespace {

// The path under which the tests register the model's answers on the fake server.
const QString completions = QStringLiteral("/api/v1/ai/completions");

// "u1:a r2:b a2:x": type, line number, content.
QString render(const QList<DiffLine> &lines)
{
    QStringList out;
    for (const DiffLine &l : lines) {
        const char *mark = l.type == DiffLineType::added ? "a" : l.type == DiffLineType::removed ? "r" : "u";
        // A line without a number prints as 0. The content is filled in last, so that a "%1"
        // inside it is not taken for a placeholder.
        out << QStringLiteral("%1%2:%3").arg(QLatin1String(mark)).arg(l.lineNumber.value_or(0)).arg(l.content);
    }
    return out.join(u' ');
}

// Wraps one piece of answer text in a server-sent event, in the shape of a content delta.
QByteArray textEvent(const QString &text)
{
    QJsonObject delta{{"type", "text_delta"}, {"text", text}};
    QJsonObject event{{"type", "content_block_delta"}, {"index", 0}, {"delta", delta}};
    // The compact form keeps the JSON on one line, since a line feed inside it would break the
    // data field. The blank line after it ends the event.
    return "data: " + QJsonDocument(event).toJson(QJsonDocument::Compact) + "\n\n";
}

// An answer streamed as the given delta texts, with events that carry no text between them.
FakeHttpServer::Handler answerOf(const QStringList &deltas)
{
    QList<QByteArray> pieces{"data: {\"type\":\"message_start\",\"message\":{\"id\":\"m\",\"type\":\"message\","
                             "\"role\":\"assistant\",\"content\":[],\"model\":\"x\"}}\n\n"};
    for (const QString &d : deltas)
        pieces << textEvent(d) << "data: {\"type\":\"ping\"}\n\n";
    pieces << "data: {\"type\":\"message_stop\"}\n\n";
    const auto response = FakeHttpServer::sse(pieces);
    // The handler holds its own copy of the response, so it stays valid after this function
    // returns and gives the same answer to repeated requests.
    return [response](const test::RecordedRequest &) { return response; };
}

CodeApplicationCommand command(CodeApplicationCommand::CommandType type, const QString &path, const QString &code)
{
    return {type, path, code, CodeApplicationCommand::detectLanguage(path)};
}

} // namespace

class MorphLLMProcessorTest : public QObject {
    Q_OBJECT
private:
    // A folder per test, kept for the secrets sweep.
    std::unique_ptr<tandro::test::TestFolder> m_dir;
    // Full path of the project folder, one level below the test's folder. Files placed beside it
    // are therefore outside the project but still inside the test's folder.
    QString m_project;
    std::unique_ptr<FakeHttpServer> m_server;
    std::unique_ptr<APIService> m_api;
    // One object serves all the tests. Some of them clear or replace its project path, so init
    // sets the path again each time.
    test::ObserverDouble m_observer;
    std::unique_ptr<MorphLLMProcessor> m_processor;

    void writeFile(const QString &relative, const QByteArray &bytes)
    {
        test::writeFixtureFile(m_project + u'/' + relative, bytes);
    }

    // Runs the asynchronous call to its end and returns its change set. A failure comes out as an
    // exception, which failureOf relies on.
    ChangeSet process(CodeApplicationCommand c, const QString &current = {}, const QString &original = {})
    {
        return test::runSync(m_processor->processCodeBlock(std::move(c), current, original));
    }

    // The error text of a processCodeBlock call that must fail.
    QString failureOf(CodeApplicationCommand c, const QString &current = {}, const QString &original = {})
    {
        // Just Error is turned into text here. An exception of another kind leaves this method
        // instead of passing for an expected message.
        try {
            process(std::move(c), current, original);
        } catch (const Error &e) {
            return e.message();
        }
        // No expected message reads like this, so a call that wrongly succeeds shows up as a plain
        // mismatch.
        return QStringLiteral("(no failure)");
    }

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<tandro::test::TestFolder>();
        m_project = m_dir->filePath(QStringLiteral("project"));
        QVERIFY(QDir().mkpath(m_project));
        m_observer.projectPath = m_project;
        // In-memory keychains keep the test from reading or changing the entries of the user's own
        // keychain.
        auto keychain = std::make_shared<InMemoryKeychainService>();
        auto tokens = std::make_shared<TokenStore>(
            std::make_shared<KeychainStore>(keychain, std::make_shared<InMemoryKeychainService>()));
        // The tokens are stored before the service is built on the same store, so they are in
        // place for the first request.
        test::runSync(tokens->saveTokens(QStringLiteral("A1"), QStringLiteral("R1")));
        m_server = std::make_unique<FakeHttpServer>();
        // The server has to exist first, because the service is given its address.
        m_api = std::make_unique<APIService>(m_server->url(), tokens);
        m_processor = std::make_unique<MorphLLMProcessor>(*m_api, m_observer);
    }

    void cleanup()
    {
        // Taken down in the reverse order of init: the processor was built on the service, and the
        // service on the server's address.
        m_processor.reset();
        m_api.reset();
        m_server.reset();
    }

    void cleanMergedCode_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("merged");
        QTest::newRow("update element, breaks trimmed") << "<update>\nlet a = 1\nlet b = 2\n</update>"
                                                        << "let a = 1\nlet b = 2";
        QTest::newRow("upper-case element") << "Here:\n<UPDATE>\nx\n</UPDATE> done" << "x";
        // The update element is chosen although the code element comes first in the answer.
        QTest::newRow("update wins over code") << "<code>old</code><update>new</update>" << "new";
        // Whole blank lines go at both ends, including the one holding a space. The first line's
        // indentation and the space after z stay.
        QTest::newRow("code element, indentation kept") << "<code>\n\n  y\n  z \n \n</code>" << "  y\n  z ";
        // Without tags nothing tells the code from its surroundings, so the answer is taken
        // exactly as it is.
        QTest::newRow("no tags: unchanged, untrimmed") << "  plain\n" << "  plain\n";
        // A single tag without its partner is enough for the answer to count as tagged, hence the
        // trimmed line break.
        QTest::newRow("stray closing tag removed, then trimmed") << "x = 1\n</code>\n" << "x = 1";
        // The marker's whole line goes, indentation and line break included, so no blank line is
        // left between the two code lines.
        QTest::newRow("indented marker dropped")
            << "<update>func a() {\n    // ... existing code ...\n    b()\n}</update>" << "func a() {\n    b()\n}";
        // The comment sign, the blanks, the case of the letters and the form of the ellipsis may
        // all vary, and the comment sign may be missing.
        QTest::newRow("marker variants dropped")
            << "a\n//...existing code...\n# ... Existing Code ...\n/* … existing code … */\n... existing code ...\nb"
            << "a\nb";
        // An ellipsis alone makes no marker; dropping such lines would delete real comments and
        // code.
        QTest::newRow("comments with an ellipsis stay")
            << "// TODO: load more...\nlet s = \"...\"\n// wait..." << "// TODO: load more...\nlet s = \"...\"\n// wait...";
        // A marker counts just when it has the line to itself, otherwise the call before it would
        // be lost.
        QTest::newRow("code line ending in a marker stays") << "x()  // ... existing code ..." << "x()  // ... existing code ...";
        // The marker leaves together with its own CR LF, and the breaks around it are not
        // rewritten.
        QTest::newRow("CR LF breaks kept") << "a\r\n// ... existing code ...\r\nb\r\n" << "a\r\nb\r\n";
    }

    void cleanMergedCode()
    {
        QFETCH(QString, answer);
        QFETCH(QString, merged);
        QCOMPARE(MorphLLMProcessor::cleanMergedCode(answer), merged);
    }

    void splitLines_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("lines");
        // A text with n breaks gives n + 1 pieces, so even the empty text has one line, and a
        // final break adds an empty piece.
        QTest::newRow("empty") << "" << QStringList{""};
        QTest::newRow("trailing break") << "a\n" << QStringList{"a", ""};
        QTest::newRow("blank line") << "a\n\nb" << QStringList{"a", "", "b"};
        QTest::newRow("CR LF is one break") << "a\r\nb\r\n" << QStringList{"a", "b", ""};
        // The other way round the two characters do not pair up, so an empty line lies between
        // them.
        QTest::newRow("LF CR is two") << "a\n\rb" << QStringList{"a", "", "b"};
        // Six breaks separate seven letters: CR, U+2028, U+0085, vertical tab, form feed and
        // U+2029.
        QTest::newRow("other breaks") << QStringLiteral("a\rb\u2028c\u0085d\ve\ff\u2029g")
                                      << QStringList{"a", "b", "c", "d", "e", "f", "g"};
    }

    void splitLines()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, lines);
        QCOMPARE(MorphLLMProcessor::splitLines(text), lines);
    }

    void lineDiff_data()
    {
        QTest::addColumn<QString>("oldText");
        QTest::addColumn<QString>("newText");
        QTest::addColumn<QString>("diff");
        // Removed lines carry their number in the old text and added lines their number in the new
        // one, so a replaced line shows the same number twice.
        QTest::newRow("replaced line") << "a\nb\nc" << "a\nx\nc" << "u1:a r2:b a2:x u3:c";
        QTest::newRow("removed line") << "a\nb\nc" << "a\nc" << "u1:a r2:b u3:c";
        QTest::newRow("added line") << "a\nc" << "a\nb\nc" << "u1:a a2:b u2:c";
        QTest::newRow("appended") << "a" << "a\nb\nc" << "u1:a a2:b a3:c";
        QTest::newRow("truncated") << "a\nb\nc" << "a" << "u1:a r2:b r3:c";
        // Where nothing matches, removed and added lines alternate pair by pair instead of forming
        // two blocks.
        QTest::newRow("nothing in common") << "a\nb" << "x\ny" << "r1:a a1:x r2:b a2:y";
        QTest::newRow("greedy: moved line") << "a\nb\nc" << "c\na\nb" << "r1:a r2:b u3:c a2:a a3:b";
        // The breaks are not part of the lines, so no CR shows in the contents. The last u4 is the
        // empty piece after the final break.
        QTest::newRow("CR LF against CR LF") << "a\r\nb\r\nc\r\n" << "a\r\nx\r\nc\r\n"
                                             << "u1:a r2:b a2:x u3:c u4:";
        // Texts that differ just in their kind of line break have no changed lines.
        QTest::newRow("CR LF against LF") << "a\r\nb" << "a\nb" << "u1:a u2:b";
    }

    void lineDiff()
    {
        QFETCH(QString, oldText);
        QFETCH(QString, newText);
        QFETCH(QString, diff);
        QCOMPARE(render(MorphLLMProcessor::computeLineDiff(MorphLLMProcessor::splitLines(oldText),
                                                           MorphLLMProcessor::splitLines(newText))),
                 diff);
    }

    // Whatever the texts, the unchanged and added lines give the new text and
    // the unchanged and removed lines the old one.
    void lineDiffRebuildsBothTexts()
    {
        // The seed is fixed, so a round that fails fails again on the next run.
        QRandomGenerator random(20261213);
        // So few different lines, one of them empty, make repeats common, and repeated lines are
        // where a matcher can pair the wrong ones.
        const QStringList alphabet{"a", "b", "c", "d", ""};
        const auto randomLines = [&] {
            QStringList lines;
            // The upper bound is excluded, so a text has 0 to 8 lines and empty lists on either
            // side are covered too.
            const int n = random.bounded(0, 9);
            for (int k = 0; k < n; ++k)
                lines << alphabet[random.bounded(alphabet.size())];
            return lines;
        };
        for (int round = 0; round < 2000; ++round) {
            const QStringList oldLines = randomLines();
            const QStringList newLines = randomLines();
            QStringList rebuiltNew;
            QStringList rebuiltOld;
            for (const DiffLine &l : MorphLLMProcessor::computeLineDiff(oldLines, newLines)) {
                if (l.type != DiffLineType::removed) {
                    rebuiltNew << l.content;
                    // An added line's number is its position in the new text, counted from 1.
                    // Unchanged lines are left out here because they carry the old number.
                    if (l.type == DiffLineType::added)
                        QCOMPARE(*l.lineNumber, qint64(rebuiltNew.size()));
                }
                if (l.type != DiffLineType::added) {
                    rebuiltOld << l.content;
                    // Unchanged and removed lines both carry their position in the old text, so
                    // the numbers there run without a gap.
                    QCOMPARE(*l.lineNumber, qint64(rebuiltOld.size()));
                }
            }
            QCOMPARE(rebuiltNew, newLines);
            QCOMPARE(rebuiltOld, oldLines);
        }
    }

    void createAndDeleteNeedNoModel()
    {
        // The block has five lines, one of them just a space and a tab, and no line break after
        // the last.
        const ChangeSet created = process(command(CodeApplicationCommand::CommandType::create,
                                                  QStringLiteral("./Sources/New.swift"),
                                                  QStringLiteral("import A\n\nlet a = 1\n \t\nlet b = 2")));
        QCOMPARE(created.changes.size(), 1);
        const CodeChangeSummary &c = created.changes.first();
        QCOMPARE(c.fileName, QStringLiteral("New.swift"));
        // The path stays as the command gave it, with its leading "./"; the file name is its last
        // part.
        QCOMPARE(c.filePath, QStringLiteral("./Sources/New.swift"));
        QCOMPARE(c.suggestionType, QStringLiteral("create"));
        // The pieces at line feeds of the file written (its final line break
        // too), as the Modified Files figures count the new file.
        QCOMPARE(c.additions, 6);
        const ChangeSet ended = process(command(CodeApplicationCommand::CommandType::create, QStringLiteral("B.swift"),
                                                QStringLiteral("let b = 2\n")));
        QCOMPARE(ended.changes.first().additions, 2); // the pieces at line feeds, as an untracked file is counted
        QCOMPARE(c.deletions, 0);
        QCOMPARE(c.startingLine, 1);
        QCOMPARE(c.originalCode, std::nullopt);
        // The block's last line ended with a line break, which its text leaves out.
        QCOMPARE(c.codeSnippet, QStringLiteral("import A\n\nlet a = 1\n \t\nlet b = 2\n"));
        // The diff lists the five lines of the block, while the count of additions above is six
        // because it includes the empty piece after the final break.
        QCOMPARE(render(*c.diffLines), QStringLiteral("a1:import A a2: a3:let a = 1 a4: \t a5:let b = 2"));

        writeFile(QStringLiteral("Old.swift"), "one\n\ntwo");
        const CodeChangeSummary d =
            process(command(CodeApplicationCommand::CommandType::delete_, QStringLiteral("Old.swift"), {})).changes.first();
        QCOMPARE(d.suggestionType, QStringLiteral("delete"));
        // The blank line in the middle counts as a deleted line as well.
        QCOMPARE(d.deletions, 3);
        QCOMPARE(d.codeSnippet, QString());
        QCOMPARE(d.originalCode, std::optional<QString>("one\n\ntwo"));
        QCOMPARE(render(*d.diffLines), QStringLiteral("r1:one r2: r3:two"));

        // Deleting a file that is not there does not fail. It gives an empty original, a single
        // empty removed line and no deletions.
        const CodeChangeSummary missing =
            process(command(CodeApplicationCommand::CommandType::delete_, QStringLiteral("Gone.swift"), {})).changes.first();
        QCOMPARE(missing.deletions, 0);
        QCOMPARE(missing.originalCode, std::optional<QString>(QString()));
        QCOMPARE(render(*missing.diffLines), QStringLiteral("r1:"));
        // The change set has an id of its own, and two changes from different calls do not share
        // one.
        QVERIFY(created.id != QUuid() && c.id != d.id);
        QVERIFY(m_server->requests().isEmpty());
    }

    // A delete card holds the start of the file only, and says when that is
    // not all of it: a 300 MB file is neither read whole nor kept whole.
    void aDeleteCardHoldsOnlyTheStartOfTheFile_data()
    {
        QTest::addColumn<QByteArray>("start");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qsizetype>("lines");
        QTest::addColumn<QString>("note");
        QTest::addColumn<qint64>("deletions");
        // Five thousand rows are far more than the 200 lines a card is expected to show, so the
        // cut by lines is reached.
        QByteArray manyLines;
        for (int i = 0; i < 5000; ++i)
            manyLines += "row " + QByteArray::number(i) + ",value\n";
        // 314,572,800 bytes, which the note gives as 300.0 MB because it counts in steps of 1024.
        const qint64 huge = qint64(300) * 1024 * 1024;
        // Past the start the file is a hole: zeros a full read would call binary.
        QTest::newRow("300 MB of lines") << manyLines << huge << qsizetype(200)
                                         << u"Only the start of the file is shown (300.0 MB in all)"_s << qint64(200);
        // With no start written, the whole file is zeros once it has been grown. The card then has
        // one empty line besides its note, and no deletions.
        QTest::newRow("300 MB sparse") << QByteArray() << huge << qsizetype(1) << u"Binary file (300.0 MB): no preview"_s
                                       << qint64(0);
        // 40,001 bytes of x and 20,000 two-byte characters make 80,001 bytes, or 78.1 kB. After
        // the odd number of x each character starts at an odd offset, so a cut at an even offset
        // among them would split one.
        QTest::newRow("one long line") << QByteArray(40001, 'x').append(QByteArray("\xc3\xa9").repeated(20000))
                                       << qint64(80001) << qsizetype(1)
                                       << u"Only the start of the file is shown (78.1 kB in all)"_s << qint64(1);
        // The literal is split so that the a is not read as a further hex digit, and the length is
        // given because the bytes include zeros.
        QTest::newRow("utf-16") << QByteArray("\xff\xfe" "a\0b\0", 6) << qint64(6) << qsizetype(1)
                                << u"Binary file (6 bytes): no preview"_s << qint64(0);
        // The empty piece after the final break is a third line in the diff, but it is not counted
        // as a deletion.
        QTest::newRow("small text") << QByteArray("a\nb\n") << qint64(4) << qsizetype(3) << QString() << qint64(2);
    }

    void aDeleteCardHoldsOnlyTheStartOfTheFile()
    {
        QFETCH(QByteArray, start);
        QFETCH(qint64, size);
        QFETCH(qsizetype, lines);
        QFETCH(QString, note);
        QFETCH(qint64, deletions);
        writeFile(QStringLiteral("Big.csv"), start);
        QFile big(m_project + QStringLiteral("/Big.csv"));
        // Grows the file to the row's size. The added part reads as zeros, so the test need not
        // write 300 MB itself; for the smaller rows the size is already right.
        QVERIFY(big.resize(size));
        const CodeChangeSummary d =
            process(command(CodeApplicationCommand::CommandType::delete_, QStringLiteral("Big.csv"), {})).changes.first();
        QVERIFY(d.originalCode);
        // Measured in UTF-8 bytes, not characters, since the limit is one of bytes.
        QVERIFY(d.originalCode->toUtf8().size() <= MorphLLMProcessor::deletePreviewBytes);
        // Comparing bytes also shows a character cut in half, as its replacement would not match
        // the file. For a binary file the kept text need not be the file's start.
        QVERIFY(start.startsWith(d.originalCode->toUtf8()) || note.startsWith(u"Binary"));
        QList<DiffLine> diff = *d.diffLines;
        // The note is one extra line at the end, marked unchanged and without a number. It is
        // checked and taken off, so that the count below covers the file's own lines.
        if (!note.isEmpty()) {
            QCOMPARE(diff.last().content, note);
            QCOMPARE(diff.last().type, DiffLineType::unchanged);
            QCOMPARE(diff.last().lineNumber, std::nullopt);
            diff.removeLast();
        }
        QCOMPARE(diff.size(), lines);
        QCOMPARE(d.deletions, deletions);
        // The rows are numbered from 0, so the 200th line is row 199.
        if (lines == 200)
            QCOMPARE(diff.last().content, u"row 199,value"_s);
    }

    void readFileContentStaysInTheProject()
    {
        writeFile(QStringLiteral("Sources/A.swift"), "let a = 1\n");
        // The byte E9 at the end is an accented letter in Latin-1 but an incomplete sequence in
        // UTF-8, so reading this file must give nothing instead of damaged text.
        writeFile(QStringLiteral("Latin1.txt"), "caf\xe9");
        // This file does exist and can be read, so an empty result below comes from its place
        // outside the project and not from a missing file.
        QFile outside(m_dir->filePath(QStringLiteral("outside.swift")));
        QVERIFY(outside.open(QIODevice::WriteOnly));
        outside.write("secret");
        outside.close();

        const QString inside = QStringLiteral("let a = 1\n");
        QCOMPARE(m_processor->readFileContent(QStringLiteral("Sources/A.swift")), inside);
        QCOMPARE(m_processor->readFileContent(QStringLiteral("./Sources/A.swift")), inside);
        // A full path is accepted as long as it leads into the project.
        QCOMPARE(m_processor->readFileContent(m_project + QStringLiteral("/Sources/A.swift")), inside);
        QCOMPARE(m_processor->readFileContent(QStringLiteral("Latin1.txt")), std::nullopt);
        // A folder has no content to give, which is reported in the same way as a path that is
        // refused.
        QCOMPARE(m_processor->readFileContent(QStringLiteral("Sources")), std::nullopt);
        QCOMPARE(m_processor->readFileContent(QStringLiteral("../outside.swift")), std::nullopt);
        QCOMPARE(m_processor->readFileContent(outside.fileName()), std::nullopt);
        // Without an open project there is nothing to resolve against, so even the file read a
        // moment ago gives nothing.
        m_observer.projectPath.reset();
        QCOMPARE(m_processor->readFileContent(QStringLiteral("Sources/A.swift")), std::nullopt);
    }

    void pathsOutsideTheProjectFailTheBlock_data()
    {
        QTest::addColumn<CodeApplicationCommand::CommandType>("type");
        QTest::addColumn<QString>("path");
        QTest::newRow("create through ..") << CodeApplicationCommand::CommandType::create << "../evil.swift";
        QTest::newRow("delete absolute") << CodeApplicationCommand::CommandType::delete_ << "/etc/hosts";
        // The harmless "./" in front must not hide the step up that follows it.
        QTest::newRow("edit through ./..") << CodeApplicationCommand::CommandType::edit << "./../x.swift";
        // The project folder itself is not a file in the project, so it is refused with the same
        // error as a path outside.
        QTest::newRow("rewrite the project folder") << CodeApplicationCommand::CommandType::rewrite << ".";
    }

    void pathsOutsideTheProjectFailTheBlock()
    {
        QFETCH(CodeApplicationCommand::CommandType, type);
        QFETCH(QString, path);
        // The error names the path as the command gave it, not a resolved form.
        QCOMPARE(failureOf(command(type, path, QStringLiteral("x"))), CodeApplyError::outsideProject(path).message());
        // With no project open the same commands fail with a different error, so the user learns
        // that the project is what is missing.
        m_observer.projectPath.reset();
        QCOMPARE(failureOf(command(type, path, QStringLiteral("x"))), CodeApplyError::noProjectOpen(path).message());
        QVERIFY(m_server->requests().isEmpty());
    }

    // Links leading out: nothing outside is read, merged or described.
    void linksLeadingOutAreNeitherReadNorMerged()
    {
        test::EscapeFixture fixture;
        QVERIFY(fixture.isValid());
        // The fixture brings its own project, so the folder made in init is not used here.
        m_observer.projectPath = fixture.project();
        for (const QString &path : fixture.outsideFiles()) {
            QCOMPARE(m_processor->readFileContent(path), std::nullopt);
            // Creating and deleting are tried as well as editing, because they never ask the model
            // and so must do this check on their own.
            for (const auto type : {CodeApplicationCommand::CommandType::edit, CodeApplicationCommand::CommandType::create,
                                    CodeApplicationCommand::CommandType::delete_})
                QCOMPARE(failureOf(command(type, path, QStringLiteral("x"))), CodeApplyError::outsideProject(path).message());
        }
        QVERIFY(m_server->requests().isEmpty());
    }

    // A file that is not UTF-8 is never merged into an empty text or replaced
    // by the snippet; the block fails naming the file.
    void filesThatAreNotUtf8AreNeverMerged_data()
    {
        QTest::addColumn<CodeApplicationCommand::CommandType>("type");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("problem");
        const QByteArray latin1("let caf\xe9 = 1\n");
        // Eight bytes: the byte-order mark FF FE and then three letters of two bytes each. The
        // length is given because of the zeros.
        const QByteArray utf16("\xff\xfel\0e\0t\0", 8);
        const QString invalid = QStringLiteral("it holds bytes that are not valid UTF-8");
        const QString wide = QStringLiteral("it is UTF-16 text");
        QTest::newRow("edit Latin-1") << CodeApplicationCommand::CommandType::edit << latin1 << invalid;
        QTest::newRow("rewrite Latin-1") << CodeApplicationCommand::CommandType::rewrite << latin1 << invalid;
        // A create that meets an existing file needs the old text for its diff, so it fails on
        // this file like an edit.
        QTest::newRow("create over Latin-1") << CodeApplicationCommand::CommandType::create << latin1 << invalid;
        QTest::newRow("edit UTF-16") << CodeApplicationCommand::CommandType::edit << utf16 << wide;
    }
    void filesThatAreNotUtf8AreNeverMerged()
    {
        QFETCH(CodeApplicationCommand::CommandType, type);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, problem);
        // An answer is ready, so a merge that wrongly went ahead would succeed and show up as "(no
        // failure)".
        m_server->on("POST", completions, answerOf({"<update>x</update>"}));
        writeFile(QStringLiteral("Sources/Old.swift"), bytes);
        const QString path = QStringLiteral("Sources/Old.swift");
        QCOMPARE(failureOf(command(type, path, QStringLiteral("x"))), CodeApplyError::notUtf8(path, problem).message());
        QVERIFY(m_server->requests().isEmpty());
        // Deleting it still works: the snapshot keeps its bytes.
        QCOMPARE(process(command(CodeApplicationCommand::CommandType::delete_, path, {})).changes.first().suggestionType,
                 QStringLiteral("delete"));
    }

    // A create block for a file that exists replaces it: it is described as a
    // rewrite, diffed against the old text.
    void createOfAnExistingFileIsARewrite()
    {
        // The old text has no final line break, while the new one gets one, as the snippet below
        // shows.
        writeFile(QStringLiteral("Sources/Old.swift"), "a\nb");
        const CodeChangeSummary s =
            process(command(CodeApplicationCommand::CommandType::create, QStringLiteral("./Sources/Old.swift"),
                            QStringLiteral("a\nc\nd")))
                .changes.first();
        QCOMPARE(s.suggestionType, QStringLiteral("rewrite"));
        QCOMPARE(s.codeSnippet, QStringLiteral("a\nc\nd\n"));
        QCOMPARE(s.originalCode, std::optional<QString>("a\nb"));
        // A rewrite lists the whole old text as removed and then the whole new text as added, even
        // though both begin with the line a.
        QCOMPARE(render(*s.diffLines), QStringLiteral("r1:a r2:b a1:a a2:c a3:d"));
        // Three lines are counted, a, c and d. The empty piece after the final break is not among
        // them, unlike in the count for a new file.
        QCOMPARE(s.additions, 3);
        QCOMPARE(s.deletions, 2);
        QVERIFY(m_server->requests().isEmpty());
    }

    void editSendsTheFastApplyRequestAndDiffsAgainstTheOriginal()
    {
        // The opening tag is split between two deltas, so it can be found just after the pieces
        // have been joined.
        m_server->on("POST", completions, answerOf({"<upd", "ate>\na\nX\n", "c\n</update>"}));
        auto edit = command(CodeApplicationCommand::CommandType::edit, QStringLiteral("Sources/A.swift"),
                            QStringLiteral("// ... existing code ...\nX"));
        // The current text and the original differ in their second line, b2 against b, which shows
        // below which of them each step uses.
        const ChangeSet result = process(edit, QStringLiteral("a\nb2\nc"), QStringLiteral("a\nb\nc"));

        const QJsonObject body = m_server->requests().last().json();
        QCOMPARE(body.value("model").toString(), QStringLiteral("tandro-codex"));
        QCOMPARE(body.value("temperature").toDouble(), 0.7);
        QCOMPARE(body.value("intent").toString(), QStringLiteral("code-assistant"));
        QCOMPARE(body.value("thinking_mode"), QJsonValue(false));
        // These keys have to be missing altogether; a key present with a null value would fail
        // here.
        for (const char *absent : {"max_tokens", "tools", "tool_choice"})
            QVERIFY2(!body.contains(QLatin1String(absent)), absent);
        const QJsonArray messages = body.value("messages").toArray();
        QCOMPARE(messages.size(), 1);
        const QJsonObject message = messages.first().toObject();
        QCOMPARE(message.value("role").toString(), QStringLiteral("user"));
        // The code element holds the current text with b2, and the update element holds the block
        // as written, marker included. The instruction is sent empty.
        QCOMPARE(message.value("content").toString(),
                 QStringLiteral("<instruction></instruction>\n<code>a\nb2\nc</code>\n<update>// ... existing code "
                                "...\nX</update>"));
        for (const char *absent : {"name", "tool_calls", "tool_call_id"})
            QVERIFY2(!message.contains(QLatin1String(absent)), absent);

        const CodeChangeSummary &s = result.changes.first();
        QCOMPARE(s.suggestionType, QStringLiteral("edit"));
        QCOMPARE(s.codeSnippet, QStringLiteral("a\nX\nc"));
        QCOMPARE(s.originalCode, std::optional<QString>("a\nb\nc"));
        // The removed line is b, not b2, so the diff is made against the original, while the merge
        // worked on the current text.
        QCOMPARE(render(*s.diffLines), QStringLiteral("u1:a r2:b a2:X u3:c"));
        QCOMPARE(s.additions, 1);
        QCOMPARE(s.deletions, 1);
    }

    // A tagged answer ends as the file did and keeps the first line's
    // indentation; a file with NUL bytes (UTF-8 or not) or UTF-16 without a
    // byte-order mark is refused before any request.
    void mergeKeepsTheFileShapeAndRefusesWhatIsNotText_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("merged");
        // An empty refusal means that the merge must succeed; otherwise the merged column is not
        // looked at.
        QTest::addColumn<QString>("refusal");
        const QString update = QStringLiteral("<update>\na\nX\n</update>");
        QTest::newRow("final line break kept") << QByteArray("a\nb\n") << update << "a\nX\n" << QString();
        QTest::newRow("no final line break stays without") << QByteArray("a\nb") << update << "a\nX" << QString();
        // The file ends with a blank line and the answer does not. The file's ending wins, so both
        // final breaks come back.
        QTest::newRow("CR LF and blank lines at the end kept")
            << QByteArray("a\r\nb\r\n\r\n") << "<update>a\r\nX\r\n</update>" << "a\r\nX\r\n\r\n" << QString();
        QTest::newRow("first line's indentation kept")
            << QByteArray("    a\n    b\n") << "<update>\n    a\n    X\n</update>" << "    a\n    X\n" << QString();
        QTest::newRow("code element, tab indentation kept")
            << QByteArray("\ta\n") << "Merged:\n<code>\n\n\ta()\n</code>" << "\ta()\n" << QString();
        // An answer without tags is not fitted to the file's end: it keeps its final break
        // although the file has none.
        QTest::newRow("answer without tags keeps its own end") << QByteArray("a") << "a\nX\n" << "a\nX\n" << QString();
        // Zero bytes are valid UTF-8, so decoding alone would let this file through; the 21 bytes
        // include one zero after the first line.
        QTest::newRow("NUL bytes in valid UTF-8")
            << QByteArray("let a = 1\0\nlet b = 2\n", 21) << update << QString() << "it holds NUL bytes";
        // This file breaks both rules, and the zero byte is the reason that gets reported.
        QTest::newRow("NUL bytes beside invalid UTF-8")
            << QByteArray("\xff\0x", 3) << update << QString() << "it holds NUL bytes";
        // These bytes would also pass as UTF-8 with zeros in it. A zero after each letter marks
        // them as UTF-16, and the next row has the zeros in front.
        QTest::newRow("UTF-16 LE without a byte-order mark")
            << QByteArray("l\0e\0t\0 \0a\0\n\0", 12) << update << QString() << "it is UTF-16 text";
        QTest::newRow("UTF-16 BE without a byte-order mark")
            << QByteArray("\0l\0e\0t\0\n", 8) << update << QString() << "it is UTF-16 text";
        // The file's own line breaks and byte-order mark, whatever the model wrote.
        QTest::newRow("CR LF file, answer in LF") << QByteArray("a\r\nb\r\n") << update << "a\r\nX\r\n" << QString();
        QTest::newRow("LF file, answer in CR LF")
            << QByteArray("a\nb\n") << "<update>a\r\nX\r\n</update>" << "a\nX\n" << QString();
        // The file uses both kinds of break, so there is no single kind to bring back and the
        // answer's own are left alone.
        QTest::newRow("mixed line breaks: the answer's kept")
            << QByteArray("a\r\nb\nc\n") << "<update>a\nX\nc\n</update>" << "a\nX\nc\n" << QString();
        // The literal is split after the mark so that the a is not read as part of the last hex
        // escape.
        QTest::newRow("byte-order mark kept") << QByteArray("\xEF\xBB\xBF" "a\r\nb\r\n") << update
                                              << QStringLiteral("\uFEFFa\r\nX\r\n") << QString();
        // A mark that the model adds on its own is dropped, because the file has none.
        QTest::newRow("no byte-order mark, none added")
            << QByteArray("a\nb\n") << QStringLiteral("<update>\uFEFFa\nX\n</update>") << "a\nX\n" << QString();
    }
    void mergeKeepsTheFileShapeAndRefusesWhatIsNotText()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, answer);
        QFETCH(QString, merged);
        QFETCH(QString, refusal);
        // The one registered answer serves both the edit and the rewrite in the loop below.
        m_server->on("POST", completions, answerOf({answer}));
        const QString path = QStringLiteral("Sources/A.swift");
        writeFile(path, file);
        // As the chat reads it: the byte-order mark kept as U+FEFF.
        const QString current = text::decodeUtf8Strict(file).value_or(QString::fromUtf8(file));
        for (const auto type : {CodeApplicationCommand::CommandType::edit, CodeApplicationCommand::CommandType::rewrite}) {
            const auto block = command(type, path, QStringLiteral("X"));
            if (!refusal.isEmpty()) {
                QCOMPARE(failureOf(block, current, current), CodeApplyError::notUtf8(path, refusal).message());
                // The check comes before the request, so a refused file's text is not sent to the
                // server even though an answer is waiting.
                QVERIFY(m_server->requests().isEmpty());
                continue;
            }
            // An edit and a rewrite must give the same text here, as the file's shape does not
            // depend on the kind of command.
            QCOMPARE(process(block, current, current).changes.first().codeSnippet, merged);
            // The model never sees the mark.
            QVERIFY(!m_server->requests().last().json().value("messages").toArray().first().toObject()
                         .value("content").toString().contains(QChar(0xFEFF)));
        }
    }

    // A created file ends with a line break, in the block's own kind; one
    // that replaces a file takes that file's line breaks and byte-order mark.
    void aCreatedFileEndsWithItsLineBreakAndAReplacedOneKeepsItsForm_data()
    {
        QTest::addColumn<QByteArray>("existing");
        QTest::addColumn<QString>("block");
        QTest::addColumn<QString>("written");
        // A block of one line shows no kind of break, so a line feed is used. The next row takes
        // CR LF from the break inside the block.
        QTest::newRow("new file") << QByteArray() << "let a = 1" << "let a = 1\n";
        QTest::newRow("new file in CR LF") << QByteArray() << "a\r\nb" << "a\r\nb\r\n";
        // An empty block stays empty; adding a break would turn an empty file into one with a
        // blank line.
        QTest::newRow("empty block") << QByteArray() << "" << "";
        // Both the mark and the CR LF come from the old file: the block has neither, and its final
        // break is added in the same kind.
        QTest::newRow("replaces a CR LF file with a mark")
            << QByteArray("\xEF\xBB\xBF" "old\r\n") << "a\nb" << QStringLiteral("\uFEFFa\r\nb\r\n");
    }
    void aCreatedFileEndsWithItsLineBreakAndAReplacedOneKeepsItsForm()
    {
        QFETCH(QByteArray, existing);
        QFETCH(QString, block);
        QFETCH(QString, written);
        const QString path = QStringLiteral("Sources/New.swift");
        if (!existing.isEmpty())
            writeFile(path, existing);
        const CodeChangeSummary created =
            process(command(CodeApplicationCommand::CommandType::create, path, block)).changes.first();
        // The snippet is the whole text to be written, so the mark and the final line break are
        // part of it.
        QCOMPARE(created.codeSnippet, written);
        // The card shows the block's lines, no empty one after them.
        if (existing.isEmpty() && !block.isEmpty())
            QCOMPARE(created.diffLines->size(), MorphLLMProcessor::splitLines(block).size());
    }

    // A create of a file that is there with the same text changes nothing,
    // and is told so; with other text it is the rewrite it is.
    void recreatingAFileWithItsOwnTextIsNoChange()
    {
        // The file ends with a line break. The first command's text has it too, while the second
        // one's lacks it.
        writeFile(QStringLiteral("Same.swift"), "import A\n\nlet a = 1\n");
        const CodeChangeSummary same = process(command(CodeApplicationCommand::CommandType::create,
                                                       QStringLiteral("Same.swift"), QStringLiteral("import A\n\nlet a = 1\n")))
                                           .changes.first();
        QCOMPARE(same.additions, 0);
        QCOMPARE(same.deletions, 0);
        // With equal texts the diff shows the file as unchanged lines instead of listing
        // everything as removed and added. The empty u4 is the piece after the final break.
        QCOMPARE(render(*same.diffLines), QStringLiteral("u1:import A u2: u3:let a = 1 u4:"));
        // As an answer's block holds it, without the line break that ended its last line.
        const CodeChangeSummary block = process(command(CodeApplicationCommand::CommandType::create,
                                                        QStringLiteral("Same.swift"), QStringLiteral("import A\n\nlet a = 1")))
                                            .changes.first();
        // The missing break is added before the texts are compared, or this block would count as a
        // change.
        QCOMPARE(block.additions + block.deletions, 0);
        const CodeChangeSummary other = process(command(CodeApplicationCommand::CommandType::create,
                                                        QStringLiteral("Same.swift"), QStringLiteral("import B")))
                                            .changes.first();
        QCOMPARE(other.suggestionType, QStringLiteral("rewrite"));
        // The old text's empty last piece is listed as removed, but the new text gets no such line
        // after "import B".
        QCOMPARE(render(*other.diffLines), QStringLiteral("r1:import A r2: r3:let a = 1 r4: a1:import B"));
    }

    void rewriteUsesTheRewriteDiff()
    {
        m_server->on("POST", completions, answerOf({"x\ny"}));
        // No such file is written to disk in this test: the merge works on the texts passed to it.
        const CodeChangeSummary s = process(command(CodeApplicationCommand::CommandType::rewrite,
                                                    QStringLiteral("A.swift"), QStringLiteral("x\ny")),
                                            QStringLiteral("a\nb\nc"), QStringLiteral("a\nb\nc"))
                                        .changes.first();
        QCOMPARE(s.suggestionType, QStringLiteral("rewrite"));
        // The removed lines come first as one block, where the line diff of an edit would
        // alternate removed and added lines.
        QCOMPARE(render(*s.diffLines), QStringLiteral("r1:a r2:b r3:c a1:x a2:y"));
        QCOMPARE(s.deletions, 3);
        QCOMPARE(s.additions, 2);
    }

    void emptyMergeOfANonEmptyFileFails()
    {
        // The answer holds nothing but a marker, so cleaning it leaves an empty text. Accepting
        // that would wipe the file.
        m_server->on("POST", completions, answerOf({"<update>\n// ... existing code ...\n</update>"}));
        const auto edit = command(CodeApplicationCommand::CommandType::edit, QStringLiteral("A.swift"), QStringLiteral("x"));
        QCOMPARE(failureOf(edit, QStringLiteral("let a = 1"), QStringLiteral("let a = 1")),
                 CodeApplyError::emptyMerge(QStringLiteral("A.swift")).message());
        // An empty file may stay empty.
        QCOMPARE(process(edit).changes.first().codeSnippet, QString());
    }

    void streamFailuresReachTheCaller()
    {
        const auto edit = command(CodeApplicationCommand::CommandType::edit, QStringLiteral("A.swift"), QStringLiteral("x"));
        // The status, with the server's own words.
        m_server->on("POST", completions, FakeHttpServer::text(500, "down"));
        // The message joins the status with the body the server sent.
        QCOMPARE(failureOf(edit, QStringLiteral("a")), QStringLiteral("HTTP 500: down"));
        m_server->on("POST", completions,
                     FakeHttpServer::sse({textEvent(QStringLiteral("partial")),
                                          "data: {\"type\":\"error\",\"error\":{\"type\":\"overloaded_error\","
                                          "\"message\":\"Overloaded\"}}\n\n"}));
        // The error arrives after some text has already come in. The call has to fail, not treat
        // the partial text as a finished merge.
        QVERIFY(failureOf(edit, QStringLiteral("a")).contains(QStringLiteral("Overloaded")));
    }

    void aStoppedMergeEndsWithCancellation()
    {
        m_server->on("POST", completions, answerOf({"a", "b"}));
        std::stop_source stop;
        // The stop is requested before the call starts, so the merge has to notice it before
        // sending anything.
        stop.request_stop();
        const auto edit = command(CodeApplicationCommand::CommandType::edit, QStringLiteral("A.swift"), QStringLiteral("x"));
        // The call is made directly because the process helper takes no stop token. The exception
        // type matters here: a stopped merge must not look like a failed one.
        QVERIFY_THROWS_EXCEPTION(CancelledError,
                                 test::runSync(m_processor->processCodeBlock(edit, QStringLiteral("a"), {}, stop.get_token())));
        QVERIFY(m_server->requests().isEmpty());
    }
};

TANDRO_TEST_MAIN(MorphLLMProcessorTest)
#include "tst_morph_llm_processor.moc"
