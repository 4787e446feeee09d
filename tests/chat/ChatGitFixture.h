// A chat over a real repository with the real git service, and the git helpers the chat's git tests share.
#pragma once

// A chat over a real repository with the real git service, and the git
// helpers the chat's git tests share.

#include "chat/ChatViewModel.h"

#include "apply/GitService.h"
#include "base/Async.h"
#include "chat/ChatTestRepository.h"
#include "store/CheckpointRepository.h"
#include "support/ChatFixture.h"
#include "support/StoreFolderFixture.h"
#include "support/Sync.h"

#include <QProcess>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

namespace tandro::test::chat_git {

using namespace tandro;

// A chat over a real repository, the real git service and a real checkpoint store.
struct GitChat {
    test::ChatFixture fixture;
    test::ChatTestRepository repository;
    test::StoreFolderFixture store;
    std::unique_ptr<ChatViewModel> vm;

    GitChat()
    {
        openProject(repository.path());
        ChatServices services = fixture.services();
        services.gitService = std::make_shared<GitService>();
        services.checkpointRepository =
            std::make_shared<CheckpointSwiftDataRepository>(store.context(), fixture.clock);
        vm = std::make_unique<ChatViewModel>(std::move(services));
        test::ChatFixture::settle();
        fixture.analytics->events.clear();
    }
    void openProject(const QString &path)
    {
        CodeContext context;
        context.projectPath = path;
        fixture.observer->context = context;
    }
    void tick(const QStringList &paths)
    {
        QList<GitFileChange> files = vm->git()->changedFiles();
        for (GitFileChange &file : files)
            file.isSelected = paths.contains(file.path);
        vm->git()->setChangedFiles(files);
    }
    QStringList listedPaths() const
    {
        QStringList paths;
        for (const GitFileChange &file : vm->git()->changedFiles())
            paths.append(file.path);
        return paths;
    }
    // Every listed file ticked, nested repositories included.
    void tickAll()
    {
        QList<GitFileChange> files = vm->git()->changedFiles();
        for (GitFileChange &file : files)
            file.isSelected = true;
        vm->git()->setChangedFiles(files);
    }
    QList<CheckpointEntity> storedCheckpoints()
    {
        CheckpointSwiftDataRepository stored(store.context(), fixture.clock);
        return test::runSync(stored.getCheckpoints());
    }
    // A second repository and a folder outside any, for the cases that need them.
    test::ChatTestRepository other;
    test::TestFolder plain;
};

// Git's own bytes of a command's output: names that are not UTF-8 stay as they are.
inline QByteArray gitBytes(const QString &folder, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("git"), arguments);
    process.waitForFinished(30000);
    return process.readAllStandardOutput();
}

// A file whose name is given as bytes, which need not be UTF-8.
inline void writeRawName(const QString &folder, const QByteArray &name, const QByteArray &bytes)
{
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size())
        qFatal("fixture not written");
    ::close(fd);
}

// Sets variables of the application's environment until it goes.
class EnvironmentGuard {
public:
    explicit EnvironmentGuard(const QMap<QString, QString> &values)
    {
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            m_names.append(it.key().toUtf8());
            qputenv(m_names.last().constData(), it.value().toUtf8());
        }
    }
    ~EnvironmentGuard()
    {
        for (const QByteArray &name : std::as_const(m_names))
            qunsetenv(name.constData());
    }

private:
    QList<QByteArray> m_names;
};

inline void makeHook(const test::ChatTestRepository &repository, const QByteArray &script)
{
    const QString hook = QStringLiteral(".git/hooks/pre-commit");
    repository.write(hook, script);
    QFile::setPermissions(repository.filePath(hook), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

inline QString committedNames(const test::ChatTestRepository &repository)
{
    return repository.git({QStringLiteral("-c"), QStringLiteral("core.quotepath=off"), QStringLiteral("show"),
                           QStringLiteral("--name-only"), QStringLiteral("--format="), QStringLiteral("HEAD")});
}

inline QString untrackedAndChanged(const test::ChatTestRepository &repository)
{
    return repository.git({QStringLiteral("status"), QStringLiteral("--porcelain"), QStringLiteral("-uall")});
}

} // namespace tandro::test::chat_git
