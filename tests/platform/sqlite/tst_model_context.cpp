// Tests of the store's model context: field kinds, queries, rollbacks, cascades, erased content, the log.
#include "platform/sqlite/ModelContainer.h"
#include "platform/sqlite/ModelContext.h"

#include "support/TestMain.h"

#include <QFile>
#include <QSignalSpy>
#include "support/TestFolder.h"

#include <SQLiteCpp/Database.h>

using namespace tandro;
using namespace tandro::persistence;

namespace {

// A parent with every kind of field, and a child owned by it (cascade), a
// note that only points at it (nullify) and a child keyed by (parent, id).
struct Folder {
    QUuid id;
    QString name;
    // An optional member goes with a column that allows NULL; the plain members belong to NOT NULL
    // columns.
    std::optional<QString> owner;
    qint64 count = 0;
    double ratio = 0;
    bool flag = false;
    QDateTime createdAt;
    QByteArray data;
    std::optional<QByteArray> extra;
    std::optional<QDateTime> touchedAt;

    static const Table<Folder> &table()
    {
        // After the columns come the key, by which a stored row is recognized, and the tables
        // whose foreign keys point here. That last list has to follow testSchema(): deleting a
        // folder changes rows in Item and Note without either being named in the call.
        static const Table<Folder> t("Folder",
                                     {column("id", &Folder::id), column("name", &Folder::name),
                                      column("owner", &Folder::owner), column("count", &Folder::count),
                                      column("ratio", &Folder::ratio), column("flag", &Folder::flag),
                                      column("createdAt", &Folder::createdAt), column("data", &Folder::data),
                                      column("extra", &Folder::extra), column("touchedAt", &Folder::touchedAt)},
                                     {"id"}, {"Item", "Note"});
        return t;
    }
};

struct Item {
    QUuid folderId;
    QString id;
    QString text;

    static const Table<Item> &table()
    {
        // Neither column is unique alone. Two folders may each have an item "i1", and only the
        // same pair addresses the same row.
        static const Table<Item> t(
            "Item", {column("folderId", &Item::folderId), column("id", &Item::id), column("text", &Item::text)},
            {"folderId", "id"});
        return t;
    }
};

struct Note {
    QString id;
    // Has to be optional, because deleting the folder sets this column to NULL and keeps the note.
    std::optional<QUuid> folderId;

    static const Table<Note> &table()
    {
        static const Table<Note> t("Note", {column("id", &Note::id), column("folderId", &Note::folderId)}, {"id"});
        return t;
    }
};

// The column names must match those in the table() functions. STRICT makes SQLite reject a value
// of the wrong type, and the deferred foreign keys are checked at commit, so a child may be
// written before its parent within one save.
StoreSchema testSchema()
{
    return {3,
            {R"(CREATE TABLE "Folder" (
                  "id" TEXT NOT NULL UNIQUE, "name" TEXT NOT NULL, "owner" TEXT, "count" INTEGER NOT NULL,
                  "ratio" REAL NOT NULL, "flag" INTEGER NOT NULL, "createdAt" REAL NOT NULL,
                  "data" BLOB NOT NULL, "extra" BLOB, "touchedAt" REAL) STRICT)",
             R"(CREATE TABLE "Item" (
                  "folderId" TEXT NOT NULL REFERENCES "Folder"("id") ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED,
                  "id" TEXT NOT NULL, "text" TEXT NOT NULL, UNIQUE ("folderId", "id")) STRICT)",
             R"(CREATE TABLE "Note" (
                  "id" TEXT NOT NULL UNIQUE,
                  "folderId" TEXT REFERENCES "Folder"("id") ON DELETE SET NULL DEFERRABLE INITIALLY DEFERRED) STRICT)"}};
}

// Times are offsets from one fixed instant, so tests can order rows by small numbers and do not
// depend on the clock or the time zone.
QDateTime at(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(1'700'000'000'000 + ms, Qt::UTC);
}

