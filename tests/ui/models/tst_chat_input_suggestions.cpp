// Tests of the chat input's suggestions: mention queries after the last @, slash commands and their list.
#include "support/TestMain.h"
#include "support/VirtualClock.h"
#include "ui/models/ChatInputSuggestions.h"

#include <QTest>

using namespace tandro;
using namespace tandro::ui;
using namespace std::chrono_literals;

namespace chat_input_suggestions_test {

namespace {

// Runs the chat input's suggestions against a text held by the test, a search that answers from a
// script, and a clock that moves only when told to. A test types through the fixture, which stores
// the text and reports the change; waiting then moves the clock on so that a delayed search can
// fire and fill the mention list. Accepting a row goes the other way, writing the completed text
// back through the fixture's setter and reporting a mention to its callback. The search log is
// shared by both directions of a search: it records the queries and supplies the answer. The
// parsing and matching functions are static, so their tables run without a fixture.
struct SearchLog {
    QStringList queries;
    // Read when a search runs, not when the fixture is built, so a test can change the answer
    // between two searches.
    QList<MentionOption> results;
};

// Answers with the scripted list whatever the query is, so what a test sees in the suggestions
// shows how the results are handled, not how well they match. The log is held by pointer and must
// outlive the task.
QCoro::Task<QList<MentionOption>> loggedSearch(SearchLog *log, QString query, int limit)
{
    Q_UNUSED(limit);
    log->queries.append(query);
    co_return log->results;
}

// The id is new on each call, so two options with the same name still differ. "Foo.swift" gets the
// path "/p/Foo.swift".
MentionOption suggestedFile(const QString &name)
{
    MentionOption option;
    option.id = QUuid::createUuid();
    option.type = MentionType::file;
    option.displayName = name;
    option.metadata = FileMetadata{QStringLiteral("/p/") + name, name, QStringLiteral("swift")};
    return option;
}

// The suggestions over a text the test owns, a scripted search and a virtual clock.
struct SuggestionsFixture {
    // Declared before the suggestions, which take it in their initializer; members are destroyed
    // in reverse order, so the clock also outlives them.
    test::VirtualClock clock;
    SearchLog log;
    QString text;
    QList<MentionOption> chosen;
    ChatInputSuggestions suggestions{clock};

