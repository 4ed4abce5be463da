#pragma once
// One kd-phone run: waits until the hub answers with window control on, then carries out
// the steps in order, each waiting for its answer, and prints one line per step (and per
// frame saved) as "phone: ...". The first step that gets no answer, or that cannot go on
// (window control off, the session or the relay ended), ends the run.
//
// "frames N FOLDER" saves up to N stream frames: it waits for the first as long as for any
// answer, and for each later one up to 3 s, since the hub sends a frame only when the
// window's picture changes; a still window ends the step early, which is no failure.

#include "PhoneLink.h"
#include "PhoneScript.h"

#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace phone {

class PhoneSession {
public:
    PhoneSession(PhoneLink &link, std::chrono::milliseconds timeout) : link_(link), timeout_(timeout) {}

    // Pings until a "pong" shows that window control is on; false when it is not in time,
    // told as window control off when the hub answered with its state only.
    bool ready();
    // True when every step was answered.
    bool run(const std::vector<Step> &steps);
    // Stays until the relay closes or the time-out passes, telling what comes.
    void linger();

private:
    // What a wait makes of a frame: the answer, one to pass over, or the end of the step.
    enum class Verdict { answer, skip };
    using Matcher = std::function<Verdict(const kd::WindowServerFrame &)>;
    // The first frame `match` takes; frames on the way are noted (a stream frame is kept for
    // a later "frames" step). None, with the reason printed, when the step cannot go on.
    // `quiet`, when given, is a shorter wait whose end is no failure: it sets `*quiet`.
    std::optional<kd::WindowServerFrame> await(const Step &step, const Matcher &match, bool endsWithSession = false,
                                               std::optional<std::chrono::milliseconds> within = std::nullopt,
                                               bool *quiet = nullptr);
    bool fail(const Step &step, const QString &why);
    void note(const kd::WindowServerFrame &frame);

    bool ping(const Step &step);
    bool list(const Step &step);
    bool open(const Step &step);
    bool frames(const Step &step);
    bool input(const Step &step, kd::WindowClientFrame frame);
    bool send(const Step &step);
    bool voice(const Step &step);
    bool close(const Step &step);

    PhoneLink &link_;
    std::chrono::milliseconds timeout_;
    qint64 seq_ = 0;
    qint64 inputSeq_ = 0;
    std::vector<kd::MacWindowInfo> rows_;
    std::optional<quint32> windowId_;
    std::vector<kd::WindowServerFrame> streamFrames_;  // come before a "frames" step asked
    std::optional<QString> ended_;                     // the reason the session ended
    bool off_ = false;                                 // a "state" said window control is off
};

}  // namespace phone
