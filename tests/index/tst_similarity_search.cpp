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

struct SearchFixture {
    tandro::test::TestFolder dir;
    std::shared_ptr<IndexDatabase> database = std::make_shared<IndexDatabase>(dir.path() + "/s.db");
    EmbeddingRepositoryImpl repository{database};

    void add(const QString &name, const Vector &vector) { test::runSync(repository.insertFile(vectorRecord(name, vector))); }
    QStringList ranked(const Vector &query, int limit)
    {
        QStringList names;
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
        QTest::newRow("zero vector") << Vector{1, 2} << Vector{0, 0} << 0.0f;
        QTest::newRow("two empty") << Vector{} << Vector{} << 0.0f;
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
        QVERIFY(!std::isnan(similarity));
        QVERIFY2(std::fabs(similarity - expected) < 1e-6f, qPrintable(QString::number(double(similarity))));
    }

    void ranking()
    {
        SearchFixture f;
        QCOMPARE(f.ranked({1, 0}, 5), QStringList{});
        f.add("opposite", {-1, 0});
        f.add("first", {1, 1});
        f.add("wrongLength", {1, 0, 0});
        f.add("second", {2, 2});
        f.add("best", {1, 0});
        f.add("nan", {std::numeric_limits<float>::quiet_NaN(), 1});

        QCOMPARE(f.ranked({1, 0}, 0), QStringList{});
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
        QCOMPARE(f.ranked({0, 1}, 1), QStringList{"a=0.00"});
        test::runSync(f.repository.deleteAllFiles());
        QCOMPARE(f.ranked({0, 1}, 1), QStringList{});
    }

    void manyRowsScoredInSlicesKeepTheSameOrder()
    {
        // Enough rows for several scanning threads; every tenth row ties.
        SearchFixture f;
        f.database->dbQueue().write([](SQLite::Database &db) {
            for (int i = 0; i < 10000; ++i) {
                const float x = i % 10 == 0 ? 1.0f : float(i % 97) / 100.0f;
                vectorRecord(QStringLiteral("f%1").arg(i), {x, 1.0f - x}).insert(db);
            }
        });
        const QStringList top = f.ranked({1, 0}, 4);
        QCOMPARE(top, (QStringList{"f0=1.00", "f10=1.00", "f20=1.00", "f30=1.00"}));
    }
};

} // namespace similarity_search_test

TANDRO_TEST_MAIN(similarity_search_test::SimilaritySearchTest)
#include "tst_similarity_search.moc"
