// Drops an earlier run of the hub left staged belong to no session: the bridge clears them
// when it starts.

#include "BridgeRig.h"

#include "base/PrivateFiles.h"
#include "platform/Places.h"

#include <QFile>

using namespace kd;
using namespace kd::test;

namespace {
class StagedDrops : public BridgeRig {};
}  // namespace

TEST_F(StagedDrops, AreClearedWhenTheBridgeStarts) {
    const QString staging = Places::privateTemp() + QStringLiteral("/KelpDrumWindowDrops");
    ASSERT_EQ(bridge->controller().fileReceiver().stagingDir(), staging);
    ASSERT_TRUE(files::makeDirs(staging + QStringLiteral("/old-drop")));
    ASSERT_TRUE(files::writeNew(staging + QStringLiteral("/old-drop/left.txt"), "left over"));
    connectBridge();
    EXPECT_FALSE(QFile::exists(staging));
}
