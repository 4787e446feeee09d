// The git status letters, and a changed file's icon and colour by its extension.
#include "model/GitFileChange.h"

#include <QStringList>

#include <array>

namespace tandro {

namespace {

// Translates git statuses to letters and back, and describes a changed file for display. Icon and
// colour come from one rule table: the path is cut down to its extension, ruleFor finds the rule,
// and fileIcon and fileIconColor each take their part of it or a default. The hash at the end
// belongs with the field-by-field equality of the struct.
struct IconRule {
    std::initializer_list<const char *> extensions;
    const char *icon;
    SystemColor color;
};

const std::array<IconRule, 9> &iconRules()
{
    // Built once and kept for the whole run, because ruleFor returns pointers into it. The
    // extensions must be written in lower case, as they are compared with a lowered one.
    static const std::array<IconRule, 9> rules{{
        {{"swift"}, "swift", SystemColor::orange},
        {{"m", "mm"}, "m.square", SystemColor::blue},
        {{"h"}, "h.square", SystemColor::blue},
        {{"cpp", "cc", "cxx", "c"}, "c.square", SystemColor::purple},
        {{"json"}, "curlybraces", SystemColor::yellow},
        {{"xml", "plist"}, "doc.text", SystemColor::green},
        {{"md", "txt"}, "doc.plaintext", SystemColor::gray},
        {{"png", "jpg", "jpeg", "gif"}, "photo", SystemColor::pink},
        {{"pdf"}, "doc.richtext", SystemColor::gray},
    }};
    return rules;
}

// The text after the last dot of the last path component, in lower case.
QString lowerExtension(const QString &path)
{
    QStringView view(path);
    // A folder such as "nested/" would otherwise have an empty last component; this way its name
    // is "nested".
    while (view.endsWith(u'/'))
        view.chop(1);
    // Without a slash lastIndexOf gives -1, so the name starts at 0 and is the whole path. Looking
    // for the dot in the name alone keeps "v1.2/README" from having an extension.
    const QStringView name = view.mid(view.lastIndexOf(u'/') + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    // "src/Main.CPP" gives "cpp", ".gitignore" gives "gitignore", and a name without a dot gives
    // an empty string, which matches no rule.
    return dot < 0 ? QString() : name.mid(dot + 1).toString().toLower();
}

const IconRule *ruleFor(const QString &path)
{
    const QString extension = lowerExtension(path);
    for (const IconRule &rule : iconRules())
        for (const char *e : rule.extensions)
            if (extension == QLatin1StringView(e))
                return &rule;
    return nullptr;
}

} // namespace

QString rawValue(GitStatus status)
{
    switch (status) {
    case GitStatus::modified: return QStringLiteral("M");
    case GitStatus::added: return QStringLiteral("A");
    case GitStatus::deleted: return QStringLiteral("D");
    case GitStatus::renamed: return QStringLiteral("R");
    case GitStatus::conflicted: return QStringLiteral("U");
    case GitStatus::untracked: break;
    }
    return QStringLiteral("?");
}

std::optional<GitStatus> gitStatusFromRaw(QStringView raw)
{
    // Tries each status through rawValue, so the letters are written down only once. A status
    // missing from this list could be written but not read back. The comparison is exact: "m"
    // gives none.
    for (GitStatus s : {GitStatus::modified, GitStatus::added, GitStatus::deleted, GitStatus::renamed,
                        GitStatus::untracked, GitStatus::conflicted})
        if (raw == rawValue(s))
            return s;
    return std::nullopt;
}

QString GitFileChange::fileIcon() const
{
    const IconRule *rule = ruleFor(path);
    return rule ? QString::fromLatin1(rule->icon) : QStringLiteral("doc");
}

SystemColor GitFileChange::fileIconColor() const
{
    // The same lookup as in fileIcon, so icon and colour come from the same rule, or both are
    // defaults.
    const IconRule *rule = ruleFor(path);
    return rule ? rule->color : SystemColor::gray;
}

QString GitFileChange::uncommittableReason() const
{
    if (!isRepository)
        return {};
    return QStringLiteral("%1 is a git repository of its own: commit its changes in that repository, not from here")
        .arg(path);
}

size_t qHash(const GitFileChange &change, size_t seed) noexcept
{
    // Takes in every field that operator== compares, so equal changes hash alike. Selecting or
    // staging a file changes its hash, so a change held as a key in a hash must not be edited in
    // place.
    return qHashMulti(seed, change.id, change.path, rawValue(change.status), change.additions, change.deletions,
                      change.isStaged, change.isSelected, change.gitPath, change.gitOriginalPath,
                      change.isRepository, change.isPartlyStaged);
}

} // namespace tandro