// Each call makes a new id, so two folders of the same name are two rows. To address a stored row
// again, a test must copy the folder or its id.
Folder folder(const QString &name, qint64 ms = 0)
{
    Folder f;
    f.id = QUuid::createUuid();
    f.name = name;
    f.createdAt = at(ms);
    f.data = "d";
    return f;
}

QStringList names(const QList<Folder> &folders)
{
    QStringList out;
    for (const auto &f : folders)
        out << f.name;
    return out;
}

} // namespace

// Each test starts on an empty store made by init(), so rows, pending changes and triggers do not
// carry over from one to the next.
class TestModelContext : public QObject {
    Q_OBJECT

    tandro::test::TestFolder m_dir;
    // Declared after the folder, so it is destroyed first and the store is closed before its
    // folder goes away.
    std::unique_ptr<ModelContainer> m_container;

    // The context belongs to the current container. It is asked for anew each time because init()
    // replaces the container and a kept reference would dangle.
    ModelContext &context() { return m_container->mainContext(); }

private Q_SLOTS:
    void init()
    {
        // The old container must be closed before its file is removed; otherwise it would still
        // hold the deleted file while a new one is made under the same name.
        m_container.reset();
        QFile::remove(m_dir.filePath("test.store"));
        m_container = std::make_unique<ModelContainer>(m_dir.filePath("test.store"), testSchema());
    }

    void everyFieldKindRoundTrips()
    {
        Folder f;
        f.id = QUuid::createUuid();
        // Accented letters and a character outside the basic plane test the encoding. The NUL in
        // the middle would cut the text short if its length were not passed along.
        f.name = QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x98\x80 ") + QChar(u'\0') + QStringLiteral("after nul");
        f.owner = QString(); // present but empty: not the same as absent
        // The lowest 64-bit value would not survive a step through a 32-bit integer.
        f.count = std::numeric_limits<qint64>::min();
        // 80.125 is exact in binary, so it can be compared without a tolerance.
        f.ratio = 80.125;
        f.flag = true;
        f.createdAt = at(123);
        f.data = QByteArray(); // empty bytes stay bytes
        // The length is given because the first byte is 0, at which a C string would already end.
        f.extra = QByteArray("\x00\x01\xff", 3);
        f.touchedAt = std::nullopt;
        context().insert(f);
        context().save();

        const auto rows = context().fetch<Folder>();
        QCOMPARE(rows.size(), 1);
        const Folder &r = rows.first();
        QCOMPARE(r.id, f.id);
        QCOMPARE(r.name, f.name);
        // Comparing the strings alone would not do: the optional must still hold a value, or empty
        // and absent have become the same.
        QVERIFY(r.owner.has_value());
        QCOMPARE(*r.owner, QString());
        QCOMPARE(r.count, f.count);
        QCOMPARE(r.ratio, 80.125);
        QCOMPARE(r.flag, true);
        QCOMPARE(r.createdAt, f.createdAt);
        // QDateTime compares instants, so a local time for the same moment would pass the line
        // above. The time zone is checked separately.
        QCOMPARE(r.createdAt.timeSpec(), Qt::UTC);
        QVERIFY(r.data.isEmpty());
        QCOMPARE(r.extra, f.extra);
        QVERIFY(!r.touchedAt.has_value());

        // The stored forms an outside reader sees.
        SQLite::Database db(m_dir.filePath("test.store").toStdString());
        // Ids are stored as upper-case text without braces. SQLite compares text byte by byte by
        // default, so another spelling of the same id would not match.
        QCOMPARE(QString::fromStdString(db.execAndGet("SELECT id FROM Folder").getString()),
                 f.id.toString(QUuid::WithoutBraces).toUpper());
        QCOMPARE(db.execAndGet("SELECT typeof(data) FROM Folder").getString(), std::string("blob"));
        // The empty owner is stored as text and the absent date as NULL, which keeps the two apart
        // in the file too.
        QCOMPARE(db.execAndGet("SELECT typeof(owner) FROM Folder").getString(), std::string("text"));
        QCOMPARE(db.execAndGet("SELECT typeof(touchedAt) FROM Folder").getString(), std::string("null"));
    }

