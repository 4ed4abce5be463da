/*
 * Plays the phone's part in a session with the hub: each step sends a frame through link_, waits
 * for the answer that belongs to it and prints the outcome. The waits of the steps go through
 * await(), which passes unrelated frames to note(), where picture frames are stored and the end of
 * a session or control being switched off is remembered. ready() checks that a hub answers, run()
 * carries out the steps up to the first failure, and linger() goes on reporting afterwards. Steps
 * build on each other: list fills rows_, open picks from it and sets windowId_, and later steps
 * send that id.
 */
#include "PhoneSession.h"

#include "base/PrivateFiles.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUuid>

#include <algorithm>
#include <cstdio>

using kd::WindowClientFrame;
using kd::WindowServerFrame;
using namespace std::chrono_literals;

namespace phone {

namespace {

// Base64 makes a full chunk 349,528 characters long, a third more than its 262,144 bytes.
constexpr qsizetype kChunkBytes = 256 * 1024;  // decoded; the hub takes up to 384 KiB
constexpr qint64 kLargestFile = 64 * 1024 * 1024;
// When one more arrives, note() drops the oldest, so a long run without a frames step does not
// pile up pictures.
constexpr size_t kKeptStreamFrames = 64;
// How long frames() waits for the second and later pictures before it takes the silence as the
// end.
constexpr std::chrono::milliseconds kLaterFrameWait = 3s;

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

void say(const QString &line) {
    std::printf("phone: %s\n", line.toUtf8().constData());
    // Without the flush the lines would sit in the buffer when the output goes to a pipe or file.
    std::fflush(stdout);
}

// Rounds to the nearest KB but shows at least 1: 1,536 bytes give 2 KB, 100 bytes give 1 KB.
QString kilobytes(qint64 bytes) { return QStringLiteral("%1 KB").arg(std::max<qint64>(1, (bytes + 512) / 1024)); }

// Every state other than "receiving" ends the transfer, failures included.
bool isFileEnd(const WindowServerFrame &f) {
    return f.type == QStringLiteral("fileStatus") && f.fileState != QStringLiteral("receiving");
}

}  // namespace

// Returns false so that a step can report and give up in one return statement.
bool PhoneSession::fail(const Step &step, const QString &why) {
    say(QStringLiteral("%1 failed: %2").arg(step.name, why));
    return false;
}

// Handles frames that no step claimed. An answer that await() returns does not pass through here,
// so the step that receives it has to update the session's state itself.
void PhoneSession::note(const WindowServerFrame &f) {
    if (f.type == QStringLiteral("frame")) {
        streamFrames_.push_back(f);
        if (streamFrames_.size() > kKeptStreamFrames) streamFrames_.erase(streamFrames_.begin());
    } else if (f.type == QStringLiteral("restored")) {
        ended_ = f.reason.value_or(QString());
        // Without the id, later input and file frames go out with no window instead of naming one
        // whose session is over.
        windowId_.reset();
        say(QStringLiteral("session ended (%1)").arg(*ended_));
    } else if (f.type == QStringLiteral("state")) {
        // None of the methods here clears off_, so from then on a wait fails at the first frame
        // that is not its answer.
        if (f.enabled == false) off_ = true;
        if (f.pausedByMac == true) say(QStringLiteral("paused: the desktop's own user took over"));
    } else if (f.type == QStringLiteral("error")) {
        say(QStringLiteral("error %1: %2").arg(f.code.value_or(QString()), f.message.value_or(QString())));
    } else if (f.type == QStringLiteral("voiceStatus")) {
        say(QStringLiteral("voice %1: %2").arg(f.voiceState.value_or(QString()), f.summary.value_or(QString())));
    }
}

// Returns the first frame that match accepts and gives the others to note(). On failure the reason
// has already been printed, so callers just return false. With both within and quiet given,
// running out of time is not a failure: it sets *quiet and prints nothing.
std::optional<WindowServerFrame> PhoneSession::await(const Step &step, const Matcher &match, bool endsWithSession,
                                                    std::optional<std::chrono::milliseconds> within, bool *quiet) {
    QElapsedTimer t;
    t.start();
    for (;;) {
        // The limit covers the whole wait, not the gap between frames: with 10 s allowed and 4 s
        // gone, the next read gets 6 s. Otherwise a steady stream of pictures could keep a step
        // waiting for ever.
        const auto left = within.value_or(timeout_) - std::chrono::milliseconds(t.elapsed());
        std::optional<WindowServerFrame> f = left.count() > 0 ? link_.next(left) : std::nullopt;
        if (!f) {
            // A closed link is reported as a failure even in a quiet wait, since it does not mean
            // that the picture stood still.
            if (within && !link_.closed() && quiet) {
                *quiet = true;
                return std::nullopt;
            }
            if (link_.closed())
                fail(step, QStringLiteral("the relay closed (%1 %2)").arg(link_.closeCode()).arg(link_.closeReason()));
            else
                fail(step, QStringLiteral("no answer in %1 s").arg(timeout_.count() / 1000.0));
            return std::nullopt;
        }
        // Tested before off_ and ended_, so an answer that has arrived still counts.
        if (match(*f) == Verdict::answer) return f;
        note(*f);
        if (off_) {
            fail(step, QStringLiteral("window control is off"));
            return std::nullopt;
        }
        // Used by frames(), for which an ended session means that no further picture will come.
        if (endsWithSession && ended_) {
            fail(step, QStringLiteral("the session ended"));
            return std::nullopt;
        }
    }
}

// Sends a ping about every half second until any pong arrives, the relay closes or timeout_ runs
// out. Frames read here are not given to note(), so a "state" with control off does not set off_
// and spoil the run that follows.
bool PhoneSession::ready() {
    QElapsedTimer t;
    t.start();
    bool off = false;  // the hub answered, with window control off
    while (t.elapsed() < timeout_.count()) {
        // The hub greets a phone with a "state"; while window control is off every ping
        // gets one too, so ping until a "pong" comes.
        WindowClientFrame ping;
        ping.type = QStringLiteral("ping");
        // ping() draws from the same counter, so its numbers differ from those used here.
        ping.seq = ++seq_;
        ping.sentAtMs = nowMs();
        link_.send(ping);
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 500) {
            const std::optional<WindowServerFrame> f = link_.next(500ms - std::chrono::milliseconds(wait.elapsed()));
            if (!f) break;
            // Remembered just for the final message. The pings go on, because control may be
            // switched on before the time is up.
            if (f->type == QStringLiteral("state") && f->enabled == false) off = true;
            if (f->type == QStringLiteral("pong")) {
                say(QStringLiteral("connected, window control on"));
                return true;
            }
        }
        if (link_.closed()) {
            say(QStringLiteral("the relay closed (%1 %2)").arg(link_.closeCode()).arg(link_.closeReason()));
            return false;
        }
    }
    if (off)
        say(QStringLiteral("window control is off: the hub answers every frame with its state (switch it on on the "
                           "phones page)"));
    else
        say(QStringLiteral("no hub answered with window control on in %1 s").arg(timeout_.count() / 1000.0));
    return false;
}

