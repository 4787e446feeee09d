// Opening a local file or folder through the desktop's default handler.
#include "platform/desktop/DesktopApplications.h"

#include <QDesktopServices>

namespace tandro {

void LocalDesktopApplications::open(const QUrl &url)
{
    if (url.isLocalFile())
        QDesktopServices::openUrl(url);
}

} // namespace tandro