    void insertOfAStoredUniqueValueUpdatesThatRow()
    {
        Folder a = folder("a", 1), b = folder("b", 1);
        context().insert(a);
        context().insert(b);
        // This item watches how the second insert works: if the folder's row were deleted and
        // written again, the cascade would take the item with it.
        context().insert(Item{a.id, "i1", "one"});
        context().save();

        // A copy keeps the id, and the id alone decides that this insert lands on the stored row.
        Folder again = a;
        again.name = "a2";
        again.owner = "me";
        context().insert(again);
        context().save();

        const auto rows = context().fetch<Folder>();
        QCOMPARE(names(rows), (QStringList{"a2", "b"})); // one row, still first in insertion order
        QCOMPARE(rows.first().owner, std::optional<QString>("me"));
        QCOMPARE(context().fetch<Item>().size(), 1); // an upsert never deletes, so nothing cascades

        // A composite key is unique as a pair only.
        Folder c = folder("c");
        context().insert(c);
        context().insert(Item{a.id, "i1", "changed"});
        context().insert(Item{c.id, "i1", "copy"});
        context().save();
        // Sorting by text puts "changed" before "copy", which fixes the positions checked below.
        const auto items = context().fetch<Item>({equals("id", "i1"), {{"text"}}, std::nullopt});
        QCOMPARE(items.size(), 2);
        QCOMPARE(items[0].text, QStringLiteral("changed"));
        QCOMPARE(items[1].text, QStringLiteral("copy"));
    }

    void filtersSortsAndLimits()
    {
        // Two folders share the time 5 to test ties. The mixed case and the numbers 9 and 10 make
        // code-point order and localized order come out differently.
        Folder f1 = folder("Item 10", 5), f2 = folder("item 9", 5), f3 = folder("Zed", 7), f4 = folder("alpha", 3);
        f1.owner = "u1";
        f2.owner = "u1";
        f3.owner = std::nullopt;
        f4.owner = "u2";
        f3.flag = true;
        for (const auto &f : {f1, f2, f3, f4})
            context().insert(f);
        context().save();

        using O = SortOrder;
        // Absent matches only absent.
        QCOMPARE(names(context().fetch<Folder>({equals("owner", std::optional<QString>()), {}, {}})),
                 QStringList{"Zed"});
        QCOMPARE(names(context().fetch<Folder>({equals("owner", std::optional<QString>("u1")), {}, {}})),
                 (QStringList{"Item 10", "item 9"}));
        // Newest first; equal times in reverse insertion order (the later one is newer).
        QCOMPARE(names(context().fetch<Folder>({{}, {{"createdAt", O::reverse}}, {}})),
                 (QStringList{"Zed", "item 9", "Item 10", "alpha"}));
        QCOMPARE(names(context().fetch<Folder>({{}, {{"createdAt", O::forward}}, {}})),
                 (QStringList{"alpha", "Item 10", "item 9", "Zed"}));
        // Code-point order against the order people expect.
        QCOMPARE(names(context().fetch<Folder>({{}, {{"name"}}, {}})),
                 (QStringList{"Item 10", "Zed", "alpha", "item 9"}));
        // The localized comparison ignores case and reads digits as numbers, so "item 9" comes
        // before "Item 10". By code points, upper case goes first and "Zed" comes before "alpha".
        QCOMPARE(names(context().fetch<Folder>({{}, {{"name", O::forward, Comparator::localizedStandard}}, {}})),
                 (QStringList{"alpha", "item 9", "Item 10", "Zed"}));
        // Combined filters, several keys, a limit.
        const auto p = (equals("owner", std::optional<QString>("u1")) || equals("flag", true)) && !equals("name", "Zed");
        // The bracket matches both folders of u1 and, by its flag, "Zed"; the negation then takes
        // "Zed" out. Without the brackets, && would bind tighter and leave the u1 half
        // unrestricted.
        QCOMPARE(names(context().fetch<Folder>({p, {}, {}})), (QStringList{"Item 10", "item 9"}));
        // The limit applies after sorting: the one flagged folder comes first, then the first name
        // among the rest.
        QCOMPARE(names(context().fetch<Folder>({{}, {{"flag", O::reverse}, {"name"}}, 2})),
                 (QStringList{"Zed", "Item 10"}));
        // The list names f4 before f2, yet the rows come in insertion order: the list selects and
        // does not sort.
        QCOMPARE(names(context().fetch<Folder>({isIn("id", QList<QUuid>{f4.id, f2.id}), {}, {}})),
                 (QStringList{"item 9", "alpha"}));
        // An empty list matches no row, rather than dropping the filter and matching every one.
        QVERIFY(context().fetch<Folder>({isIn("id", QList<QUuid>{}), {}, {}}).isEmpty());
        // Filter values are bound, never spliced into the SQL.
        QVERIFY(context().fetch<Folder>({equals("name", "x' OR 1=1 --"), {}, {}}).isEmpty());
    }

