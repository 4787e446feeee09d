// Tests of the mention picker sheet: loading, searching, empty states, late answers, ticks, cancelling.
#include "chat/ChatViewModel.h"
#include "support/ChatFixture.h"
#include "support/TestMain.h"
#include "ui/chat/ChatPanels.h"
#include "ui/chat/AddContextMenu.h"
#include "ui/chat/ChatView.h"
#include "ui/chat/ChatWindowDoubles.h"
#include "ui/chat/MentionPickerSheet.h"
#include "ui/common/PopoverKit.h"
#include "ui/common/Toolkit.h"
#include "ui/common/Screenshot.h"

#include "services/ErrorService.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include "support/TestFolder.h"
#include <QTest>

#include <qcoro/qcorosignal.h>

namespace mention_picker_test {

using namespace tandro;
using namespace tandro::ui;
using Kind = MentionPickerSheet::Kind;

namespace {

// One call of the fake source, answered when the test says so.
class PendingAnswer final : public QObject {
    Q_OBJECT
public:
    // The request as text, such as "files 100", "count" or "search Ab 50". Tests look calls up by
    // this exact spelling, so a change to it in the source below must be made in the tests too.
    QString call;
    QList<MentionOption> options;
    qint64 count = 0;
    // Lets the same request be made twice: find() passes over answered calls, and the fixture's
    // destructor answers just those still open.
    bool answered = false;
    // The result is stored before done() is emitted, because the coroutine waiting on that signal
    // reads options or count once it resumes.
    void answer(QList<MentionOption> result, qint64 total = 0)
    {
        options = std::move(result);
        count = total;
        answered = true;
        Q_EMIT done();
    }
Q_SIGNALS:
    void done();
};

// The mention source of the sheets; every call waits for the test to answer it.
class HandAnsweredSource final : public MentionPickerSourceProtocol {
public:
    // Every call ever made, in order; answered ones stay. Each is held by unique_ptr so that its
    // address survives growth of the vector: suspended coroutines keep raw pointers to these
    // objects.
    std::vector<std::unique_ptr<PendingAnswer>> calls;

    // The newest call, answered or not. At least one call must have been made.
    PendingAnswer &last() { return *calls.back(); }
    // Returns the oldest unanswered call with this text, so a repeated request is answered in the
    // order it was made.
    PendingAnswer &find(const QString &call)
    {
        for (auto &pending : calls)
            if (pending->call == call && !pending->answered)
                return *pending;
        // There is no reference to return here, so a request the sheet did not make ends the whole
        // test program and names the call that was expected.
        qFatal("no pending call %s", qPrintable(call));
    }
    // Answered calls are listed too, so tests can compare the full history or skip the first load
    // with mid().
    QStringList callNames() const
    {
        QStringList names;
        for (const auto &pending : calls)
            names.append(pending->call);
        return names;
    }

