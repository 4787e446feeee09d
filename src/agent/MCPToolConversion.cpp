// Turning tool-server tools into model tool definitions: safe names with a hash suffix, their schemas.
#include "agent/MCPToolConversion.h"

#include "agent/ToolCatalogue.h"
#include "agent/ToolSettingsStore.h"
#include "base/Text.h"

#include <QJsonArray>

namespace tandro {

namespace {

// Gives tool-server tools names that model providers accept and keeps the table that leads back
// from such a name to its server and tool. MCPToolNames::build drives this: it composes a name
// from cleaned server and tool parts, adds a hash where the name is too long or taken, and stores
// definition, entry and index together. Cleaning loses characters, so the original name cannot be
// worked out from an offered one; resolve looks it up instead. makeJSONSchema and
// formatMCPToolName stand apart, writing parameters as JSON and names as display text.
bool isAsciiAlnum(char32_t c)
{
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
}

// Lets sanitizedToolName fold letters, marks and numbers but drop symbols: "™" is a symbol and
// vanishes from a server name, while cleanedToolPart, which does not ask, folds it to "TM".
bool isLetterMarkOrNumber(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Number_Other:
        return true;
    default:
        return false;
    }
}

// The ASCII letters and digits of a character's compatibility decomposition:
// "é" gives "e", "ﬁ" gives "fi", "²" gives "2", "ß" and "日" give nothing.
QString asciiFold(char32_t c)
{
    // Compatibility decomposition separates a base letter from its accents; the accents then fail
    // the ASCII test below and drop out.
    const QString decomposed = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_KD);
    QString out;
    for (const QChar ch : decomposed) {
        if (isAsciiAlnum(ch.unicode()))
            out += ch;
    }
    return out;
}

QString hashSuffix(const QString &text)
{
    // Keeps the low 32 bits, padded to eight hex digits, so the length is fixed: 0x2A gives
    // "0000002a". The length limits in cutWithHash and build rely on that.
    const auto h = static_cast<quint64>(text::hash64(text));
    return QStringLiteral("%1").arg(h & 0xFFFFFFFFULL, 8, 16, QLatin1Char('0'));
}

// Cuts a name to the length limit, ending it in "_" and a hash of `key`.
QString cutWithHash(const QString &name, const QString &key)
{
    // The suffix is nine characters, so at most 55 of the name remain and the result never exceeds
    // 64. A shorter name is kept whole and just gains the suffix.
    const QString suffix = QLatin1Char('_') + hashSuffix(key);
    return name.left(MCPToolConversion::maxToolNameLength - suffix.size()) + suffix;
}

// A tool's own name with what providers refuse folded ("é" → "e") or replaced
// by "_" (spaces, dots, slashes); letters that do not fold are dropped.
QString cleanedToolPart(const QString &toolName)
{
    QString out;
    out.reserve(toolName.size());
    // Walks code points, not UTF-16 units, so a character stored as a surrogate pair is folded as
    // one. Case is kept: "get/Café" gives "get_Cafe".
    for (const char32_t c : toolName.toUcs4()) {
        if (isAsciiAlnum(c) || c == U'_' || c == U'-')
            out += QChar(char16_t(c));
        else if (c < 0x80)
            out += QLatin1Char('_');
        else
            out += asciiFold(c);
    }
    return out;
}

const QStringList &schemaTypeNames()
{
    static const QStringList names{QStringLiteral("string"),  QStringLiteral("integer"), QStringLiteral("number"),
                                   QStringLiteral("boolean"), QStringLiteral("array"),   QStringLiteral("object"),
                                   QStringLiteral("null")};
    return names;
}

QString schemaType(const QString &type)
{
    // The match is case-sensitive, so "Integer" becomes "string" just as an unknown name does.
    return schemaTypeNames().contains(type) ? type : QStringLiteral("string");
}

