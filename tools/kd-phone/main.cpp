// kd-phone: a command-line phone for the stand-in service, over its phone side.
//
//   kd-phone [--home DIR] [--name NAME] [--transcript FILE] [--timeout SECONDS]
//            [--linger] [--script FILE] [STEP...]
//   kd-phone --help
//
// Steps: list | open [ID|TITLE] | frames COUNT FOLDER | tap X Y [CLICKS] | scroll DX DY |
//        key NAME [MODIFIER...] | text TEXT | send FILE | voice TEXT | close | ping
// ("open" without a window opens the first one of the last list; X and Y are fractions of
// the window, 0 to 1). The script file's steps run first, then those of the command line.
//
// The service is found through its control file in the data directory (--home, else
// KELPDRUM_HUB_HOME, else the hub's default). kd-phone connects, waits until the hub
// answers with window control on, runs the steps and prints one line per step; the
// transcript (0600) gets one JSON line per frame in and out, payloads elided. Every wait
// for an answer lasts up to the time-out (20 s). --linger keeps the connection after the
// last step until the relay closes or the time-out passes, telling what comes.
// Exit status: 0 every step was answered (or --help), 1 one was not, 2 usage.

#include "PhoneLink.h"
#include "PhoneScript.h"
#include "PhoneSession.h"

#include "base/Json.h"
#include "base/PrivateFiles.h"
#include "client/DeskAPI.h"
#include "platform/Places.h"

#include <QCoreApplication>
#include <QUrl>

#include <cstdio>

using namespace std::chrono_literals;

namespace {

// Asked for (`why` empty): on standard output, status 0; after a mistake: on standard
// error, status 2.
int usage(const QString &why = {}) {
    std::FILE *to = why.isEmpty() ? stdout : stderr;
    if (!why.isEmpty()) std::fprintf(stderr, "kd-phone: %s\n", why.toUtf8().constData());
    std::fprintf(to,
                 "usage: kd-phone [--home DIR] [--name NAME] [--transcript FILE] [--timeout SECONDS]\n"
                 "                [--linger] [--script FILE] [STEP...]\n"
                 "steps: list | open [ID|TITLE] | frames COUNT FOLDER | tap X Y [CLICKS] | scroll DX DY |\n"
                 "       key NAME [MODIFIER...] | text TEXT | send FILE | voice TEXT | close | ping\n");
    return why.isEmpty() ? 0 : 2;
}

}  // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString home = qEnvironmentVariable("KELPDRUM_HUB_HOME");
    QString name = QStringLiteral("kd-phone");
    QString transcript;
    QString script;
    double timeoutSeconds = 20;
    bool linger = false;
    QStringList stepWords;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (!stepWords.isEmpty() || !a.startsWith(QStringLiteral("--"))) stepWords.append(a);
        else if (a == QStringLiteral("--help")) return usage();
        else if (a == QStringLiteral("--home") && hasValue) home = args[++i];
        else if (a == QStringLiteral("--name") && hasValue) name = args[++i];
        else if (a == QStringLiteral("--transcript") && hasValue) transcript = args[++i];
        else if (a == QStringLiteral("--script") && hasValue) script = args[++i];
        else if (a == QStringLiteral("--linger")) linger = true;
        else if (a == QStringLiteral("--timeout") && hasValue) {
            bool ok = false;
            timeoutSeconds = args[++i].toDouble(&ok);
            if (!ok || !(timeoutSeconds > 0) || timeoutSeconds > 3600) return usage(QStringLiteral("bad --timeout"));
        } else return usage(QStringLiteral("unknown option %1").arg(a));
    }

    std::vector<phone::Step> steps;
    QString error;
    if (!script.isEmpty()) {
        const auto text = kd::files::readNoFollow(script, 1 << 20);
        if (!text) return usage(QStringLiteral("cannot read %1").arg(script));
        const auto fromFile = phone::PhoneScript::fromScript(QString::fromUtf8(*text), &error);
        if (!fromFile) return usage(QStringLiteral("%1: %2").arg(script, error));
        steps = *fromFile;
    }
    const auto fromWords = phone::PhoneScript::fromWords(stepWords, &error);
    if (!fromWords) return usage(error);
    steps.insert(steps.end(), fromWords->begin(), fromWords->end());

    // A transcript that cannot be written is a mistake in the command line, told before
    // anything is sent.
    phone::PhoneLink link(transcript);
    if (!link.transcriptError().isEmpty())
        return usage(QStringLiteral("cannot write the transcript %1: %2").arg(transcript, link.transcriptError()));

    if (home.isEmpty()) home = kd::Places::defaultDataDir();
    const QString controlPath = home + QStringLiteral("/control.json");
    const auto controlBytes = kd::files::readNoFollow(controlPath, 64 * 1024);
    if (!controlBytes) {
        std::fprintf(stderr, "kd-phone: no service: cannot read %s\n", controlPath.toUtf8().constData());
        return 1;
    }
    kd::DeskAPI::Control control;
    try {
        control = kd::json::parse<kd::DeskAPI::Control>(*controlBytes);
    } catch (const kd::DecodeError &) {
        std::fprintf(stderr, "kd-phone: %s is not a control file\n", controlPath.toUtf8().constData());
        return 1;
    }
    if (control.port <= 0 || control.port > 65535) {
        std::fprintf(stderr, "kd-phone: the control file names no port\n");
        return 1;
    }

    const auto timeout = std::chrono::milliseconds(qint64(timeoutSeconds * 1000));
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1/desk/phone").arg(control.port));
    if (!link.open(url, control.token.toUtf8(), name, timeout, &error)) {
        std::fprintf(stderr, "kd-phone: cannot connect: %s\n", error.toUtf8().constData());
        return 1;
    }
    phone::PhoneSession session(link, timeout);
    const bool ok = session.ready() && session.run(steps);
    if (ok && linger) session.linger();
    if (!ok && !link.closed()) {
        // A session that ended is followed by the relay's end: report it when it comes soon.
        link.waitClosed(2s);
    }
    if (link.closed()) {
        std::printf("phone: the relay closed (%d %s)\n", link.closeCode(), link.closeReason().toUtf8().constData());
    } else {
        link.close();
    }
    return ok ? 0 : 1;
}
