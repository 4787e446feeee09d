// How the data, config and cache folders are made private and the preferences file opened and saved.
#include "base/AppPaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>
#include <QStorageInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace tandro::appPaths {

namespace {

bool isRepresentable(const QByteArray &name)
{
    return QFile::encodeName(QFile::decodeName(name)) == name;
}

const QString appName = QStringLiteral("Tandro");

// Creates the folder (not its parents) with mode 0700 when it does not
// exist; one that exists is used only when it is the user's alone.
bool ensurePrivateDir(const QString &path)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0)
        return true;
    if (errno != EEXIST || !QFileInfo(path).isDir())
        return false;
    if (const std::optional<QString> unsafe = unsafeLocation(QStringLiteral("The data folder"), path)) {
        qWarning("%s", qUtf8Printable(*unsafe));
        return false;
    }
    return true;
}

} // namespace

void ignoreRelativeXdgFolders()
{
    for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
        const QByteArray value = qgetenv(name);
        if (!value.isEmpty() && !value.startsWith('/'))
            qunsetenv(name);
    }
}

void makeUserFoldersPrivate()
{
    const QByteArray home = qgetenv("HOME");
    for (const auto &[variable, underHome] : {std::pair{"XDG_DATA_HOME", "/.local/share"},
                                              std::pair{"XDG_CONFIG_HOME", "/.config"},
                                              std::pair{"XDG_CACHE_HOME", "/.cache"}}) {
        QByteArray folder = qgetenv(variable);
        if (!folder.startsWith('/')) {
            if (!home.startsWith('/'))
                continue;
            folder = home + underHome;
        }
        if (isRepresentable(folder))
            makePrivatePath(QFile::decodeName(folder));
    }
}

std::optional<QString> unrepresentableDataFolder()
{
    QByteArray folder = qgetenv("XDG_DATA_HOME");
    if (!folder.startsWith('/'))
        folder = qgetenv("HOME") + "/.local/share";
    if (QFile::encodeName(QFile::decodeName(folder)) == folder)
        return std::nullopt;
    return QStringLiteral("The data folder's name is not valid text in this system's encoding (UTF-8), so Tandro "
                          "cannot use it: %1")
        .arg(QString::fromLatin1(folder.toPercentEncoding("/.-_~ ")));
}

std::optional<QString> applicationSupportDir()
{
    // A name that does not survive the way to text and back would lead to a
    // look-alike folder elsewhere.
    if (unrepresentableDataFolder())
        return std::nullopt;
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty() || !makePrivatePath(base))
        return std::nullopt;
    return QDir::cleanPath(base);
}

std::optional<QString> applicationSupportSubdir(const QString &relative)
{
    if (QDir::isAbsolutePath(relative))
        return std::nullopt;
    auto dir = applicationSupportDir();
    if (!dir)
        return std::nullopt;
    const QStringList parts = relative.split(u'/', Qt::SkipEmptyParts);
    QString current = *dir;
    for (const QString &part : parts) {
        if (part == u".")
            continue;
        if (part == u"..")
            return std::nullopt;
        current += u'/' + part;
        if (!ensurePrivateDir(current))
            return std::nullopt;
    }
    return current;
}

bool makePrivatePath(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    if (QFileInfo(clean).isDir())
        return true;
    // The missing folders, from the outermost: mkdir never follows a link at
    // the name it makes, and a umask can only take rights away from 0700.
    QStringList missing;
    for (QString folder = clean; !folder.isEmpty() && !QFileInfo::exists(folder);) {
        missing.prepend(folder);
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            break;
        folder = parent;
    }
    for (const QString &folder : std::as_const(missing))
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
            return false;
    return QFileInfo(clean).isDir();
}

std::optional<QString> unsafeLocation(const QString &what, const QString &path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return std::nullopt;
    if (status.st_uid != ::geteuid())
        return QStringLiteral("%1 %2 belongs to another user (user id %3)").arg(what, path).arg(status.st_uid);
    if ((status.st_mode & S_IWOTH) != 0)
        return QStringLiteral("%1 %2 can be changed by other users (mode %3)")
            .arg(what, path)
            .arg(static_cast<uint>(status.st_mode & 07777), 4, 8, QLatin1Char('0'));
    return std::nullopt;
}

namespace {

// Takes the group's and others' rights from an open file or folder of ours.
void dropOthersRights(int fd, mode_t keep)
{
    struct stat status {};
    if (::fstat(fd, &status) == 0 && status.st_uid == ::geteuid() && (status.st_mode & 077) != 0)
        ::fchmod(fd, status.st_mode & keep);
}

// Makes the folder with mode 0700, or makes the one there private when it is
// a folder of ours (not a link).
void makePrivateFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) == 0 || errno != EEXIST)
        return;
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    dropOthersRights(fd, 0700);
    ::close(fd);
}

} // namespace

namespace {

// The user's config folder as the file system names it: $XDG_CONFIG_HOME
// when absolute, else $HOME/.config.
QByteArray configFolderBytes()
{
    QByteArray folder = qgetenv("XDG_CONFIG_HOME");
    if (!folder.startsWith('/'))
        folder = qgetenv("HOME") + "/.config";
    return folder;
}

// A config folder whose name is no text is reached through a descriptor
// opened on its bytes, held for the whole run: "/proc/self/fd/<n>" leads
// into it, so the preferences stay in the user's own folder instead of a
// look-alike one. Empty when it cannot be opened (made 0700 when missing).
QString heldConfigFolder()
{
    static const QString held = [] {
        const QByteArray folder = configFolderBytes();
        if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
            return QString();
        const int fd = ::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return QString();
        const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);
        if (!QFileInfo(path).isDir()) {
            ::close(fd);
            return QString();
        }
        return path;
    }();
    return held;
}

