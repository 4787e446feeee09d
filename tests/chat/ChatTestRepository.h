#pragma once

// A real git repository in a temporary folder, for the chat's apply, undo,
// commit and checkpoint tests.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include "support/TestFolder.h"

namespace tandro::test {

class ChatTestRepository {
public:
    ChatTestRepository()
    {
        git({QStringLiteral("init"), QStringLiteral("-q"), QStringLiteral("-b"), QStringLiteral("main")});
        git({QStringLiteral("config"), QStringLiteral("user.email"), QStringLiteral("dev@example.com")});
        git({QStringLiteral("config"), QStringLiteral("user.name"), QStringLiteral("Dev")});
        git({QStringLiteral("config"), QStringLiteral("commit.gpgsign"), QStringLiteral("false")});
    }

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
