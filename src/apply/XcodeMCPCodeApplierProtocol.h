// What code application needs of the applier that writes through the editor's own tool server.
#pragma once

#include "model/ChangeSet.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace tandro {

// What code application needs of the applier that writes through the editor's
// own tool server ("Xcode Native"). The tool-server module implements it; the
// file change applier and the chat driver hold it through this interface.
class XcodeMCPCodeApplierProtocol {
public:
    virtual ~XcodeMCPCodeApplierProtocol() = default;

    // Whether the tool server named "Xcode Native" is connected and ready. No
    // side effects.
    virtual bool hasReadyXcodeConnection() const = 0;

    // Writes change.codeSnippet as the whole content of change.filePath, or
    // removes that file when change.suggestionType is "delete", through the
    // project's editor window. filePath is absolute and lies inside projectPath.
    // Throws when the server is not connected, the project's window cannot be
    // found or the tool reports an error.
    virtual QCoro::Task<void> apply(CodeChangeSummary change, QString projectPath) = 0;

    // Forgets the cached window list, so the next write or delete asks the
    // tool server for it again.
    virtual void clearWindowCache() = 0;
};

} // namespace tandro
