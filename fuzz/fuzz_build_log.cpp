// The build-log parser: any output gives at most one diagnostic a line and a
// summary that counts them; a compiler line written from its parts reads
// back as those parts.
#include "FuzzTarget.h"

#include "agent/tools/AnalyzeBuildErrorsTool.h"

#include <QJsonArray>

using namespace tandro;

namespace {

// The characters of text that may stand in a path or a message of a
// diagnostic line: printable, no colon, no white space but the plain space.
QString buildLogField(QStringView text)
{
    QString out;
    for (QChar c : text)
        if (c.isPrint() && c != u':' && (c == u' ' || !c.isSpace()))
            out.append(c);
    return out.trimmed();
}

} // namespace

TANDRO_FUZZ_TARGET(build_log)
{
    fuzz::Input in(data, size);
    const int lineNumber = in.byte() + 1;
    const int column = in.byte();
    const bool warning = in.byte() & 1;
    const QString output = QString::fromUtf8(in.rest());

    const QList<BuildError> errors = AnalyzeBuildErrorsTool::parseBuildErrors(output);
    FUZZ_CHECK(errors.size() <= output.count(u'\n') + 1, "more diagnostics than lines");
    for (const BuildError &error : errors)
        FUZZ_CHECK(error.lineNumber >= 0 && error.columnNumber >= 0, "a negative position");
    const QJsonObject analysis = AnalyzeBuildErrorsTool::analyzeErrors(errors);
    FUZZ_CHECK(analysis.value(u"errors").toArray().size() == errors.size(), "the analysis lost diagnostics");
    const QJsonObject summary = analysis.value(u"summary").toObject();
    FUZZ_CHECK(summary.value(u"fixableCount").toInt() + summary.value(u"unfixableCount").toInt() == errors.size(),
               "the summary does not add up");

    // "path:line:col: error: message" from two halves of the text.
    const qsizetype half = output.size() / 2;
    const QString path = buildLogField(QStringView(output).left(half));
    const QString message = buildLogField(QStringView(output).mid(half));
    if (path.isEmpty() || message.isEmpty())
        return;
    const QString line = QStringLiteral("%1:%2:%3: %4: %5")
                             .arg(path)
                             .arg(lineNumber)
                             .arg(column)
                             .arg(warning ? QStringLiteral("warning") : QStringLiteral("error"), message);
    const auto parsed = AnalyzeBuildErrorsTool::parseErrorLine(line);
    FUZZ_CHECK(parsed.has_value(), "a compiler line was not recognised");
    FUZZ_CHECK(parsed->filePath == path, "the path did not come back");
    FUZZ_CHECK(parsed->lineNumber == lineNumber && parsed->columnNumber == column, "the position did not come back");
    FUZZ_CHECK(parsed->message == message, "the message did not come back");
    FUZZ_CHECK(parsed->type == (warning ? BuildErrorType::warning : BuildErrorType::error), "the kind did not come back");
}
