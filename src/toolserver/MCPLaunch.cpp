#include "toolserver/MCPLaunch.h"

#include <QDir>
#include <QFileInfo>
#include <QVersionNumber>

#include <algorithm>

namespace tandro::MCPLaunch {

namespace {

std::optional<QVersionNumber> nodeVersionOfFolder(const QString &name)
{
    QString text = name;
    if (text.startsWith(QLatin1Char('v')))
        text.remove(0, 1);
    qsizetype suffix = 0;
    const QVersionNumber version = QVersionNumber::fromString(text, &suffix);
    if (version.isNull() || suffix != text.size())
        return std::nullopt;
    return version;
}

bool isExecutableMCPCommand(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

} // namespace

bool nodeVersionLess(const QString &a, const QString &b)
{
    const auto va = nodeVersionOfFolder(a);
    const auto vb = nodeVersionOfFolder(b);
    if (va && vb && *va != *vb)
        return *va < *vb;
    if (va.has_value() != vb.has_value())
        return !va.has_value();
    return a < b;
}

QString newestNvmBin(const QString &home)
{
    const QString root = home + QStringLiteral("/.nvm/versions/node");
    QStringList names = QDir(root).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    if (names.isEmpty())
        return {};
    std::sort(names.begin(), names.end(), nodeVersionLess);
    return root + QLatin1Char('/') + names.last() + QStringLiteral("/bin");
}

QString searchPath(const QString &home, const std::optional<QString> &inheritedPath)
{
    QStringList folders;
    if (const QString nvm = newestNvmBin(home); !nvm.isEmpty())
        folders.append(nvm);
    folders << QStringLiteral("/opt/homebrew/bin") << QStringLiteral("/usr/local/bin") << home + QStringLiteral("/.volta/bin")
            << home + QStringLiteral("/.local/bin") << home + QStringLiteral("/.fnm/current/bin")
            << QStringLiteral("/snap/bin");
    return folders.join(QLatin1Char(':')) + QLatin1Char(':') + inheritedPath.value_or(QStringLiteral("/usr/bin:/bin"));
}

QMap<QString, QString> environmentChanges(const MCPClientConfiguration &configuration, const QString &home,
                                          const std::optional<QString> &inheritedPath)
{
    QMap<QString, QString> changes{{QStringLiteral("PATH"), searchPath(home, inheritedPath)}};
    for (auto it = configuration.envVars.cbegin(); it != configuration.envVars.cend(); ++it)
        changes.insert(it.key(), it.value());
    return changes;
}

QString resolveCommand(const QString &command, const QString &path)
{
    if (command.isEmpty())
        return {};
    if (command.startsWith(QLatin1Char('/')))
        return isExecutableMCPCommand(command) ? command : QString();
    // Relative folders of PATH ("", ".") would make the project folder decide.
    for (const QString &folder : path.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (!folder.startsWith(QLatin1Char('/')))
            continue;
        const QString candidate = QDir::cleanPath(folder + QLatin1Char('/') + command);
        if (isExecutableMCPCommand(candidate))
            return candidate;
    }
    return {};
}

QString maskedCommandLine(const QString &command, const QStringList &args)
{
    QString line = command;
    for (qsizetype i = 0; i < args.size(); ++i)
        line += QStringLiteral(" ***");
    return line;
}

} // namespace tandro::MCPLaunch
