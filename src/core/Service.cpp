#include "core/Service.h"

#include "base/Clock.h"
#include "base/PrivateFiles.h"
#include "base/PropertyList.h"
#include "platform/LoginItem.h"
#include "platform/Places.h"
#include "platform/Terminal.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>

#include <coroutine>
#include <memory>
#include <unistd.h>

#ifndef KD_RESOURCES_DIR
#define KD_RESOURCES_DIR ""
#endif

namespace kd {

using namespace std::chrono_literals;

namespace {

constexpr int kBootstrapAttempts = 10;

bool isExecutable(const QString &path) {
    const QFileInfo fi(path);
    return fi.isFile() && fi.isExecutable();
}

QString beside(const QString &program) { return QCoreApplication::applicationDirPath() + QLatin1Char('/') + program; }

// The end of one child, reported by QProcess's signals. The awaiter holds a plain pointer
// (kept trivially destructible); the shared state outlives the signal connections.
struct ChildEnd {
    std::coroutine_handle<> waiter;
    bool done = false;

    void finish(const std::shared_ptr<ChildEnd> &self) {
        if (done) return;
        done = true;
        // Resume from the event loop, never inside QProcess's own signal emission: the
        // resumed coroutine deletes the QProcess.
        if (auto h = std::exchange(waiter, {}))
            QMetaObject::invokeMethod(QCoreApplication::instance(), [self, h] { h.resume(); }, Qt::QueuedConnection);
    }

    struct Awaiter {
        ChildEnd *end;
        bool await_ready() const noexcept { return end->done; }
        void await_suspend(std::coroutine_handle<> h) noexcept { end->waiter = h; }
        void await_resume() const noexcept {}
    };
};

// The failure text of the setup script: its last four non-empty lines.
QString lastLines(const QString &out) {
    QStringList lines;
    for (const QString &line : out.split(QLatin1Char('\n')))
        if (!line.isEmpty()) lines.append(line);
    return lines.mid(std::max<qsizetype>(0, lines.size() - 4)).join(QLatin1Char('\n'));
}

}  // namespace

Service::Settings Service::Settings::defaults() {
    Settings s;
    const QString macLaunchctl = QStringLiteral("/bin/launchctl");
    s.launchctl = isExecutable(macLaunchctl) ? macLaunchctl : beside(QStringLiteral("launchctl"));
    s.bash = QStringLiteral("/bin/bash");
    // An installed hub keeps its resources in share/kelpdrum-hub beside its bin folder; only
    // a hub run from the build folder, which has none there, reads the source tree's.
    const QString installed = QCoreApplication::applicationDirPath() + QStringLiteral("/../share/kelpdrum-hub");
    s.resources = QFileInfo(installed).isDir() ? QFileInfo(installed).canonicalFilePath()
                                                : QStringLiteral(KD_RESOURCES_DIR);
    s.serviceProgram = beside(QStringLiteral("kd-standin"));
    return s;
}

Service::Service(QString label, QString dataDir, Settings settings)
    : label_(std::move(label)), dataDir_(std::move(dataDir)), settings_(std::move(settings)) {}

Service Service::fromEnvironment(Settings settings) {
    QString label = qEnvironmentVariable("KELPDRUM_HUB_LABEL");
    if (label.isEmpty()) label = QStringLiteral("net.kelpdrum.hub");
    QString dataDir = qEnvironmentVariable("KELPDRUM_HUB_HOME");
    if (dataDir.isEmpty()) dataDir = Places::defaultDataDir();
    return Service(std::move(label), std::move(dataDir), std::move(settings));
}

QString Service::plist() const { return Places::launchAgents() + QLatin1Char('/') + label_ + QStringLiteral(".plist"); }

QString Service::domain() const { return QStringLiteral("gui/") + QString::number(::getuid()); }

QString Service::target() const { return domain() + QLatin1Char('/') + label_; }

QString Service::setupScript() const {
    if (settings_.resources.isEmpty()) return {};
    const QString path = settings_.resources + QStringLiteral("/hub/scripts/setup.sh");
    return QFileInfo(path).isFile() ? path : QString();
}

QCoro::Task<Service::RunResult> Service::run(QString path, QStringList args, QMap<QString, QString> env) {
    auto process = std::make_unique<QProcess>();
    process->setProgram(path);
    process->setArguments(args);
    if (!env.isEmpty()) {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (auto it = env.cbegin(); it != env.cend(); ++it) e.insert(it.key(), it.value());
        process->setProcessEnvironment(e);
    }
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::MergedChannels);

    auto end = std::make_shared<ChildEnd>();
    QObject::connect(process.get(), &QProcess::finished, process.get(), [end] { end->finish(end); });
    QObject::connect(process.get(), &QProcess::errorOccurred, process.get(), [end](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart) end->finish(end);
    });
    process->start(QIODevice::ReadOnly);
    co_await ChildEnd::Awaiter{end.get()};

    RunResult result;
    if (process->error() == QProcess::FailedToStart) {
        result.code = -1;
        result.out = process->errorString();
        co_return result;
    }
    const QByteArray bytes = process->readAll();
    result.out = QString::fromUtf8(bytes);
    result.code = process->exitCode();
    // A child ended by a signal never reads as success.
    if (process->exitStatus() == QProcess::CrashExit && result.code == 0) result.code = 128;
    co_return result;
}