    void failedSaveWritesNothingAndKeepsChangesPending()
    {
        Folder parent = folder("parent");
        const QUuid elsewhere = QUuid::createUuid();
        // The spy is connected before the failing save, so it would also count a signal sent for
        // writes that were then undone.
        QSignalSpy folderSpy(context().changes<Folder>(), &EntityChanges::changed);
        // The child is queued before its parent: fine, keys are checked at commit.
        context().insert(Item{parent.id, "i", "t"});
        context().insert(parent);
        context().insert(Note{"n", elsewhere}); // points at no folder
        QVERIFY_THROWS_EXCEPTION(StoreError, context().save());
        // The changes are still queued though nothing is stored. The empty fetches below also show
        // that rows waiting for a save are not returned.
        QVERIFY(context().hasChanges());
        QVERIFY(context().fetch<Folder>().isEmpty());
        QVERIFY(context().fetch<Item>().isEmpty());
        QCOMPARE(folderSpy.count(), 0);

        // Once the fault is gone, the next save writes everything that was pending.
        Folder target = folder("target");
        // With this id the new folder is the one the waiting note points at, so the commit check
        // that failed before now passes.
        target.id = elsewhere;
        context().insert(target);
        context().save();
        QVERIFY(!context().hasChanges());
        // "parent" comes first because it kept its place in the queue from before the failed save.
        QCOMPARE(names(context().fetch<Folder>()), (QStringList{"parent", "target"}));
        QCOMPARE(context().fetch<Item>().size(), 1);
        QCOMPARE(context().fetch<Note>().first().folderId, std::optional<QUuid>(elsewhere));
        // Two folders were written, but a save signals once per type.
        QCOMPARE(folderSpy.count(), 1);
    }

    void failureInTheMiddleRollsBackTheEarlierWrites()
    {
        Folder good = folder("good");
        Folder bad = folder("bad");
        // The second write fails inside the transaction.
        m_container->database().exec("CREATE TRIGGER refuseBad BEFORE INSERT ON Folder WHEN NEW.name = 'bad' "
                                     "BEGIN SELECT RAISE(ABORT, 'bad folder refused'); END");
        context().insert(good);
        context().insert(bad);
        try {
            context().save();
            QFAIL("save succeeded");
        } catch (const StoreError &e) {
            // The trigger's own words must reach the caller through StoreError.
            QVERIFY2(e.message().contains("bad folder refused"), qPrintable(e.message()));
        }
        // "good" was written without an error, so its absence shows that the whole transaction was
        // undone and not just the refused row.
        QVERIFY(context().fetch<Folder>().isEmpty());
        QVERIFY(context().hasChanges());
    }