// Expects steps that PhoneScript::check() has passed: the arguments are indexed and converted here
// without another test.
bool PhoneSession::run(const std::vector<Step> &steps) {
    for (const Step &step : steps) {
        const QString &s = step.name;
        // Built for every step but sent just by tap, scroll, key and text, whose names serve as
        // the frame type. The other steps build their own frames.
        WindowClientFrame input;
        input.windowId = windowId_;
        input.type = s;
        // Stays false for a name without a branch, which stops the run.
        bool ok = false;
        if (s == QStringLiteral("ping")) ok = ping(step);
        else if (s == QStringLiteral("list")) ok = list(step);
        else if (s == QStringLiteral("open")) ok = open(step);
        else if (s == QStringLiteral("frames")) ok = frames(step);
        else if (s == QStringLiteral("tap")) {
            input.x = step.args[0].toDouble();
            input.y = step.args[1].toDouble();
            if (step.args.size() > 2) input.clicks = step.args[2].toInt();
            // The local frame hides the method of the same name, hence this->.
            ok = this->input(step, input);
        } else if (s == QStringLiteral("scroll")) {
            input.dx = step.args[0].toDouble();
            input.dy = step.args[1].toDouble();
            ok = this->input(step, input);
        } else if (s == QStringLiteral("key")) {
            input.key = step.args[0];
            std::vector<QString> modifiers;
            // Modifiers may be separate words or joined by commas: key a cmd,shift alt gives cmd,
            // shift and alt.
            for (const QString &word : step.args.mid(1))
                for (const QString &m : word.split(QLatin1Char(','), Qt::SkipEmptyParts)) modifiers.push_back(m);
            if (!modifiers.empty()) input.modifiers = modifiers;
            ok = this->input(step, input);
        } else if (s == QStringLiteral("text")) {
            // Words are joined with single spaces, so a run of blanks in a script survives only
            // inside quotes.
            input.text = step.args.join(QLatin1Char(' '));
            ok = this->input(step, input);
        } else if (s == QStringLiteral("send")) ok = send(step);
        else if (s == QStringLiteral("voice")) ok = voice(step);
        else if (s == QStringLiteral("close")) ok = close(step);
        if (!ok) return false;
    }
    return true;
}

