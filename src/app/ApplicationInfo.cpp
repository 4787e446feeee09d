#include "app/ApplicationInfo.h"

namespace tandro {

std::shared_ptr<const QSettings> applicationInfo::open()
{
    return std::make_shared<const QSettings>(path, QSettings::IniFormat);
}

} // namespace tandro