    QCoro::Task<QList<MentionOption>> getIndexedFileOptions(int limit) override
    {
        // The limit is part of the text, so a test that finds "files 100" has also checked which
        // limit the sheet asked for.
        co_return (co_await wait(u"files "_qs + QString::number(limit)))->options;
    }
    // The one call that reads count from its answer; the others read options. Tests answer it with
    // an empty list and a total, as in answer({}, 250).
    QCoro::Task<qint64> countIndexedFiles() override { co_return (co_await wait(u"count"_qs))->count; }
    QCoro::Task<QList<MentionOption>> searchIndexedFiles(QString query, int limit) override
    {
        // Query and limit are joined by a space: "Ab" with 50 becomes "search Ab 50". The
        // framework search below has no limit and gives "search Ab".
        co_return (co_await wait(u"search "_qs + query + u' ' + QString::number(limit)))->options;
    }
    QCoro::Task<QList<MentionOption>> getAppleFrameworkOptions() override
    {
        co_return (co_await wait(u"frameworks"_qs))->options;
    }
    QCoro::Task<QList<MentionOption>> searchAppleFrameworks(QString query) override
    {
        co_return (co_await wait(u"search "_qs + query))->options;
    }

private:
    // Takes the text by value, so the coroutine owns it. The returned pointer belongs to calls and
    // stays valid as long as the source does.
    QCoro::Task<PendingAnswer *> wait(QString call)
    {
        calls.push_back(std::make_unique<PendingAnswer>());
        PendingAnswer *pending = calls.back().get();
        pending->call = std::move(call);
        // The call is already in the list when the coroutine suspends here, so the test can find
        // it. Without an answer() it would stay suspended, which is why the fixture answers
        // leftovers.
        co_await qCoro(pending, &PendingAnswer::done);
        co_return pending;
    }
};

// New ids on every call, as the real service makes them.
MentionOption option(Kind kind, const QString &name)
{
    MentionOption o;
    o.id = QUuid::createUuid();
    o.displayName = name;
    o.insertText = u'@' + name;
    if (kind == Kind::files) {
        o.type = MentionType::file;
        o.icon = u"swift"_qs;
        o.iconColor = SystemColor::orange;
        o.subtitle = u".../Sources/"_qs + name;
        // The path is built from the name alone, so two options named "A" share a path while their
        // ids differ. The test of ticks surviving a search depends on this.
        o.metadata = FileMetadata{u"/work/App/Sources/"_qs + name, name, u"swift"_qs};
    } else {
        o.type = MentionType::appleDoc;
        o.icon = u"applelogo"_qs;
        o.subtitle = name + u" gives you the tools to build the interface of your app, across every device."_qs;
        // The name is lower-cased for the page address: "MapKit" ends in "mapkit", which the last
        // test expects in the sent message.
        o.metadata = AppleDocMetadata{u"doc://"_qs + name, name, u"https://developer.apple.com/documentation/"_qs + name.toLower()};
    }
    return o;
}

QList<MentionOption> options(Kind kind, const QStringList &names)
{
    QList<MentionOption> out;
    for (const QString &name : names)
        out.append(option(kind, name));
    return out;
}

// Reduces options to their names, in order, so lists can be compared although every option has a
// random id.
QStringList names(const QList<MentionOption> &list)
{
    QStringList out;
    for (const MentionOption &o : list)
        out.append(o.displayName);
    return out;
}

// Runs several rounds because handling one event can queue the next, such as a resumed coroutine
// that updates the sheet. It does not wait for work that takes real time; QTRY_ macros do that.
void settle()
{
    for (int i = 0; i < 4; ++i)
        QCoreApplication::processEvents();
}

// A sheet over the hand-answered source, recording its callbacks.
struct SheetFixture {
    // The fixture keeps its own share of the source, so the calls can still be answered after the
    // sheet is destroyed.
    std::shared_ptr<HandAnsweredSource> source = std::make_shared<HandAnsweredSource>();
    // One entry per confirmation, so its size tells how often the sheet handed over a choice.
    QList<QList<MentionOption>> selections;
    int closes = 0;
    std::unique_ptr<MentionPickerSheet> sheet;

