// The language families and the symbol and colour each is drawn with.
#include "model/FileLanguageStyle.h"

namespace tandro::fileLanguageStyle {

namespace {

// Chooses a symbol and a colour for a language in two steps: the input is first reduced to a
// family, and the family then picks the result. Language names and the editor's language values
// each have their own way into a family, but share familyColor, so both get the same colours. The
// symbols differ by place, so each place has its own mapping or its own fallback.
enum class LanguageFamily { swift, objectiveC, c, other };

LanguageFamily editorLanguageFamily(std::optional<ProgrammingLanguage> language)
{
    // No language and the unknown language become one case here, so both end in the family other.
    switch (language.value_or(ProgrammingLanguage::unknown)) {
    case ProgrammingLanguage::swift: return LanguageFamily::swift;
    case ProgrammingLanguage::objectiveC: return LanguageFamily::objectiveC;
    case ProgrammingLanguage::c:
    case ProgrammingLanguage::cpp: return LanguageFamily::c;
    case ProgrammingLanguage::unknown: break;
    }
    return LanguageFamily::other;
}

SystemColor familyColor(LanguageFamily family)
{
    switch (family) {
    case LanguageFamily::swift: return SystemColor::orange;
    case LanguageFamily::objectiveC: return SystemColor::blue;
    case LanguageFamily::c: return SystemColor::purple;
    case LanguageFamily::other: break;
    }
    return SystemColor::secondary;
}

// The editor language's symbol; `other` is the symbol for unknown or none.
QString editorLanguageIcon(std::optional<ProgrammingLanguage> language, const QString &other)
{
    // Only the last family uses the caller's symbol. Captured code passes "doc.text.fill", which
    // is also the Objective-C symbol, so there the two differ by colour alone.
    switch (editorLanguageFamily(language)) {
    case LanguageFamily::swift: return QStringLiteral("swift");
    case LanguageFamily::objectiveC: return QStringLiteral("doc.text.fill");
    case LanguageFamily::c: return QStringLiteral("curlybraces");
    case LanguageFamily::other: break;
    }
    return other;
}

LanguageFamily languageNameFamily(const std::optional<QString> &language)
{
    if (!language)
        return LanguageFamily::other;
    // Lower case makes "Swift" and "swift" the same. The whole name must then match: "C++" is in
    // the C family, while "cpp" falls through to other.
    const QString name = language->toLower();
    if (name == u"swift")
        return LanguageFamily::swift;
    if (name == u"objective-c" || name == u"objective-c++")
        return LanguageFamily::objectiveC;
    if (name == u"c" || name == u"c++")
        return LanguageFamily::c;
    return LanguageFamily::other;
}

} // namespace

QString iconName(const std::optional<QString> &language)
{
    // Objective-C gets "c.circle" here, not the "doc.text.fill" of editorLanguageIcon, so the two
    // switches cannot be merged as they stand.
    switch (languageNameFamily(language)) {
    case LanguageFamily::swift: return QStringLiteral("swift");
    case LanguageFamily::objectiveC: return QStringLiteral("c.circle");
    case LanguageFamily::c: return QStringLiteral("curlybraces");
    case LanguageFamily::other: break;
    }
    return QStringLiteral("doc.text");
}

SystemColor color(const std::optional<QString> &language)
{
    return familyColor(languageNameFamily(language));
}

QString focusedFileIconName(std::optional<ProgrammingLanguage> language)
{
    return editorLanguageIcon(language, QStringLiteral("doc.text"));
}

QString capturedCodeIconName(std::optional<ProgrammingLanguage> language)
{
    return editorLanguageIcon(language, QStringLiteral("doc.text.fill"));
}

SystemColor editorLanguageColor(std::optional<ProgrammingLanguage> language)
{
    return familyColor(editorLanguageFamily(language));
}

} // namespace tandro::fileLanguageStyle
