#include "voice/VoiceSpatialHint.h"

#include <gtest/gtest.h>

#include <QSet>

#include <unordered_set>

using namespace kd;

TEST(VoiceSpatialHint, RawValuesRoundTripAndNothingElseReads) {
    const VoiceSpatialHint all[] = {VoiceSpatialHint::topRight, VoiceSpatialHint::topLeft, VoiceSpatialHint::bottomRight,
                                    VoiceSpatialHint::bottomLeft, VoiceSpatialHint::top, VoiceSpatialHint::bottom,
                                    VoiceSpatialHint::left, VoiceSpatialHint::right};
    const char *names[] = {"topRight", "topLeft", "bottomRight", "bottomLeft", "top", "bottom", "left", "right"};
    for (size_t i = 0; i < std::size(all); ++i) {
        EXPECT_EQ(rawValue(all[i]), QLatin1String(names[i]));
        EXPECT_EQ(voiceSpatialHintFromRawValue(QLatin1String(names[i])), all[i]);
    }
    for (const char *bad : {"TopRight", "top right", "", "RIGHT", " top", "右上角"})
        EXPECT_EQ(voiceSpatialHintFromRawValue(QString::fromUtf8(bad)), std::nullopt) << bad;

    const QSet<VoiceSpatialHint> qset{VoiceSpatialHint::top, VoiceSpatialHint::top, VoiceSpatialHint::left};
    const std::unordered_set<VoiceSpatialHint> sset{VoiceSpatialHint::top, VoiceSpatialHint::left, VoiceSpatialHint::left};
    EXPECT_EQ(qset.size(), 2);
    EXPECT_EQ(sset.size(), 2u);
}