    // The callbacks capture this fixture's address, so it has to stay where it was built. Once the
    // constructor returns, the sheet's first requests are waiting in the source.
    explicit SheetFixture(Kind kind)
    {
        sheet = std::make_unique<MentionPickerSheet>(
            kind, source, [this](QList<MentionOption> chosen) { selections.append(chosen); }, [this] { ++closes; });
        sheet->show();
        settle();
    }
    // Calls still out are answered after the sheet is gone, so no waiting
    // coroutine outlives the test.
    ~SheetFixture()
    {
        // The sheet goes first, so the empty answers below meet no living sheet.
        sheet.reset();
        for (auto &pending : source->calls)
            if (!pending->answered)
                pending->answer({});
        // Lets the resumed coroutines run to their end while the source they belong to still
        // exists.
        settle();
    }
    // Answers the first load with these names (and count, for files).
    void load(const QStringList &list, qint64 count = 0)
    {
        const Kind kind = sheet->kind();
        if (kind == Kind::files) {
            // Found by text and not by position, so the first load can also be answered after
            // later searches have been made.
            source->find(u"files 100"_qs).answer(options(kind, list));
            // The total is a request of its own and may differ from the list's length, as with 3
            // names and a count of 250. For docs the count argument is unused.
            source->find(u"count"_qs).answer({}, count);
        } else {
            source->find(u"frameworks"_qs).answer(options(kind, list));
        }
        settle();
    }
    // Replaces the field's text one key at a time: "Ab" on an empty field makes the sheet search
    // for "A" and then for "Ab". Events settle after the last key.
    void type(const QString &text)
    {
        QLineEdit *field = sheet->searchField()->field();
        field->selectAll();
        // keyClicks() with an empty text would press nothing, so Backspace deletes the selected
        // text instead.
        if (text.isEmpty())
            QTest::keyClick(field, Qt::Key_Backspace);
        else
            QTest::keyClicks(field, text);
        settle();
    }
    void click(const QString &name)
    {
        for (MentionPickerRow *row : sheet->rows())
            if (row->option().displayName == name) {
                // Clicks near the top right corner, away from the icon and name, to check that the
                // row takes clicks out to its edge.
                QTest::mouseClick(row->button(), Qt::LeftButton, {}, QPoint(row->button()->width() - 4, 4));
                settle();
                // Leaves at once: events have run since rows() was read, so the remaining row
                // pointers are not used again.
                return;
            }
        // QFAIL marks the test as failed but returns from this helper alone; the calling test goes
        // on.
        QFAIL("no such row");
    }
};

} // namespace

// The same steps run for both kinds of sheet, and the `files` conditions choose what to expect:
// file requests carry a limit and come with a separate count, framework requests have neither.
class MentionPickerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The theme is shared by all tests of the program, so each one leaves it on the system setting
    // for the next.
    void cleanup() { Theme::instance().setPreference(AppearancePreference::system); }

    // Qt Test does not run slots ending in _data as tests. The other _data slots call this one to
    // get a row for each kind.
    void bothSheets_data()
    {
        QTest::addColumn<Kind>("kind");
        QTest::newRow("files") << Kind::files;
        QTest::newRow("docs") << Kind::docs;
    }

    // Loading, then the list with its counts; every keystroke searches with
    // the sheet's limit; no match and no data show their empty states.
    void loadsSearchesAndShowsEmptyStates_data() { bothSheets_data(); }
    void loadsSearchesAndShowsEmptyStates()
    {
        QFETCH(Kind, kind);
        const bool files = kind == Kind::files;
        SheetFixture f(kind);
        QVERIFY(f.sheet->isLoading());
        QVERIFY(f.sheet->loadingState()->isVisible());
        QCOMPARE(f.sheet->countLabel()->text(), files ? u"0 indexed"_qs : u"0 frameworks"_qs);
        // Files start with two requests and docs with one; the offsets 2 and 1 used with mid()
        // further down skip exactly these.
        QCOMPARE(f.source->callNames(), files ? QStringList({u"files 100"_qs, u"count"_qs}) : QStringList({u"frameworks"_qs}));

        f.load({u"A"_qs, u"B"_qs, u"C"_qs}, 250);
        QVERIFY(!f.sheet->isLoading());
        QCOMPARE(f.sheet->rows().size(), 3);
        // With 3 rows and a count of 250, the files label shows the count's answer, while the docs
        // label shows the number of rows.
        QCOMPARE(f.sheet->countLabel()->text(), files ? u"250 indexed"_qs : u"3 frameworks"_qs);
        QVERIFY(!f.sheet->addButton()->isEnabled());

        f.type(u"Ab"_qs);
        QCOMPARE(f.source->callNames().mid(files ? 2 : 1),
                 files ? QStringList({u"search A 50"_qs, u"search Ab 50"_qs}) : QStringList({u"search A"_qs, u"search Ab"_qs}));
        QVERIFY(f.sheet->searchField()->clearButton()->isVisible());
        // Just the newest search is answered; the one for "A" stays open until the fixture's
        // destructor.
        f.source->find(files ? u"search Ab 50"_qs : u"search Ab"_qs).answer({});
        settle();
        QVERIFY(f.sheet->emptyState()->isVisible());
        QCOMPARE(f.sheet->emptyStateTexts(),
                 files ? QStringList({u"magnifyingglass"_qs, u"No files found"_qs, u"Try a different search term"_qs})
                       : QStringList({u"magnifyingglass"_qs, u"No frameworks found"_qs, u"Try a different search term"_qs}));
        // The index count does not follow the search; the framework count does.
        QCOMPARE(f.sheet->countLabel()->text(), files ? u"250 indexed"_qs : u"0 frameworks"_qs);

        // The clear button empties the field and reloads the full list.
        QTest::mouseClick(f.sheet->searchField()->clearButton(), Qt::LeftButton);
        settle();
        QVERIFY(!f.sheet->searchField()->clearButton()->isVisible());
        // An emptied field asks for the full list again and not for a search with an empty query.
        QCOMPARE(f.source->callNames().last(), files ? u"files 100"_qs : u"frameworks"_qs);
        f.source->last().answer({});
        settle();
        // An empty list without a search term means there is no data at all, so the icon and texts
        // differ from those of a search without a match.
        QCOMPARE(f.sheet->emptyStateTexts(),
                 files ? QStringList({u"doc.text.magnifyingglass"_qs, u"No indexed files"_qs,
                                      u"Index your project to see files here"_qs})
                       : QStringList({u"applelogo"_qs, u"No frameworks loaded"_qs, u"Check your internet connection"_qs}));
    }

