// Apply never overwrites an edit made since the change was computed without
// asking, as Undo asks about edits made after it: the user's Apply and
// Auto-Apply alike, over a real project and snapshot store.
#include "chat/ChatChanges.h"

#include "apply/FileCheckpointService.h"
#include "chat/ChatTestRepository.h"
#include "support/ChatFixture.h"
#include "support/StoreFolderFixture.h"
#include "support/Sync.h"
#include "support/TestMain.h"

#include "base/Error.h"

#include <QFileInfo>
#include <QTest>

namespace chat_apply_edits_test {

using namespace tandro;

namespace {

class Transcript final : public ChatChanges::Transcript {
public:
    QList<ChatMessage> held;
    const QList<ChatMessage> &messages() const override { return held; }
    void setMessages(QList<ChatMessage> messages) override { held = std::move(messages); }
};

CodeChangeSummary change(const QString &kind, const QString &path, const QString &original, const QString &code)
{
    CodeChangeSummary summary;
    summary.id = QUuid::createUuid();
    summary.filePath = path;
    summary.fileName = QFileInfo(path).fileName();
    summary.suggestionType = kind;
    summary.codeSnippet = code;
    if (kind != u"create")
        summary.originalCode = original;
    return summary;
}

ChangeSet setOf(const CodeChangeSummary &summary)
{
    ChangeSet set;
    set.id = QUuid::createUuid();
    set.changes = {summary};
    return set;
}

// A merge that finds the file edited by hand while the model works: it
// writes the edit, then answers as the model would from the text it was given.
class HandEditDuringMerge final : public CodeBlockMergerProtocol {
public:
    explicit HandEditDuringMerge(QString file) : m_file(std::move(file)) {}
    QCoro::Task<ChangeSet> merge(CodeApplicationCommand command, QString, QString, std::stop_token) override
    {
        QFile read(m_file);
        if (!read.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("fixture file missing"));
        const QString original = QString::fromUtf8(read.readAll());
        QFile edited(m_file);
        if (!edited.open(QIODevice::Append) || edited.write("// typed meanwhile\n") < 0)
            throw Error(QStringLiteral("fixture file not written"));
        co_return setOf(change(QStringLiteral("edit"), command.filePath, original, original + command.suggestedCode));
    }

private:
    QString m_file;
};

struct EditsChat {
    test::ChatFixture fixture;
    test::ChatTestRepository repository;
    test::StoreFolderFixture store;
    Transcript transcript;
    std::unique_ptr<ChatChanges> changes;

    EditsChat()
    {
        ChatServices services = fixture.services();
        services.fileCheckpointService = std::make_shared<FileCheckpointService>(store.context(), fixture.clock);
        services.codeBlockMerger =
            std::make_shared<HandEditDuringMerge>(repository.filePath(QStringLiteral("Auto.swift")));
        changes = std::make_unique<ChatChanges>(std::move(services), [this] { return std::optional(repository.path()); },
                                                transcript);
    }
    // The change sets as an answer shows them.
    void show(const QList<ChangeSet> &sets)
    {
        ChatMessage message;
        message.id = QUuid::createUuid();
        for (const ChangeSet &set : sets)
            message.content.append(MessageContent::changeSummary(set));
        transcript.held.append(message);
    }
};

} // namespace

class ChatApplyEditsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The file changed after the change was computed: Apply asks and writes
    // nothing; "Keep my edits" leaves it, "Apply anyway" writes, and Undo
    // then brings the edited text back.
    void applyOverAHandEditAsksFirst()
    {
        EditsChat chat;
        chat.repository.write(QStringLiteral("A.swift"), "a\n");
        const ChangeSet set = setOf(change(QStringLiteral("edit"), QStringLiteral("A.swift"), "a\n", "b\n"));
        chat.show({set});
        chat.repository.write(QStringLiteral("A.swift"), "a\nmine\n");

        test::runSync(chat.changes->apply(set));
        QCOMPARE(chat.changes->applyQuestions().value(set.id), QStringList{QStringLiteral("A.swift")});
        QCOMPARE(chat.repository.read(QStringLiteral("A.swift")), QByteArray("a\nmine\n"));
        QVERIFY(!chat.changes->appliedIds().contains(set.id));

        test::runSync(chat.changes->answerApplyQuestion(set, false));
        QVERIFY(chat.changes->applyQuestions().isEmpty());
        QCOMPARE(chat.repository.read(QStringLiteral("A.swift")), QByteArray("a\nmine\n"));
        QVERIFY(!chat.changes->appliedIds().contains(set.id));

        test::runSync(chat.changes->apply(set));
        QVERIFY(chat.changes->applyQuestions().contains(set.id));
        test::runSync(chat.changes->answerApplyQuestion(set, true));
        QVERIFY(chat.changes->applyQuestions().isEmpty());
        QCOMPARE(chat.repository.read(QStringLiteral("A.swift")), QByteArray("b\n"));
        QVERIFY(chat.changes->appliedIds().contains(set.id));

        test::runSync(chat.changes->undo(set));
        QCOMPARE(chat.repository.read(QStringLiteral("A.swift")), QByteArray("a\nmine\n"));
    }

