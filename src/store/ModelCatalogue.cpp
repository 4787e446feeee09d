// Turning backend, custom and Copilot models into list entries: provider, display name and pricing.
#include "store/ModelCatalogue.h"

#include <QRegularExpression>
#include <QStringList>

namespace tandro::modelCatalogue {

// Maps models from three sources onto the common list entry. The backend route guesses the
// provider from the model id and parses the price text; the custom and Copilot routes set fixed
// provider labels and leave the price at its default. Copilot names are built from the model
// family piece by piece. The functions keep no state between calls apart from one compiled
// pattern.
QString inferProvider(const QString &modelId)
{
    const QString id = modelId.toLower();
    auto has = [&id](const char *word) { return id.contains(QLatin1String(word)); };
    if (id.startsWith(QLatin1String("tandro")))
        return QStringLiteral("Tandro");
    // These are substring tests and the first match wins, so their order matters:
    // "deepseek-r1-distill-llama-70b" also contains "llama" but is labelled DeepSeek.
    if (has("gpt") || has("openai"))
        return QStringLiteral("OpenAI");
    if (has("claude") || has("anthropic"))
        return QStringLiteral("Anthropic");
    if (has("gemini") || has("google"))
        return QStringLiteral("Google");
    if (has("deepseek"))
        return QStringLiteral("DeepSeek");
    if (has("llama") || has("meta"))
        return QStringLiteral("Meta");
    if (has("mistral"))
        return QStringLiteral("Mistral");
    return QStringLiteral("Other");
}

namespace {

// Each white-space separated word: first character upper case, the rest lower.
QString capitalisedWords(const QString &text)
{
    QString out;
    out.reserve(text.size());
    bool atWordStart = true;
    qsizetype i = 0;
    while (i < text.size()) {
        // A surrogate pair is taken as one character so that case conversion sees the whole code
        // point; a lone high surrogate at the end counts as one unit.
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QString character = text.mid(i, length);
        i += length;
        // White space is copied unchanged, so runs of it keep their length.
        if (character.at(0).isSpace()) {
            out += character;
            atWordStart = true;
            continue;
        }
        out += atWordStart ? character.toUpper() : character.toLower();
        atWordStart = false;
    }
    return out;
}

// The piece must not be empty; the caller's split skips empty parts. isNumber accepts more than
// the digits 0 to 9, for instance a fraction sign.
bool startsWithNumeric(const QString &piece)
{
    const char32_t first = piece.at(0).isHighSurrogate() && piece.size() > 1
                               ? QChar::surrogateToUcs4(piece.at(0), piece.at(1))
                               : char32_t(piece.at(0).unicode());
    return QChar::isNumber(first);
}

} // namespace

QString copilotDisplayName(const QString &modelFamily)
{
    QStringList names;
    for (const QString &piece : modelFamily.split(QLatin1Char('-'), Qt::SkipEmptyParts)) {
        // Tested before any case change, so "4o" keeps its small letter. "claude-3.5-sonnet"
        // becomes "Claude 3.5 Sonnet".
        if (startsWithNumeric(piece) || piece.contains(QLatin1Char('.'))) {
            names << piece;
            continue;
        }
        const QString upper = piece.toUpper();
        // Only a whole piece matches: "o3-mini" gives "O3 Mini".
        if (upper == QLatin1String("GPT") || upper == QLatin1String("O1") || upper == QLatin1String("O3") ||
            upper == QLatin1String("O4")) {
            names << upper;
            continue;
        }
        names << capitalisedWords(piece);
    }
    return names.join(QLatin1Char(' '));
}

std::optional<double> parsePricingMultiplier(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    static const QRegularExpression decimal(
        QStringLiteral(R"(\A[+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?\z)"));
    if (!decimal.match(*text).hasMatch())
        return std::nullopt;
    bool ok = false;
    // Locale-independent: always the point as decimal separator.
    const double value = text->toLatin1().toDouble(&ok);
    // Still needed after the pattern: "1e999" is well formed but overflows a double, and so reads
    // as absent.
    if (!ok)
        return std::nullopt;
    return value;
}

AIService fromBackendModel(const ModelData &model)
{
    AIService s;
    s.id = model.id;
    s.name = model.name;
    s.description = model.description.value_or(QString());
    s.provider = inferProvider(model.id);
    s.pricingMultiplier = parsePricingMultiplier(model.pricingMultiplier);
    return s;
}

AIService fromCustomModel(const CustomModelEntity &row)
{
    AIService s;
    s.id = row.modelId;
    s.name = row.name;
    s.description = QStringLiteral("Custom model");
    // An exact, case-sensitive comparison; any other provider type is shown as Custom.
    s.provider = row.providerTypeRaw == QLatin1String("openRouter") ? QStringLiteral("OpenRouter")
                                                                    : QStringLiteral("Custom");
    return s;
}

AIService fromCopilotModel(const CopilotStateProviderProtocol::Model &model)
{
    AIService s;
    // The prefix keeps the entry apart from a backend model of the same id: "gpt-4o" becomes
    // "copilot:gpt-4o".
    s.id = QStringLiteral("copilot:") + model.id;
    s.name = copilotDisplayName(model.modelFamily);
    s.description = model.modelFamily;
    s.provider = QStringLiteral("Copilot");
    s.isCopilot = true;
    return s;
}

} // namespace tandro::modelCatalogue