    // An overtaken search answering late is dropped, also when the first
    // load is the overtaken one.
    void lateAnswersAreDropped_data() { bothSheets_data(); }
    void lateAnswersAreDropped()
    {
        QFETCH(Kind, kind);
        const bool files = kind == Kind::files;
        SheetFixture f(kind);
        // Leaves the first load, "M" and "Ma" all unanswered together. They are then answered out
        // of order: "Ma", the first load, "M".
        f.type(u"Ma"_qs); // before the first load answers
        f.source->find(files ? u"search Ma 50"_qs : u"search Ma"_qs).answer(options(kind, {u"Map"_qs}));
        settle();
        f.load({u"Old1"_qs, u"Old2"_qs}, 7);
        QVERIFY(!f.sheet->isLoading());
        QCOMPARE(names(f.sheet->options()), QStringList{u"Map"_qs});
        // The count is taken although the list that was requested with it is dropped, since it
        // does not depend on the search.
        if (files)
            QCOMPARE(f.sheet->totalFilesCount(), qint64(7));
        // "M" answering after "Ma" changes nothing either.
        f.source->find(files ? u"search M 50"_qs : u"search M"_qs).answer(options(kind, {u"Mesh"_qs, u"Metal"_qs}));
        settle();
        QCOMPARE(names(f.sheet->options()), QStringList{u"Map"_qs});
    }

