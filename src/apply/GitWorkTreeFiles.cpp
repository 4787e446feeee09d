// Reading work-tree files by descriptor, regular files only, for line counts and new-file previews.
#include "apply/GitWorkTreeFiles.h"

#include "base/ProjectRoot.h"
#include "base/Text.h"

#include <QFile>
#include <QPromise>
#include <QRegularExpression>
#include <QThreadPool>
#include <QUuid>

#include <cerrno>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tandro {

namespace {

// Reads an open descriptor (taken over and closed) when it is a regular file:
// at most limit + 1 bytes.
std::optional<QByteArray> readRegularDescriptor(int fd, qint64 limit)
{
    struct stat status {};
    // The check is made on the open descriptor, so the file tested is the very one read. Opening a
    // FIFO or device may have succeeded; it is turned away here.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    QByteArray bytes;
    char buffer[64 * 1024];
    // The loop goes on at exactly limit bytes, so a result larger than limit tells callers that
    // the file holds more. The last chunk is appended whole, so callers compare the size with
    // limit and cut the bytes themselves.
    while (bytes.size() <= limit) {
        const ssize_t read = ::read(fd, buffer, sizeof buffer);
        // A signal arrived before any data was read; nothing was appended, so the read is simply
        // tried again.
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (read == 0)
            break;
        bytes.append(buffer, read);
    }
    ::close(fd);
    return bytes;
}

// O_NONBLOCK keeps the open of a FIFO without a writer from hanging. release() gives up ownership
// of the descriptor, because readRegularDescriptor closes it on every path; closing it here too
// would close it twice.
std::optional<QByteArray> readWorkTreeFile(const ProjectRoot &root, const QByteArray &name, qint64 limit)
{
    ProjectFd opened = root.openFile(name.toStdString(), O_RDONLY | O_NONBLOCK);
    if (!opened.isValid())
        return std::nullopt;
    return readRegularDescriptor(opened.fd.release(), limit);
}

// Files larger than this are not counted: their lines are not worth reading
// gigabytes for, and the count must not hold the file in memory.
constexpr qint64 countedFileBytes = qint64(32) << 20;

std::optional<qint64> piecesOfFile(const ProjectRoot &root, const QByteArray &name)
{
    const std::optional<QByteArray> bytes = readWorkTreeFile(root, name, countedFileBytes);
    // A size over the limit means the bytes are only a part of the file, so no count could be
    // given from them.
    if (!bytes || bytes->size() > countedFileBytes || bytes->contains('\0') || !text::decodeUtf8Strict(*bytes))
        return std::nullopt;
    // Counts pieces, not lines: "a\nb\n" gives 3, and an empty file gives 1.
    return bytes->count('\n') + 1;
}

// The text of the link `name`, read through its folder's descriptor.
std::optional<QByteArray> linkTarget(const ProjectRoot &root, const QByteArray &name)
{
    // "docs/a.md" splits into "docs" and "a.md". Without a slash the index is -1, so the folder is
    // "." and mid(0) keeps the whole name.
    const qsizetype slash = name.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : name.left(slash);
    const QByteArray leaf = name.mid(slash + 1);
    ProjectFd opened = root.openFolder(QFile::decodeName(folder));
    if (!opened.isValid() || leaf.isEmpty())
        return std::nullopt;
    QByteArray target(4096, Qt::Uninitialized);
    const ssize_t size = ::readlinkat(opened.fd.get(), leaf.constData(), target.data(), size_t(target.size()));
    if (size < 0)
        return std::nullopt;
    // readlinkat writes no terminating NUL and returns the length, so the buffer is cut to that. A
    // target longer than the buffer comes back shortened to 4096 bytes.
    target.truncate(size);
    return target;
}

} // namespace

namespace worktree {

std::optional<QByteArray> readFileBytes(const QByteArray &path, qint64 limit)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    return readRegularDescriptor(fd, limit);
}

bool exists(const QString &folder, const QByteArray &name)
{
    const std::shared_ptr<const ProjectRoot> root = ProjectRoot::open(folder);
    return root && root->status(name.toStdString(), false).has_value();
}

void markNestedRepositories(const QString &folder, QList<GitFileChange> &changes)
{
    const std::shared_ptr<const ProjectRoot> root = ProjectRoot::open(folder);
    if (!root)
        return;
    for (GitFileChange &change : changes) {
        // Renames, and changes that carry no name bytes, are left as they are.
        if (change.isRepository || !change.gitOriginalPath.isEmpty() || change.gitPath.isEmpty())
            continue;
        // Any kind of entry named .git counts, since a submodule usually has a file there and not
        // a folder.
        if (root->status((change.gitPath + "/.git").toStdString(), false)) {
            change.isRepository = true;
            change.isSelected = false;
        }
    }
}

QList<std::optional<qint64>> countPieces(const QString &folder, const QList<QByteArray> &names)
{
    // The result matches names index by index, so a file that cannot be counted still takes a
    // place; when the folder cannot be opened, every place is empty.
    const std::shared_ptr<const ProjectRoot> root = ProjectRoot::open(folder);
    QList<std::optional<qint64>> pieces;
    pieces.reserve(names.size());
    for (const QByteArray &name : names)
        pieces.append(root ? piecesOfFile(*root, name) : std::nullopt);
    return pieces;
}

