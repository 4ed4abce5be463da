// The hub's own copy buttons on a real X server (Xvfb): the pairing card's "複製連結" puts
// the link on the desktop's CLIPBOARD selection, which another client reads back exactly,
// and a later copy replaces it. The Model is given the system clipboard, as the hub gives
// it. Runs in a child process on that display.

#include "base/Clock.h"
#include "base/WaitFor.h"
#include "bridge/WindowBridge.h"
#include "core/Model.h"
#include "platform/linux/SystemClipboard.h"
#include "testkit/ChildCase.h"
#include "testkit/TempHome.h"
#include "testkit/XServer.h"
#include "views/PairView.h"
#include "views/Pill.h"

#include <QApplication>
#include <QProcess>

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::test;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

// What another X client finds on the CLIPBOARD selection, read while this process goes
// on serving it; nothing when the read failed or took too long.
std::optional<std::string> readByAnotherClient() {
    QProcess xclip;
    xclip.start(u("xclip"), {u("-quiet"), u("-o"), u("-selection"), u("clipboard")});
    if (!xclip.waitForStarted(5000)) return std::nullopt;
    const bool ended = waitUntil([&] { return xclip.state() == QProcess::NotRunning; }, std::chrono::seconds(10));
    if (!ended) {
        xclip.kill();
        xclip.waitForFinished(2000);
        return std::nullopt;
    }
    if (xclip.exitStatus() != QProcess::NormalExit || xclip.exitCode() != 0) return std::nullopt;
    return xclip.readAllStandardOutput().toStdString();
}

}  // namespace

TEST(DISABLED_ClipboardDesktopChild, CopyButtonsReachTheDesktopsClipboard) {
    TempHome home;
    ManualClock clock;
    SystemClipboard clipboard;
    ModelPlatform p;
    p.clock = &clock;
    p.clipboard = &clipboard;
    Model m(Service(u("net.kelpdrum.test"), home.path(u("data"))), nullptr, p);
    {
        PairView card(m);
        card.resize(476, 210);
        card.show();
        const QString link = u("https://kelpdrum.net/pair#k=Zm9v&n=小林的電腦");
        m.setCode(PairCode{link, double(clock.wallMs() + 600'000)});
        ASSERT_TRUE(card.copyButton()->isVisible());
        card.copyButton()->click();
        EXPECT_EQ(readByAnotherClient(), link.toStdString());

        m.setCode(PairCode{u("https://kelpdrum.net/pair#k=new"), double(clock.wallMs() + 600'000)});
        card.copyButton()->click();
        EXPECT_EQ(readByAnotherClient(), "https://kelpdrum.net/pair#k=new");
    }
    // The toast's timer and the card's clock, cancelled, wake on later turns and end.
    m.end();
    m.windowBridge().shutdown();
    EXPECT_TRUE(waitUntil([&] {
        clock.advance(std::chrono::seconds(1));
        return m.tasksInFlight() == 0 && clock.sleepers() == 0;
    }));
}

TEST(ClipboardDesktop, CopyButtonsReachTheDesktopsClipboard) {
    XServer x;
    ASSERT_TRUE(x.ok());
    const ChildResult r =
        runChildCase(u("ClipboardDesktopChild"), u("CopyButtonsReachTheDesktopsClipboard"), x.clientEnvironment());
    EXPECT_TRUE(r.passed()) << r.output.constData();
}
