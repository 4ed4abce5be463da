// A phone session with real processes: kd-standin as the service, kelpdrum-hub on the
// demo's simulated desktop and kd-phone as the phone, through the stand-in's relay. What
// the phone sees is read back from kd-phone's transcript, the frames it saved, and the
// stand-in's log of what the hub sent.

#include "base/WaitFor.h"
#include "controller/WindowFrameEncoder.h"
#include "testkit/HeadlessHub.h"
#include "testkit/StandinProcess.h"
#include "testkit/TempHome.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <memory>

using namespace kd;
using namespace std::chrono_literals;

namespace {

struct Line {
    QString dir;  // "in", "out" or "closed"
    QJsonObject frame;
    QJsonObject raw;
};

class PhoneE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(standin.start()) << standin.output().toStdString();
        ASSERT_TRUE(test::startHeadlessHub(hub, dataDir));
        // The hub enrols on its first poll, then its bridge gets the socket (3 s apart).
        ASSERT_TRUE(waitUntil([&] { return !standin.windowsReceived().isEmpty(); }, 60s)) << hubOutput().toStdString();
        standin.setWindowSettings(true);
    }
    void TearDown() override {
        if (hub.state() != QProcess::NotRunning) {
            hub.terminate();
            hub.waitForFinished(20000);
        }
    }
    QString hubOutput() { return QString::fromUtf8(hubOut += hub.readAll()); }

    // Runs kd-phone with `steps` to its end.
    QString phone(const QStringList &steps, const QString &transcript) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(test::binPath(QStringLiteral("kd-phone")),
                QStringList{QStringLiteral("--home"), dataDir, QStringLiteral("--transcript"), transcript,
                            QStringLiteral("--timeout"), QStringLiteral("30")} + steps);
        p.waitForFinished(120000);
        phoneStatus = p.exitCode();
        return QString::fromUtf8(p.readAll());
    }
    static QList<Line> read(const QString &transcript) {
        QList<Line> out;
        QFile f(transcript);
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray &bytes : f.readAll().split('\n')) {
            if (bytes.isEmpty()) continue;
            const QJsonObject o = QJsonDocument::fromJson(bytes).object();
            out.append({o.value(QStringLiteral("dir")).toString(), o.value(QStringLiteral("frame")).toObject(), o});
        }
        return out;
    }
    static QList<QJsonObject> of(const QList<Line> &lines, const QString &dir, const QString &type) {
        QList<QJsonObject> out;
        for (const Line &l : lines)
            if (l.dir == dir && l.frame.value(QStringLiteral("type")) == type) out.append(l.frame);
        return out;
    }

    test::TempHome home;
    QString dataDir = home.path(QStringLiteral("data/KelpDrum Hub"));
    test::StandinProcess standin{dataDir};
    QProcess hub;
    QByteArray hubOut;
    int phoneStatus = -1;
};

}  // namespace