    // Ticks are kept by path or identifier: they survive a search, and "Add
    // to Context" passes every tick, listed ones first in list order.
    void ticksSurviveASearchAndConfirmInListOrder_data() { bothSheets_data(); }
    void ticksSurviveASearchAndConfirmInListOrder()
    {
        QFETCH(Kind, kind);
        const bool files = kind == Kind::files;
        SheetFixture f(kind);
        f.load({u"A"_qs, u"B"_qs, u"C"_qs}, 3);
        // Ticked as C, A, B and then B again, so the order of clicks differs from the list's order
        // and 3 ticks fall back to 2.
        f.click(u"C"_qs);
        f.click(u"A"_qs);
        f.click(u"B"_qs);
        f.click(u"B"_qs); // twice: unticked again
        QCOMPARE(f.sheet->selectedLabel()->text(), u"2 selected"_qs);
        QVERIFY(f.sheet->addButton()->isEnabled());

        f.type(u"x"_qs);
        f.source->last().answer(options(kind, {u"X"_qs, u"A"_qs})); // new ids for A
        settle();
        // C is missing from the new results but still counts, so A and C make 2.
        QCOMPARE(f.sheet->selectedLabel()->text(), u"2 selected"_qs);
        const QList<MentionPickerRow *> rows = f.sheet->rows();
        QVERIFY(!rows[0]->isSelected());
        QVERIFY(rows[1]->isSelected()); // A still ticked under its new id
        f.click(u"X"_qs);
        // Ticking a row reports nothing by itself; the choice is passed on by the button.
        QCOMPARE(f.selections.size(), 0);

        QTest::mouseClick(f.sheet->addButton(), Qt::LeftButton);
        QCOMPARE(f.selections.size(), 1);
        // Listed ticks in list order (X, A), then C, ticked earlier and no longer listed.
        QCOMPARE(names(f.selections[0]), (QStringList{u"X"_qs, u"A"_qs, u"C"_qs}));
        QCOMPARE(f.closes, 1);
        // Index 2 is C, which the search no longer lists. Its whole option must have been kept,
        // metadata included, and not just its key.
        if (files)
            QVERIFY(std::holds_alternative<FileMetadata>(f.selections[0][2].metadata));
    }

    void cancelClosesWithoutChoosing_data() { bothSheets_data(); }
    void cancelClosesWithoutChoosing()
    {
        QFETCH(Kind, kind);
        SheetFixture f(kind);
        f.load({u"A"_qs});
        // With a row ticked, a cancel that wrongly passed on the ticks would show up in
        // selections.
        f.click(u"A"_qs);
        QTest::mouseClick(f.sheet->cancelButton(), Qt::LeftButton);
        QCOMPARE(f.closes, 1);
        QVERIFY(f.selections.isEmpty());
    }

    // A sheet closed while a call is out is not touched when it answers.
    void answerAfterTheSheetIsGone()
    {
        // There is nothing to compare: the test passes if both answers arrive without a crash
        // after the sheet is destroyed.
        SheetFixture f(Kind::docs);
        f.type(u"S"_qs);
        f.sheet.reset();
        f.source->find(u"frameworks"_qs).answer(options(Kind::docs, {u"SwiftUI"_qs}));
        f.source->find(u"search S"_qs).answer(options(Kind::docs, {u"SwiftUI"_qs}));
        settle();
    }

    void screenshots()
    {
        for (const Kind kind : {Kind::files, Kind::docs}) {
            const bool files = kind == Kind::files;
            SheetFixture f(kind);
            // The 128 shows in the files sheet alone; load() ignores it for docs.
            f.load(files ? QStringList{u"ContentView.swift"_qs, u"AppDelegate.swift"_qs, u"Model.swift"_qs}
                         : QStringList{u"SwiftUI"_qs, u"UIKit"_qs, u"MapKit"_qs},
                   128);
            f.click(files ? u"AppDelegate.swift"_qs : u"UIKit"_qs);
            QCOMPARE(test::saveScreenshots(f.sheet.get(), files ? u"files_sheet"_qs : u"docs_sheet"_qs).size(), test::screenshotsPerView());
            // A second fixture has its own source, so its empty answers cannot mix with the calls
            // of the first.
            SheetFixture empty(kind);
            empty.load({});
            QCOMPARE(test::saveScreenshots(empty.sheet.get(), files ? u"files_sheet_empty"_qs : u"docs_sheet_empty"_qs)
                         .size(),
                     test::screenshotsPerView());
        }
    }