QFuture<GitDiffPreview> readNewFileInBackground(QString folder, QByteArray name)
{
    // QPromise can only be moved, while the pool's task must be copyable, so the promise is
    // shared.
    auto promise = std::make_shared<QPromise<GitDiffPreview>>();
    QFuture<GitDiffPreview> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, folder = std::move(folder), name = std::move(name)] {
        GitDiffPreview preview;
        const std::shared_ptr<const ProjectRoot> root = ProjectRoot::open(folder);
        const std::optional<struct stat> status = root ? root->status(name.toStdString(), false) : std::nullopt;
        // A link is shown by its target text and never followed to the file it points to.
        if (status && S_ISLNK(status->st_mode)) {
            if (const std::optional<QByteArray> target = linkTarget(*root, name))
                preview = GitService::newFilePreview(*target, true);
        } else if (const std::optional<QByteArray> bytes =
                       root ? readWorkTreeFile(*root, name, previewByteLimit) : std::nullopt) {
            const bool complete = bytes->size() <= previewByteLimit;
            preview = GitService::newFilePreview(complete ? *bytes : bytes->left(previewByteLimit), complete);
        }
        // A result is added even when nothing could be read; the preview is then empty and not
        // binary, and whoever waits on the future still gets a value.
        promise->addResult(std::move(preview));
        promise->finish();
    });
    return future;
}

} // namespace worktree

GitDiffPreview GitService::parseDiffPreview(const QString &diff, int lineLimit)
{
    static const QRegularExpression hunkHeader(QStringLiteral("^@@ -(\\d+)(?:,\\d+)? \\+(\\d+)(?:,\\d+)? @@"));
    GitDiffPreview preview;
    bool inHunk = false;
    qint64 oldLine = 0;
    qint64 newLine = 0;
    for (const QString &line : diff.split(QLatin1Char('\n'))) {
        if (!inHunk || line.startsWith(QStringLiteral("diff --git "))) {
            if (line.startsWith(QStringLiteral("Binary files ")) || line == QStringLiteral("GIT binary patch")) {
                preview.isBinary = true;
                preview.lines.clear();
                return preview;
            }
        }
        // Content lines in a hunk begin with a marker character, so "@@" at the start can only be
        // a header. After "@@ -10,3 +12,4 @@", the rows " a", "-b", "+c" are numbered 12, 11 and
        // 13.
        if (line.startsWith(QStringLiteral("@@"))) {
            const QRegularExpressionMatch match = hunkHeader.match(line);
            if (match.hasMatch()) {
                inHunk = true;
                oldLine = match.captured(1).toLongLong();
                newLine = match.captured(2).toLongLong();
            }
            continue;
        }
        if (!inHunk || line.isEmpty() || line.startsWith(QLatin1Char('\\')))
            continue;
        // Leaving the hunk keeps the next file's "---" and "+++" lines from being taken for
        // removed and added rows.
        if (line.startsWith(QStringLiteral("diff --git "))) {
            inHunk = false;
            continue;
        }
        DiffLine row;
        row.id = QUuid::createUuid();
        row.content = line.mid(1);
        switch (line.front().unicode()) {
        case u'+':
            row.type = DiffLineType::added;
            row.lineNumber = newLine++;
            break;
        case u'-':
            row.type = DiffLineType::removed;
            row.lineNumber = oldLine++;
            break;
        case u' ':
            row.type = DiffLineType::unchanged;
            row.lineNumber = newLine++;
            ++oldLine;
            break;
        default:
            continue;
        }
        // Tested only once a further row is known to exist, so a diff of exactly lineLimit rows is
        // not marked as truncated.
        if (preview.lines.size() >= lineLimit) {
            preview.isTruncated = true;
            break;
        }
        preview.lines.append(std::move(row));
    }
    return preview;
}

GitDiffPreview GitService::newFilePreview(const QByteArray &bytes, bool isComplete, int lineLimit)
{
    GitDiffPreview preview;
    QByteArray head = bytes;
    if (!isComplete) {
        // Only whole lines: a cut may fall inside a character.
        const qsizetype lastBreak = head.lastIndexOf('\n');
        // "ab\ncd" is cut to "ab\n"; without any newline nothing is kept, and the preview has no
        // lines but is marked truncated.
        head.truncate(lastBreak < 0 ? 0 : lastBreak + 1);
        preview.isTruncated = true;
    }
    const std::optional<QString> text = head.contains('\0') ? std::nullopt : text::decodeUtf8Strict(head);
    if (!text) {
        preview.isBinary = true;
        preview.isTruncated = false;
        return preview;
    }
    QStringList lines = text->split(QLatin1Char('\n'));
    // The newline ending the last line leaves an empty piece, which is not a line: "a\n" shows one
    // row.
    if (lines.size() > 1 && lines.last().isEmpty())
        lines.removeLast();
    // Splitting an empty text gives one empty string, which the size test above keeps; an empty
    // file must show no rows.
    if (text->isEmpty())
        lines.clear();
    qint64 number = 1;
    for (const QString &line : std::as_const(lines)) {
        if (preview.lines.size() >= lineLimit) {
            preview.isTruncated = true;
            break;
        }
        DiffLine row;
        row.id = QUuid::createUuid();
        // Drops the carriage return of a CRLF line ending from the shown text.
        row.content = line.endsWith(QLatin1Char('\r')) ? line.chopped(1) : line;
        row.type = DiffLineType::added;
        row.lineNumber = number++;
        preview.lines.append(std::move(row));
    }
    return preview;
}

} // namespace tandro
