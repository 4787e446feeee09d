// The file tree, file reading, file-name search and grep tools over the project's descriptor.
#include "agent/tools/ProjectFileTools.h"

#include "agent/tools/ProjectSearch.h"
#include "agent/tools/ToolExecutor.h"
#include "agent/tools/ProjectWalk.h"
#include "base/Error.h"
#include "base/ProjectPath.h"
#include "base/ProjectRoot.h"
#include "base/Background.h"
#include "base/Text.h"

#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QMap>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <type_traits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandro {

namespace {

QString fromBytes(const std::string &bytes)
{
    return QFile::decodeName(QByteArray(bytes.data(), qsizetype(bytes.size())));
}

QString lastComponent(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? path : path.mid(slash + 1);
}

// The text of one file or why it could not be read.
struct FileRead {
    std::optional<QString> text;
    QString error;
    // Set when the file was longer than the room left: what was shown of it.
    std::optional<QString> cutNote;
    // Set instead of a text when nothing of the file fit in the room left.
    std::optional<QString> notReadNote;
};

// Reads what fits into `room` bytes: the whole file, or its first lines.
FileRead readTextFile(const ProjectRoot *root, const QString &projectRoot, const QString &requested, qsizetype room)
{
    const QString joined = requested.startsWith(QLatin1Char('/')) ? requested : projectRoot + QLatin1Char('/') + requested;
    const auto resolved = resolveInProject(projectRoot, joined);
    if (!resolved)
        return {std::nullopt, QStringLiteral("The path lies outside the project folder, so it is not read."), {}, {}};
    const QString name = lastComponent(requested);
    // Opened through the project's descriptor: what was checked is what is
    // read. Without blocking, so a pipe is refused at once below.
    ProjectFd opened = root ? root->openFile(*resolved, O_RDONLY | O_NONBLOCK) : ProjectFd{{}, ENOENT};
    if (!opened.isValid()) {
        if (opened.error == ENOENT)
            return {std::nullopt, QStringLiteral("The file “%1” couldn’t be opened because there is no such file.").arg(name), {}, {}};
        if (opened.error == EXDEV)
            return {std::nullopt, QStringLiteral("The path lies outside the project folder, so it is not read."), {}, {}};
        return {std::nullopt, QStringLiteral("The file “%1” couldn’t be opened: %2").arg(name, ProjectRoot::describe(opened.error)), {}, {}};
    }
    struct stat info {};
    if (::fstat(opened.fd.get(), &info) != 0)
        return {std::nullopt, QStringLiteral("The file “%1” couldn’t be opened: %2").arg(name, qt_error_string(errno)), {}, {}};
    if (S_ISDIR(info.st_mode))
        return {std::nullopt, QStringLiteral("The file “%1” couldn’t be opened because it is a folder.").arg(name), {}, {}};
    if (!S_ISREG(info.st_mode))
        return {std::nullopt, QStringLiteral("The file is not a regular file"), {}, {}};

    // One byte past the room tells a file that is longer (or grew) from one that fits.
    room = std::max<qsizetype>(room, 0);
    QByteArray bytes(room + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::read(opened.fd.get(), bytes.data() + filled, size_t(bytes.size() - filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {std::nullopt, QStringLiteral("The file “%1” couldn’t be opened: %2").arg(name, qt_error_string(errno)), {}, {}};
        if (n == 0)
            break;
        filled += n;
    }
    bytes.truncate(filled);
    const bool cut = filled > room;
    if (cut) {
        // Whole lines only, leaving room for the closing line; a first line
        // longer than that is shown up to the last whole character that fits.
        const qsizetype keep = std::max<qsizetype>(room - 512, 0);
        const qsizetype lineEnd = keep > 0 ? bytes.lastIndexOf('\n', keep - 1) : -1;
        qsizetype end = lineEnd >= 0 ? lineEnd + 1 : keep;
        if (lineEnd < 0)
            while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
                --end;
        bytes.truncate(end);
    }
    const qint64 size = std::max<qint64>(qint64(info.st_size), filled);
    if (cut && bytes.isEmpty()) {
        // Not even a first piece of it fits beside the files before it.
        FileRead notRead;
        notRead.notReadNote = QStringLiteral("[Not read: the file is %1 bytes, and nothing of it fits in what is left "
                                             "of this tool result. Read it in a call of its own, or search it with "
                                             "grep_project.]")
                                  .arg(size);
        return notRead;
    }
    // A NUL byte marks a binary file, as search tools take it: its bytes
    // would reach the model as a page of NUL characters.
    if (bytes.contains('\0'))
        return {std::nullopt, QStringLiteral("The file is binary"), {}, {}};
    auto text = text::decodeUtf8Strict(bytes);
    if (!text)
        return {std::nullopt, QStringLiteral("The file “%1” couldn’t be opened because it isn’t valid UTF-8 text.").arg(name), {}, {}};
    FileRead read{std::move(text), {}, {}, {}};
    if (cut) {
        const qsizetype lines = bytes.count('\n');
        const qint64 shownBytes = bytes.size();
        const QString shown = lines > 0 ? QStringLiteral("lines 1 to %1 are shown").arg(lines)
                                        : QStringLiteral("only the start of line 1 is shown");
        // A first line longer than a result is read on by bytes, not by lines.
        const QString readOn =
            lines > 0 ? QStringLiteral("sed -n '%1,%2p' followed by the file's path").arg(lines + 1).arg(lines + 2000)
                      : QStringLiteral("tail -c +%1 followed by the file's path, piped to head -c 200000")
                            .arg(shownBytes + 1);
        read.cutNote = QStringLiteral("[The file is longer than one tool result can hold: %1 (%2 bytes), and %3 "
                                      "of its %4 bytes were left out. To read on, search for the part you need with "
                                      "grep_project, or print more with execute_command, e.g. %5.]")
                           .arg(shown)
                           .arg(shownBytes)
                           .arg(size - shownBytes)
                           .arg(size)
                           .arg(readOn);
    }
    return read;
}

const QString fence = QStringLiteral("```");

QString fileTreeText(const QString &projectPath)
{
    const QString root = projectRootText(projectPath);
    QMap<QString, QStringList> folders;
    int count = 0;
    std::vector<UnreadFolder> unread;
    for (const std::string &relative : walkProject(root, WalkRules::fileTree, &unread)) {
        const QString full = root + QLatin1Char('/') + fromBytes(relative);
        const qsizetype slash = full.lastIndexOf(QLatin1Char('/'));
        folders[full.left(slash)].append(full.mid(slash + 1));
        ++count;
    }

    QString out = QStringLiteral("\n\n## Project Info\n\nName: ") + lastComponent(root) +
                  QStringLiteral("\n\n## Project File Tree\n\nTotal file count: ") + QString::number(count) +
                  QStringLiteral("\n\nIndexed folders:\n\n- ") + projectPath +
                  QStringLiteral(" (main folder)\n\n### Files\n\n");
    for (auto it = folders.begin(); it != folders.end(); ++it) {
        QStringList names = it.value();
        std::sort(names.begin(), names.end());
        out += it.key() + QStringLiteral("/[") + names.join(QLatin1Char('|')) + QStringLiteral("]\n");
    }
    if (const QString note = unreadFoldersNote(unread); !note.isEmpty())
        out += QLatin1Char('\n') + note + QLatin1Char('\n');
    return out;
}

// The project's files whose relative path holds one of the (lower-case)
// patterns, as absolute paths, at most `limit` of them, and the line naming
// the folders that could not be read.
struct FilesNamed {
    QStringList found;
    QString note;
};

FilesNamed filesNamed(const QString &projectPath, const QStringList &patterns, int limit)
{
    const QString root = projectRootText(projectPath);
    FilesNamed named;
    QStringList &found = named.found;
    std::vector<UnreadFolder> unread;
    for (const std::string &relative : walkProject(root, WalkRules::fileNames, &unread)) {
        const QString path = fromBytes(relative);
        const QString lower = path.toLower();
        const bool matches =
            std::any_of(patterns.begin(), patterns.end(), [&](const QString &p) { return lower.contains(p); });
        if (matches)
            found.append(root + QLatin1Char('/') + path);
        if (found.size() >= limit)
            break;
    }
    named.note = unreadFoldersNote(unread);
    return named;
}

} // namespace

QCoro::Task<QString> FileTreeTool::execute(ToolArguments, ToolContext context, std::stop_token)
{
    context.reportProgress(QStringLiteral("📁 Building file tree..."));
    QString out = co_await inBackground(&fileTreeText, context.projectPath);
    co_return out;
}

QCoro::Task<QString> ReadFilesTool::execute(ToolArguments arguments, ToolContext context, std::stop_token)
{
    const QStringList paths = args::requiredTextList(arguments, QStringLiteral("file_paths"));
    context.reportProgress(QStringLiteral("📖 Reading %1 files...").arg(paths.size()));
    const QString root = projectRootText(context.projectPath);
    const std::shared_ptr<const ProjectRoot> project = ProjectRoot::open(root);

    QString out = QStringLiteral("\n");
    // What one tool result carries, less room for the headings and notes; a
    // file never reads more than is left of it.
    qsizetype room = ToolExecutor::resultLimitBytes - 1024;
    for (const QString &path : paths) {
        const QString heading = QStringLiteral("## File: ") + path + QStringLiteral("\n\n");
        out += heading;
        room -= heading.toUtf8().size();
        const FileRead read = readTextFile(project.get(), root, path, room);
        if (read.text) {
            const QString section = fence + QLatin1Char('\n') + *read.text + QLatin1Char('\n') + fence +
                                    QStringLiteral("\n\n") +
                                    (read.cutNote ? *read.cutNote + QStringLiteral("\n\n") : QString());
            out += section;
            room -= section.toUtf8().size();
        } else if (read.notReadNote) {
            out += *read.notReadNote + QStringLiteral("\n\n");
        } else
            out += QStringLiteral("Error reading file: ") + read.error + QStringLiteral("\n\n");
    }
    co_return out;
}

std::optional<QString> ReadFilesTool::failureOf(const QString &result)
{
    const QLatin1String section("## File: ");
    const QLatin1String error("Error reading file: ");
    std::optional<QString> first;
    qsizetype at = result.indexOf(section);
    if (at < 0)
        return std::nullopt;
    while (at >= 0) {
        const qsizetype next = result.indexOf(section, at + section.size());
        const qsizetype lineEnd = result.indexOf(u'\n', at);
        const QStringView body = QStringView(result).mid(lineEnd + 1, (next < 0 ? result.size() : next) - lineEnd - 1).trimmed();
        if (!body.startsWith(error))
            return std::nullopt; // this file was read
        if (!first)
            first = body.toString();
        at = next;
    }
    return first;
}

QCoro::Task<QString> SearchFileNamesTool::execute(ToolArguments arguments, ToolContext context, std::stop_token)
{
    const QString query = args::requiredText(arguments, QStringLiteral("query"));
    const int limit = args::positiveInt(arguments, QStringLiteral("limit"), 50);
    context.reportProgress(QStringLiteral("🔍 Searching for files..."));

    QStringList patterns;
    for (const QString &pattern : searchPatterns(query))
        if (!pattern.isEmpty())
            patterns.append(pattern.toLower());
    FilesNamed named;
    if (!patterns.isEmpty())
        named = co_await inBackground(&filesNamed, context.projectPath, patterns, limit);
    QString out = QStringLiteral("Found %1 file(s):\n\n").arg(named.found.size());
    for (const QString &path : std::as_const(named.found))
        out += QStringLiteral("- ") + path + QLatin1Char('\n');
    if (!named.note.isEmpty())
        out += QLatin1Char('\n') + named.note + QLatin1Char('\n');
    co_return out;
}

QCoro::Task<QString> GrepProjectTool::execute(ToolArguments arguments, ToolContext context, std::stop_token stop)
{
    const QString query = args::requiredText(arguments, QStringLiteral("query"));
    ProjectGrepOptions options;
    options.limit = args::positiveInt(arguments, QStringLiteral("limit"), 100);
    // Room for the heading and a note within one tool result.
    options.listingLimitBytes = ToolExecutor::resultLimitBytes - 1024;
    context.reportProgress(QStringLiteral("🔍 Searching in files..."));

    const QStringList patterns = grepPatterns(query);
    const ProjectGrepResult result = co_await inBackground(&grepProject, context.projectPath, patterns, options, stop);
    if (stop.stop_requested())
        throw CancelledError();
    QString out = QStringLiteral("Found %1 match(es):\n\n").arg(result.count) + result.listing;
    // An expression that could not run is named, so that no match is never
    // taken for the text being absent.
    QStringList notes;
    for (const QString &pattern : patterns)
        if (const std::optional<QString> error = grepPatternError(pattern))
            notes.append(QStringLiteral("Not a valid regular expression: ") + pattern + QStringLiteral(" — ") + *error);
    if (!result.note.isEmpty())
        notes.append(result.note);
    if (!notes.isEmpty())
        out += QLatin1Char('\n') + notes.join(QLatin1Char('\n')) + QLatin1Char('\n');
    co_return out;
}

} // namespace tandro
