// The code index's similarity search over 100,000 vectors of 1,536 floats,
// top 5, beside a plain multi-threaded brute-force cosine loop over the same
// floats with the rows' norms worked out once; both must find the same files.
// The counter `ratio` is our time over the loop's (goal: at most 1.15).
//
// Also: a search right after a write beside one without (goal: at most 1.25).
//
// Also: indexing 5,000 files against the fake backend, in files per second,
// with the time the same records take to write on their own (`db_s`).

#include "BenchMain.h"
#include "access/APIService.h"
#include "index/EmbeddingRepository.h"
#include "index/EmbeddingService.h"
#include "index/ProjectDatabaseCoordinator.h"
#include "support/FakeHttpServer.h"
#include "support/KeychainInMemory.h"
#include "support/Sync.h"
#include "support/TokenFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QNetworkProxy>
#include <QTemporaryDir>

#include <SQLiteCpp/Database.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

using namespace tandro;

namespace {

constexpr int vectorCount = 100'000;
constexpr int dimensions = 1'536;
constexpr int topK = 5;

// A timed search is awaited as the app awaits it: the main thread sleeps in
// its event loop until the answer comes. (The tests' runSync polls the event
// loop and keeps a core busy, which the scanning threads would share.)
template <typename T>
T waitAsTheAppDoes(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

double secondsOf(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// The baseline: rows split evenly over the machine's threads, each keeping
// its best five; every row's norm is worked out once beforehand, as the
// search's table does, so each search computes the dot products only.
std::vector<long long> bruteForceTopK(const std::vector<float> &all, const std::vector<float> &norms,
                                      const std::vector<float> &query)
{
    struct Hit {
        float score;
        long long row;
    };
    const auto better = [](const Hit &a, const Hit &b) { return a.score > b.score || (a.score == b.score && a.row < b.row); };
    float queryNorm = 0;
    for (const float x : query)
        queryNorm += x * x;
    queryNorm = std::sqrt(queryNorm);
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::vector<Hit>> best(threads);
    {
        std::vector<std::jthread> workers;
        for (unsigned t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                const long long begin = static_cast<long long>(vectorCount) * t / threads;
                const long long end = static_cast<long long>(vectorCount) * (t + 1) / threads;
                for (long long row = begin; row < end; ++row) {
                    const float *v = all.data() + row * dimensions;
                    float dot = 0;
                    for (int i = 0; i < dimensions; ++i)
                        dot += query[std::size_t(i)] * v[i];
                    const float score = dot / (queryNorm * norms[std::size_t(row)]);
                    auto &mine = best[t];
                    if (mine.size() == topK && !better(Hit{score, row}, mine.back()))
                        continue;
                    mine.push_back({score, row});
                    std::sort(mine.begin(), mine.end(), better);
                    if (mine.size() > topK)
                        mine.pop_back();
                }
            });
        }
    }
    std::vector<Hit> merged;
    for (const auto &hits : best)
        merged.insert(merged.end(), hits.begin(), hits.end());
    std::sort(merged.begin(), merged.end(), better);
    std::vector<long long> rows;
    for (std::size_t i = 0; i < std::min<std::size_t>(topK, merged.size()); ++i)
        rows.push_back(merged[i].row + 1); // ids start at 1
    return rows;
}

// 100,000 rows of random vectors in an index file, made once for the program.
struct SearchFixture {
    QTemporaryDir dir;
    std::vector<float> all;
    std::vector<float> norms;
    std::vector<float> query;
    QList<float> queryList;
    std::shared_ptr<IndexDatabase> database;

