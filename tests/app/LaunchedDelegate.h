// The application's container and delegate launched over a test registry, with a test window's options.
#pragma once

// The application's container and delegate over a test registry, launched as
// the application launches them, and the root view's options for a window in
// a test: no error correction, no page opened, no completion service started.

#include "app/AppDelegate.h"
#include "app/DependencyContainer.h"
#include "app/RootView.h"
#include "app/ServiceRegistry.h"

#include <QUrl>

#include <memory>

namespace tandro::test {

struct LaunchedDelegate {
    std::unique_ptr<DependencyContainer> container;
    std::unique_ptr<AppDelegate> delegate;
    RootView::Options options;
};

inline QCoro::Task<void> noCompletionService()
{
    co_return;
}

inline LaunchedDelegate launchDelegate(ServiceRegistry &registry)
{
    LaunchedDelegate launched;
    launched.container = std::make_unique<DependencyContainer>(registry);
    launched.delegate = std::make_unique<AppDelegate>(registry);
    launched.delegate->setErrorCorrectionSetting([] { return false; }, {});
    launched.options.openPage = [](const QUrl &) {};
    launched.options.initializeCopilot = [] { return noCompletionService(); };
    launched.delegate->applicationDidFinishLaunching();
    return launched;
}

} // namespace tandro::test