// Ping, list, open, three frames (the editor's caret blinks), a tap and a close, as the
// phone sees them.
TEST_F(PhoneE2E, AScriptedSessionThroughTheRelay) {
    const QString transcript = home.path(QStringLiteral("phone.jsonl"));
    const QString frames = home.path(QStringLiteral("frames"));
    const QString out = phone({QStringLiteral("ping"), QStringLiteral("list"), QStringLiteral("open"),
                               QStringLiteral("frames"), QStringLiteral("3"), frames, QStringLiteral("tap"),
                               QStringLiteral("0.5"), QStringLiteral("0.5"), QStringLiteral("close")},
                              transcript);
    ASSERT_EQ(phoneStatus, 0) << out.toStdString() << hubOutput().toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("phone: list "))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("phone: opened 2001 \"會議記錄.txt\""))) << out.toStdString();
    const QList<Line> lines = read(transcript);

    // The pong echoes the ping's number and time, and carries the hub's.
    const QList<QJsonObject> pings = of(lines, QStringLiteral("out"), QStringLiteral("ping"));
    const QList<QJsonObject> pongs = of(lines, QStringLiteral("in"), QStringLiteral("pong"));
    ASSERT_FALSE(pongs.isEmpty());
    const QJsonObject lastPing = pings.last();
    const QJsonObject lastPong = pongs.last();
    EXPECT_EQ(lastPong.value(QStringLiteral("seq")).toInteger(), lastPing.value(QStringLiteral("seq")).toInteger());
    EXPECT_EQ(lastPong.value(QStringLiteral("sentAtMs")).toInteger(), lastPing.value(QStringLiteral("sentAtMs")).toInteger());
    EXPECT_GT(lastPong.value(QStringLiteral("hubAtMs")).toInteger(), 0);

    // The list as the hub sent it: within its byte budget, thumbnails that are JPEGs.
    QJsonObject windows;
    for (const QJsonObject &e : standin.windowsReceived())
        if (e.value(QStringLiteral("frame")).toObject().value(QStringLiteral("type")) == QStringLiteral("windows"))
            windows = e.value(QStringLiteral("frame")).toObject();
    ASSERT_FALSE(windows.isEmpty());
    EXPECT_LE(QJsonDocument(windows).toJson(QJsonDocument::Compact).size(), WindowFrameEncoder::kWindowsFrameMaxBytes);
    int thumbnails = 0;
    for (const QJsonValue &row : windows.value(QStringLiteral("windows")).toArray()) {
        const QString thumbnail = row.toObject().value(QStringLiteral("thumbnail")).toString();
        if (thumbnail.isEmpty()) continue;
        ++thumbnails;
        EXPECT_FALSE(QImage::fromData(QByteArray::fromBase64(thumbnail.toLatin1()), "JPEG").isNull());
    }
    EXPECT_GT(thumbnails, 0);
    EXPECT_EQ(of(lines, QStringLiteral("in"), QStringLiteral("windows")).size(), 1);

    // "opened", then frames numbered from 1, each saved as a JPEG that decodes.
    const QList<QJsonObject> opened = of(lines, QStringLiteral("in"), QStringLiteral("opened"));
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].value(QStringLiteral("windowId")).toInt(), 2001);
    const QList<QJsonObject> streamed = of(lines, QStringLiteral("in"), QStringLiteral("frame"));
    ASSERT_GE(streamed.size(), 3);
    for (int seq = 1; seq <= 3; ++seq) {
        SCOPED_TRACE(seq);
        EXPECT_EQ(streamed[seq - 1].value(QStringLiteral("seq")).toInt(), seq);
        EXPECT_EQ(streamed[seq - 1].value(QStringLiteral("windowId")).toInt(), 2001);
        EXPECT_TRUE(out.contains(QStringLiteral("phone: frame %1 (").arg(seq))) << out.toStdString();
        const QImage saved(frames + QStringLiteral("/frame-%1.jpg").arg(seq), "JPEG");
        ASSERT_FALSE(saved.isNull());
        EXPECT_EQ(saved.width(), streamed[seq - 1].value(QStringLiteral("width")).toInt());
        EXPECT_EQ(saved.height(), streamed[seq - 1].value(QStringLiteral("height")).toInt());
    }

    // The tap's ack echoes its number; the close gets "restored" "close".
    const QList<QJsonObject> taps = of(lines, QStringLiteral("out"), QStringLiteral("tap"));
    const QList<QJsonObject> acks = of(lines, QStringLiteral("in"), QStringLiteral("ack"));
    ASSERT_EQ(taps.size(), 1);
    ASSERT_EQ(acks.size(), 1);
    EXPECT_EQ(acks[0].value(QStringLiteral("inputSeq")).toInteger(), taps[0].value(QStringLiteral("inputSeq")).toInteger());
    const QList<QJsonObject> restored = of(lines, QStringLiteral("in"), QStringLiteral("restored"));
    ASSERT_EQ(restored.size(), 1);
    EXPECT_EQ(restored[0].value(QStringLiteral("reason")).toString(), QStringLiteral("close"));
}

