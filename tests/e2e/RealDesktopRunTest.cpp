// The demo on a real X desktop (Xvfb with openbox): scripts/run starts its clock window,
// the hub reaches the X server's windows, and the scripted phone lists them, opens the
// clock and watches it; the hub's own windows are never offered, and nothing of the demo
// is left running afterwards.

#include "base/WaitFor.h"
#include "testkit/StandinLaunchctl.h"
#include "testkit/ImageDifference.h"
#include "testkit/TempHome.h"
#include "testkit/X11Session.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>

using namespace kd;
using namespace kd::test;
using namespace std::chrono_literals;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool alive(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) == 0; }

// The X window ids named exactly `title` (xdotool's search).
QList<quint32> windowsTitled(const X11Session &session, const QString &title) {
    QList<quint32> out;
    const auto found = session.run(u("xdotool"), {u("search"), u("--name"), u("^") + title + u("$")});
    for (const QByteArray &line : found.value_or(QByteArray()).split('\n'))
        if (!line.trimmed().isEmpty()) out << line.trimmed().toUInt();
    return out;
}

// The client area of a window on the root, as xwininfo reports it.
QRect clientArea(const X11Session &session, quint32 window) {
    const QString text =
        QString::fromUtf8(session.run(u("xwininfo"), {u("-id"), QString::number(window)}).value_or(QByteArray()));
    auto field = [&](const char *label) {
        const auto m = QRegularExpression(QRegularExpression::escape(u(label)) + u(":\\s+(-?\\d+)")).match(text);
        return m.hasMatch() ? m.captured(1).toInt() : -1;
    };
    return QRect(field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height"));
}

TEST(ScriptsRunOnADesktop, ThePhoneListsOpensAndWatchesTheDemosClockWindow) {
    TempHome home;
    X11Session session(home);
    ASSERT_TRUE(session.ok());
    const QString demo = home.path(u("demo"));
    QProcessEnvironment env = session.clientEnvironment();
    // As a user's terminal on this desktop: Qt picks the platform itself.
    env.remove(u("QT_QPA_PLATFORM"));
    env.insert(u("KD_DEMO_HOME"), demo);
    env.insert(u("KD_RUN_NO_BUILD"), u("1"));
    const QString script = sourcePath(u("scripts/run"));
    QProcess run;
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::SeparateChannels);
    run.start(script, {});
    ASSERT_TRUE(run.waitForStarted());
    QByteArray out, err;
    const auto read = [&] {
        out += run.readAllStandardOutput();
        err += run.readAllStandardError();
    };
    ASSERT_TRUE(waitUntil([&] {
        read();
        return out.contains("phone: restored (close)\n") || out.contains("phone: the session did not finish") ||
               run.state() == QProcess::NotRunning;
    }, 180s)) << out.constData() << err.constData();
    EXPECT_TRUE(err.contains(("desktop: the X server at " + session.display()).toUtf8())) << err.constData();

    // The clock the script started, as the X server knows it.
    const QList<quint32> clocks = windowsTitled(session, u("KelpDrum 示範時鐘"));
    ASSERT_EQ(clocks.size(), 1) << out.constData() << err.constData();
    const quint32 clock = clocks.front();
    const qint64 clockPid = readAll(demo + u("/run/clock.pid")).trimmed().toLongLong();
    EXPECT_TRUE(alive(clockPid));

    QStringList phone;
    for (const QByteArray &line : out.split('\n'))
        if (line.startsWith("phone: ")) phone.append(QString::fromUtf8(line.mid(7)));
    ASSERT_GE(phone.size(), 9) << out.constData() << err.constData();
    EXPECT_TRUE(QRegularExpression(u("^list [1-9][0-9]* windows$")).match(phone[2]).hasMatch()) << phone[2].toStdString();
    EXPECT_EQ(phone[3], u("opened %1 \"KelpDrum 示範時鐘\"").arg(clock));
    // Three frames: the clock changes every second.
    const QImage onScreen = session.server().grab(clientArea(session, clock));
    for (int seq = 1; seq <= 3; ++seq) {
        SCOPED_TRACE(seq);
        ASSERT_TRUE(QRegularExpression(u("^frame %1 \\([0-9]+ KB\\)$").arg(seq)).match(phone[3 + seq]).hasMatch())
            << phone[3 + seq].toStdString() << out.constData();
        const QImage frame(demo + u("/phone/frames/frame-%1.jpg").arg(seq), "JPEG");
        ASSERT_FALSE(frame.isNull());
        // The window's own pixels: on X11 a point is a pixel.
        EXPECT_EQ(frame.size(), QSize(480, 320));
        ASSERT_EQ(onScreen.size(), QSize(480, 320));
        {
            // The same picture but for the seconds that went by.
            EXPECT_LT(meanDifference(frame, onScreen), 12.0);
        }
    }
    EXPECT_EQ(phone.last(), u("restored (close)"));

    // The listing the phone got: the clock among the desktop's windows, the hub's own
    // (its main window or panel is on this screen too) not among them.
    const qint64 hub = readAll(demo + u("/run/hub.pid")).trimmed().toLongLong();
    ASSERT_GT(hub, 0);
    bool listed = false;
    for (const QByteArray &line : readAll(demo + u("/phone/transcript.jsonl")).split('\n')) {
        const QJsonObject frame = QJsonDocument::fromJson(line).object().value(u("frame")).toObject();
        if (frame.value(u("type")).toString() != u("windows")) continue;
        listed = true;
        bool hasClock = false;
        for (const QJsonValue &row : frame.value(u("windows")).toArray()) {
            EXPECT_NE(row.toObject().value(u("pid")).toInteger(), hub) << line.constData();
            if (row.toObject().value(u("id")).toInteger() == clock) hasClock = true;
        }
        EXPECT_TRUE(hasClock) << line.constData();
    }
    EXPECT_TRUE(listed);

    // The service the hub installed keeps running after the hub, as it does for the real
    // hub, until --stop.
    home.setEnv("XDG_DATA_HOME", demo + u("/data"));
    const auto service = StandinLaunchctl::pid(env.value(u("KELPDRUM_HUB_LABEL"), u("net.kelpdrum.hub")));
    ASSERT_TRUE(service && alive(*service));

    // Ctrl-C to the hub: the script ends, and its clock with it.
    ::kill(pid_t(hub), SIGINT);
    EXPECT_TRUE(run.waitForFinished(30000));
    read();
    EXPECT_EQ(run.exitCode(), 0) << err.constData();
    EXPECT_TRUE(waitUntil([&] { return !alive(clockPid); }, 10s));
    EXPECT_FALSE(err.contains("LeakSanitizer")) << err.constData();

    QProcess stop;
    stop.setProcessEnvironment(env);
    stop.start(script, {u("--stop")});
    ASSERT_TRUE(stop.waitForFinished(60000));
    EXPECT_EQ(stop.exitCode(), 0) << stop.readAllStandardError().constData();
    EXPECT_FALSE(alive(hub));
    EXPECT_TRUE(waitUntil([&] { return !alive(*service); }, 10s));
    StandinLaunchctl::killJobs();
}

}  // namespace