    SearchFixture()
    {
        std::mt19937 random(42);
        std::normal_distribution<float> normal;
        all.resize(std::size_t(vectorCount) * dimensions);
        for (float &x : all)
            x = normal(random);
        query.resize(dimensions);
        for (float &x : query)
            x = normal(random);
        queryList = QList<float>(query.begin(), query.end());
        norms.resize(vectorCount);
        for (int row = 0; row < vectorCount; ++row) {
            float sum = 0;
            for (int i = 0; i < dimensions; ++i)
                sum += all[std::size_t(row) * dimensions + std::size_t(i)] * all[std::size_t(row) * dimensions + std::size_t(i)];
            norms[std::size_t(row)] = std::sqrt(sum);
        }
        database = std::make_shared<IndexDatabase>(dir.path() + QStringLiteral("/bench.db"));
        database->dbQueue().write([this](SQLite::Database &db) {
            IndexedFileRecord record;
            record.content = QStringLiteral("struct S {}");
            record.lastModifiedAt = record.indexedAt = QDateTime::currentDateTimeUtc();
            for (int row = 0; row < vectorCount; ++row) {
                record.filePath = QStringLiteral("/p/F%1.swift").arg(row);
                record.fileName = QStringLiteral("F%1.swift").arg(row);
                record.embeddingData = QByteArray::fromRawData(
                    reinterpret_cast<const char *>(all.data() + std::size_t(row) * dimensions),
                    dimensions * qsizetype(sizeof(float)));
                record.insert(db);
            }
        });
    }

    static SearchFixture &shared()
    {
        static SearchFixture fixture;
        return fixture;
    }
};

void BM_SearchBesideBruteForce(benchmark::State &state)
{
    SearchFixture &f = SearchFixture::shared();
    EmbeddingRepositoryImpl repository(f.database);
    test::runSync(repository.searchSimilar(f.queryList, topK), 600000); // loads the vectors once

    // Both sides are timed in every iteration; the counters are their sums,
    // so that a busy machine disturbs them alike.
    double oursTotal = 0;
    double loopTotal = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        const auto ours = waitAsTheAppDoes(repository.searchSimilar(f.queryList, topK));
        const auto middle = std::chrono::steady_clock::now();
        const std::vector<long long> theirs = bruteForceTopK(f.all, f.norms, f.query);
        const auto ended = std::chrono::steady_clock::now();

        std::vector<long long> ourIds;
        for (const auto &hit : ours)
            ourIds.push_back(*hit.first.id);
        if (ourIds != theirs)
            state.SkipWithError("the search and the loop found different files");
        state.SetIterationTime(secondsOf(middle - started));
        oursTotal += secondsOf(middle - started);
        loopTotal += secondsOf(ended - middle);
    }
    const double iterations = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.counters["ours_ms"] = oursTotal * 1000 / iterations;
    state.counters["loop_ms"] = loopTotal * 1000 / iterations;
    state.counters["ratio"] = oursTotal / loopTotal;
}

// A search right after one file's record was written (as a sync after an
// applied change writes it) beside a search with no write before it. Each
// iteration rewrites a row with a new vector, then inserts a new row, and
// times the search after each; the counter `ratio` is their mean over the
// mean of plain searches (goal: at most 1.25).
void BM_SearchAfterWrite(benchmark::State &state)
{
    SearchFixture &f = SearchFixture::shared();
    EmbeddingRepositoryImpl repository(f.database);
    test::runSync(repository.searchSimilar(f.queryList, topK), 600000); // loads the vectors once

    std::mt19937 random(7);
    std::normal_distribution<float> normal;
    auto record = [&](int number) {
        QList<float> vector(dimensions);
        for (float &x : vector)
            x = normal(random);
        IndexedFileRecord written;
        written.filePath = QStringLiteral("/p/Written%1.swift").arg(number);
        written.fileName = QStringLiteral("Written%1.swift").arg(number);
        written.content = QStringLiteral("struct W {}");
        written.embeddingData = IndexedFileRecord::encodeVector(vector);
        written.lastModifiedAt = written.indexedAt = QDateTime::currentDateTimeUtc();
        return written;
    };
    auto timedSearch = [&] {
        const auto started = std::chrono::steady_clock::now();
        const auto hits = waitAsTheAppDoes(repository.searchSimilar(f.queryList, topK));
        benchmark::DoNotOptimize(hits.size());
        return secondsOf(std::chrono::steady_clock::now() - started);
    };

    double afterWrite = 0;
    double plain = 0;
    int afterWriteCount = 0;
    int plainCount = 0;
    int written = 0;
    for (auto _ : state) {
        double iteration = 0;
        // A new row, then a rewrite of that row with another vector.
        for (int pass = 0; pass < 2; ++pass) {
            test::runSync(repository.saveFile(record(written)), 60000);
            iteration += timedSearch();
            ++afterWriteCount;
            plain += timedSearch();
            ++plainCount;
        }
        ++written;
        state.SetIterationTime(iteration);
        afterWrite += iteration;
    }
    const double afterMean = afterWrite / std::max(afterWriteCount, 1);
    const double plainMean = plain / std::max(plainCount, 1);
    state.counters["after_write_ms"] = afterMean * 1000;
    state.counters["plain_ms"] = plainMean * 1000;
    state.counters["ratio"] = afterMean / plainMean;
    // Leave the shared file as the other cases expect it.
    QStringList paths;
    for (int i = 0; i < written; ++i)
        paths.append(QStringLiteral("/p/Written%1.swift").arg(i));
    test::runSync(repository.deleteFiles(paths), 60000);
}

