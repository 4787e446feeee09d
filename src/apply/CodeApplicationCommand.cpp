// The directive commands' names, and the language a file's path implies.
#include "apply/CodeApplicationCommand.h"

#include <array>
#include <utility>

namespace tandro {

// Turns the four commands into their directive words and back, and a file path into a language
// name. The reverse lookup compares against the words of the forward one, so the two directions
// agree by construction.
QString CodeApplicationCommand::rawValue(CommandType type)
{
    switch (type) {
    case CommandType::edit:
        return QStringLiteral("edit");
    case CommandType::create:
        return QStringLiteral("create");
    case CommandType::delete_:
        return QStringLiteral("delete");
    case CommandType::rewrite:
        return QStringLiteral("rewrite");
    }
    // Reached only by a value outside the enumerators, which gives a null string.
    return {};
}

std::optional<CodeApplicationCommand::CommandType> CodeApplicationCommand::commandTypeFromRaw(QStringView raw)
{
    // A new command must join this list as well as the switch, or its word is not recognised. The
    // comparison is case-sensitive: "Edit" gives no value.
    for (auto type : {CommandType::edit, CommandType::create, CommandType::delete_, CommandType::rewrite}) {
        if (raw == rawValue(type))
            return type;
    }
    return std::nullopt;
}

QString CodeApplicationCommand::detectLanguage(const QString &path)
{
    // The size must match the rows: a spare slot would hold null pointers, which an empty
    // extension matches.
    static const std::array<std::pair<const char16_t *, const char16_t *>, 30> table{{
        {u"swift", u"swift"},  {u"py", u"python"},      {u"js", u"javascript"}, {u"jsx", u"javascript"},
        {u"ts", u"typescript"}, {u"tsx", u"typescript"}, {u"java", u"java"},     {u"kt", u"kotlin"},
        {u"kts", u"kotlin"},   {u"cpp", u"cpp"},        {u"cc", u"cpp"},        {u"cxx", u"cpp"},
        {u"h", u"cpp"},        {u"hpp", u"cpp"},        {u"c", u"c"},           {u"m", u"objective-c"},
        {u"mm", u"objective-cpp"}, {u"rb", u"ruby"},    {u"go", u"go"},         {u"rs", u"rust"},
        {u"php", u"php"},      {u"html", u"html"},      {u"css", u"css"},       {u"json", u"json"},
        {u"xml", u"xml"},      {u"yaml", u"yaml"},      {u"yml", u"yaml"},      {u"md", u"markdown"},
        {u"sh", u"bash"},  {u"bash", u"bash"},
    }};
    // "a.b/Main.TSX" gives "Main.TSX", then "tsx" and "typescript"; "a.b/Makefile" has no dot in
    // its last component and ends as "plaintext".
    const QString name = path.section(u'/', -1);
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString extension = dot < 0 ? QString() : name.sliced(dot + 1).toLower();
    for (const auto &[ext, language] : table) {
        if (extension == QStringView(ext))
            return QString::fromUtf16(language);
    }
    return QStringLiteral("plaintext");
}

} // namespace tandro
