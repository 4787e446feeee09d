// A damaged store file is never written again: what can still be read of it
// is carried into a new store, and only then is it set aside under a dated
// name; a repair that cannot finish leaves it as it was.
#include "base/ProcessSignals.h"
#include "store/ChatEntities.h"
#include "store/ChatRepository.h"
#include "store/MCPServerEntity.h"
#include "store/SettingsEntities.h"
#include "store/SwiftDataContainer.h"

#include "support/AppConfigDoubles.h"
#include "support/Sync.h"
#include "support/TestFolder.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sqlite3.h>

#include <sys/resource.h>

using namespace tandro;

namespace damaged_store_test {
namespace {

constexpr int storedChatCount = 12;
constexpr int messagesPerChat = 3;

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void overwrite(const QString &path, qint64 offset, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.seek(offset));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Twelve chats of alice's with three long messages each, the settings row and
// one tool server, written and closed (the write-ahead log folded in).
void fillStore(const QString &folder)
{
    auto opened = SwiftDataContainer::open(folder);
    QVERIFY2(opened.container, qPrintable(opened.fatalMessage));
    ModelContext &context = opened.container->mainContext();
    test::CurrentUserDouble user;
    user.userId = QStringLiteral("alice");
    ChatSwiftDataStorage chats(context, user);
    const QDateTime start(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
    for (int c = 0; c < storedChatCount; ++c) {
        ChatSession session;
        session.id = QUuid::createUuid();
        session.title = QStringLiteral("chat %1").arg(c);
        session.createdAt = start.addSecs(60 * c);
        session.lastMessageAt = session.createdAt;
        for (int m = 0; m < messagesPerChat; ++m) {
            ChatMessage message;
            message.id = QUuid::createUuid();
            message.isFromUser = m % 2 == 0;
            message.timestamp = session.createdAt.addSecs(m);
            message.content = {MessageContent::text(QStringLiteral("chat %1 message %2 ").arg(c).arg(m).repeated(80))};
            session.messages.append(message);
        }
        test::runSync(chats.saveChatSession(session));
    }
    context.insert(AppSettingsEntity::make(QStringLiteral("kept-model"), QStringLiteral("Kept Model")));
    context.insert(MCPServerEntity::make(std::nullopt, QStringLiteral("kept server"), QStringLiteral("/bin/true"), {}, {},
                                         true, std::nullopt, false));
    context.save();
}

// The pages of a table's rows (its leaves), in file order.
QList<int> leafPagesOf(const QString &storePath, const char *table)
{
    QList<int> pages;
    sqlite3 *db = nullptr;
    sqlite3_open_v2(QFile::encodeName(storePath).constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT pageno FROM dbstat WHERE name = ? AND pagetype = 'leaf' ORDER BY pageno", -1,
                           &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(statement, 1, table, -1, SQLITE_STATIC);
        while (sqlite3_step(statement) == SQLITE_ROW)
            pages.append(sqlite3_column_int(statement, 0));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return pages;
}

int pageSizeOf(const QString &storePath)
{
    const QByteArray header = fileBytes(storePath).left(18);
    const int size = (quint8(header.at(16)) << 8) | quint8(header.at(17));
    return size == 1 ? 65536 : size;
}

QStringList damagedFilesIn(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("Tandro-damaged-*.store")}, QDir::Files, QDir::Name);
}

} // namespace

class DamagedStoreTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aDamagedStoreIsSetAsideAndWhatIsReadableCarriedOver_data()
    {
        QTest::addColumn<bool>("damageHeader");
        QTest::newRow("damaged header") << true;
        QTest::newRow("one damaged page of messages") << false;
    }
    void aDamagedStoreIsSetAsideAndWhatIsReadableCarriedOver()
    {
        QFETCH(bool, damageHeader);
        test::TestFolder folder;
        const QString storePath = folder.filePath(SwiftDataContainer::storeFileName);
        fillStore(folder.path());
        if (QTest::currentTestFailed())
            return;
        if (damageHeader) {
            overwrite(storePath, 0, QByteArray(16, 'X'));
        } else {
            const QList<int> leaves = leafPagesOf(storePath, "MessageEntity");
            QVERIFY2(leaves.size() >= 5, "the messages fill too few pages to damage one in the middle");
            const int pageSize = pageSizeOf(storePath);
            overwrite(storePath, qint64(leaves.at(leaves.size() / 2) - 1) * pageSize, QByteArray(pageSize, '\xA5'));
        }
        const QByteArray damagedBytes = fileBytes(storePath);

        auto opened = SwiftDataContainer::open(folder.path());
        QVERIFY2(opened.container, qPrintable(opened.fatalMessage));
        const std::optional<QString> keptAt = opened.container->damagedStoreKeptAt();
        QVERIFY(keptAt);
        QCOMPARE(damagedFilesIn(folder.path()), QStringList{QFileInfo(*keptAt).fileName()});
        QVERIFY(QFileInfo(*keptAt).fileName().startsWith(QStringLiteral("Tandro-damaged-")));
        QVERIFY(SwiftDataContainer::damagedStoreNotice(*keptAt).contains(*keptAt));

        ModelContext &context = opened.container->mainContext();
        test::CurrentUserDouble user;
        user.userId = QStringLiteral("alice");
        ChatSwiftDataStorage chats(context, user);
        const QList<ChatSession> history = test::runSync(chats.getChatHistory());
        if (damageHeader) {
            // Nothing of a file without its header can be read.
            QVERIFY(history.isEmpty());
            QVERIFY(context.fetch<AppSettingsEntity>().isEmpty());
        } else {
            // Every chat row was readable; the messages lack the damaged page only.
            QCOMPARE(history.size(), storedChatCount);
            qsizetype messages = 0;
            for (const ChatSession &session : history)
                messages += session.messages.size();
            QVERIFY2(messages < storedChatCount * messagesPerChat && messages >= storedChatCount * messagesPerChat - 6,
                     qPrintable(QString::number(messages)));
            QCOMPARE(context.fetch<AppSettingsEntity>().size(), 1);
            QCOMPARE(context.fetch<AppSettingsEntity>().first().selectedModelId, QStringLiteral("kept-model"));
            QCOMPARE(context.fetch<MCPServerEntity>().size(), 1);
            QCOMPARE(context.fetch<MCPServerEntity>().first().name, QStringLiteral("kept server"));
        }

        // The new store takes new chats; the old file is left exactly as it was.
        ChatSession fresh;
        fresh.id = QUuid::createUuid();
        fresh.title = QStringLiteral("after the repair");
        fresh.createdAt = fresh.lastMessageAt = QDateTime::currentDateTimeUtc();
        test::runSync(chats.saveChatSession(fresh));
        opened.container.reset();
        QCOMPARE(fileBytes(*keptAt), damagedBytes);

        // The next start finds a sound store and sets nothing aside.
        auto again = SwiftDataContainer::open(folder.path());
        QVERIFY2(again.container, qPrintable(again.fatalMessage));
        QVERIFY(!again.container->damagedStoreKeptAt());
        QCOMPARE(damagedFilesIn(folder.path()).size(), 1);
        ChatSwiftDataStorage reread(again.container->mainContext(), user);
        QCOMPARE(test::runSync(reread.getChatHistory()).first().title, QStringLiteral("after the repair"));
    }

