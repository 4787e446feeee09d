// AudioAttachment: a recorded voice clip on disk with its length and waveform levels.
#pragma once

#include <QDateTime>
#include <QList>
#include <QUrl>
#include <QUuid>

namespace tandro {

// A recorded voice clip: a compressed audio file on disk with its length and
// the levels of its waveform. Two clips are equal exactly when their ids are.
struct AudioAttachment {
    QUuid id;
    QUrl url; // a file URL
    double duration = 0; // seconds
    QList<double> waveformData;
    QDateTime createdAt;

    bool operator==(const AudioAttachment &other) const { return id == other.id; }

    // Removes the file; throws Error with the file system's reason when that
    // fails, also when the file no longer exists.
    void deleteFile() const;
};

} // namespace tandro
