// Repository layouts for the chat's git tests: a real repository and store, planted programs, held notices.
#pragma once

// Repository layouts for the chat's git tests: a chat over a real
// repository with a real snapshot store whose code merger takes each
// block's code as the file's new text, a marker file outside the project
// that every planted program appends to, and the notices a held change shows.

#include "chat/ChatViewModel.h"

#include "apply/FileCheckpointService.h"
#include "apply/GitService.h"
#include "chat/ChatTestRepository.h"
#include "store/CheckpointRepository.h"
#include "support/ChatFixture.h"
#include "support/StoreFolderFixture.h"
#include "support/Sync.h"
#include "support/TestFolder.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <functional>

namespace tandro::test::git_layout {

using namespace tandro;

// A code merger that takes each block's code as the file's whole new text
// (a delete block's change removes the file).
class WholeFileMerger final : public CodeBlockMergerProtocol {
public:
    QCoro::Task<ChangeSet> merge(CodeApplicationCommand command, QString, QString, std::stop_token) override
    {
        const bool removes = command.type == CodeApplicationCommand::CommandType::delete_;
        CodeChangeSummary change;
        change.id = QUuid::createUuid();
        change.filePath = command.filePath;
        change.fileName = QFileInfo(command.filePath).fileName();
        change.codeSnippet = removes ? QString() : command.suggestedCode;
        change.suggestionType = removes ? QStringLiteral("delete") : QStringLiteral("create");
        ChangeSet set;
        set.id = QUuid::createUuid();
        set.changes = {change};
        co_return set;
    }
};

// Sets variables of the application's environment until it goes.
class EnvironmentGuard {
public:
    void set(const char *name, const QString &value)
    {
        m_saved.append({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
        qputenv(name, value.toUtf8());
    }
    ~EnvironmentGuard()
    {
        for (auto it = m_saved.crbegin(); it != m_saved.crend(); ++it) {
            if (it->second)
                qputenv(it->first, *it->second);
            else
                qunsetenv(it->first);
        }
    }

private:
    QList<std::pair<const char *, std::optional<QByteArray>>> m_saved;
};

struct Layout {
    test::ChatFixture fixture;
    test::ChatTestRepository repository;
    test::StoreFolderFixture store;
    test::TestFolder outside;
    EnvironmentGuard environment;
    std::unique_ptr<ChatViewModel> vm;
    // The folder the chat has open (the repository's, unless a case moves it).
    QString project;

    Layout() : project(repository.path()) {}

    void open()
    {
        CodeContext context;
        context.projectPath = project;
        fixture.observer->context = context;
        ChatServices services = fixture.services();
        services.gitService = std::make_shared<GitService>();
        services.codeBlockMerger = std::make_shared<WholeFileMerger>();
        services.checkpointRepository = std::make_shared<CheckpointSwiftDataRepository>(store.context(), fixture.clock);
        services.fileCheckpointService = std::make_shared<FileCheckpointService>(store.context());
        vm = std::make_unique<ChatViewModel>(std::move(services));
        test::ChatFixture::settle();
    }
    QString marker() const { return outside.filePath(QStringLiteral("ran")); }
    int marks() const
    {
        QFile file(marker());
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
    }
    // A program that notes its run in the marker and passes its input on.
    QString program(const QString &name) const
    {
        const QString path = outside.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("program not written");
        file.write("#!/bin/sh\necho \"" + name.toUtf8() + "\" >> '" + marker().toUtf8() + "'\nexec cat\n");
        file.close();
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    QByteArray filterSection(const QString &name) const
    {
        return "[filter \"" + name.toUtf8() + "\"]\n\tclean = " + program(name + QStringLiteral("-clean")).toUtf8() +
               "\n\tsmudge = " + program(name + QStringLiteral("-smudge")).toUtf8() + "\n";
    }
    // The repository's own pre-commit hook.
    void hook(const QByteArray &script)
    {
        repository.write(QStringLiteral(".git/hooks/pre-commit"), script);
        QFile::setPermissions(repository.filePath(QStringLiteral(".git/hooks/pre-commit")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // A tracked file that the filter "evil" applies to, changed since.
    void trackedFilteredFile(const QString &at = QString())
    {
        repository.write(at + QStringLiteral("A.txt"), "a\n");
        repository.commitAll(QStringLiteral("start"));
        repository.write(at + QStringLiteral("A.txt"), "a\nb\n");
    }

    // The chat's readers: list, counts, previews, checkpoints.
    void read()
    {
        test::runSync(vm->git()->loadChanges());
        for (const GitFileChange &file : vm->git()->changedFiles())
            test::runSync(vm->git()->loadDiffPreview(file));
        vm->checkpoints()->setName(QStringLiteral("look"));
        test::runSync(vm->checkpoints()->create());
        test::runSync(vm->checkpoints()->load());
    }
    // An answer's blocks, processed as a finished request's are (Auto-Apply
    // on), with an ordinary file beside them that is applied.
    void answer(QMap<QString, QByteArray> files,
                CodeApplicationCommand::CommandType type = CodeApplicationCommand::CommandType::create)
    {
        QList<QueuedCodeBlock> blocks;
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            QueuedCodeBlock block;
            block.id = QUuid::createUuid();
            block.command.filePath = it.key();
            block.command.type = type;
            block.code = QString::fromUtf8(it.value()).replace(QStringLiteral("MARKER"), marker());
            blocks.append(block);
        }
        QueuedCodeBlock plain;
        plain.id = QUuid::createUuid();
        plain.command.filePath = QStringLiteral("Plain.txt");
        plain.command.type = CodeApplicationCommand::CommandType::create;
        plain.code = QStringLiteral("plain\n");
        blocks.append(plain);
        test::runSync(vm->changes()->processQueuedBlocks(blocks, QUuid::createUuid(), {}));
    }
};

// How a case ends: what Auto-Apply left, and whether the chat still lists.
struct LayoutCase {
    QString name;
    std::function<void(Layout &)> arrange;
    // Files an answer creates (relative to the project) and which of them
    // must stay unwritten.
    QMap<QString, QByteArray> answer;
    QStringList unwritten;
    // The notice the held changes show; empty when they are refused.
    QString notice;
    // The layout itself holds programs the user's own git runs.
    bool plantsPrograms = true;
};

inline const QString hookNotice = QStringLiteral("This change edits a git hook: it runs at your next commit");
inline const QString scriptNotice = QStringLiteral("This change edits a script your git hooks run: it runs at your next commit");
inline const QString configNotice =
    QStringLiteral("This change edits a git configuration file: git follows it at your next commit");

} // namespace tandro::test::git_layout
