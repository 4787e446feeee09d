// The outside programs of tests/peers: node and a package's script, found alike by every test.
#pragma once

#include <QString>

#include <optional>

// The outside programs of tests/peers: node and a package's script, found the
// same way by every test that talks to one.
namespace tandro::test {

struct NodePeer {
    QString node;
    // The package's first "bin" script, absolute.
    QString script;
};

// node on PATH and the installed package (e.g. "@modelcontextprotocol/server-everything");
// nothing when either is missing.
std::optional<NodePeer> findNodePeer(const QString &package);

} // namespace tandro::test

// In a test function: binds `var` to the package's peer, or skips the test
// (fails it under CI, where the peers must be installed).
#define TANDRO_REQUIRE_NODE_PEER(var, package)                                                                         \
    const auto var##Found = ::tandro::test::findNodePeer(QStringLiteral(package));                                     \
    if (!var##Found) {                                                                                                 \
        if (qEnvironmentVariableIsEmpty("CI"))                                                                         \
            QSKIP("node or the npm peers are missing (scripts/setup installs them)");                                 \
        QFAIL("node or the npm peers are missing");                                                                    \
    }                                                                                                                  \
    const ::tandro::test::NodePeer var = *var##Found
