// The tool switches read from the tool settings store.
#include "agent/tools/ToolServerClientAndSwitches.h"

#include "agent/ToolSettingsStore.h"

namespace tandro {

bool ToolSettingsSwitches::isSwitchedOff(const QString &toolName) const
{
    return m_store.toolExists(toolName) && !m_store.isToolEnabled(toolName);
}

bool ToolSettingsSwitches::isMCPToolSwitchedOff(const QUuid &serverId, const QString &toolName) const
{
    return !m_store.isMCPToolEnabled(serverId, toolName);
}

} // namespace tandro