// Calls itself for array items and object members, so nesting of any depth is written out. The
// checks use the corrected type: a property of type "list" becomes "string" and its items are left
// out.
QJsonObject propertySchema(const ToolDefinition::ParameterProperty &property)
{
    QJsonObject out;
    const QString type = schemaType(property.type);
    out.insert(QStringLiteral("type"), type);
    if (property.description)
        out.insert(QStringLiteral("description"), *property.description);
    if (property.enumValues)
        out.insert(QStringLiteral("enum"), QJsonArray::fromStringList(*property.enumValues));
    if (type == u"array" && property.items)
        out.insert(QStringLiteral("items"), propertySchema(*property.items));
    if (type == u"object" && property.properties) {
        QJsonObject members;
        for (auto it = property.properties->cbegin(); it != property.properties->cend(); ++it)
            members.insert(it.key(), propertySchema(it.value()));
        out.insert(QStringLiteral("properties"), members);
        // Written only beside "properties", and left out when the list is empty.
        if (property.required && !property.required->isEmpty())
            out.insert(QStringLiteral("required"), QJsonArray::fromStringList(*property.required));
    }
    if (property.defaultValue)
        out.insert(QStringLiteral("default"), *property.defaultValue);
    return out;
}

// Pieces of a split at `separator`, empty pieces dropped.
QStringList nonEmptyPieces(const QString &text, QChar separator)
{
    return text.split(separator, Qt::SkipEmptyParts);
}

} // namespace

QString MCPToolConversion::sanitizedToolName(const QString &name)
{
    QString out;
    out.reserve(name.size());
    for (const char32_t c : name.toUcs4()) {
        // A hyphen fails both tests and is dropped, while "_" stays. Lower-casing comes last, when
        // only ASCII is left: "Café 2" gives "cafe2".
        if (c == U'_' || isAsciiAlnum(c))
            out += QChar(char16_t(c));
        else if (c >= 0x80 && isLetterMarkOrNumber(c))
            out += asciiFold(c);
    }
    return out.toLower();
}

QString MCPToolConversion::composedToolName(const QString &serverName, const QString &toolName)
{
    const QString prefix = QStringLiteral("mcp_") + sanitizedToolName(serverName) + QLatin1Char('_');
    const QString name = prefix + cleanedToolPart(toolName);
    if (name.size() <= maxToolNameLength)
        return name;
    // The hash covers the tool's raw name, so two long names that look alike after cleaning or
    // cutting still get different keys. With a very long server name the cut can remove the whole
    // tool part, leaving the hash to tell tools apart.
    return cutWithHash(name, prefix + toolName);
}

ToolDefinition::ToolParameters MCPToolConversion::convertMCPProperties(
    const QString &type, const std::optional<QMap<QString, MCPToolProperty>> &properties,
    const std::optional<QStringList> &required)
{
    // The values pass through unchecked; unknown property types are corrected later, in
    // propertySchema.
    ToolDefinition::ToolParameters out;
    out.type = type;
    out.properties = properties;
    out.required = required;
    return out;
}

QString MCPToolConversion::formatMCPToolName(const QString &name)
{
    // Removes four characters without looking at them, so the name is expected to begin with
    // "mcp_".
    const QString rest = name.mid(4);
    QStringList pieces;
    qsizetype start = 0;
    // Leading underscores are skipped so that the server piece is never empty. The next underscore
    // ends it, and later ones stay in the tool piece: "github_create_issue" gives "github" and
    // "create_issue".
    while (start < rest.size() && rest[start] == u'_')
        ++start;
    if (start < rest.size()) {
        const qsizetype underscore = rest.indexOf(u'_', start);
        if (underscore < 0) {
            pieces.append(rest.mid(start));
        } else {
            pieces.append(rest.mid(start, underscore - start));
            const QString second = rest.mid(underscore + 1);
            if (!second.isEmpty())
                pieces.append(second);
        }
    }

    // Without both a server and a tool piece there is nothing to put around the arrow, so the
    // whole remainder is shown as one text.
    if (pieces.size() < 2) {
        QString spaced = rest;
        spaced.replace(u'_', u' ');
        return QStringLiteral("[MCP] ") + ToolCatalogue::capitalized(spaced);
    }

    QString server = pieces[0];
    server.replace(u'-', u'_');
    QStringList serverWords = nonEmptyPieces(server, u'_');
    // Case is used to find words only when no separator did: "appleDocs" gives "apple" and "Docs",
    // while "my_appServer" keeps "appServer" whole.
    if (serverWords.size() == 1)
        serverWords = splitCamelCase(serverWords.first());
    for (QString &w : serverWords)
        w = ToolCatalogue::capitalized(w);

    QString tool = pieces[1];
    tool.replace(u'_', u' ');
    QStringList toolWords = nonEmptyPieces(tool, u' ');
    for (QString &w : toolWords)
        w = ToolCatalogue::capitalized(w);

    return QStringLiteral("[MCP] ") + serverWords.join(u' ') + QStringLiteral(" → ") + toolWords.join(u' ');
}