// Keeps telling what arrives after the last step, until the relay closes or timeout_ has passed in
// total.
void PhoneSession::linger() {
    QElapsedTimer t;
    t.start();
    while (!link_.closed()) {
        const auto left = timeout_ - std::chrono::milliseconds(t.elapsed());
        if (left.count() <= 0) return;
        if (std::optional<WindowServerFrame> f = link_.next(left)) note(*f);
    }
    // Frames read together with the relay's close are still told: the hub's last words
    // often come in the same read as the end.
    while (std::optional<WindowServerFrame> f = link_.queued()) note(*f);
}

bool PhoneSession::ping(const Step &step) {
    WindowClientFrame f;
    f.type = QStringLiteral("ping");
    const qint64 seq = ++seq_;
    f.seq = seq;
    f.sentAtMs = nowMs();
    link_.send(f);
    const auto pong = await(step, [&](const WindowServerFrame &r) {
        // The number has to match, because a late pong for one of the pings from ready() may still
        // come in.
        return r.type == QStringLiteral("pong") && r.seq == seq ? Verdict::answer : Verdict::skip;
    });
    if (!pong) return false;
    // Measured from the time stamp in the pong; without one the result is about 0 ms.
    say(QStringLiteral("pong %1 (%2 ms)").arg(seq).arg(nowMs() - pong->sentAtMs.value_or(nowMs())));
    return true;
}

bool PhoneSession::list(const Step &step) {
    WindowClientFrame f;
    f.type = QStringLiteral("list");
    link_.send(f);
    const auto windows = await(step, [](const WindowServerFrame &r) {
        return r.type == QStringLiteral("windows") ? Verdict::answer : Verdict::skip;
    });
    if (!windows) return false;
    // Replaces the earlier list, so a later open chooses among the newest rows. An answer without
    // rows empties it.
    rows_ = windows->windows.value_or(std::vector<kd::MacWindowInfo>{});
    say(QStringLiteral("list %1 windows").arg(rows_.size()));
    return true;
}

bool PhoneSession::open(const Step &step) {
    // Joined, so a title with single spaces between its words needs no quotes.
    const QString wanted = step.args.join(QLatin1Char(' '));
    std::optional<quint32> id;
    QString title;
    bool numeric = false;
    // A number is taken as a window id and need not be in the list. A title made of digits alone
    // therefore cannot be opened by its title.
    const uint asNumber = wanted.toUInt(&numeric);
    if (wanted.isEmpty()) {
        if (rows_.empty()) return fail(step, QStringLiteral("no window listed yet"));
        id = rows_.front().id;
    } else if (numeric) {
        id = asNumber;
    } else {
        // Exact titles are tried over all rows before partial ones: with "Notes 2" listed ahead of
        // "Notes", open Notes picks the second. Within each pass the first match wins.
        for (const auto &row : rows_)
            if (!id && row.title == wanted) id = row.id;
        for (const auto &row : rows_)
            if (!id && row.title.contains(wanted, Qt::CaseInsensitive)) id = row.id;
        if (!id) return fail(step, QStringLiteral("no listed window is titled \"%1\"").arg(wanted));
    }
    // Just for the message below; an id that is not listed is shown with an empty title.
    for (const auto &row : rows_)
        if (row.id == *id) title = row.title;

    WindowClientFrame f;
    f.type = QStringLiteral("open");
    f.windowId = *id;
    link_.send(f);
    // An error counts as the answer here, so a refused window fails at once instead of after the
    // full timeout.
    const auto answer = await(step, [](const WindowServerFrame &r) {
        return r.type == QStringLiteral("opened") || r.type == QStringLiteral("error") ? Verdict::answer : Verdict::skip;
    });
    if (!answer) return false;
    if (answer->type == QStringLiteral("error"))
        return fail(step, QStringLiteral("%1: %2").arg(answer->code.value_or(QString()), answer->message.value_or(QString())));
    // The id the hub names wins over the one asked for.
    windowId_ = answer->windowId.value_or(*id);
    // Without this, frames() would take the end of an earlier session for the end of this one.
    ended_.reset();
    // Frames from before belong to another session.
    streamFrames_.clear();
    say(QStringLiteral("opened %1 \"%2\"").arg(*windowId_).arg(title));
    return true;
}

