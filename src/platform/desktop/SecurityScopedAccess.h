// Access to files the user picked outside the app's folders; this desktop grants every file.
#pragma once

#include <QString>

#include <memory>

// Access to a file that the user picked outside the application's own
// folders. Sandboxed desktops grant it per file and want it given back after
// use; this desktop has no such scope, so the standard layer grants every
// file and has nothing to give back. Callers keep both steps all the same.
namespace tandro {

class SecurityScopedAccessProtocol {
public:
    virtual ~SecurityScopedAccessProtocol() = default;
    // Whether the file may be read now; false leaves it untouched.
    virtual bool startAccessing(const QString &path) = 0;
    virtual void stopAccessing(const QString &path) = 0;
};

class UnscopedFileAccess final : public SecurityScopedAccessProtocol {
public:
    bool startAccessing(const QString &) override { return true; }
    void stopAccessing(const QString &) override {}

    static std::shared_ptr<SecurityScopedAccessProtocol> shared()
    {
        static const auto access = std::make_shared<UnscopedFileAccess>();
        return access;
    }
};

} // namespace tandro
