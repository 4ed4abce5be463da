#pragma once
// What every vision stage is given for one command, built once per command.

#include "windows/AXWindowCandidate.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace kd {

struct WindowVoiceVisionRequest {
    QString command;     // trimmed
    QByteArray jpegData; // the window snapshot
    int width = 0;       // the window's size in points
    int height = 0;
    std::vector<AXWindowCandidate> candidates;  // the elements safe to show, in walk order

    bool operator==(const WindowVoiceVisionRequest &) const = default;
};

}  // namespace kd
