// The similarity search: the cosine's edge values and the ranking's order,
// ties, limits and freshness after writes.

#include "index/EmbeddingRepository.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include "support/TestFolder.h"
#include <QTest>

#include <SQLiteCpp/Database.h>

#include <cmath>
#include <limits>

using namespace tandro;

namespace similarity_search_test {
namespace {

using Vector = QList<float>;

// The name also serves as path and content, so a ranking can be read from the names alone. Two
// records of one name share a path, which is how the tests below provoke a replacement or a failed
// insert.
IndexedFileRecord vectorRecord(const QString &name, const Vector &vector)
{
    IndexedFileRecord record;
    record.filePath = QStringLiteral("/p/") + name;
    record.fileName = name;
    record.content = name;
    record.embeddingData = IndexedFileRecord::encodeVector(vector);
    record.lastModifiedAt = record.indexedAt = QDateTime::currentDateTimeUtc();
    return record;
}

// The members depend on their order: the database file lies in the folder and the repository works
// on the database. They are destroyed in reverse, so the folder goes last.
struct SearchFixture {
    tandro::test::TestFolder dir;
    std::shared_ptr<IndexDatabase> database = std::make_shared<IndexDatabase>(dir.path() + "/s.db");
    EmbeddingRepositoryImpl repository{database};

    void add(const QString &name, const Vector &vector) { test::runSync(repository.insertFile(vectorRecord(name, vector))); }
    QStringList ranked(const Vector &query, int limit)
    {
        QStringList names;
        // Two decimals are enough to tell the scores apart and hide rounding: 1/√2 shows as 0.71.
        for (const auto &[record, similarity] : test::runSync(repository.searchSimilar(query, limit)))
            names.append(record.fileName + QStringLiteral("=") + QString::number(double(similarity), 'f', 2));
        return names;
    }
};

} // namespace

class SimilaritySearchTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void cosine_data()
    {
        const float nan = std::numeric_limits<float>::quiet_NaN();
        const float inf = std::numeric_limits<float>::infinity();
        QTest::addColumn<Vector>("a");
        QTest::addColumn<Vector>("b");
        QTest::addColumn<float>("expected");
        QTest::newRow("itself") << Vector{1, 2, 3} << Vector{1, 2, 3} << 1.0f;
        QTest::newRow("negation") << Vector{1, 2, 3} << Vector{-1, -2, -3} << -1.0f;
        QTest::newRow("orthogonal") << Vector{1, 0} << Vector{0, 1} << 0.0f;
        // A zero vector has length 0, and dividing by it would give no number; the result is
        // defined as 0 instead. The same holds for two empty vectors.
        QTest::newRow("zero vector") << Vector{1, 2} << Vector{0, 0} << 0.0f;
        QTest::newRow("two empty") << Vector{} << Vector{} << 0.0f;
        // Vectors of different lengths score 0; the shared part {1, 2} is not compared on its own.
        QTest::newRow("other lengths") << Vector{1, 2} << Vector{1, 2, 3} << 0.0f;
        QTest::newRow("not a number") << Vector{nan, 1} << Vector{1, 1} << 0.0f;
        QTest::newRow("infinite") << Vector{inf, 1} << Vector{1, 1} << 0.0f;
    }
    void cosine()
    {
        QFETCH(Vector, a);
        QFETCH(Vector, b);
        QFETCH(float, expected);
        const float similarity = EmbeddingRepositoryImpl::cosineSimilarity(a, b);
        // Checked first so that a NaN is reported as such and not as a mere difference.
        QVERIFY(!std::isnan(similarity));
        // The tolerance is needed because {1, 2, 3} with itself divides 14 by a product of square
        // roots, which need not come out as exactly 1.
        QVERIFY2(std::fabs(similarity - expected) < 1e-6f, qPrintable(QString::number(double(similarity))));
    }

