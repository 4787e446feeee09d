// A tool server's search path from folders only the user can change, its program resolved, secrets masked.
#include "toolserver/MCPLaunch.h"

#include "base/Log.h"
#include "toolserver/Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVersionNumber>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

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

namespace {

bool isOthers(uid_t owner)
{
    return owner != 0 && owner != ::geteuid();
}

QString modeText(mode_t mode)
{
    return QStringLiteral("%1").arg(static_cast<uint>(mode & 07777), 4, 8, QLatin1Char('0'));
}

// Why what is below the folders on the way to path (from "/" down) could be
// swapped by someone else: a folder on the way is another user's (root's
// aside), or others may change it (a sticky folder only where what is
// below it on the way is the user's or root's, which no one else may then
// move). nullopt when it cannot.
std::optional<QString> othersChangeTheWayTo(const QString &path)
{
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString parent = QStringLiteral("/");
    for (const QString &part : parts) {
        const QString child = parent == u"/" ? parent + part : parent + u'/' + part;
        struct stat folder {};
        struct stat below {};
        if (::stat(QFile::encodeName(parent).constData(), &folder) != 0 ||
            ::lstat(QFile::encodeName(child).constData(), &below) != 0)
            return QStringLiteral("%1 cannot be looked at").arg(child);
        if (isOthers(folder.st_uid))
            return QStringLiteral("the folder %1 above it belongs to another user, user id %2").arg(parent).arg(folder.st_uid);
        const bool othersWrite = (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        if (othersWrite && ((folder.st_mode & S_ISVTX) == 0 || isOthers(below.st_uid)))
            return QStringLiteral("others can change the folder %1 above it, mode %2").arg(parent, modeText(folder.st_mode));
        parent = child;
    }
    return std::nullopt;
}

// Why the programs in a folder must not be run for the user: it is another
// user's (root's aside), others may change what is in it (its group too),
// others may swap it or a folder above it, it is not there (others may make
// it later), or it is a relative name (read from whatever folder the server
// runs in).
std::optional<QString> unsearchableFolder(const QString &folder)
{
    if (!folder.startsWith(QLatin1Char('/')))
        return QStringLiteral("not an absolute folder name");
    struct stat status {};
    if (::stat(QFile::encodeName(folder).constData(), &status) != 0)
        return QStringLiteral("it is not there");
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("not a folder");
    if (isOthers(status.st_uid))
        return QStringLiteral("it belongs to another user, user id %1").arg(status.st_uid);
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return QStringLiteral("others can change it, mode %1").arg(modeText(status.st_mode));
    // The folders on the way as the name says them (a link among them too),
    // and as they are once every link is followed.
    if (const std::optional<QString> why = othersChangeTheWayTo(QDir::cleanPath(folder)))
        return why;
    if (const std::optional<QString> why = othersChangeTheWayTo(QFileInfo(folder).canonicalFilePath()))
        return why;
    return std::nullopt;
}

} // namespace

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
    folders += inheritedPath.value_or(QStringLiteral("/usr/bin:/bin")).split(QLatin1Char(':'));
    QStringList searched;
    for (const QString &folder : std::as_const(folders)) {
        if (const std::optional<QString> why = unsearchableFolder(folder)) {
            logLine(lcToolserver(), QStringLiteral("⚠️"), QStringLiteral("MCP"),
                    QStringLiteral("Left out of the tool servers' search path: %1 (%2)").arg(folder, *why));
            continue;
        }
        searched.append(folder);
    }
    return searched.join(QLatin1Char(':'));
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

bool isSecretName(const QString &name)
{
    static const QStringList words{QStringLiteral("key"), QStringLiteral("token"), QStringLiteral("secret"),
                                   QStringLiteral("password")};
    return std::any_of(words.cbegin(), words.cend(),
                       [&name](const QString &word) { return name.contains(word, Qt::CaseInsensitive); });
}

bool looksLikeCredential(const QString &word)
{
    if (word.size() < 24)
        return false;
    bool letter = false;
    bool digit = false;
    for (const QChar c : word) {
        const char16_t u = c.unicode();
        if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z'))
            letter = true;
        else if (u >= u'0' && u <= u'9')
            digit = true;
        else if (!QStringView(u"_-.+=~").contains(c))
            return false;
    }
    return letter && digit;
}

namespace {

// Secret values worth looking for: a value of one or two characters would
// mask half of every line.
QStringList searchedSecrets(const QStringList &secretValues)
{
    QStringList out;
    for (const QString &value : secretValues) {
        if (value.size() >= 3)
            out.append(value);
    }
    // Longest first, so a value that contains another is masked whole.
    std::sort(out.begin(), out.end(), [](const QString &a, const QString &b) { return a.size() > b.size(); });
    return out;
}

bool holdsSecret(const QString &text, const QStringList &secrets)
{
    return std::any_of(secrets.cbegin(), secrets.cend(),
                       [&text](const QString &secret) { return text.contains(secret); });
}

const QString mcpSecretMask = QStringLiteral("***");

// Short options whose next argument is a password ("mysql -p secret",
// "redis-cli -a secret").
bool isShortPasswordOption(const QString &arg)
{
    return arg == QStringLiteral("-p") || arg == QStringLiteral("-a");
}

// The password of a URL's user-info ("postgresql://user:secret@host",
// "redis://:secret@host") and query values named like secrets
// ("?password=x", "&access_token=x") masked; the rest as written.
QString maskedURLCredentials(const QString &text)
{
    static const QRegularExpression userInfo(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://[^/?#@:\\s]*:)([^/?#@\\s]+)@"));
    static const QRegularExpression queryValue(QStringLiteral("([?&;]([^=&#;\\s]+)=)([^&#;\\s]*)"));
    QString out = text;
    out.replace(userInfo, QStringLiteral("\\1") + mcpSecretMask + QStringLiteral("@"));
    if (!out.contains(QStringLiteral("://")))
        return out;
    QString result;
    qsizetype last = 0;
    for (auto it = queryValue.globalMatch(out); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (match.capturedLength(3) == 0 || !isSecretName(match.captured(2)))
            continue;
        result += QStringView(out).mid(last, match.capturedStart(3) - last);
        result += mcpSecretMask;
        last = match.capturedEnd(3);
    }
    result += QStringView(out).mid(last);
    return result;
}

} // namespace

namespace {

// One argument as the command line shows it, and the value it hides (empty
// when it hides nothing or only what maskedText finds on its own).
struct ShownArgument {
    QString shown;
    QString hidden;
};

QList<ShownArgument> shownArguments(const QStringList &args, const QStringList &secretValues)
{
    const QStringList secrets = searchedSecrets(secretValues);
    QList<ShownArgument> out;
    out.reserve(args.size());
    bool nextIsSecret = false;
    for (const QString &arg : args) {
        ShownArgument shown{arg, {}};
        const qsizetype equals = arg.indexOf(QLatin1Char('='));
        const bool isOption = arg.startsWith(QLatin1Char('-'));
        if (nextIsSecret && !isOption) {
            shown = {mcpSecretMask, arg};
        } else if (equals > 0 && isSecretName(arg.left(equals)) && !arg.left(equals).contains(QStringLiteral("://"))) {
            shown = {arg.left(equals + 1) + mcpSecretMask, arg.mid(equals + 1)};
        } else if (holdsSecret(arg, secrets) || looksLikeCredential(arg)) {
            shown = {mcpSecretMask, arg};
        } else {
            shown.shown = maskedURLCredentials(arg);
        }
        nextIsSecret = isOption && equals < 0 && (isSecretName(arg) || isShortPasswordOption(arg));
        out.append(shown);
    }
    return out;
}

} // namespace

QString maskedCommandLine(const QString &command, const QStringList &args, const QStringList &secretValues)
{
    QString line = command;
    for (const ShownArgument &arg : shownArguments(args, secretValues))
        line += QLatin1Char(' ') + arg.shown;
    return line;
}

QStringList secretValues(const MCPClientConfiguration &configuration)
{
    QStringList values = configuration.envVars.values();
    for (const ShownArgument &arg : shownArguments(configuration.args, values)) {
        if (!arg.hidden.isEmpty())
            values.append(arg.hidden);
    }
    return values;
}

QString maskedSecretValues(const QString &text, const QStringList &secretValues)
{
    QString out = text;
    for (const QString &secret : searchedSecrets(secretValues))
        out.replace(secret, mcpSecretMask);
    return out;
}

QString maskedText(const QString &text, const QStringList &secretValues)
{
    // "-p secret", "-a secret": the word after a short password option.
    static const QRegularExpression shortPassword(QStringLiteral("((?:^|\\s)-[pa][ \\t]+)([^\\s-]\\S*)"));
    QString masked = maskedURLCredentials(maskedSecretValues(text, secretValues));
    masked.replace(shortPassword, QStringLiteral("\\1") + mcpSecretMask);
    const QString out = masked;
    static const QRegularExpression word(QStringLiteral("[A-Za-z0-9_.+=~-]{24,}"));
    QString result;
    qsizetype last = 0;
    for (auto it = word.globalMatch(out); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        if (!looksLikeCredential(match.captured()))
            continue;
        result += QStringView(out).mid(last, match.capturedStart() - last);
        result += mcpSecretMask;
        last = match.capturedEnd();
    }
    result += QStringView(out).mid(last);
    return result;
}

} // namespace tandro::MCPLaunch