QCoro::Task<bool> Service::startsWithMac() const {
    const QStringList args{QStringLiteral("print-disabled"), domain()};
    const RunResult r = co_await run(settings_.launchctl, args);
    const QString disabled = QLatin1Char('"') + label_ + QStringLiteral("\" => disabled");
    co_return !r.out.contains(disabled);
}

QCoro::Task<bool> Service::loaded() const {
    const QStringList args{QStringLiteral("print"), target()};
    const RunResult r = co_await run(settings_.launchctl, args);
    co_return r.code == 0;
}

QCoro::Task<> Service::start(std::stop_token cancel) const {
    const QStringList enable{QStringLiteral("enable"), target()};
    co_await run(settings_.launchctl, enable);
    const bool isLoaded = co_await loaded();
    if (isLoaded) {
        const QStringList kickstart{QStringLiteral("kickstart"), QStringLiteral("-k"), target()};
        co_await run(settings_.launchctl, kickstart);
        co_return;
    }
    Clock &clock = settings_.clock ? *settings_.clock : Clock::system();
    const QStringList bootstrap{QStringLiteral("bootstrap"), domain(), plist()};
    for (int attempt = 0; attempt < kBootstrapAttempts; ++attempt) {
        const RunResult r = co_await run(settings_.launchctl, bootstrap);
        if (r.code == 0) co_return;
        co_await clock.sleep(1s, cancel);
    }
}

QCoro::Task<> Service::stop() const {
    const QStringList args{QStringLiteral("bootout"), target()};
    co_await run(settings_.launchctl, args);
}

QCoro::Task<Service::SetupResult> Service::install(bool withNode) const {
    const QString script = setupScript();
    if (script.isEmpty()) co_return SetupResult::failed(QStringLiteral("App 裡沒有附上背景服務"));
    QStringList args{script, QStringLiteral("--app")};
    if (withNode) args.append(QStringLiteral("--node"));
    // KELPDRUM_HUB_HOME is what the script is promised; the rest tells the stand-in script
    // which label, launchctl and service program this hub uses.
    QMap<QString, QString> env{
        {QStringLiteral("KELPDRUM_HUB_HOME"), dataDir_},
        {QStringLiteral("KELPDRUM_HUB_LABEL"), label_},
        {QStringLiteral("KD_LAUNCHCTL"), settings_.launchctl},
    };
    if (!settings_.serviceProgram.isEmpty()) env.insert(QStringLiteral("KD_SERVICE_PROGRAM"), settings_.serviceProgram);
    const RunResult r = co_await run(settings_.bash, args, env);
    if (r.code == 0) co_return SetupResult::ok();
    if (r.code == 3) co_return SetupResult::needsNode();
    co_return SetupResult::failed(lastLines(r.out));
}

QCoro::Task<bool> Service::forgetApp(std::stop_token cancel) const {
    const auto dict = PropertyList::readDictionary(plist());
    if (!dict) co_return false;
    const auto argv = PropertyList::stringList(dict->value(QStringLiteral("ProgramArguments")));
    if (!argv) co_return false;
    const qsizetype serve = argv->indexOf(QStringLiteral("serve"));
    // "serve" first leaves no program to run.
    if (serve <= 0) co_return false;
    const QString program = argv->first();
    QStringList args = argv->mid(1, serve - 1);
    args.append(QStringLiteral("app-reset"));
    const QMap<QString, QString> env{{QStringLiteral("KELPDRUM_HUB_HOME"), dataDir_}};
    const RunResult r = co_await run(program, args, env);
    if (r.code != 0) co_return false;
    co_await start(cancel);
    co_return true;
}

QCoro::Task<> Service::setStartsWithMac(bool on) const {
    const QStringList args{on ? QStringLiteral("enable") : QStringLiteral("disable"), target()};
    co_await run(settings_.launchctl, args);
    if (!settings_.loginItem) co_return;
    if (on) settings_.loginItem->registerApp();
    else settings_.loginItem->unregisterApp();
}

QByteArray Service::terminalScript(const QString &command) {
    return QByteArrayLiteral("#!/bin/zsh -li\nclear\n") + command.toUtf8() +
           QStringLiteral("\necho\necho '好了就可以關掉這個視窗，回到 tavelo。'\nrm -f -- \"$0\"\n").toUtf8();
}

void Service::terminal(const QString &command) const {
    const QString folder = Places::privateTemp();
    if (folder.isEmpty()) return;
    const QString tag = settings_.scriptTag ? settings_.scriptTag()
                                            : QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper();
    const QString path = folder + QStringLiteral("/tavelo-") + tag + QStringLiteral(".command");
    if (!files::writeNew(path, terminalScript(command), 0700)) return;
    if (settings_.terminal) settings_.terminal->open(path);
}

}  // namespace kd