    void ranking()
    {
        SearchFixture f;
        QCOMPARE(f.ranked({1, 0}, 5), QStringList{});
        f.add("opposite", {-1, 0});
        // {1, 1} and, further down, {2, 2} differ in length but not in direction, so both score
        // 0.71 against {1, 0} and form the tie.
        f.add("first", {1, 1});
        f.add("wrongLength", {1, 0, 0});
        f.add("second", {2, 2});
        f.add("best", {1, 0});
        f.add("nan", {std::numeric_limits<float>::quiet_NaN(), 1});

        QCOMPARE(f.ranked({1, 0}, 0), QStringList{});
        // A negative limit gives nothing, like 0, and does not mean "no limit".
        QCOMPARE(f.ranked({1, 0}, -3), QStringList{});
        // Equal similarities keep the order of the ids; a vector of another
        // length and one that is not a number score 0, above a negative one.
        QCOMPARE(f.ranked({1, 0}, 10),
                 (QStringList{"best=1.00", "first=0.71", "second=0.71", "wrongLength=0.00", "nan=0.00",
                              "opposite=-1.00"}));
        QCOMPARE(f.ranked({1, 0}, 2), (QStringList{"best=1.00", "first=0.71"}));
        // With limit 1 a later row of equal similarity does not displace the earlier one.
        QCOMPARE(f.ranked({1, 1}, 1), QStringList{"first=1.00"});
    }

    // Searches between the writes, so the vectors are already in memory when each change comes; a
    // stale copy would show in the next ranking.
    void searchSeesEveryWrite()
    {
        SearchFixture f;
        f.add("a", {1, 0});
        QCOMPARE(f.ranked({0, 1}, 1), QStringList{"a=0.00"});
        f.add("b", {0, 1});
        QCOMPARE(f.ranked({0, 1}, 1), QStringList{"b=1.00"});
        auto stored = *test::runSync(f.repository.getFile("/p/b"));
        stored.embeddingData = IndexedFileRecord::encodeVector({0, -1});
        test::runSync(f.repository.updateFile(stored));
        // The vector of b now points away from the query and scores -1, so a with its 0 takes the
        // first place.
        QCOMPARE(f.ranked({0, 1}, 1), QStringList{"a=0.00"});
        test::runSync(f.repository.deleteAllFiles());
        QCOMPARE(f.ranked({0, 1}, 1), QStringList{});
    }