    // A repair that cannot be completed (no room for the copy, its file
    // cannot be made) changes nothing: the damaged file stays where it was,
    // byte for byte, nothing is set aside, the opening says why and where the
    // file is; the next start, the cause gone, repairs it with every chat.
    void aRepairThatFailsLeavesTheDamagedStoreForTheNextStart_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::newRow("no room for the copy") << QStringLiteral("full");
        QTest::newRow("its file cannot be made") << QStringLiteral("blocked");
    }
    void aRepairThatFailsLeavesTheDamagedStoreForTheNextStart()
    {
        QFETCH(QString, cause);
        test::TestFolder folder;
        const QString storePath = folder.filePath(SwiftDataContainer::storeFileName);
        const QString repairPath = folder.filePath(SwiftDataContainer::repairFileName);
        fillStore(folder.path());
        if (QTest::currentTestFailed())
            return;
        const QList<int> leaves = leafPagesOf(storePath, "MessageEntity");
        QVERIFY(leaves.size() >= 5);
        const int pageSize = pageSizeOf(storePath);
        overwrite(storePath, qint64(leaves.at(leaves.size() / 2) - 1) * pageSize, QByteArray(pageSize, '\xA5'));
        const QByteArray damagedBytes = fileBytes(storePath);

        SwiftDataContainer::OpenResult failed;
        if (cause == QLatin1String("full")) {
            // Every file this process writes stops growing at a quarter of
            // the store's size, as on a disk with that much room left.
            QuitSignalForwarder::ignoreFileSizeLimitSignal();
            rlimit saved{};
            QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
            rlimit tight = saved;
            tight.rlim_cur = rlim_t(damagedBytes.size() / 4);
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &tight), 0);
            failed = SwiftDataContainer::open(folder.path());
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &saved), 0);
        } else {
            QVERIFY(QDir().mkpath(repairPath));
            failed = SwiftDataContainer::open(folder.path());
            QVERIFY(QDir(repairPath).removeRecursively());
        }
        QVERIFY(!failed.container);
        QVERIFY2(failed.reason.startsWith(QStringLiteral("The chat store is damaged and could not be repaired: ")),
                 qPrintable(failed.reason));
        QVERIFY2(failed.reason.contains(QStringLiteral("The damaged file was left as it is at %1; Tandro tries the "
                                                       "repair again at its next start.")
                                            .arg(storePath)),
                 qPrintable(failed.reason));
        QCOMPARE(fileBytes(storePath), damagedBytes);
        QCOMPARE(damagedFilesIn(folder.path()), QStringList());
        QVERIFY(!QFileInfo::exists(repairPath));
        QVERIFY(!QFileInfo::exists(repairPath + QStringLiteral("-wal")));

        auto repaired = SwiftDataContainer::open(folder.path());
        QVERIFY2(repaired.container, qPrintable(repaired.fatalMessage));
        const std::optional<QString> keptAt = repaired.container->damagedStoreKeptAt();
        QVERIFY(keptAt);
        QCOMPARE(fileBytes(*keptAt), damagedBytes);
        QVERIFY(!QFileInfo::exists(repairPath));
        test::CurrentUserDouble user;
        user.userId = QStringLiteral("alice");
        ChatSwiftDataStorage chats(repaired.container->mainContext(), user);
        QCOMPARE(test::runSync(chats.getChatHistory()).size(), storedChatCount);
    }
};

} // namespace damaged_store_test

TANDRO_TEST_MAIN(damaged_store_test::DamagedStoreTest)
#include "tst_damaged_store.moc"
