#pragma once
// Ties a spoken command to the window's accessibility elements. Refuses commands that
// touch passwords, approvals or payments; plans scrolls and key presses directly; picks
// the best text field for typing into a named field and the best element for a tap.
//
// Choosing an element is a score: how well its texts match the command's words, a bonus
// for the kind of element the command needs, and a bonus or penalty for the position the
// user named. The best score wins from the acceptance threshold up and also sets the
// plan's confidence, which the pipeline compares with its own bar before acting at once.
// Plans made here have the source "ax". Pure: nothing here touches the accessibility tree.

#include "voice/VoiceSpatialHint.h"
#include "voice/WindowVoiceGroundingResult.h"
#include "windows/AXWindowCandidate.h"

#include <QString>

#include <optional>
#include <vector>

namespace kd {

class WindowVoiceGrounder {
public:
    WindowVoiceGrounder() = delete;

    static WindowVoiceGroundingResult ground(const QString &command, const std::vector<AXWindowCandidate> &candidates);

    // How well the element's title, description, placeholder or value matches the query
    // (case-insensitive): 100 for an exact match, down to nothing; never negative.
    static double textMatchScore(const QString &query, const AXWindowCandidate &candidate);
    // The bonus (or penalty) for a point against the position the user named.
    static double spatialScore(VoiceSpatialHint hint, double normX, double normY);

    static WindowVoiceGroundingResult groundTextField(const QString &fieldQuery, const QString &text, bool submitReturn,
                                                      std::optional<VoiceSpatialHint> spatial,
                                                      const std::vector<AXWindowCandidate> &candidates);
    static WindowVoiceGroundingResult groundTap(const QString &target, std::optional<VoiceSpatialHint> spatial,
                                                const std::vector<AXWindowCandidate> &candidates);
};

}  // namespace kd