    // Which files are edited for Apply's purpose, and which are not.
    void whatCountsAsAnEdit_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("onDisk");
        QTest::addColumn<bool>("asks");
        // Each change was computed from "a\n" (a create: from no file) to "b\n".
        QTest::newRow("as computed") << "edit" << QByteArray("a\n") << false;
        QTest::newRow("already holding the change") << "edit" << QByteArray("b\n") << false;
        QTest::newRow("edited by hand") << "edit" << QByteArray("a\nmine\n") << true;
        QTest::newRow("removed by hand") << "rewrite" << QByteArray() << true;
        QTest::newRow("line breaks changed by hand") << "edit" << QByteArray("a\r\n") << true;
        QTest::newRow("a new file made meanwhile") << "create" << QByteArray("mine\n") << true;
        QTest::newRow("a new file still missing") << "create" << QByteArray() << false;
        QTest::newRow("a file to delete, edited") << "delete" << QByteArray("mine\n") << true;
        QTest::newRow("a file to delete, as shown") << "delete" << QByteArray("a\n") << false;
    }
    void whatCountsAsAnEdit()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, onDisk);
        QFETCH(bool, asks);
        EditsChat chat;
        if (!onDisk.isEmpty())
            chat.repository.write(QStringLiteral("A.swift"), onDisk);
        const ChangeSet set =
            setOf(change(kind, QStringLiteral("A.swift"), "a\n", kind == u"delete" ? QString() : QStringLiteral("b\n")));
        test::runSync(chat.changes->apply(set));
        QCOMPARE(chat.changes->applyQuestions().contains(set.id), asks);
        QCOMPARE(chat.changes->appliedIds().contains(set.id), !asks);
    }

    // What this chat's own applied change left in the file is no hand edit:
    // the next block's change, computed from the same text, goes in.
    void whatTheChatWroteIsNoEdit()
    {
        EditsChat chat;
        chat.repository.write(QStringLiteral("A.swift"), "a\n");
        const ChangeSet first = setOf(change(QStringLiteral("edit"), QStringLiteral("A.swift"), "a\n", "a1\n"));
        const ChangeSet second = setOf(change(QStringLiteral("edit"), QStringLiteral("A.swift"), "a\n", "a1\na2\n"));
        chat.show({first, second});
        test::runSync(chat.changes->apply(first));
        test::runSync(chat.changes->apply(second));
        QVERIFY(chat.changes->applyQuestions().isEmpty());
        QCOMPARE(chat.repository.read(QStringLiteral("A.swift")), QByteArray("a1\na2\n"));
    }

    // Auto-Apply finds the file edited while the model merged: it writes
    // nothing there and the card asks.
    void autoApplyLeavesAFileEditedDuringTheMerge()
    {
        EditsChat chat;
        chat.repository.write(QStringLiteral("Auto.swift"), "let a = 1\n");
        QueuedCodeBlock block;
        block.id = QUuid::createUuid();
        block.command.type = CodeApplicationCommand::CommandType::edit;
        block.command.filePath = QStringLiteral("Auto.swift");
        block.code = QStringLiteral("let b = 2\n");
        test::runSync(chat.changes->processQueuedBlocks({block}, QUuid::createUuid(), {}));
        QCOMPARE(chat.repository.read(QStringLiteral("Auto.swift")), QByteArray("let a = 1\n// typed meanwhile\n"));
        QCOMPARE(chat.changes->applyQuestions().size(), 1);
        QCOMPARE(chat.changes->applyQuestions().first(), QStringList{QStringLiteral("Auto.swift")});
        QVERIFY(chat.changes->appliedIds().isEmpty());
    }
};

} // namespace chat_apply_edits_test

TANDRO_TEST_MAIN(chat_apply_edits_test::ChatApplyEditsTest)
#include "tst_chat_apply_edits.moc"
