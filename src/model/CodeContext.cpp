// The open file described for the model: its name, full path and fenced content.
#include "model/CodeContext.h"

namespace tandro {

QString lastPathComponent(const QString &path)
{
    qsizetype end = path.size();
    // Stopping at one character keeps the root "/" intact. For "/a/b//" the end moves from 6 to 4,
    // leaving "/a/b", and the result is "b".
    while (end > 1 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    if (end == 1 && path.at(0) == QLatin1Char('/'))
        return QStringLiteral("/");
    const QStringView trimmed = QStringView(path).left(end);
    // Without a slash lastIndexOf gives -1, so the cut starts at 0 and keeps the whole text.
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1).toString();
}

QString fenceLanguage(const std::optional<ProgrammingLanguage> &language)
{
    return language ? displayName(*language).toLower() : QString();
}

std::optional<QString> CodeContext::fileContextPayload() const
{
    if (!fullFilePath || !fileContent)
        return std::nullopt;
    return QStringLiteral("`") + lastPathComponent(*fullFilePath) + QStringLiteral("` (`") + *fullFilePath +
           QStringLiteral("`)\n```") + fenceLanguage(language) + QStringLiteral("\n") + *fileContent +
           QStringLiteral("\n```");
}

} // namespace tandro
