// A fresh store in a temporary folder, for repository tests.
#pragma once

// A fresh store in a temporary folder, for repository tests.

#include "platform/sqlite/ModelContext.h"
#include "store/SwiftDataContainer.h"

#include "support/TestFolder.h"

#include <memory>

namespace tandro::test {

class StoreFolderFixture {
public:
    StoreFolderFixture()
    {
        auto result = SwiftDataContainer::open(m_dir.path());
        if (!result.container)
            throw StoreError(result.fatalMessage);
        m_container = std::move(result.container);
    }
    ModelContext &context() { return m_container->mainContext(); }
    // The store file, for a test that opens a second connection to it.
    QString storeFilePath() const { return m_dir.filePath(SwiftDataContainer::storeFileName); }

private:
    tandro::test::TestFolder m_dir;
    std::unique_ptr<SwiftDataContainer> m_container;
};

} // namespace tandro::test
