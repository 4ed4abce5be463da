#pragma once
// A home, a data directory and a record folder for running a vision stage against the fake
// tools in tests/fixtures, and readers of what those tools recorded.

#include "testkit/TempHome.h"
#include "voice/LocalVisionToolSettings.h"
#include "voice/WindowVoiceVisionRequest.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

namespace kd::test {

class VisionStageRig {
public:
    VisionStageRig() {
        QDir().mkpath(dataDir());
        QDir().mkpath(record());
        home.setEnv("ANTHROPIC_API_KEY", "sk-ant-test");
        home.setEnv("CLAUDECODE", "1");
        home.setEnv("CLAUDE_CODE_ENTRYPOINT", "cli");
        home.setEnv("KELPDRUM_WINDOWS_OPENAI_VISION", "1");
    }

    TempHome home;
    QString userHome() const { return QDir(home.path("home")).canonicalPath(); }
    QString dataDir() const { return home.path("data/KelpDrum Hub"); }
    QString record() const { return home.path("record"); }
    QString tempRoot() const { return home.path("run"); }
    static QString fixture(const QString &name) { return sourcePath("tests/fixtures/" + name); }

    // Points the tool's entry of config.json at a fake tool with a scenario, and whatever
    // else that scenario takes.
    void configure(const QString &tool, const QString &fake, const QString &scenario, bool recordRuns = true,
                   const QStringList &more = {}) const {
        QString bin = "'" + fixture(fake) + "' " + scenario + " '" + (recordRuns ? record() : QString("-")) + "'";
        for (const QString &m : more) bin += " '" + m + "'";
        writeConfig(QStringLiteral(R"({"agents":{"%1":{"bin":"%2"}}})").arg(tool, bin));
    }
    void writeConfig(const QString &json) const {
        QFile f(dataDir() + "/config.json");
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(json.toUtf8());
    }

    LocalVisionToolSettings settings(const QString &provider) const {
        LocalVisionToolSettings s;
        s.providerName = provider;
        s.dataDir = dataDir();
        s.resolver = LocalCLIVisionResolver::standard(userHome());
        s.timeoutSeconds = 25;
        s.tempRootDir = tempRoot();
        // No system sandbox tool unless a test asks for one.
        s.sandboxTools.sandboxExec = home.path("no-sandbox-exec");
        s.sandboxTools.bubblewrap = home.path("no-bwrap");
        return s;
    }

    static WindowVoiceVisionRequest request(const QString &command = QStringLiteral("按下送出")) {
        WindowVoiceVisionRequest r;
        r.command = command;
        r.jpegData = "\xFF\xD8 fake jpeg";
        r.width = 800;
        r.height = 600;
        AXWindowCandidate send;
        send.id = 1;
        send.role = "AXButton";
        send.title = "送出";
        send.normX = 0.9;
        send.normY = 0.95;
        r.candidates = {send};
        return r;
    }

    int runs() const { return QDir(record()).entryList({"run*.args"}, QDir::Files).size(); }
    QStringList args(int run) const {
        QFile f(record() + QStringLiteral("/run%1.args").arg(run));
        if (!f.open(QIODevice::ReadOnly)) return {"<no run>"};
        QList<QByteArray> pieces = f.readAll().split('\0');
        pieces.removeLast();  // after the last NUL
        QStringList out;
        for (const QByteArray &p : pieces) out << QString::fromUtf8(p);
        return out;
    }
    QString env(int run, const QString &name) const {
        QFile f(record() + QStringLiteral("/run%1.env").arg(run));
        if (!f.open(QIODevice::ReadOnly)) return "<no run>";
        for (const QByteArray &line : f.readAll().split('\n'))
            if (line.startsWith(name.toUtf8() + '=')) return QString::fromUtf8(line.mid(name.size() + 1));
        return "<unset>";
    }
    QString stdinOf(int run) const { return readText(QStringLiteral("/run%1.stdin").arg(run)); }
    QString stdinModeOf(int run) const { return readText(QStringLiteral("/run%1.stdin-mode").arg(run)).trimmed(); }
    QString pwd(int run) const {
        QFile f(record() + QStringLiteral("/run%1.pwd").arg(run));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).trimmed() : QString("<no run>");
    }
    // Private folders still in the temporary root.
    QStringList leftovers() const { return QDir(tempRoot()).entryList({"kd-voice-*"}, QDir::Dirs | QDir::Hidden); }
    bool recorded(const QString &name) const { return QFile::exists(record() + "/" + name); }

private:
    QString readText(const QString &name) const {
        QFile f(record() + name);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString("<no run>");
    }
};

}  // namespace kd::test