// The config folder as a path this process can use, empty when none.
QString usableConfigFolder()
{
    if (!isRepresentable(configFolderBytes()))
        return heldConfigFolder();
    return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

} // namespace

std::optional<QString> unrepresentableConfigFolder()
{
    const QByteArray folder = configFolderBytes();
    if (isRepresentable(folder) || !heldConfigFolder().isEmpty())
        return std::nullopt;
    return QStringLiteral("The preferences folder's name is not valid text in this system's encoding (UTF-8), so "
                          "Tandro cannot use it: %1")
        .arg(QString::fromLatin1(folder.toPercentEncoding("/.-_~ ")));
}

void makeSettingsFilePrivate(const QString &fileName)
{
    const QString configFolder = usableConfigFolder();
    const QString file = QDir::cleanPath(fileName);
    if (configFolder.isEmpty() || !file.startsWith(configFolder + u'/'))
        return;
    if (!QFileInfo(configFolder).isDir())
        makePrivatePath(configFolder);
    const QStringList folders = file.mid(configFolder.size() + 1).split(u'/');
    QString folder = configFolder;
    for (qsizetype i = 0; i + 1 < folders.size(); ++i) {
        folder += u'/' + folders.at(i);
        makePrivateFolder(folder);
    }
    const int fd = ::open(QFile::encodeName(file).constData(),
                          O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    dropOthersRights(fd, 0600);
    ::close(fd);
}

std::optional<QString> unsafePreferences()
{
    const QString configFolder = usableConfigFolder();
    if (configFolder.isEmpty())
        return std::nullopt;
    const QString folder = configFolder + u'/' + appName;
    if (std::optional<QString> unsafe = unsafeLocation(QStringLiteral("The preferences folder"), folder))
        return unsafe;
    return unsafeLocation(QStringLiteral("The preferences file"), folder + u'/' + appName + QStringLiteral(".ini"));
}

std::unique_ptr<QSettings> openPreferences()
{
    std::unique_ptr<QSettings> preferences;
    if (unsafePreferences()) {
        // Read nothing from what another user could have written; every
        // write fails with the reason (savePreferences).
        preferences = std::make_unique<QSettings>(QStringLiteral("/dev/null/%1/%1.ini").arg(appName), QSettings::IniFormat);
        return preferences;
    }
    if (isRepresentable(configFolderBytes())) {
        preferences = std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, appName, appName);
    } else {
        // Never the look-alike folder Qt would make of the name: the user's
        // own through its descriptor, or (when that fails) nowhere at all,
        // each write then failing with unrepresentableConfigFolder's reason.
        const QString folder = heldConfigFolder();
        preferences = std::make_unique<QSettings>(
            (folder.isEmpty() ? QStringLiteral("/dev/null") : folder) + u'/' + appName + u'/' + appName +
                QStringLiteral(".ini"),
            QSettings::IniFormat);
    }
    makeSettingsFilePrivate(preferences->fileName());
    return preferences;
}

namespace {

struct PreferencesFailures {
    QMutex lock;
    std::function<void(const QString &)> listener;
};

PreferencesFailures &preferencesFailures()
{
    static PreferencesFailures failures;
    return failures;
}

// Why the file could not be written, as the system says it.
QString unwritableReason(const QString &fileName)
{
    const QFileInfo info(fileName);
    if (info.exists()) {
        QFile file(fileName);
        if (!file.open(QIODevice::ReadWrite))
            return QStringLiteral("%1 cannot be written (%2)").arg(fileName, file.errorString());
        const QStorageInfo disk(info.absolutePath());
        if (disk.isValid() && disk.bytesAvailable() <= 0)
            return QStringLiteral("%1 could not be written: the disk is full").arg(fileName);
        return QStringLiteral("%1 could not be written").arg(fileName);
    }
    return QStringLiteral("%1 cannot be made in %2").arg(info.fileName(), info.absolutePath());
}

} // namespace

std::optional<QString> savePreferences(QSettings &preferences)
{
    preferences.sync();
    // A QSettings keeps the first error it met for ever: a fresh one over the
    // same file (whose pending changes it shares) tells how this write went.
    QSettings check(preferences.fileName(), preferences.format());
    check.sync();
    if (check.status() == QSettings::NoError)
        return std::nullopt;
    const QString reason = check.status() == QSettings::FormatError
                               ? QStringLiteral("%1 is not a settings file Tandro can read").arg(preferences.fileName())
                               : unrepresentableConfigFolder().value_or(
                                     unsafePreferences().value_or(unwritableReason(preferences.fileName())));
    std::function<void(const QString &)> listener;
    {
        PreferencesFailures &failures = preferencesFailures();
        const QMutexLocker locked(&failures.lock);
        listener = failures.listener;
    }
    if (listener)
        listener(reason);
    return reason;
}

std::optional<QString> writePreference(QSettings &preferences, const QString &key, const QVariant &value)
{
    const std::optional<QVariant> stored =
        preferences.contains(key) ? std::optional<QVariant>(preferences.value(key)) : std::nullopt;
    preferences.setValue(key, value);
    std::optional<QString> failure = savePreferences(preferences);
    if (failure) {
        if (stored)
            preferences.setValue(key, *stored);
        else
            preferences.remove(key);
    }
    return failure;
}

void setPreferencesFailureListener(std::function<void(const QString &reason)> listener)
{
    PreferencesFailures &failures = preferencesFailures();
    const QMutexLocker locked(&failures.lock);
    failures.listener = std::move(listener);
}

} // namespace tandro::appPaths
