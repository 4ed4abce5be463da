// What a service that stops reading costs the hub: the phone keeps asking for the demo
// desktop's window list, 2,000 times, while nothing the hub sends is read. The hub's resident memory may grow by its capped send buffer and little
// more (target: +80 MB); each socket is cut as stalled past the cap and opened again after
// the pause. The service's end runs in this process and takes nothing of what arrives; the
// clock is a manual one, moved on only for the pause between sockets.

#include "base/Clock.h"
#include "base/PrivateFiles.h"
#include "base/WaitFor.h"
#include "bridge/WindowBridge.h"
#include "client/DeskAPI.h"
#include "client/SigningKey.h"
#include "platform/sim/SimDesktop.h"

#include <benchmark/benchmark.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

namespace kd::bench {

namespace {

constexpr int kLists = 2000;
constexpr int kInFlight = 16;

qint64 residentBytes() {
    long pages = 0, resident = 0;
    if (FILE *f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return qint64(resident) * ::sysconf(_SC_PAGESIZE);
}

// The demo's desktop, whose list the phone sees in a session of scripts/run.
std::unique_ptr<sim::SimDesktop> demoDesktop(Clock &clock) {
    auto desktop = std::make_unique<sim::SimDesktop>(
        sim::SimScenario::fromFile(QStringLiteral(KD_SOURCE_DIR "/resources/scenarios/desktop.json")), clock);
    desktop->world().screenRecording = true;
    desktop->world().accessibility = true;
    return desktop;
}

// The service's end: takes the upgrade, then reads nothing more from that connection.
class DeafService : public QObject {
public:
    explicit DeafService(const QString &dataDir)
        : server_(new QWebSocketServer(QStringLiteral("deaf"), QWebSocketServer::NonSecureMode, this)) {
        server_->listen(QHostAddress::LocalHost, 0);
        files::ensurePrivateDir(dataDir);
        const QJsonObject control{{QStringLiteral("port"), int(server_->serverPort())},
                                  {QStringLiteral("token"), QStringLiteral("deaf-token")}};
        files::replace(dataDir + QStringLiteral("/control.json"),
                       QJsonDocument(control).toJson(QJsonDocument::Compact), 0600);
        connect(server_, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket *ws = server_->nextPendingConnection()) {
                ws->setParent(this);
                hub_ = ws;
                ++connections_;
                // The transport is the server's own child; held back and bounded, it stops
                // reading, and what the hub sends stays in the kernel and then in the hub.
                for (QTcpSocket *tcp : server_->findChildren<QTcpSocket *>())
                    if (tcp->peerPort() == ws->peerPort()) {
                        tcp->setReadBufferSize(64 * 1024);
                        tcp->blockSignals(true);
                    }
            }
        });
    }
    int connections() const { return connections_; }
    void send(const QJsonObject &envelope) {
        if (hub_) hub_->sendTextMessage(QString::fromUtf8(QJsonDocument(envelope).toJson(QJsonDocument::Compact)));
    }

private:
    QWebSocketServer *server_;
    QPointer<QWebSocket> hub_;
    int connections_ = 0;
};

void sendBacklogUnread(benchmark::State &state) {
    QTemporaryDir home;
    const QByteArray runtime = (home.path() + QStringLiteral("/run")).toUtf8();
    files::ensurePrivateDir(QString::fromUtf8(runtime));
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime);
    const QString dataDir = home.path() + QStringLiteral("/data");

    for (auto _ : state) {
        DeafService service(dataDir);
        ManualClock clock;
        const auto desktop = demoDesktop(clock);
        auto api = std::make_shared<DeskAPI>(dataDir, SigningKey::generate());
        WindowBridge bridge(api, std::nullopt, desktop.get(), clock);
        int answered = 0;
        qint64 answerBytes = 0;
        qint64 peak = 0;
        qint64 largestBacklog = 0;
        QObject::connect(&bridge, &WindowBridge::sent, &bridge, [&](const QString &text) {
            if (!text.contains(QLatin1String("\"type\":\"windows\""))) return;
            ++answered;
            answerBytes += text.size();
            peak = std::max(peak, residentBytes());
            largestBacklog = std::max(largestBacklog, bridge.sendBacklog());
        });
        const QJsonObject settings{{QStringLiteral("t"), QStringLiteral("settings")}, {QStringLiteral("enabled"), true}};
        const QJsonObject list{{QStringLiteral("t"), QStringLiteral("client")},
                               {QStringLiteral("sessionId"), QStringLiteral("s1")},
                               {QStringLiteral("frame"), QJsonObject{{QStringLiteral("type"), QStringLiteral("list")}}}};
        bridge.start();
        bool ok = waitUntil([&] { return bridge.connected() && service.connections() == 1; });
        service.send(settings);
        // The first answers fill the caches (icons, encoders); memory counts from then.
        for (int i = 0; i < 4; ++i) service.send(list);
        ok = ok && waitUntil([&] { return answered >= 4; });
        const qint64 baseline = residentBytes();
        peak = baseline;
        int asked = answered;
        while (ok && answered < kLists) {
            if (!bridge.connected()) {
                // Cut as stalled: the next socket after the pause. What was asked on the
                // old one is lost with it.
                const int sockets = service.connections();
                ok = waitUntil([&] { return clock.sleepers() == 1; });
                clock.advance(std::chrono::seconds(3));
                ok = ok && waitUntil([&] { return bridge.connected() && service.connections() > sockets; });
                service.send(settings);
                asked = answered;
            }
            while (asked < answered + kInFlight && asked < kLists) {
                service.send(list);
                ++asked;
            }
            const int before = answered;
            waitUntil([&] { return answered > before || !bridge.connected(); }, std::chrono::seconds(30));
        }
        bridge.shutdown();
        waitUntil([&] { return bridge.tasksInFlight() == 0; }, std::chrono::seconds(5));
        if (!ok) state.SkipWithError("the hub did not connect again");
        state.counters["rss_growth_MB"] = double(peak - baseline) / 1e6;
        state.counters["backlog_MB"] = double(largestBacklog) / 1e6;
        state.counters["stalled_cuts"] = bridge.stalls();
        state.counters["lists"] = answered;
        state.counters["answer_kB"] = answered ? double(answerBytes) / answered / 1e3 : 0;
    }
    qputenv("XDG_RUNTIME_DIR", savedRuntime);
}

}  // namespace

// One run is the measure: it takes some seconds, and memory does not need a median.
BENCHMARK(sendBacklogUnread)
    ->Name("SendBacklog/unread")
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace kd::bench