// Saves up to COUNT pictures, first those that note() stored while other steps were waiting, then
// new ones as they arrive.
bool PhoneSession::frames(const Step &step) {
    const int count = step.args[0].toInt();
    const QString dir = step.args[1];
    if (!QDir().mkpath(dir)) return fail(step, QStringLiteral("cannot make %1").arg(dir));
    for (int i = 0; i < count; ++i) {
        std::optional<WindowServerFrame> frame;
        // Stored pictures are used before the session is looked at, so they can still be saved
        // after it has ended.
        if (!streamFrames_.empty()) {
            frame = streamFrames_.front();
            streamFrames_.erase(streamFrames_.begin());
        } else {
            if (ended_ || !windowId_) return fail(step, QStringLiteral("no session is open"));
            bool quiet = false;
            // The first picture gets the full timeout and its absence is a failure. Later ones get
            // 3 s, because a window that does not change may send nothing more, and that ends the
            // step as a success.
            const auto later = i > 0 ? std::optional(kLaterFrameWait) : std::nullopt;
            frame = await(step, [](const WindowServerFrame &r) {
                return r.type == QStringLiteral("frame") ? Verdict::answer : Verdict::skip;
            }, true, later, &quiet);
            if (quiet) {
                say(QStringLiteral("no more frames: %1 of %2 saved (the window's picture did not change)").arg(i).arg(count));
                return true;
            }
            if (!frame) return false;
        }
        // With this option a character outside Base64 makes the decoding fail; by default it would
        // be skipped and a damaged picture written.
        const auto jpeg = QByteArray::fromBase64Encoding(frame->data.value_or(QString()).toLatin1(),
                                                         QByteArray::AbortOnBase64DecodingErrors);
        if (!jpeg) return fail(step, QStringLiteral("frame %1 is not Base64").arg(frame->seq.value_or(0)));
        // Named after the frame's own number, not the loop's, so the names can have gaps, and a
        // number that comes again replaces the earlier file.
        const QString path = QStringLiteral("%1/frame-%2.jpg").arg(dir).arg(frame->seq.value_or(0));
        if (!kd::files::replace(path, jpeg.decoded, 0600)) return fail(step, QStringLiteral("cannot write %1").arg(path));
        say(QStringLiteral("frame %1 (%2)").arg(frame->seq.value_or(0)).arg(kilobytes(jpeg.decoded.size())));
    }
    return true;
}

// Sends one input frame and waits for the ack with the same number. The counter is shared with
// voice(), so no two commands of a session object carry the same one.
bool PhoneSession::input(const Step &step, WindowClientFrame frame) {
    const qint64 seq = ++inputSeq_;
    frame.inputSeq = seq;
    frame.sentAtMs = nowMs();
    link_.send(frame);
    const auto ack = await(step, [&](const WindowServerFrame &r) {
        return r.type == QStringLiteral("ack") && r.inputSeq == seq ? Verdict::answer : Verdict::skip;
    });
    if (!ack) return false;
    if (ack->ok == true)
        say(QStringLiteral("%1 ok (%2)").arg(step.name, ack->method.value_or(QString())));
    else
        say(QStringLiteral("%1 refused (%2)").arg(step.name, ack->error.value_or(ack->method.value_or(QString()))));
    // A refused input is printed but does not stop the run; just a missing ack does.
    return true;
}

