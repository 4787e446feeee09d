// A real git repository in a temporary folder, copied from one made per test program, for the chat's tests.
#pragma once

// A real git repository in a temporary folder, for the chat's apply, undo,
// commit and checkpoint tests.
//
// git makes one empty repository per test program; each test's repository is
// a plain copy of it, a repository of its own that git takes as any other.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include "support/TestFolder.h"

namespace tandro::test {

namespace detail {

// An empty repository on branch main whose commits need no signing, carry a
// fixed author and start no background maintenance, its settings written
// straight into its configuration file.
inline QString templateRepository()
{
    static TestFolder folder;
    static const QString path = [] {
        QProcess process;
        process.setWorkingDirectory(folder.path());
        process.start(QStringLiteral("git"), {QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"),
                                              QStringLiteral("main")});
        process.waitForFinished(30000);
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            qFatal("git init failed");
        QFile config(folder.filePath(QStringLiteral(".git/config")));
        if (!config.open(QIODevice::Append) ||
            config.write("[user]\n\temail = dev@example.com\n\tname = Dev\n[commit]\n\tgpgsign = false\n"
                         "[maintenance]\n\tauto = false\n") < 0)
            qFatal("template configuration not written");
        return folder.path();
    }();
    return path;
}

// Copies the folder's files and folders (modes kept) into target.
inline void copyTree(const QString &source, const QString &target)
{
    const QDir from(source);
    QDirIterator it(source, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        const QString copy = target + u'/' + from.relativeFilePath(entry.filePath());
        const bool copied = entry.isDir() ? QDir().mkpath(copy)
                                          : QDir().mkpath(QFileInfo(copy).path()) && QFile::copy(entry.filePath(), copy);
        if (!copied)
            qFatal("repository not copied: %s", qPrintable(copy));
    }
}

} // namespace detail

class ChatTestRepository {
public:
    ChatTestRepository() { detail::copyTree(detail::templateRepository(), path()); }

    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

    void write(const QString &name, const QByteArray &bytes) const
    {
        QDir().mkpath(QFileInfo(filePath(name)).absolutePath());
        QFile file(filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("fixture not written: %s", qPrintable(name));
    }
    QByteArray read(const QString &name) const
    {
        QFile file(filePath(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool exists(const QString &name) const { return QFileInfo::exists(filePath(name)); }

    // Runs git in the repository and gives its standard output; a failure is fatal.
    QString git(const QStringList &arguments) const
    {
        QString output;
        if (!tryGit(arguments, &output))
            qFatal("git %s failed", qPrintable(arguments.join(QLatin1Char(' '))));
        return output;
    }
    bool tryGit(const QStringList &arguments, QString *output = nullptr) const
    {
        QProcess process;
        process.setWorkingDirectory(path());
        process.start(QStringLiteral("git"), arguments);
        process.waitForFinished(30000);
        if (output)
            *output = QString::fromUtf8(process.readAllStandardOutput());
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }

    void commitAll(const QString &message) const
    {
        git({QStringLiteral("add"), QStringLiteral("-A")});
        git({QStringLiteral("commit"), QStringLiteral("-q"), QStringLiteral("-m"), message});
    }

private:
    tandro::test::TestFolder m_dir;
};

} // namespace tandro::test
