#pragma once
// The hub's handle on the background service: a per-user launchd agent, the setup script
// that installs it, the service program's reset command, the hub's own login item and the
// self-deleting Terminal scripts for the AI tools' and GitHub's logins.
//
// Service keeps no state of its own: launchd, the agent's property list and the login item
// hold it. Every child process goes through run(); its wait runs on Qt's process signals, so
// the main thread never blocks on a child. The member coroutines use this object until they
// end: keep it alive as long as one runs (the hub builds one for its whole life).

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <stop_token>

namespace kd {

class Clock;
class LoginItem;
class Terminal;

class Service {
public:
    struct Settings {
        QString launchctl;       // launchd's control program
        QString bash;            // runs the setup script
        QString resources;       // the bundle's resource folder; holds hub/scripts/setup.sh
        QString serviceProgram;  // the service program, handed to the setup script
        Clock *clock = nullptr;  // none: the system clock
        LoginItem *loginItem = nullptr;  // none: the login-item step is left out
        Terminal *terminal = nullptr;    // none: login scripts are written, not opened
        // Eight upper-case hex digits naming a Terminal script; none: a fresh UUID's first eight.
        std::function<QString()> scriptTag;

        // "/bin/launchctl" and "/bin/bash" where they exist; else the stand-ins next to the
        // running program. The resources of an installed hub (../share/kelpdrum-hub from
        // its program), else the source tree's. Needs the application object.
        static Settings defaults();
    };

    // Outcome of an installation.
    class SetupResult {
    public:
        enum class Kind { ok, needsNode, failed };
        static SetupResult ok() { return SetupResult(Kind::ok, {}); }
        static SetupResult needsNode() { return SetupResult(Kind::needsNode, {}); }
        static SetupResult failed(QString text) { return SetupResult(Kind::failed, std::move(text)); }
        Kind kind() const { return kind_; }
        // The text to show; empty unless failed.
        const QString &text() const { return text_; }
        bool operator==(const SetupResult &o) const { return kind_ == o.kind_ && text_ == o.text_; }

    private:
        SetupResult(Kind k, QString t) : kind_(k), text_(std::move(t)) {}
        Kind kind_;
        QString text_;
    };

    // What a child process did: its exit status (-1 when it could not start) and
    // everything it wrote to standard output and standard error.
    struct RunResult {
        qint32 code = -1;
        QString out;
    };

    Service(QString label, QString dataDir, Settings settings = Settings::defaults());
    // Label from KELPDRUM_HUB_LABEL, else "net.kelpdrum.hub"; data directory from
    // KELPDRUM_HUB_HOME unchanged, else "KelpDrum Hub" under Application Support.
    static Service fromEnvironment(Settings settings = Settings::defaults());

    const QString &label() const { return label_; }
    const QString &dataDir() const { return dataDir_; }
    const Settings &settings() const { return settings_; }
    // The agent's property list in the LaunchAgents folder.
    QString plist() const;
    // The user's GUI domain, "gui/UID", and the agent's target in it.
    QString domain() const;
    QString target() const;
    // The setup script in the resource folder; empty when it is not there.
    QString setupScript() const;

    // Runs one child: stdin from the null device, stdout and stderr into one pipe read to
    // its end, no time-out. `env` is added to the hub's environment.
    static QCoro::Task<RunResult> run(QString path, QStringList args, QMap<QString, QString> env = {});

    // False only when launchd lists this exact label as disabled.
    QCoro::Task<bool> startsWithMac() const;
    QCoro::Task<bool> loaded() const;
    // Enables the agent, then restarts it when loaded, else bootstraps it up to ten times
    // with 1 s pauses. Cancelling does not end the attempts; it only cuts the pauses short.
    QCoro::Task<> start(std::stop_token cancel = {}) const;
    QCoro::Task<> stop() const;
    QCoro::Task<SetupResult> install(bool withNode) const;
    // Runs the service program's reset command, then start(); false when the reset could
    // not be found or did not succeed.
    QCoro::Task<bool> forgetApp(std::stop_token cancel = {}) const;
    QCoro::Task<> setStartsWithMac(bool on) const;
    // Writes a self-deleting login script running `command` and opens it in a terminal.
    // Every failure is dropped; a script that could not be written is never opened.
    void terminal(const QString &command) const;

    // The script terminal() writes for `command`.
    static QByteArray terminalScript(const QString &command);

private:
    QString label_;
    QString dataDir_;
    Settings settings_;
};

}  // namespace kd