    void deleteCascadesNullifiesAndSignalsOncePerType()
    {
        Folder f = folder("f"), keep = folder("keep");
        context().insert(f);
        context().insert(keep);
        context().insert(Item{f.id, "1", "a"});
        context().insert(Item{f.id, "2", "b"});
        // It has the same id as one of the items to be deleted, so a cascade that looked at the id
        // alone would take it too.
        context().insert(Item{keep.id, "1", "c"});
        context().insert(Note{"n", f.id});
        context().save();

        // The spies start after the first save, so they count only what the deletion causes.
        QSignalSpy folders(context().changes<Folder>(), &EntityChanges::changed);
        QSignalSpy items(context().changes<Item>(), &EntityChanges::changed);
        QSignalSpy notes(context().changes<Note>(), &EntityChanges::changed);
        // Only the folder is handed over. Its items and the note's link are changed by the foreign
        // keys during the save.
        context().remove(f);
        context().save();
        QCOMPARE(names(context().fetch<Folder>()), QStringList{"keep"});
        const auto leftItems = context().fetch<Item>();
        QCOMPARE(leftItems.size(), 1);
        QCOMPARE(leftItems.first().folderId, keep.id);
        const auto leftNotes = context().fetch<Note>();
        QCOMPARE(leftNotes.size(), 1);
        QVERIFY(!leftNotes.first().folderId.has_value());
        QCOMPARE(folders.count(), 1);
        // Two items went with the folder and still give one signal. The note counts as changed as
        // well, although its row stays and only its link was cleared.
        QCOMPARE(items.count(), 1);
        QCOMPARE(notes.count(), 1);

        // An empty save writes nothing and signals nothing.
        context().save();
        QCOMPARE(folders.count(), 1);
    }

    void updateWritesAStoredRowOnly()
    {
        Folder f = folder("f");
        context().insert(f);
        context().save();
        // Changing the struct changes nothing in the store, since it is a plain copy; update() is
        // what queues the new values.
        f.name = "renamed";
        f.count = 7;
        context().update(f);
        Folder never = folder("never");
        context().update(never); // not stored: stays absent
        context().save();
        const auto rows = context().fetch<Folder>();
        QCOMPARE(names(rows), QStringList{"renamed"});
        QCOMPARE(rows.first().count, 7);
    }