// Sends a file in three stages: fileBegin and its answer, then all chunks, then fileEnd and the
// final status.
bool PhoneSession::send(const Step &step) {
    QFile file(step.args[0]);
    if (!file.open(QIODevice::ReadOnly)) return fail(step, QStringLiteral("cannot read %1").arg(step.args[0]));
    // Reads one byte past the limit, so a file of exactly 64 MiB passes and a larger one is
    // noticed without being read whole.
    const QByteArray bytes = file.read(kLargestFile + 1);
    if (bytes.size() > kLargestFile) return fail(step, QStringLiteral("the file is over 64 MiB"));
    const QString transferId = QStringLiteral("kdphone-") + QUuid::createUuid().toString(QUuid::Id128).left(16);
    // Rounds up, so 600,000 bytes make 3 chunks, the last of 75,712 bytes. An empty file still
    // sends one empty chunk.
    const qint64 chunks = std::max<qint64>(1, (bytes.size() + kChunkBytes - 1) / kChunkBytes);
    // A status without a transfer id is taken as ours, and so is any error frame, which is matched
    // by its type alone.
    const auto ofThisTransfer = [&](const WindowServerFrame &r) {
        return (r.type == QStringLiteral("fileStatus") && r.transferId.value_or(transferId) == transferId) ||
               r.type == QStringLiteral("error");
    };

    WindowClientFrame begin;
    begin.type = QStringLiteral("fileBegin");
    begin.windowId = windowId_;
    begin.transferId = transferId;
    begin.fileName = QFileInfo(step.args[0]).fileName();
    begin.mime = QMimeDatabase().mimeTypeForFileNameAndData(step.args[0], bytes).name();
    begin.totalBytes = bytes.size();
    begin.totalChunks = chunks;
    link_.send(begin);
    // Waits for the hub's verdict before any data goes out, so a refused file costs one small
    // frame.
    auto status = await(step, [&](const WindowServerFrame &r) { return ofThisTransfer(r) ? Verdict::answer : Verdict::skip; });
    if (!status) return false;
    // Serves both kinds of frame: the error field is preferred, then the code, then nothing.
    const auto refused = [&](const WindowServerFrame &r) {
        return fail(step, QStringLiteral("%1: %2").arg(r.error.value_or(r.code.value_or(QString())),
                                                        r.message.value_or(QString())));
    };
    if (status->type == QStringLiteral("error") || status->fileState == QStringLiteral("error")) return refused(*status);

    // Chunks go out one after another without waiting for a status. Any that come back meanwhile
    // stay queued in the link until the wait after fileEnd.
    for (qint64 i = 0; i < chunks; ++i) {
        WindowClientFrame chunk;
        chunk.type = QStringLiteral("fileChunk");
        chunk.windowId = windowId_;
        chunk.transferId = transferId;
        chunk.chunkIndex = i;
        chunk.data = QString::fromLatin1(bytes.mid(i * kChunkBytes, kChunkBytes).toBase64());
        link_.send(chunk);
    }
    WindowClientFrame end;
    end.type = QStringLiteral("fileEnd");
    end.windowId = windowId_;
    end.transferId = transferId;
    link_.send(end);
    // Skips the "receiving" reports, so the wait ends with a final state or an error.
    status = await(step, [&](const WindowServerFrame &r) {
        return ofThisTransfer(r) && (r.type == QStringLiteral("error") || isFileEnd(r)) ? Verdict::answer : Verdict::skip;
    });
    if (!status) return false;
    // Any final state except "delivered" fails the step, and with it the run.
    if (status->fileState != QStringLiteral("delivered")) return refused(*status);
    say(QStringLiteral("sent %1 (%2 bytes, %3)")
            .arg(*begin.fileName)
            .arg(bytes.size())
            .arg(status->deliveryMethod.value_or(QStringLiteral("delivered"))));
    return true;
}

bool PhoneSession::voice(const Step &step) {
    WindowClientFrame f;
    f.type = QStringLiteral("voiceCommand");
    f.windowId = windowId_;
    f.text = step.args.join(QLatin1Char(' '));
    f.inputSeq = ++inputSeq_;
    f.sentAtMs = nowMs();
    link_.send(f);
    // Other voice states are printed by note() on the way. An error frame is printed too but does
    // not end the wait; that takes a final voiceStatus.
    const auto done = await(step, [](const WindowServerFrame &r) {
        const bool last = r.type == QStringLiteral("voiceStatus") &&
                          (r.voiceState == QStringLiteral("done") || r.voiceState == QStringLiteral("refused") ||
                           r.voiceState == QStringLiteral("error"));
        return last ? Verdict::answer : Verdict::skip;
    });
    if (!done) return false;
    say(QStringLiteral("voice %1: %2").arg(done->voiceState.value_or(QString()), done->summary.value_or(QString())));
    // "refused" and "error" also count as a finished step, so the run goes on after them.
    return true;
}

bool PhoneSession::close(const Step &step) {
    WindowClientFrame f;
    f.type = QStringLiteral("close");
    link_.send(f);
    const auto restored = await(step, [](const WindowServerFrame &r) {
        return r.type == QStringLiteral("restored") ? Verdict::answer : Verdict::skip;
    });
    if (!restored) return false;
    // await() returned this frame without passing it to note(), so the end of the session has to
    // be recorded here. Pictures already stored are left for a later frames step.
    ended_ = restored->reason.value_or(QString());
    windowId_.reset();
    say(QStringLiteral("restored (%1)").arg(*ended_));
    return true;
}

}  // namespace phone
