#include "model/FileLanguageStyle.h"

namespace tandro::fileLanguageStyle {

namespace {

enum class LanguageFamily { swift, objectiveC, c, other };

LanguageFamily languageFamily(const std::optional<QString> &language)
{
    if (!language)
        return LanguageFamily::other;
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
    switch (languageFamily(language)) {
    case LanguageFamily::swift: return QStringLiteral("swift");
    case LanguageFamily::objectiveC: return QStringLiteral("c.circle");
    case LanguageFamily::c: return QStringLiteral("curlybraces");
    case LanguageFamily::other: break;
    }
    return QStringLiteral("doc.text");
}

SystemColor color(const std::optional<QString> &language)
{
    switch (languageFamily(language)) {
    case LanguageFamily::swift: return SystemColor::orange;
    case LanguageFamily::objectiveC: return SystemColor::blue;
    case LanguageFamily::c: return SystemColor::purple;
    case LanguageFamily::other: break;
    }
    return SystemColor::secondary;
}

} // namespace tandro::fileLanguageStyle