// The hub quitting on SIGTERM ends the phone's session with "app_shutdown", and the relay
// closes the phone's connection.
TEST_F(PhoneE2E, TheHubsSigtermEndsTheSessionAndClosesTheRelay) {
    const QString transcript = home.path(QStringLiteral("phone.jsonl"));
    // The steps from a script file this time: a comment, and a title in quotes.
    const QString script = home.path(QStringLiteral("steps.txt"));
    QFile steps(script);
    ASSERT_TRUE(steps.open(QIODevice::WriteOnly));
    steps.write("# list, then open the editor by its title\nlist\n  open \"會議記錄.txt\"\n");
    steps.close();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(test::binPath(QStringLiteral("kd-phone")),
            {QStringLiteral("--home"), dataDir, QStringLiteral("--transcript"), transcript, QStringLiteral("--timeout"),
             QStringLiteral("60"), QStringLiteral("--linger"), QStringLiteral("--script"), script});
    QByteArray out;
    ASSERT_TRUE(waitUntil([&] {
        out += p.readAll();
        return out.contains("phone: opened ") || p.state() == QProcess::NotRunning;
    }, 60s));
    ASSERT_TRUE(out.contains("phone: opened 2001 \"會議記錄.txt\"")) << out.constData();
    hub.terminate();
    ASSERT_TRUE(hub.waitForFinished(20000));
    // Every task of the session has ended by then: nothing left for LeakSanitizer.
    EXPECT_EQ(hub.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(hub.exitCode(), 0) << hubOutput().toStdString();
    EXPECT_FALSE(hubOutput().contains(QStringLiteral("LeakSanitizer"))) << hubOutput().toStdString();
    ASSERT_TRUE(p.waitForFinished(60000));
    out += p.readAll();
    EXPECT_TRUE(out.contains("phone: session ended (app_shutdown)\n")) << out.constData();
    EXPECT_TRUE(out.contains("phone: the relay closed (1001 hub_gone)\n")) << out.constData();
    const QList<Line> lines = read(transcript);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last().dir, QStringLiteral("closed"));
    EXPECT_EQ(lines.last().raw.value(QStringLiteral("code")).toInt(), 1001);
    const QList<QJsonObject> restored = of(lines, QStringLiteral("in"), QStringLiteral("restored"));
    ASSERT_EQ(restored.size(), 1);
    EXPECT_EQ(restored[0].value(QStringLiteral("reason")).toString(), QStringLiteral("app_shutdown"));
    EXPECT_EQ(p.exitCode(), 0);
}

// While window control is off the hub answers every ping with its "state"; kd-phone says
// so when it gives up, instead of telling that no hub answered.
TEST_F(PhoneE2E, WindowControlOffIsToldAsSuch) {
    const auto metas = [&] {
        qsizetype n = 0;
        for (const QJsonObject &e : standin.windowsReceived()) n += e.value(QStringLiteral("t")) == QStringLiteral("meta");
        return n;
    };
    // The hub's first "meta", the one after switching on, and the one after switching off.
    standin.setWindowSettings(false);
    ASSERT_TRUE(waitUntil([&] { return metas() >= 3; }, 30s));
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(test::binPath(QStringLiteral("kd-phone")),
            {QStringLiteral("--home"), dataDir, QStringLiteral("--timeout"), QStringLiteral("3"), QStringLiteral("ping")});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString out = QString::fromUtf8(p.readAll());
    EXPECT_EQ(p.exitCode(), 1) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("phone: window control is off"))) << out.toStdString();
}

// kd-phone's command line: --help lists the steps and succeeds; a mistake (a transcript
// that cannot be written included) is told on standard error with status 2; a service
// that is not there, with status 1.
TEST(KdPhone, HelpMistakesAndNoService) {
    test::TempHome home;
    const struct {
        QStringList args;
        int status;
        const char *stdoutHas;
        const char *stderrHas;
    } cases[] = {
        {{QStringLiteral("--help")}, 0, "steps: list | open", ""},
        {{QStringLiteral("--bogus")}, 2, "", "unknown option --bogus"},
        {{QStringLiteral("frames"), QStringLiteral("three"), QStringLiteral("out")}, 2, "", "frames: expected frames COUNT FOLDER"},
        {{QStringLiteral("--home"), home.path(QStringLiteral("nothing")), QStringLiteral("ping")}, 1, "", "no service"},
        {{QStringLiteral("--home"), home.path(QStringLiteral("nothing")), QStringLiteral("--transcript"),
          home.path(QStringLiteral("no/such/folder/t.jsonl")), QStringLiteral("ping")},
         2, "", "cannot write the transcript"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args.join(QLatin1Char(' ')).toStdString());
        QProcess p;
        p.start(test::binPath(QStringLiteral("kd-phone")), c.args);
        ASSERT_TRUE(p.waitForFinished(30000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitCode(), c.status) << err.toStdString();
        EXPECT_TRUE(out.contains(QString::fromUtf8(c.stdoutHas))) << out.toStdString();
        EXPECT_TRUE(err.contains(QString::fromUtf8(c.stderrHas))) << err.toStdString();
        if (c.status == 0) {
            EXPECT_TRUE(err.isEmpty()) << err.toStdString();
        }
    }
}
