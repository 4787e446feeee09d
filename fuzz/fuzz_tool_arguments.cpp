// The tool arguments decoder and the argument readers the tools use: any
// text decodes to an object or fails with the executor's own error (cut or
// not an object, which argumentsAreObject agrees with); an object survives
// being written again, and the readers fail only with the tools' own error.
#include "FuzzTarget.h"

#include "agent/tools/ToolErrors.h"
#include "agent/tools/ToolExecutor.h"
#include "agent/tools/ToolStrategy.h"

#include <QJsonDocument>

using namespace tandro;

TANDRO_FUZZ_TARGET(tool_arguments)
{
    const QString text = QString::fromUtf8(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    ToolArguments arguments;
    try {
        arguments = ToolExecutor::decodeArguments(text);
    } catch (const ToolExecutorError &) {
        FUZZ_CHECK(!ToolExecutor::argumentsAreObject(text), "a refused text counts as an object");
        return;
    }
    FUZZ_CHECK(ToolExecutor::argumentsAreObject(text), "a decoded text counts as refused");
    const QString written = QString::fromUtf8(QJsonDocument(arguments).toJson(QJsonDocument::Compact));
    FUZZ_CHECK(ToolExecutor::decodeArguments(written) == arguments, "arguments written again decode differently");

    for (const QString &key : arguments.keys()) {
        try {
            (void)args::requiredText(arguments, key);
        } catch (const ToolExecutorError &) {
        }
        try {
            (void)args::requiredTextList(arguments, key);
        } catch (const ToolExecutorError &) {
        }
        (void)args::optionalText(arguments, key);
        FUZZ_CHECK(args::positiveInt(arguments, key, 7) >= 1, "a positive number read below one");
    }
}
