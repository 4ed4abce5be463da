// The hub's desktop on Linux: the simulated desktop's windows and applications, the user's
// own handlers for pages and files. A simulated application is never started by the real
// workspace.

#include "base/WaitFor.h"
#include "platform/DesktopWithWorkspace.h"
#include "platform/sim/SimDesktop.h"
#include "testkit/TempHome.h"

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::sim;

TEST(DesktopWithWorkspace, ApplicationsStayOnTheBaseDesktopPagesAndFilesGoToTheOtherWorkspace) {
    ManualClock clock;
    auto base = SimDesktop::fromScenarioFile(test::sourcePath(QStringLiteral("resources/scenarios/skydive.json")), clock);
    // Stands in for the user's own workspace; it records what it is asked.
    SimDesktop user(clock);
    DesktopWithWorkspace desktop(*base, user.workspace());
    Workspace &ws = desktop.workspace();
    const QString skydive = QStringLiteral("/Users/mei/.codex/skydive/Skydive.app");

    EXPECT_TRUE(ws.openUrl(QUrl(QStringLiteral("https://example.com/help"))));
    EXPECT_TRUE(ws.openFile(QStringLiteral("/home/me/hub.log")));
    EXPECT_TRUE(ws.revealInFileManager(QStringLiteral("/home/me/project")));
    EXPECT_EQ(ws.applicationPath(QStringLiteral("com.openai.sky.dive")), skydive);
    EXPECT_FALSE(ws.iconForFile(QStringLiteral("/Applications/Safari.app")).isNull());
    EXPECT_TRUE(ws.openFileWithApplication(QStringLiteral("/run/me/drop.png"), QStringLiteral("/Applications/Safari.app")));
    EXPECT_TRUE(awaitBlocking(ws.openApplication(skydive)));
    EXPECT_TRUE(base->world().app(300)) << "the simulated Skydive was started";

    auto ops = [](const SimWorld &world) {
        QStringList out;
        for (const WorkspaceCall &c : world.workspaceCalls) out << c.op;
        return out;
    };
    EXPECT_EQ(ops(user.world()), (QStringList{"openUrl", "openFile", "reveal"}));
    EXPECT_EQ(ops(base->world()), (QStringList{"openFileWithApplication", "openApplication"}));
}