    SuggestionsFixture()
    {
        suggestions.setAvailableCommands(ChatCommand::allCases());
        // The lambda captures the log's address and passes it on as an argument, so the coroutine
        // keeps what it needs in its own frame and does not depend on the lambda's captures.
        SearchLog *searchLog = &log;
        suggestions.setMentionSearch([searchLog](QString q, int l) { return loggedSearch(searchLog, std::move(q), l); });
        // Both accessors work on the same string, so a completion written by the suggestions is
        // what they read next. The setter does not report a change back. These lambdas hold the
        // fixture's address, so it must stay where it was built.
        suggestions.setTextAccess([this] { return text; }, [this](const QString &t) { text = t; });
        suggestions.setOnMentionSelected([this](const MentionOption &o) { chosen.append(o); });
    }
    // The text is stored before the change is reported, so a handler that reads it through the
    // accessor finds the new value.
    void type(const QString &t)
    {
        text = t;
        suggestions.handleTextChange(t);
    }
    void wait(std::chrono::milliseconds ms)
    {
        clock.advance(ms);
        // Work released by the clock may queue further events, so several rounds are run, not one.
        for (int i = 0; i < 4; ++i)
            QCoreApplication::processEvents();
    }
};

} // namespace

class ChatInputSuggestionsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void mentionQueryFollowsTheLastAtSign_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("hasQuery");
        QTest::addColumn<QString>("query");
        // A bare "@" is a query with empty text, which differs from having no query at all.
        QTest::newRow("bare at") << "@" << true << "";
        QTest::newRow("after a letter") << "foo@bar" << false << "";
        QTest::newRow("mail address") << "mail a@b" << false << "";
        QTest::newRow("after a space") << "see @Vi" << true << "Vi";
        // With the first "@" the rest would be "b @cd", which holds a space and so would be no
        // query; the last one gives "cd".
        QTest::newRow("last of several") << "a @b @cd" << true << "cd";
        // The rest after the "@" is "foo bar", and the space in it means the mention is already
        // finished.
        QTest::newRow("space ends it") << "@foo bar" << false << "";
        QTest::newRow("line feed ends it") << "@foo\nbar" << false << "";
        // A tab does not end the query, unlike the space and the line feed above.
        QTest::newRow("tab stays in it") << "@foo\tbar" << true << "foo\tbar";
        QTest::newRow("after a line break") << "x\n@Ma" << true << "Ma";
        // U+2029 before the "@" counts as a break between words, just as a line feed does.
        QTest::newRow("after a paragraph separator") << QStringLiteral("x\u2029@Ma") << true << "Ma";
        QTest::newRow("no at") << "hello" << false << "";
    }
    void mentionQueryFollowsTheLastAtSign()
    {
        QFETCH(QString, text);
        QFETCH(bool, hasQuery);
        QFETCH(QString, query);
        const auto result = ChatInputSuggestions::mentionQuery(text);
        QCOMPARE(result.has_value(), hasQuery);
        // Dereferencing an empty optional is undefined, so the query is compared just where one is
        // expected; its column is filler in the other rows.
        if (hasQuery)
            QCOMPARE(*result, query);
    }

    void commandsMatchTheTypedPrefix_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("names");
        // The order is part of the result: commands come in the order in which allCases gives
        // them.
        QTest::newRow("slash lists all") << "/" << QStringList{"/tests", "/docs"};
        QTest::newRow("upper case") << "/TE" << QStringList{"/tests"};
        // Spaces before the slash are skipped before the prefix is compared.
        QTest::newRow("leading spaces") << "  /docs" << QStringList{"/docs"};
        QTest::newRow("whole name") << "/tests" << QStringList{"/tests"};
        QTest::newRow("no match") << "/x" << QStringList{};
    }
    void commandsMatchTheTypedPrefix()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, names);
        QStringList got;
        for (const ChatCommand c : ChatInputSuggestions::matchingCommands(ChatCommand::allCases(), text))
            got.append(c.rawValue());
        QCOMPARE(got, names);
    }

    void commandListOpensAndCloses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("withCommands");
        QTest::addColumn<bool>("shown");
        QTest::newRow("slash") << "/" << true << true;
        QTest::newRow("prefix") << " /te" << true << true;
        QTest::newRow("argument typed") << "/tests now" << true << false;
        QTest::newRow("no commands available") << "/" << false << false;
    }
    void commandListOpensAndCloses()
    {
        QFETCH(QString, text);
        QFETCH(bool, withCommands);
        QFETCH(bool, shown);
        SuggestionsFixture f;
        if (!withCommands)
            f.suggestions.setAvailableCommands({});
        // A lone slash comes first, so that with commands available the list is already open and
        // "/tests now" has to close it.
        f.type(QStringLiteral("/"));
        f.type(text);
        QCOMPARE(f.suggestions.showCommandSuggestions(), shown);
    }

    void choosingACommandReplacesTheWholeText()
    {
        SuggestionsFixture f;
        f.type(QStringLiteral("  /te"));
        QVERIFY(f.suggestions.acceptHighlightedSuggestion());
        // The whole text is replaced, leading spaces included, and a space follows the name so
        // that an argument can be typed.
        QCOMPARE(f.text, QStringLiteral("/tests "));
        QVERIFY(!f.suggestions.showCommandSuggestions());
        QVERIFY(!f.suggestions.acceptHighlightedSuggestion()); // nothing left to accept
    }

    // Each change restarts the delay. The keys fall at 0, 100 and 200 ms and the search is seen by
    // 400 ms, so "V" and "Vi" never reach it.
    void onlyTheLastQueryWithinTheDelayIsSearched()
    {
        SuggestionsFixture f;
        f.log.results = {suggestedFile(QStringLiteral("Foo.swift")), suggestedFile(QStringLiteral("View.swift"))};
        f.type(QStringLiteral("@V"));
        f.wait(100ms);
        f.type(QStringLiteral("@Vi"));
        f.wait(100ms);
        f.type(QStringLiteral("@Vie"));
        QVERIFY(!f.suggestions.showMentionSuggestions());
        f.wait(200ms);
        QCOMPARE(f.log.queries, QStringList{QStringLiteral("Vie")});
        QVERIFY(f.suggestions.showMentionSuggestions());
        // Both scripted files are listed although "Foo.swift" does not contain "Vie": the results
        // are shown as the search returned them.
        QCOMPARE(f.suggestions.mentionSuggestions().size(), 2);
    }

    void searchWithoutResultsClosesTheList()
    {
        SuggestionsFixture f;
        f.log.results = {suggestedFile(QStringLiteral("Foo.swift"))};
        f.type(QStringLiteral("@F"));
        f.wait(200ms);
        QVERIFY(f.suggestions.showMentionSuggestions());
        // The list is open at this point, so the empty answer to the next query has something to
        // close.
        f.log.results.clear();
        f.type(QStringLiteral("@Fx"));
        f.wait(200ms);
        QVERIFY(!f.suggestions.showMentionSuggestions());
    }

    void aBareAtClosesAndEmptiesTheMentionList()
    {
        SuggestionsFixture f;
        f.log.results = {suggestedFile(QStringLiteral("Foo.swift"))};
        f.type(QStringLiteral("@F"));
        f.wait(200ms);
        // The list goes at once, without waiting for the clock, because an empty query starts no
        // search.
        f.type(QStringLiteral("@"));
        QVERIFY(!f.suggestions.showMentionSuggestions());
        QVERIFY(f.suggestions.mentionSuggestions().isEmpty());
        // Waits longer than the delay to show that no search was merely late: the count stays at
        // the one made for "F".
        f.wait(300ms);
        QCOMPARE(f.log.queries.size(), 1);
    }

    void escapeLeavesAPendingSearchRunning()
    {
        SuggestionsFixture f;
        f.log.results = {suggestedFile(QStringLiteral("Foo.swift"))};
        f.type(QStringLiteral("@Fo"));
        // Dismissed before the delay has passed. The search still runs, and its results open the
        // list.
        f.suggestions.dismissSuggestions();
        f.wait(200ms);
        QVERIFY(f.suggestions.showMentionSuggestions());
    }

    void clearedTextKeepsThePendingSearchAndAChoiceLeavesItEmpty()
    {
        SuggestionsFixture f;
        f.log.results = {suggestedFile(QStringLiteral("Foo.swift"))};
        f.type(QStringLiteral("@Fo"));
        f.type(QString()); // no list shown, no "@", no "/": nothing changes
        f.wait(200ms);
        QVERIFY(f.suggestions.showMentionSuggestions());
        QVERIFY(f.suggestions.acceptHighlightedSuggestion());
        // The text holds no "@" to complete, so nothing is written, yet the choice is still
        // reported to the callback.
        QCOMPARE(f.text, QString());
        QCOMPARE(f.chosen.size(), 1);
    }

    void choosingAMentionCompletesTheWordOnce()
    {
        SuggestionsFixture f;
        f.log.results = {suggestedFile(QStringLiteral("Foo.swift"))};
        f.type(QStringLiteral("Look at @Fo"));
        f.wait(200ms);
        QVERIFY(f.suggestions.acceptHighlightedSuggestion());
        // The part from the last "@" on is replaced by the full name and a space; the words before
        // it stay.
        QCOMPARE(f.text, QStringLiteral("Look at @Foo.swift "));
        QCOMPARE(f.chosen.size(), 1);
        QCOMPARE(f.chosen.first().displayName, QStringLiteral("Foo.swift"));
        QVERIFY(!f.suggestions.showMentionSuggestions());
    }

    void highlightStopsAtTheEndsAndTheMentionListWins()
    {
        SuggestionsFixture f;
        f.log.results = {suggestedFile(QStringLiteral("A.swift")), suggestedFile(QStringLiteral("B.swift")),
                         suggestedFile(QStringLiteral("C.swift"))};
        QVERIFY(!f.suggestions.moveSelectionDown()); // no list: the caret moves
        f.type(QStringLiteral("@x"));
        f.wait(200ms);
        // At the top the highlight stays on row 0, but the call still returns true, so the key
        // counts as used and the caret does not move.
        QVERIFY(f.suggestions.moveSelectionUp());
        QCOMPARE(f.suggestions.selectedMentionIndex(), 0);
        for (int i = 0; i < 5; ++i)
            QVERIFY(f.suggestions.moveSelectionDown());
        QCOMPARE(f.suggestions.selectedMentionIndex(), 2);
        QVERIFY(f.suggestions.acceptHighlightedSuggestion());
        QCOMPARE(f.chosen.first().displayName, QStringLiteral("C.swift"));
    }

    void aPickedMentionIsNamedInTheDraftOnce_data()
    {
        QTest::addColumn<QString>("draft");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << "" << "@Foo.swift ";
        QTest::newRow("text") << "Look" << "Look @Foo.swift ";
        QTest::newRow("trailing space") << "Look " << "Look @Foo.swift ";
        QTest::newRow("already named") << "see @Foo.swift now" << "see @Foo.swift now";
        // A name counts as present just when it ends there: "@Foo.swiftx" starts with the same
        // letters but names another file, so the mention is added.
        QTest::newRow("longer name is another") << "@Foo.swiftx" << "@Foo.swiftx @Foo.swift ";
    }
    void aPickedMentionIsNamedInTheDraftOnce()
    {
        QFETCH(QString, draft);
        QFETCH(QString, expected);
        QCOMPARE(ChatInputSuggestions::withMentionAppended(draft, QStringLiteral("Foo.swift")), expected);
    }
};

} // namespace chat_input_suggestions_test

TANDRO_TEST_MAIN(chat_input_suggestions_test::ChatInputSuggestionsTest)
#include "tst_chat_input_suggestions.moc"
