// Operating a window from kd-phone with real processes: kd-standin as the service and
// kelpdrum-hub on the demo's simulated desktop, whose journal shows what the hub typed
// into the text editor and what the pasteboard held.

#include "base/WaitFor.h"
#include "testkit/HeadlessHub.h"
#include "testkit/StandinProcess.h"
#include "testkit/TempHome.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>

#include <gtest/gtest.h>

using namespace kd;
using namespace std::chrono_literals;

namespace {

// Nothing in this fixture puts this text on the pasteboard, so it has to match what the simulated
// desktop starts with.
const QString kUsersClipboard = QStringLiteral("使用者剪貼簿裡原本的文字");

// The phone is a member, unlike in the fixtures that run it to its end, because it lingers after
// its steps and one test can start it twice.
class PhoneInputE2E : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, but TearDown still runs, possibly with the phone
    // or hub never started.
    void SetUp() override {
        // The demo's desktop, noting what happens in it.
        QFile demo(test::sourcePath(QStringLiteral("resources/scenarios/desktop.json")));
        ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
        QJsonObject scenario = QJsonDocument::fromJson(demo.readAll()).object();
        // The journal path goes into a copy of the scenario inside the temporary home, so the
        // source file stays unchanged and each test reads only its own journal.
        scenario.insert(QStringLiteral("journal"), journal);
        QFile out(scenarioFile);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QJsonDocument(scenario).toJson());
        // Closing writes out what QFile still buffers; the hub is about to read this file.
        out.close();

        ASSERT_TRUE(standin.start()) << standin.output().toStdString();
        ASSERT_TRUE(test::startHeadlessHub(hub, dataDir, {QStringLiteral("--scenario"), scenarioFile}));
        // The first frame from the hub shows that its connection is up, so the setting below has a
        // hub to reach.
        ASSERT_TRUE(waitUntil([&] { return !standin.windowsReceived().isEmpty(); }, 60s)) << hubOutput().toStdString();
        standin.setWindowSettings(true);
    }
    void TearDown() override {
        // With --linger the phone doesn't end by itself after its steps, so it is killed before
        // the hub is stopped.
        if (phone.state() != QProcess::NotRunning) {
            phone.kill();
            phone.waitForFinished(10000);
        }
        test::endHubCleanly(hub, hubOut);
    }
    // readAll drains the process, so the output is accumulated and a later failure message still
    // shows all of it.
    QString hubOutput() { return QString::fromUtf8(hubOut += hub.readAll()); }

    // Starts kd-phone with `steps`, staying connected after them.
    void startPhone(const QStringList &steps) {
        phone.setProcessChannelMode(QProcess::MergedChannels);
        phone.start(test::binPath(QStringLiteral("kd-phone")),
                    QStringList{QStringLiteral("--home"), dataDir, QStringLiteral("--timeout"), QStringLiteral("60"),
                                QStringLiteral("--linger")} +
                        steps);
        // This ASSERT leaves only the helper. The test goes on to phoneSaid, which then ends at
        // once because the process isn't running.
        ASSERT_TRUE(phone.waitForStarted());
    }
    // Waits until the phone has said `line`; false when it ended or went quiet first.
    bool phoneSaid(const QString &line) {
        // The wait also succeeds when the phone ends, so the text is looked up once more to tell
        // the two apart.
        return waitUntil(
            [&] {
                phoneOut += phone.readAll();
                return phoneOut.contains(line.toUtf8()) || phone.state() == QProcess::NotRunning;
            },
            90s) &&
               phoneOut.contains(line.toUtf8());
    }
    // The journal is read afresh on each call. Blank or half-written lines parse to an empty
    // object and match no event; a missing file gives an empty list.
    QList<QJsonObject> journalLines(const QString &event) const {
        QList<QJsonObject> out;
        QFile f(journal);
        if (!f.open(QIODevice::ReadOnly)) return out;
        for (const QByteArray &line : f.readAll().split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value(QStringLiteral("event")).toString() == event) out.append(o);
        }
        return out;
    }
    // Later entries overwrite earlier ones, so this is the body's latest value, or empty if none
    // was noted.
    QString bodyText() const {
        QString text;
        for (const QJsonObject &o : journalLines(QStringLiteral("value")))
            if (o.value(QStringLiteral("element")).toString() == QStringLiteral("editor.body"))
                text = o.value(QStringLiteral("value")).toString();
        return text;
    }
    QJsonObject lastPasteboard() const {
        const auto lines = journalLines(QStringLiteral("pasteboard"));
        return lines.isEmpty() ? QJsonObject() : lines.last();
    }

    // Members are built in this order: home comes first because the paths derive from it, and it
    // is destroyed last, after the processes using its folders.
    test::TempHome home;
    QString dataDir = home.path(QStringLiteral("data/KelpDrum Hub"));
    QString scenarioFile = home.path(QStringLiteral("desktop.json"));
    QString journal = home.path(QStringLiteral("journal.jsonl"));
    test::StandinProcess standin{dataDir};
    QProcess hub;
    QProcess phone;
    QByteArray hubOut;
    QByteArray phoneOut;
};

}  // namespace

