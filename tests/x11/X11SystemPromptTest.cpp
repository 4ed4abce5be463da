// The desktop keyring's password prompt on the real X11 desktop (Xvfb, openbox, the
// accessibility registry): a window of a process without a desktop entry whose WM_CLASS
// class is gcr-prompter's is never offered to the phone, and while it is up over the
// session's window neither a tap under it nor typing gets through. Judged by what the
// form and the prompt logged. The case runs in a child process on xcb (X11ControllerRig).

#include "base/WaitFor.h"
#include "x11/X11ControllerRig.h"

#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::test;
using namespace std::chrono_literals;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

// xprop's reading of a window's WM_CLASS on the rig's display.
QString wmClassOf(X11ControllerRig &rig, quint32 window) {
    QProcess p;
    p.setProcessEnvironment(rig.clientEnvironment());
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(u("xprop"), {u("-id"), QString::number(window), u("WM_CLASS")});
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(5000);
        return {};
    }
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

bool listed(X11ControllerRig &rig, quint32 window) {
    for (const MacWindowInfo &row : awaitBlocking(rig.controller().listWindows(160, false)))
        if (row.id == window) return true;
    return false;
}

}  // namespace

TEST(DISABLED_X11SystemPromptChild, TheKeyringsPromptIsNotListedAndBlocksInputUnderIt) {
    X11ControllerRig rig;
    ASSERT_TRUE(rig.open());
    FixtureApp &form = rig.app();
    const QRect button = rig.form().rect(u("button"));
    ASSERT_FALSE(button.isEmpty());

    // The prompt over the form's button, named as gcr-prompter's windows are.
    const QPoint corner = button.center() - QPoint(130, 60);
    FixtureApp prompt(rig.clientEnvironment(), rig.home().path(u("prompt.jsonl")),
                      {u("--app-name"), u("Gcr-prompter"), u("--title"), u("Unlock Login Keyring"), u("--size"),
                       u("260x120"), u("--at"), QStringLiteral("%1,%2").arg(corner.x()).arg(corner.y())});
    ASSERT_TRUE(prompt.waitReady(20s));
    ASSERT_EQ(wmClassOf(rig, prompt.window()), u("WM_CLASS(STRING) = \"kd-fixture-window\", \"Gcr-prompter\""));
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto above = rig.desktop().windowList().onScreenAbove(rig.window());
            if (!above) return false;
            for (const WindowInfo &w : *above)
                if (w.number == prompt.window() && w.bounds && w.bounds->contains(QRectF(button).center())) return true;
            return false;
        },
        10s));

    EXPECT_TRUE(listed(rig, rig.window()));
    EXPECT_FALSE(listed(rig, prompt.window()));
    EXPECT_TRUE(rig.controller().hasSystemAuthOrElevatedBlockedModal());

    const qsizetype formLogged = form.log().size();
    const WindowServerFrame tap = rig.tap(u("button"));
    EXPECT_FALSE(tap.ok.value_or(true)) << describe(tap);
    EXPECT_EQ(tap.method, u("blocked_overlap"));
    EXPECT_EQ(tap.error, u("blocked_window_overlap"));
    const WindowServerFrame typed = rig.text(u("secret"));
    EXPECT_FALSE(typed.ok.value_or(true)) << describe(typed);
    EXPECT_EQ(typed.error, u("blocked_window_overlap"));
    const WindowServerFrame key = rig.key(u("return"));
    EXPECT_FALSE(key.ok.value_or(true)) << describe(key);
    EXPECT_EQ(key.error, u("blocked_window_overlap"));
    settle(1s);
    for (const QJsonObject &o : form.log().mid(formLogged) + prompt.log())
        for (const char *input : {"press", "clicked", "key", "text", "paste"})
            EXPECT_NE(o.value(u("event")).toString(), u(input)) << QJsonDocument(o).toJson().constData();

    // Once the prompt has gone, the same tap lands.
    prompt.kill();
    ASSERT_TRUE(waitUntil([&] { return !rig.controller().hasSystemAuthOrElevatedBlockedModal(); }, 10s));
    const WindowServerFrame again = rig.tap(u("button"));
    EXPECT_TRUE(again.ok.value_or(false)) << describe(again);
    EXPECT_TRUE(form.waitForEvent(u("clicked"), u("button")));
}

TEST(X11SystemPrompt, TheKeyringsPromptIsNotListedAndBlocksInputUnderIt) {
    runOnDesktop("X11SystemPromptChild", "TheKeyringsPromptIsNotListedAndBlocksInputUnderIt");
}