    // Writes through the repository change the loaded vectors in place: every
    // search ranks as a table loaded afresh from the file would, without
    // loading again. A write made around the repository makes it load again.
    void writesFollowTheLoadedTableInPlace()
    {
        SearchFixture f;
        // Row 5 gets {5, 0, 5/3, 1}. The last component keeps a vector from being zero. As 7 · 11
        // · 13 is 1001, the vectors repeat after 1001 rows, so the 3000 rows contain ties whose
        // order is compared too.
        auto vectorOf = [](int i) { return Vector{float(i % 7), float(i % 11) - 5, float(i % 13) / 3, 1}; };
        // Written straight to the database before the first search, so the first load already
        // contains these rows and they cause no second one.
        f.database->dbQueue().write([&](SQLite::Database &db) {
            for (int i = 0; i < 3000; ++i)
                vectorRecord(QStringLiteral("f%1").arg(i), vectorOf(i)).insert(db);
        });
        const QList<Vector> queries{{1, 0, 0, 0}, {0, -1, 1, 0}, {3, 2, 1, 1}};
        auto rankedAll = [&](EmbeddingRepositoryImpl &repository) {
            QStringList all;
            for (const Vector &query : queries)
                for (const auto &[record, similarity] : test::runSync(repository.searchSimilar(query, 12)))
                    all.append(record.fileName + QStringLiteral("=") + QString::number(double(similarity), 'g', 7));
            return all;
        };
        // The table is reached from inside a read on the queue, so it is not looked at while a
        // write changes it.
        auto loads = [&] { return f.database->dbQueue().read([&](SQLite::Database &) { return f.database->vectorTable()->loads(); }); };
        auto sameAsAFreshLoad = [&](const char *step) {
            // A second database object on the same file has no vectors in memory and must load
            // them, which makes it the measure for the table changed in place.
            auto fresh = std::make_shared<IndexDatabase>(f.dir.path() + "/s.db");
            EmbeddingRepositoryImpl freshRepository(fresh);
            QVERIFY2(rankedAll(f.repository) == rankedAll(freshRepository), step);
        };
        sameAsAFreshLoad("loaded");
        QCOMPARE(loads(), std::size_t(1));

        test::runSync(f.repository.insertFile(vectorRecord("new", {9, 9, 9, 9})));
        sameAsAFreshLoad("insert");
        auto stored = *test::runSync(f.repository.getFile("/p/f5"));
        stored.embeddingData = IndexedFileRecord::encodeVector({100, 0, 0, 0});
        test::runSync(f.repository.updateFile(stored));
        sameAsAFreshLoad("update in place");
        // The vector shrinks from four floats to two, so it cannot simply be overwritten where it
        // lies, and it now scores 0 against the queries of four.
        stored.embeddingData = IndexedFileRecord::encodeVector({1, 0});
        test::runSync(f.repository.updateFile(stored));
        sameAsAFreshLoad("update to another length");
        // Covers both cases of a save in one call: f6 exists and is replaced, "saved" is new.
        test::runSync(f.repository.saveFiles({vectorRecord("f6", {0, -50, 0, 0}), vectorRecord("saved", {5, 5, 0, 0})}));
        sameAsAFreshLoad("save");
        test::runSync(f.repository.deleteFile("/p/new"));
        sameAsAFreshLoad("delete");
        QStringList many;
        // Removes f10 to f2499, which is 2490 rows; f5 and f6, changed above, stay.
        for (int i = 10; i < 2500; ++i)
            many.append(QStringLiteral("/p/f%1").arg(i));
        QCOMPARE(test::runSync(f.repository.deleteFiles(many)), qint64(2490));
        sameAsAFreshLoad("delete most (the space is taken back)");
        // 511 rows remain: 510 of the first 3000 and "saved". With f5 down to two floats that is
        // 2042 floats, under the bound of 4000, while the original rows alone took 12000. So the
        // space was given back and not just marked as free.
        QVERIFY(f.database->dbQueue().read([&](SQLite::Database &) { return f.database->vectorTable()->heldFloats(); }) <
                std::size_t(4 * 1000));
        // A write that fails is rolled back and leaves the table as it was.
        QVERIFY_THROWS_EXCEPTION(IndexDatabaseError, test::runSync(f.repository.insertFile(vectorRecord("f1", {1, 1, 1, 1}))));
        sameAsAFreshLoad("failed write");
        // Still the first load: none of the writes so far, not even the failed one, made the table
        // load again.
        QCOMPARE(loads(), std::size_t(1));

        f.database->dbQueue().write([](SQLite::Database &db) { vectorRecord("around", {50, 0, 0, 0}).insert(db); });
        sameAsAFreshLoad("write around the repository");
        QCOMPARE(loads(), std::size_t(2));
        test::runSync(f.repository.deleteAllFiles());
        QCOMPARE(f.ranked({1, 0, 0, 0}, 3), QStringList{});
        // Deleting everything goes through the repository, so it empties the table in place and
        // the count stays at 2.
        QCOMPARE(loads(), std::size_t(2));
    }

    void manyRowsScoredInSlicesKeepTheSameOrder()
    {
        // Enough rows for several scanning threads; every tenth row ties.
        SearchFixture f;
        f.database->dbQueue().write([](SQLite::Database &db) {
            for (int i = 0; i < 10000; ++i) {
                // The other rows reach at most 0.96, which scores about 0.999 and would also print
                // as 1.00. The names, not the printed scores, therefore show whether the right
                // rows were chosen.
                const float x = i % 10 == 0 ? 1.0f : float(i % 97) / 100.0f;
                vectorRecord(QStringLiteral("f%1").arg(i), {x, 1.0f - x}).insert(db);
            }
        });
        const QStringList top = f.ranked({1, 0}, 4);
        // A thousand rows tie at 1, and the four with the lowest ids must win. Merging the slices
        // in the order the threads finish would let later rows in.
        QCOMPARE(top, (QStringList{"f0=1.00", "f10=1.00", "f20=1.00", "f30=1.00"}));
    }
};

} // namespace similarity_search_test

TANDRO_TEST_MAIN(similarity_search_test::SimilaritySearchTest)
#include "tst_similarity_search.moc"
