#pragma once
// What a test can change in the stand-in while it runs. Flags on the command line set the
// starting values; the knobs file, re-read before every request and every 100 ms, overrides
// them key by key. A knobs file that does not parse is reported on stderr and ignored.
//
//   {
//     "old": true,                                  404 for every request
//     "listen": false,                              stop listening (true: listen again)
//     "delays": {"/desk/state": 1500},              ms before answering a path
//     "replies": {"/desk/state": {"status": 500, "body": "raw text"}},
//                 ... or {"status": 200, "json": {...}}, optionally "location": a canned
//                 reply for a path; "cut": N sends only N bytes of its body and closes the
//                 connection 20 ms later ("hold": true keeps it open, silent, instead)
//     "ai": {"codex": {"outcome": "fail", "why": "quota", "raw": "..."},
//            "grok": {"outcome": "slow", "ms": 130000},    ai/try outcome per vendor;
//            "claude": {"outcome": "held"}},               "held" logs {"event": "held"} and
//                 answers once the vendor's outcome is something else (all such in one go)
//     "resetFails": true,                           app-reset exits 1
//     "windows": {"refuse": true}                   refuse the windows socket's upgrade (403);
//                ... or {"hold": true}: take the upgrade request and never answer it
//   }
//
// What the stand-in sends on the windows socket is not a knob but a queue of files (see
// WindowsChannel.h), so each message goes out exactly once.

#include "base/Json.h"

#include <QJsonValue>
#include <QString>

#include <map>
#include <optional>

namespace standin {

struct CannedReply {
    qint64 status = 200;
    std::optional<QString> body;
    std::optional<QJsonValue> json;
    std::optional<QString> location;  // a Location header, for redirects
    std::optional<qint64> cut;        // body bytes sent before the connection is cut
    std::optional<bool> hold;         // after the cut, hold the connection open instead
    static auto jsonFields() {
        return std::make_tuple(kd::json::field("status", &CannedReply::status),
                               kd::json::field("body", &CannedReply::body), kd::json::field("json", &CannedReply::json),
                               kd::json::field("location", &CannedReply::location), kd::json::field("cut", &CannedReply::cut),
                               kd::json::field("hold", &CannedReply::hold));
    }
};

struct TryKnob {
    QString outcome;  // "ok", "fail", "slow", "held"
    std::optional<QString> why;
    std::optional<QString> raw;
    std::optional<qint64> ms;
    static auto jsonFields() {
        return std::make_tuple(kd::json::field("outcome", &TryKnob::outcome), kd::json::field("why", &TryKnob::why),
                               kd::json::field("raw", &TryKnob::raw), kd::json::field("ms", &TryKnob::ms));
    }
};

struct WindowsKnob {
    std::optional<bool> refuse;
    std::optional<bool> hold;
    static auto jsonFields() {
        return std::make_tuple(kd::json::field("refuse", &WindowsKnob::refuse), kd::json::field("hold", &WindowsKnob::hold));
    }
};

struct Knobs {
    std::optional<bool> old;
    std::optional<bool> listen;
    std::optional<std::map<QString, qint64>> delays;
    std::optional<std::map<QString, CannedReply>> replies;
    std::optional<std::map<QString, TryKnob>> ai;
    std::optional<bool> resetFails;
    std::optional<WindowsKnob> windows;
    static auto jsonFields() {
        return std::make_tuple(kd::json::field("old", &Knobs::old), kd::json::field("listen", &Knobs::listen),
                               kd::json::field("delays", &Knobs::delays), kd::json::field("replies", &Knobs::replies),
                               kd::json::field("ai", &Knobs::ai), kd::json::field("resetFails", &Knobs::resetFails),
                               kd::json::field("windows", &Knobs::windows));
    }

    bool isOld() const { return old.value_or(false); }
    bool listening() const { return listen.value_or(true); }
    qint64 delayFor(const QString &path) const;
    const CannedReply *replyFor(const QString &path) const;
    const TryKnob *tryFor(const QString &vendor) const;
    bool refusesWindows() const { return windows && windows->refuse.value_or(false); }
    bool holdsWindows() const { return windows && windows->hold.value_or(false); }

    // `base` overlaid by the file's keys; `base` alone when the file is absent or bad.
    static Knobs load(const QString &path, const Knobs &base);
};

}  // namespace standin