TEST_F(PhoneInputE2E, TapTypeAndDropIntoTheTextEditor) {
    const QString file = home.path(QStringLiteral("minutes.pdf"));
    QByteArray bytes(1024 * 1024, Qt::Uninitialized);
    // 1048576 bytes are 262144 whole 32-bit words, so no byte stays uninitialized. The fixed seed
    // gives the same content every run.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    startPhone({QStringLiteral("list"), QStringLiteral("open"), QStringLiteral("tap"), QStringLiteral("0.5"),
                QStringLiteral("0.5"), QStringLiteral("text"), QStringLiteral("你好"), QStringLiteral("hello")});
    // Text is the last step, so once its answer is in, the lines for opening and tapping are
    // already in phoneOut.
    ASSERT_TRUE(phoneSaid(QStringLiteral("phone: text ok (cgevent_paste)")))
        << phoneOut.constData() << hubOutput().toStdString();
    EXPECT_TRUE(phoneOut.contains("phone: opened 2001 "));
    EXPECT_TRUE(phoneOut.contains("phone: tap ok (cgevent_click)"));
    // The editor's body holds the text, and 350 ms later the user's clipboard is back.
    EXPECT_TRUE(bodyText().endsWith(QStringLiteral("你好 hello"))) << bodyText().toStdString();
    // The clipboard is restored only after the phone has its answer, so this has to poll.
    EXPECT_TRUE(waitUntil([&] { return lastPasteboard().value(QStringLiteral("text")).toString() == kUsersClipboard; },
                          20s))
        << QJsonDocument(lastPasteboard()).toJson().constData();
    phone.kill();
    phone.waitForFinished(10000);
    // phoneSaid searches everything gathered so far; without this, lines of the first session
    // could satisfy checks on the second.
    phoneOut.clear();

    startPhone({QStringLiteral("list"), QStringLiteral("open"), QStringLiteral("send"), file});
    ASSERT_TRUE(phoneSaid(QStringLiteral("phone: sent minutes.pdf (1048576 bytes, paste)")))
        << phoneOut.constData() << hubOutput().toStdString();
    // What the pasteboard holds now is the staged file, byte for byte.
    const QJsonObject dropped = lastPasteboard();
    EXPECT_EQ(dropped.value(QStringLiteral("types")).toArray(), QJsonArray{QStringLiteral("public.file-url")});
    // The staging folder in the hub's private temp folder holds the one transfer.
    const QString staging = home.path(QStringLiteral("run/kelpdrum-hub/KelpDrumWindowDrops"));
    const QStringList transfers = QDir(staging).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Must stop the test on failure, since transfers[0] is used next to reach the file; the test
    // doesn't know the folder's name beforehand.
    ASSERT_EQ(transfers.size(), 1) << transfers.join(' ').toStdString();
    QFile staged(staging + QLatin1Char('/') + transfers[0] + QStringLiteral("/minutes.pdf"));
    ASSERT_TRUE(staged.open(QIODevice::ReadOnly));
    EXPECT_EQ(staged.readAll(), bytes);
}
