// The tool-server transport's newline-delimited JSON: the same output in one
// read and in many reads gives the same lines; a string id sent out comes
// back on the server's response.
#include "FuzzTarget.h"

#include "base/Error.h"
#include "toolserver/MCPWire.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace tandro;

namespace {

std::optional<QList<QByteArray>> linesOf(const std::vector<QByteArrayView> &reads)
{
    MCPLineFramer framer;
    QList<QByteArray> lines;
    try {
        for (QByteArrayView read : reads)
            lines += framer.push(read.toByteArray());
    } catch (const Error &) {
        return std::nullopt;
    }
    return lines;
}

} // namespace

TANDRO_FUZZ_TARGET(mcp_lines)
{
    fuzz::Input in(data, size);
    const QByteArray seed = fuzz::splitSeed(in);
    const QByteArrayView output = in.rest();

    const auto whole = linesOf({output});
    const auto pieces = linesOf(fuzz::split(output, seed));
    FUZZ_CHECK(whole.has_value() && pieces.has_value(), "a short output was refused");
    FUZZ_CHECK(*whole == *pieces, "two splits give different lines");

    MCPIdMapper mapper;
    for (const QByteArray &line : *whole) {
        FUZZ_CHECK(!line.isEmpty() && !line.contains('\n'), "a line is empty or holds a line feed");
        // Whatever the server sends is passed on or restored, never lost.
        FUZZ_CHECK(!mapper.incoming(line).isEmpty(), "an incoming line came out empty");

        // The line as an outgoing message: a request whose id is not a number
        // gets an integer, and the response to it gets the original back.
        const QJsonDocument sent = QJsonDocument::fromJson(line);
        const qsizetype before = mapper.outstanding();
        const QByteArray wire = mapper.outgoing(line);
        if (!sent.isObject() || mapper.outstanding() == before)
            continue;
        const QJsonObject onWire = QJsonDocument::fromJson(wire).object();
        FUZZ_CHECK(onWire.value(u"id").isDouble(), "a mapped id is not a number on the wire");
        QJsonObject response{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                             {QStringLiteral("id"), onWire.value(u"id")},
                             {QStringLiteral("result"), QJsonObject{}}};
        const QJsonObject restored =
            QJsonDocument::fromJson(mapper.incoming(QJsonDocument(response).toJson(QJsonDocument::Compact))).object();
        FUZZ_CHECK(restored.value(u"id") == sent.object().value(u"id"), "the response did not get its id back");
        FUZZ_CHECK(mapper.outstanding() == before, "a restored id stayed outstanding");
    }
}
