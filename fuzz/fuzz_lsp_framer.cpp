// The language server's Content-Length framer: the same output in one read
// and in many reads gives the same bodies and the same dropped blocks (unless
// a header block passes the ceiling), no body past the ceiling, and a framed
// body always comes back exactly.
#include "FuzzTarget.h"

#include "copilot/LSPMessageParser.h"

using namespace tandro;

namespace {

constexpr qsizetype lspFuzzHeaderCeiling = 256;
constexpr qint64 lspFuzzBodyCeiling = 4096;

LSPMessageParser::Extracted extractAll(const std::vector<QByteArrayView> &reads)
{
    LSPMessageParser parser(lspFuzzHeaderCeiling, lspFuzzBodyCeiling);
    LSPMessageParser::Extracted all;
    for (QByteArrayView read : reads) {
        auto out = parser.appendAndExtract(read);
        all.bodies += out.bodies;
        all.protocolErrors += out.protocolErrors;
    }
    return all;
}

} // namespace

TANDRO_FUZZ_TARGET(lsp_framer)
{
    fuzz::Input in(data, size);
    const QByteArray seed = fuzz::splitSeed(in);
    const QByteArrayView output = in.rest();

    const auto whole = extractAll({output});
    const auto pieces = extractAll(fuzz::split(output, seed));
    // A header block that passes the ceiling is dropped as far as it has
    // arrived, and reading resumes right behind that: where depends on the
    // reads, so only streams without one must agree.
    const auto oversized = [](const LSPMessageParser::Extracted &e) {
        return std::any_of(e.protocolErrors.cbegin(), e.protocolErrors.cend(),
                           [](const QString &error) { return error.startsWith(u"Header block larger"); });
    };
    if (!oversized(whole) && !oversized(pieces)) {
        FUZZ_CHECK(whole.bodies == pieces.bodies, "two splits give different bodies");
        FUZZ_CHECK(whole.protocolErrors == pieces.protocolErrors, "two splits drop different blocks");
    }
    for (const QByteArray &body : whole.bodies)
        FUZZ_CHECK(body.size() <= lspFuzzBodyCeiling, "a body past the ceiling was kept");

    // The same bytes as one framed body, twice in a row, come back as sent.
    if (output.size() <= lspFuzzBodyCeiling) {
        const QByteArray framed = frameLSPMessage(output);
        const auto back = extractAll(fuzz::split(framed + framed, seed));
        FUZZ_CHECK(back.protocolErrors.isEmpty(), "a framed body was dropped");
        FUZZ_CHECK(back.bodies.size() == 2 && back.bodies[0] == output && back.bodies[1] == output,
                   "a framed body did not come back exactly");
    }
}