    // From the add-context menu through both sheets to the message sent.
    void fileAndDocumentationReachTheSentMessage()
    {
        tandro::test::TestFolder dir;
        const QString path = dir.filePath(u"Model.swift"_qs);
        {
            // The inner scope closes the file, so its content is on disk before the chat reads it.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("struct Model {}\n");
        }
        test::ChatFixture chat;
        // The file is the open project's: only those are read.
        CodeContext project;
        project.projectPath = dir.path();
        chat.observer->context = project;
        std::unique_ptr<ChatViewModel> model = chat.make();
        model->models()->setSelected(test::chatModel("m1"));
        test::FakeChatWindowObserver observer;
        observer.setProject(dir.path());
        ErrorService errors{chat.clock};
        ChatView::Dependencies deps(*model, observer, errors);
        deps.clock = &chat.clock;
        ChatView view(std::move(deps));
        view.resize(420, 700);
        view.show();
        settle();

        // One source serves both sheets; the texts of the requests tell them apart.
        auto source = std::make_shared<HandAnsweredSource>();
        view.setIndexedFilesSheet(MentionPickerSheet::builder(Kind::files, source));
        view.setAppleDocsSheet(MentionPickerSheet::builder(Kind::docs, source));
        // Goes the user's way once: opens the menu, clicks an entry (0 for files, 1 for docs),
        // answers the new sheet's requests, ticks the row called name and confirms. A failed check
        // inside returns from the lambda, not from the test.
        const auto pick = [&](int entry, const QString &name, MentionOption chosen) {
            SearchContextMenuView *menu = SearchContextMenuView::presentAddContextMenu(*model, view, &view);
            QVERIFY(ChatPanels::of(*model).showSearchMenu());
            QTest::mouseClick(menu->entries().at(entry), Qt::LeftButton, {}, QPoint(2, 2));
            settle();
            QVERIFY(!ChatPanels::of(*model).showSearchMenu());
            QVERIFY(view.openSheet());
            auto *sheet = view.openSheet()->findChild<MentionPickerSheet *>();
            QVERIFY(sheet);
            if (entry == 0) {
                source->find(u"files 100"_qs).answer({chosen});
                source->find(u"count"_qs).answer({}, 1);
            } else {
                // SwiftUI is listed but not ticked, so it must not turn up in the message.
                source->find(u"frameworks"_qs).answer({option(Kind::docs, u"SwiftUI"_qs), chosen});
            }
            settle();
            for (MentionPickerRow *row : sheet->rows())
                if (row->option().displayName == name)
                    QTest::mouseClick(row->button(), Qt::LeftButton);
            QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
            settle();
            // The sheet may take a while to close, and the next pick needs it gone.
            QTRY_VERIFY(!view.openSheet());
        };
        MentionOption file = option(Kind::files, u"Model.swift"_qs);
        // option() makes up a path; the real one is needed here because the message must carry the
        // file's content.
        file.metadata = FileMetadata{path, u"Model.swift"_qs, u"swift"_qs};
        pick(0, u"Model.swift"_qs, file);
        pick(1, u"MapKit"_qs, option(Kind::docs, u"MapKit"_qs));
        // Waits, since the file may be attached some time after the sheet has closed.
        QTRY_COMPARE(model->attachments()->mentionedFiles().size(), 1);
        QCOMPARE(model->attachments()->mentionedDocs().size(), 1);
        // The editor has left the project by the send: the message is filed
        // and no request starts (this chat has no route to answer it).
        chat.observer->context.reset();

        model->setNewMessage(u"Explain @Model.swift with @MapKit"_qs);
        model->sendMessage();
        settle();
        const ChatMessage &sent = model->chatMessages().first();
        // Turns the mentions into plain strings for a single comparison that also checks their
        // order. Other parts, such as the typed text, are left out; trimmed() drops the newline
        // written to the file.
        QStringList parts;
        for (const MessageContent &part : sent.content) {
            if (const auto *mentioned = part.as<MentionedFileInfo>())
                parts << u"file:"_qs + mentioned->fileName + u'=' + mentioned->content.trimmed();
            else if (const auto *doc = part.as<MentionedDocInfo>())
                parts << u"doc:"_qs + doc->framework + u'=' + doc->url;
        }
        QCOMPARE(parts, (QStringList{u"file:Model.swift=struct Model {}"_qs,
                                     u"doc:MapKit=https://developer.apple.com/documentation/mapkit"_qs}));
    }
};

} // namespace mention_picker_test

TANDRO_TEST_GUI_MAIN(mention_picker_test::MentionPickerTest)
#include "tst_mention_picker.moc"
