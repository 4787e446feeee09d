// Finds node and an npm package's first script in the tests' peers folder.
#include "support/NodePeers.h"

#include "base/Json.h"
#include "base/Process.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>

namespace tandro::test {

std::optional<NodePeer> findNodePeer(const QString &package)
{
    const QString packageDir = QStringLiteral(TANDRO_PEERS_DIR "/node_modules/") + package;
    const QString node = findProgram(QStringLiteral("node"));
    QFile manifest(packageDir + QStringLiteral("/package.json"));
    if (node.isEmpty() || !manifest.open(QIODevice::ReadOnly))
        return std::nullopt;
    // npm allows "bin" to be one path or an object of command names to paths. QJsonObject iterates
    // in key order, so {"b": "x.js", "a": "y.js"} gives y.js, whatever the order in the file.
    const QJsonValue bin = json::parseObject(manifest.readAll()).value(QStringLiteral("bin"));
    QString script;
    if (bin.isString())
        script = bin.toString();
    else if (bin.isObject() && !bin.toObject().isEmpty())
        script = bin.toObject().begin().value().toString();
    // Still empty when "bin" is absent or its chosen value is not a string.
    if (script.isEmpty())
        return std::nullopt;
    return NodePeer{node, QDir(packageDir).filePath(script)};
}

} // namespace tandro::test