    // A save that erases what it replaces leaves none of the old bytes in
    // the store file or its log; a plain save leaves them (which shows the
    // search would find them).
    void replacedContentIsErasedFromTheFileAndItsLog_data()
    {
        QTest::addColumn<bool>("erasing");
        QTest::newRow("erasing save") << true;
        QTest::newRow("plain save") << false;
    }
    void replacedContentIsErasedFromTheFileAndItsLog()
    {
        QFETCH(bool, erasing);
        // Long enough to spill into overflow pages, which the update frees.
        const QByteArray marker("ReplacedValueMarker-");
        Folder f = folder("f");
        // 20 bytes repeated 600 times make 12000, and finding a single copy of the marker is
        // enough to prove that something was left.
        f.extra = marker.repeated(600);
        context().insert(f);
        context().save();
        f.extra = QByteArray("short");
        context().update(f);
        if (erasing)
            context().saveErasingReplacedContent();
        else
            context().save();
        QCOMPARE(context().fetch<Folder>().first().extra, std::optional<QByteArray>("short"));

        QByteArray onDisk;
        // The files are read as raw bytes while the container is open, because the old value may
        // sit in the log as well as in the store. A log that does not exist is skipped.
        for (const QString &name : {QStringLiteral("test.store"), QStringLiteral("test.store-wal")}) {
            QFile file(m_dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                onDisk += file.readAll();
        }
        // The plain save must still contain the marker. If it did not, the search would prove
        // nothing about the erasing one.
        QCOMPARE(onDisk.contains(marker), !erasing);
    }

    // A row saved again and again as its value grows (an answer saved while
    // it streams), and shrinks: each save reads back whole, and the file
    // does not grow past about one copy of the value.
    void aRewrittenValueKeepsToItsOwnPages()
    {
        Folder f = folder("growing");
        qsizetype size = 20 * 1024;
        // Each round grows the value by 9/5, from 20480 bytes to 1253820 in the eighth.
        for (int round = 0; round < 8; ++round, size = size * 9 / 5) {
            // Each round fills the value with its own letter, so a page left over from an earlier
            // round would show up in the comparison.
            f.data = QByteArray(size, char('a' + round));
            context().insert(f);
            context().save();
            QCOMPARE(context().fetch<Folder>().first().data, f.data);
        }
        // Unchanged, then shorter.
        context().insert(f);
        context().save();
        QCOMPARE(context().fetch<Folder>().first().data, f.data);
        const QByteArray last = f.data;
        // Cut to a third, 417940 bytes, the value needs fewer pages than it holds, and the read
        // must not bring back the old tail.
        f.data = last.left(last.size() / 3);
        context().insert(f);
        context().save();
        QCOMPARE(context().fetch<Folder>().first().data, f.data);

        SQLite::Database db(m_dir.filePath("test.store").toStdString(), SQLite::OPEN_READONLY);
        const qint64 pages = db.execAndGet("PRAGMA page_count").getInt64();
        const qint64 pageSize = db.execAndGet("PRAGMA page_size").getInt64();
        // The bound uses the longest value, since the file once had to hold it: 1253820 * 11 / 10
        // + 65536 is 1444738 bytes. Keeping all eight copies would take about 2.8 MB and fail.
        QVERIFY2(pages * pageSize < last.size() * 11 / 10 + 64 * 1024,
                 qPrintable(QStringLiteral("%1 pages for %2 bytes").arg(pages).arg(last.size())));
    }

    // The log is folded back into the store file after a save that leaves
    // it large, by the container itself; held folds wait for their release.
    void theLogIsFoldedBackUnlessHeld()
    {
        // Only the store file is copied, without its log, so the count shows which rows have been
        // folded back. A failed copy gives -1, which no expected count equals.
        const auto rowsInTheFileAlone = [this] {
            const QString copy = m_dir.filePath(QStringLiteral("alone.store"));
            QFile::remove(copy);
            if (!QFile::copy(m_dir.filePath("test.store"), copy))
                return qint64(-1);
            // Opened for writing because a database that uses a log may need its side files
            // created next to it, even for a read.
            SQLite::Database db(copy.toStdString(), SQLite::OPEN_READWRITE);
            return qint64(db.execAndGet("SELECT count(*) FROM Folder").getInt64());
        };
        Folder big = folder("big");
        big.data = QByteArray(3 * 1024 * 1024, 'b');
        context().insert(big);
        context().save();
        // The save may return before the fold is done, so the file can be looked at only after
        // this wait.
        QVERIFY(context().waitForLogFolds(std::chrono::seconds(10)));
        QCOMPARE(rowsInTheFileAlone(), 1);

        context().holdLogFolds();
        Folder held = folder("held");
        held.data = QByteArray(3 * 1024 * 1024, 'h');
        context().insert(held);
        context().save();
        // While folds are held the wait still succeeds instead of running into its ten seconds.
        // The count of 1 below then shows that the second folder is in the log alone.
        QVERIFY(context().waitForLogFolds(std::chrono::seconds(10)));
        QCOMPARE(rowsInTheFileAlone(), 1);

        // No further save follows: the release by itself has to bring the postponed fold about.
        context().releaseLogFolds();
        QVERIFY(context().waitForLogFolds(std::chrono::seconds(10)));
        QCOMPARE(rowsInTheFileAlone(), 2);
    }
};

TANDRO_TEST_MAIN(TestModelContext)
#include "tst_model_context.moc"