QJsonArray benchVector(int seed)
{
    QJsonArray vector;
    for (int i = 0; i < dimensions; ++i)
        vector.append(double((seed * 31 + i * 7) % 101) / 101.0);
    return vector;
}

void BM_IndexFiveThousandFiles(benchmark::State &state)
{
    constexpr int fileCount = 5'000;
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/App");
    for (int i = 0; i < fileCount; ++i) {
        const QString folder = root + QStringLiteral("/Sources/Group%1").arg(i / 100);
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/File%1.swift").arg(i));
        if (!file.open(QIODevice::WriteOnly))
            return state.SkipWithError("cannot write the project");
        file.write(QByteArray("import SwiftUI\nstruct View") + QByteArray::number(i) + " {}\n");
    }
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    test::FakeHttpServer server;
    server.on("POST", QStringLiteral("/api/v1/ai/embeddings"), [](const test::RecordedRequest &request) {
        QJsonArray vectors;
        const QJsonArray texts = request.json().value(QStringLiteral("texts")).toArray();
        for (qsizetype i = 0; i < texts.size(); ++i)
            vectors.append(benchVector(int(i)));
        return test::FakeHttpServer::json(200, QJsonObject{{"embeddings", vectors}});
    });
    auto api = std::make_shared<APIService>(
        server.url(), test::tokenStoreInMemory(std::make_shared<InMemoryKeychainService>(),
                                               QStringLiteral("access"), QStringLiteral("refresh")));
    auto coordinator = std::make_shared<ProjectDatabaseCoordinator>(dir.path() + QStringLiteral("/Indexes"));

    for (auto _ : state) {
        EmbeddingService service(api, coordinator);
        const auto started = std::chrono::steady_clock::now();
        test::runSync(service.indexProject(root, {}), 600000);
        const double total = secondsOf(std::chrono::steady_clock::now() - started);

        // The database's share: the same records written again on their own.
        const QList<IndexedFileRecord> records = test::runSync(service.repository()->getAllFiles(), 120000);
        const auto writing = std::chrono::steady_clock::now();
        for (const IndexedFileRecord &record : records)
            test::runSync(service.repository()->saveFile(record), 60000);
        const double database = secondsOf(std::chrono::steady_clock::now() - writing);

        state.SetIterationTime(total);
        state.counters["files_per_s"] = double(fileCount) / total;
        state.counters["db_s"] = database;
        state.counters["total_s"] = total;
    }
}

} // namespace

BENCHMARK(BM_SearchBesideBruteForce)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(BM_SearchAfterWrite)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_IndexFiveThousandFiles)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

TANDRO_BENCH_MAIN()