QStringList MCPToolConversion::splitCamelCase(const QString &word)
{
    QStringList words;
    QString current;
    qsizetype currentLength = 0; // in code points
    bool lastIsUpper = false;
    for (const char32_t c : word.toUcs4()) {
        const bool upper = QChar::isUpper(c);
        if (upper && currentLength > 0 && (!lastIsUpper || currentLength <= 1)) {
            words.append(current);
            current.clear();
            currentLength = 0;
        }
        current += QString::fromUcs4(&c, 1);
        ++currentLength;
        lastIsUpper = upper;
    }
    if (!current.isEmpty())
        words.append(current);
    // Reached only for empty input, so the caller gets at least one entry.
    if (words.isEmpty())
        words.append(word);
    return words;
}

QJsonObject MCPToolConversion::makeJSONSchema(
    bool closed, const std::optional<QMap<QString, ToolDefinition::ParameterProperty>> &properties,
    const std::optional<QStringList> &required)
{
    QJsonObject out;
    // The top level is written as "object" with a "properties" member even when there are no
    // parameters.
    out.insert(QStringLiteral("type"), QStringLiteral("object"));
    QJsonObject props;
    if (properties) {
        for (auto it = properties->cbegin(); it != properties->cend(); ++it)
            props.insert(it.key(), propertySchema(it.value()));
    }
    out.insert(QStringLiteral("properties"), props);
    if (required && !required->isEmpty())
        out.insert(QStringLiteral("required"), QJsonArray::fromStringList(*required));
    if (closed && properties && !properties->isEmpty())
        out.insert(QStringLiteral("additionalProperties"), false);
    return out;
}

MCPToolNames MCPToolNames::build(const QList<MCPToolWithServer> &tools, const QSet<QString> &disabled)
{
    MCPToolNames names;
    for (const MCPToolWithServer &entry : tools) {
        const MCPTool &tool = entry.tool;
        // Skipped before a name is composed, so a switched-off tool does not take a name from one
        // that is offered.
        if (disabled.contains(ToolSettingsStore::mcpToolIdentifier(entry.serverId, tool.name)))
            continue;
        QString offered = MCPToolConversion::composedToolName(entry.serverName, tool.name);
        // Providers refuse a request whose tools share a name: the later one
        // gets a suffix of its own.
        for (int salt = 0; names.m_byName.contains(offered); ++salt) {
            // The first try uses no number; later ones add 1, 2 and so on until the name is free.
            // The earlier tool in the list keeps its plain name, so the order of the list decides
            // which one changes.
            const QString key = text::uuidText(entry.serverId) + QLatin1Char('/') + tool.name
                + (salt ? QString::number(salt) : QString());
            offered = cutWithHash(offered.left(MCPToolConversion::maxToolNameLength - 9), key);
        }

        ToolDefinition def;
        def.type = QStringLiteral("function");
        def.function.name = offered;
        // Only a missing description is replaced; an empty one stays empty.
        def.function.description = tool.description.value_or(
            QStringLiteral("MCP tool: ") + tool.name + QStringLiteral(" from ") + entry.serverName);
        def.function.parameters = MCPToolConversion::convertMCPProperties(
            tool.inputSchema.type, tool.inputSchema.properties, tool.inputSchema.required);

        // The size before the append is the index the new entry will get, so this line must stay
        // ahead of the append for resolve to find the right entry.
        names.m_byName.insert(offered, names.m_entries.size());
        names.m_entries.append({offered, entry.serverId, entry.serverName, tool.name});
        names.m_definitions.append(std::move(def));
    }
    return names;
}

std::optional<MCPToolNames::Entry> MCPToolNames::resolve(const QString &offeredName) const
{
    // Matches the exact offered name, including case.
    const auto it = m_byName.constFind(offeredName);
    if (it == m_byName.cend())
        return std::nullopt;
    return m_entries.at(*it);
}

} // namespace tandro
