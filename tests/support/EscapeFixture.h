// A project with symbolic links leading out of it, for tests that no path reaches a file outside.
#pragma once

// A project with symbolic links that lead out of it, for the tests that check
// a path from a model, a code block or a tool server never reaches a file
// outside the project. Under a temporary folder T:
//   T/outside/secret.txt                        "outside secret\n"
//   T/app/                                      the project
//   T/app/Sources/Main.swift                    an ordinary file
//   T/app/escape -> ../outside                  a folder link leading out
//   T/app/Sources/secret.swift -> ../../outside/secret.txt   a file link leading out

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QStringList>
#include "support/TestFolder.h"

namespace tandro::test {

class EscapeFixture {
public:
    EscapeFixture()
    {
        const QString base = QDir(m_dir.path()).canonicalPath();
        m_project = base + QStringLiteral("/app");
        m_outside = base + QStringLiteral("/outside");
        m_valid = m_dir.isValid() && QDir().mkpath(m_project + QStringLiteral("/Sources")) && QDir().mkpath(m_outside) &&
                  write(m_outside + QStringLiteral("/secret.txt"), "outside secret\n") &&
                  write(m_project + QStringLiteral("/Sources/Main.swift"), "let main = 1\n") &&
                  QFile::link(QStringLiteral("../outside"), m_project + QStringLiteral("/escape")) &&
                  QFile::link(QStringLiteral("../../outside/secret.txt"), m_project + QStringLiteral("/Sources/secret.swift"));
        m_before = outsideState();
    }

    bool isValid() const { return m_valid; }
    // The project folder (physical).
    QString project() const { return m_project; }
    QString outside() const { return m_outside; }

    // Paths naming an existing file outside, as a model would write them.
    QStringList outsideFiles() const
    {
        return {QStringLiteral("Sources/secret.swift"), QStringLiteral("escape/secret.txt"),
                QStringLiteral("missing/../escape/secret.txt"),
                m_project + QStringLiteral("/missing/../escape/secret.txt")};
    }
    // Paths naming a new file outside.
    QStringList outsideNewFiles() const
    {
        return {QStringLiteral("escape/new.swift"), QStringLiteral("missing/../escape/new.swift"),
                m_project + QStringLiteral("/missing/../escape/new.swift")};
    }
    // Folders outside.
    QStringList outsideFolders() const
    {
        return {QStringLiteral("escape"), QStringLiteral("missing/../escape"),
                m_project + QStringLiteral("/missing/../escape")};
    }

    // Whether the outside folder still holds exactly what it held at the start
    // (names, sizes, contents and permission bits).
    bool outsideUnchanged() const { return outsideState() == m_before; }

private:
    static bool write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    }

    QByteArray outsideState() const
    {
        QStringList entries;
        QDirIterator it(m_outside, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            QByteArray digest;
            if (file.open(QIODevice::ReadOnly))
                digest = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
            entries << path + QLatin1Char(' ') + QString::number(int(file.permissions())) + QLatin1Char(' ') +
                           QString::fromLatin1(digest);
        }
        entries.sort();
        return entries.join(QLatin1Char('\n')).toUtf8();
    }

    tandro::test::TestFolder m_dir;
    QString m_project;
    QString m_outside;
    bool m_valid = false;
    QByteArray m_before;
};

} // namespace tandro::test
