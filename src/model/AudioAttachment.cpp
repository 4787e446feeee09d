// Removing a recorded clip's file, failing with the file system's reason.
#include "model/AudioAttachment.h"

#include "base/Error.h"

#include <QFile>

namespace tandro {

void AudioAttachment::deleteFile() const
{
    QFile file(url.toLocalFile());
    if (!file.remove())
        throw Error(file.errorString());
}

} // namespace tandro
