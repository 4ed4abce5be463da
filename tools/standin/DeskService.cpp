/*
 * Serves a small desk API over local HTTP, keeping its whole state in memory as JSON and logging
 * each answered request as one JSON line. start() prepares the data directory, state, log, window
 * channel and token, then listens and writes control.json, from which a client learns the port and
 * token. A plain request goes through handle(), which checks token, path, signature and enrolment
 * before stateReply(), enroll() or act() builds a Reply and finish() logs and sends it; socket
 * upgrades take a similar path through upgrade(). Knobs read from a file can delay, replace, hold
 * or refuse answers, and a timer reloads them and releases held tries. The enrolled key is the one
 * thing kept on disk between runs, read afresh whenever it is needed.
 */
#include "DeskService.h"

#include "SignatureCheck.h"
#include "base/PrivateFiles.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace standin {

namespace {

// How far a signed time may lie from this clock, in either direction.
constexpr qint64 kClockSkewMs = 5 * 60 * 1000;
// Must stay longer than twice kClockSkewMs. A stamp five minutes ahead of the clock is accepted
// for ten minutes after its first arrival, so a nonce forgotten after fifteen belongs to a stamp
// that is already stale.
constexpr qint64 kNonceMemoryMs = 15 * 60 * 1000;
// The wait for a "slow" try whose knob gives no time of its own.
constexpr qint64 kDefaultSlowMs = 130 * 1000;

// The trailing slash matters: handle() cuts this prefix off to get names such as "run/stop", which
// must match kActions exactly.
const QString kDesk = QStringLiteral("/desk/");
const QString kWindowsPath = QStringLiteral("/desk/windows");
// Where the stand-in's phones (kd-phone) connect; the real service's phones come by its relay.
const QString kPhonePath = QStringLiteral("/desk/phone");

// The fourteen actions, all POST under /desk/.
const QStringList kActions = {
    QStringLiteral("windows/settings"), QStringLiteral("windows/disconnect"), QStringLiteral("project/look"),
    QStringLiteral("project/add"),      QStringLiteral("project/update"),     QStringLiteral("project/remove"),
    QStringLiteral("run/stop"),         QStringLiteral("ai/try"),             QStringLiteral("refresh"),
    QStringLiteral("linear/link"),      QStringLiteral("linear/teams"),       QStringLiteral("linear/read"),
    QStringLiteral("phone/pair"),       QStringLiteral("phone/remove"),
};

// A double because JSON numbers are doubles; milliseconds since 1970 are far below 2^53, so none
// are lost.
double nowMs() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()); }

// Undefined, not null, means "no result": the field is then left out, while a null passed in would
// be written as null.
QByteArray envelope(const QJsonValue &result = QJsonValue::Undefined) {
    QJsonObject o{{QStringLiteral("ok"), true}};
    if (!result.isUndefined()) o.insert(QStringLiteral("result"), result);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QByteArray failure(const QString &code, const QString &message) {
    QJsonObject o{{QStringLiteral("ok"), false},
                  {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// There is no "app" field here, because it depends on who asks; stateReply() adds it for each
// caller.
QJsonObject defaultState() {
    const auto ai = [](const char *vendor, const char *state) {
        return QJsonObject{{QStringLiteral("vendor"), vendor}, {QStringLiteral("state"), state}};
    };
    return QJsonObject{
        {QStringLiteral("version"), QStringLiteral("0.0-standin")},
        {QStringLiteral("name"), QStringLiteral("kd-standin")},
        {QStringLiteral("asleep"), false},
        {QStringLiteral("awake"), true},
        {QStringLiteral("runs"), QJsonArray{}},
        {QStringLiteral("projects"), QJsonArray{}},
        {QStringLiteral("recents"), QJsonArray{}},
        {QStringLiteral("ais"), QJsonArray{ai("claude", "new"), ai("codex", "new"), ai("antigravity", "missing"),
                                          ai("grok", "missing")}},
        {QStringLiteral("github"), QJsonObject{{QStringLiteral("installed"), true}, {QStringLiteral("state"), QStringLiteral("out")}}},
        {QStringLiteral("linear"), QJsonObject{{QStringLiteral("connected"), false}}},
        {QStringLiteral("phones"), QJsonArray{}},
        {QStringLiteral("relay"), QJsonObject{{QStringLiteral("set"), false}, {QStringLiteral("connected"), false}}},
        {QStringLiteral("lan"), true},
        {QStringLiteral("macWindows"), QJsonObject{{QStringLiteral("enabled"), false},
                                                   {QStringLiteral("hiddenApps"), QJsonArray{}},
                                                   {QStringLiteral("bridgeConnected"), false},
                                                   {QStringLiteral("activePhones"), QJsonArray{}}}},
    };
}

// Kept apart from the state snapshot. The "on" flags are what linear/read switches and
// linear/teams returns.
QJsonArray defaultTeams() {
    const auto team = [](const char *id, const char *key, const char *name) {
        return QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("key"), key}, {QStringLiteral("name"), name},
                           {QStringLiteral("on"), false}};
    };
    return QJsonArray{team("team-eng", "ENG", "Engineering"), team("team-des", "DES", "Design")};
}

// The index of the first element of `a` whose `key` equals `value`, or -1.
qsizetype indexOf(const QJsonArray &a, const QString &key, const QString &value) {
    // A missing or non-string field reads as an empty string, so searching for an empty value
    // finds the first element without that field.
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a.at(i).toObject().value(key).toString() == value) return i;
    return -1;
}

// Cleaning the path first drops a trailing slash: "/home/a/proj/" gives "proj", where fileName()
// alone would give nothing. The root has no file name, so "/" comes back as itself.
QString folderName(const QString &path) {
    const QString name = QFileInfo(QDir::cleanPath(path)).fileName();
    return name.isEmpty() ? path : name;
}

// The body's keys and values for the log, with secrets left out.
QJsonObject loggable(const QJsonObject &body) {
    QJsonObject out = body;
    // The field stays, with a fixed text, so the log still shows that a key was sent.
    if (out.contains(QStringLiteral("key"))) out.insert(QStringLiteral("key"), QStringLiteral("(hidden)"));
    return out;
}

// The sizes must be compared first, since CRYPTO_memcmp reads the same number of bytes from both
// sides. Its time does not depend on where the contents differ.
bool sameSecret(const QByteArray &a, const QByteArray &b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.constData(), b.constData(), static_cast<size_t>(a.size())) == 0;
}

// Body fields: a reply when the field is missing or mistyped.
struct BodyError {
    // The name of the offending field, which act() puts into its bad_request message.
    QString key;
};
// Throws BodyError, which act() catches, so call it and its siblings only inside that try block.
// An empty string passes.
QString needString(const QJsonObject &b, const char *key) {
    const QJsonValue v = b.value(QLatin1String(key));
    if (!v.isString()) throw BodyError{QLatin1String(key)};
    return v.toString();
}
bool needBool(const QJsonObject &b, const char *key) {
    const QJsonValue v = b.value(QLatin1String(key));
    if (!v.isBool()) throw BodyError{QLatin1String(key)};
    return v.toBool();
}
// An absent field gives nullopt, meaning "leave as it is"; a field that is present but not a
// boolean still throws.
std::optional<bool> maybeBool(const QJsonObject &b, const char *key) {
    if (!b.contains(QLatin1String(key))) return std::nullopt;
    return needBool(b, key);
}

}  // namespace

DeskService::DeskService(Options options, QObject *parent)
    : QObject(parent), options_(std::move(options)), listener_(new HttpListener(this)) {
    // Empty paths fall back to the data directory. This must be settled here, because start() and
    // each later reload use the option as it stands.
    if (options_.knobsPath.isEmpty()) options_.knobsPath = options_.dataDir + QLatin1Char('/') + knobsFileName;
    if (options_.logPath.isEmpty()) options_.logPath = options_.dataDir + QLatin1Char('/') + logFileName;
    windows_ = new WindowsChannel(options_.dataDir, [this](const QJsonObject &entry) { log(entry); }, this);
    // A settings change that arrives over the window channel ends up in state_, just as one made
    // by the windows/settings action does.
    windows_->onSettingsCommand = [this](const QJsonObject &settings) { applyWindowSettings(settings); };
    connect(windows_, &WindowsChannel::relayChanged, this, &DeskService::relayChanged);
    // The handlers are set before start() opens the port, so the first connection already finds
    // them.
    listener_->setHandler([this](const HttpRequest &req, HttpListener::Respond respond) { handle(req, respond); });
    listener_->setUpgradeHandler([this](QTcpSocket *socket, const HttpRequest &head) { return upgrade(socket, head); });
    connect(listener_, &HttpListener::connectionOpened, this, [this] { log({{QStringLiteral("event"), QStringLiteral("connect")}}); });
    connect(&knobTimer_, &QTimer::timeout, this, &DeskService::pollKnobs);
}

DeskService::~DeskService() {
    // The descriptor is still negative if start() never ran or failed before opening the log.
    if (logFd_ >= 0) ::close(logFd_);
}

// Brings the service up in an order the steps depend on: directory, state, log, window channel,
// token, knobs, port, control.json. On failure it returns false with the reason in *error, which
// must not be null.
bool DeskService::start(QString *error) {
    if (auto r = kd::files::ensurePrivateDir(options_.dataDir); !r) {
        *error = r.error;
        return false;
    }
    state_ = defaultState();
    linearTeams_ = defaultTeams();
    if (!options_.scenarioPath.isEmpty()) {
        const auto bytes = kd::files::readNoFollow(options_.scenarioPath);
        // An unreadable file becomes an empty document, which is not an object, so a missing
        // scenario and a malformed one end in the same error.
        const QJsonDocument doc = bytes ? QJsonDocument::fromJson(*bytes) : QJsonDocument();
        if (!doc.isObject()) {
            *error = QStringLiteral("cannot read the scenario %1").arg(options_.scenarioPath);
            return false;
        }
        // A scenario's state replaces the defaults whole and is not merged with them, so fields
        // such as macWindows may be missing later; the code below checks for that. An object that
        // fits neither form leaves the defaults in place.
        const QJsonObject scenario = doc.object();
        // A scenario is a snapshot, or {"state": snapshot, "linearTeams": [...]}.
        if (scenario.value(QStringLiteral("state")).isObject()) state_ = scenario.value(QStringLiteral("state")).toObject();
        else if (scenario.contains(QStringLiteral("projects"))) state_ = scenario;
        // Teams can be given with or without a state; without them the two default teams stay.
        if (scenario.value(QStringLiteral("linearTeams")).isArray())
            linearTeams_ = scenario.value(QStringLiteral("linearTeams")).toArray();
    }
    // A snapshot saved from a state reply carries the "app" value of whoever asked. stateReply()
    // works it out again each time.
    state_.remove(QStringLiteral("app"));

    // O_NOFOLLOW makes the open fail if the log path is a symbolic link, and O_CLOEXEC keeps the
    // descriptor out of programs started from here.
    logFd_ = ::open(QFile::encodeName(options_.logPath).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The mode given to open() counts only when the file is created, so fchmod() also brings an
    // existing log down to owner-only access.
    if (logFd_ < 0 || ::fchmod(logFd_, 0600) != 0) {
        *error = QStringLiteral("cannot open the request log %1").arg(options_.logPath);
        return false;
    }

    if (!windows_->start(error)) return false;
    // Needs state_ to be loaded already, since windowSettings() reads from it.
    windows_->setSettings(windowSettings(), false);

    unsigned char secret[32];
    if (RAND_bytes(secret, sizeof secret) != 1) {
        *error = QStringLiteral("no randomness for the token");
        return false;
    }
    // 32 random bytes become 64 hex characters, which fit in a header and in JSON without
    // escaping. The token is new at each start, so clients have to read control.json again after a
    // restart.
    token_ = QByteArray(reinterpret_cast<const char *>(secret), sizeof secret).toHex();

    // Loaded before listening, because the check of listening() below depends on it.
    knobs_ = Knobs::load(options_.knobsPath, options_.flags);
    if (!listener_->listen(options_.port)) {
        *error = QStringLiteral("cannot listen on 127.0.0.1:%1").arg(options_.port);
        return false;
    }
    // Ask the listener for the port instead of copying the option: with port 0 the system picks
    // the number.
    port_ = listener_->port();
    // Even when the knobs say not to listen, the port is opened once and closed again. That gives
    // control.json a number to publish, and pollKnobs() later tries to reopen that same port.
    if (!knobs_.listening()) listener_->close();
    // Written only once both port and token are settled, since a client may use the file as soon
    // as it appears.
    if (!writeControl()) {
        *error = QStringLiteral("cannot write %1").arg(options_.dataDir + QStringLiteral("/control.json"));
        return false;
    }
    // Knob changes, held tries and the window channel's outbox are looked at ten times a second.
    knobTimer_.start(100);
    return true;
}

// Called at start and again when pollKnobs() has to move to another port. The file carries the
// token, so only its owner may read it.
bool DeskService::writeControl() {
    const QJsonObject control{{QStringLiteral("port"), port_}, {QStringLiteral("token"), QString::fromLatin1(token_)}};
    return bool(kd::files::replace(options_.dataDir + QStringLiteral("/control.json"),
                                   QJsonDocument(control).toJson(QJsonDocument::Compact), 0600));
}

// Picks the two settings out of the larger macWindows object. If that object or a field is
// missing, the result is still complete: false and an empty list.
QJsonObject DeskService::windowSettings() const {
    const QJsonObject macWindows = state_.value(QStringLiteral("macWindows")).toObject();
    return {{QStringLiteral("enabled"), macWindows.value(QStringLiteral("enabled")).toBool()},
            {QStringLiteral("hiddenApps"), macWindows.value(QStringLiteral("hiddenApps")).toArray()}};
}

// Takes settings that came in over the window channel. A missing "enabled" counts as false, while
// a missing or mistyped "hiddenApps" leaves the stored list alone.
void DeskService::applyWindowSettings(const QJsonObject &settings) {
    QJsonObject macWindows = state_.value(QStringLiteral("macWindows")).toObject();
    macWindows.insert(QStringLiteral("enabled"), settings.value(QStringLiteral("enabled")).toBool());
    if (settings.value(QStringLiteral("hiddenApps")).isArray())
        macWindows.insert(QStringLiteral("hiddenApps"), settings.value(QStringLiteral("hiddenApps")));
    // Fills in the lists when the state had no macWindows object, so that readers of the snapshot
    // find both.
    for (const char *k : {"hiddenApps", "activePhones"})
        if (!macWindows.contains(QLatin1String(k))) macWindows.insert(QLatin1String(k), QJsonArray{});
    state_.insert(QStringLiteral("macWindows"), macWindows);
    // Must follow the insert above, as windowSettings() reads the merged values back from state_.
    windows_->setSettings(windowSettings(), true);
}

// Brings the phones list and macWindows in line with the phones now on the relay. The first loop
// marks those present as online, adding unknown ones; the second marks the ones that have gone as
// offline.
void DeskService::relayChanged() {
    const QList<WindowsChannel::Phone> relayed = windows_->phones();
    QJsonArray active;
    // Starts from the stored list, so paired phones that are not connected keep their entries.
    QJsonArray phones = state_.value(QStringLiteral("phones")).toArray();
    QStringList online;
    for (const WindowsChannel::Phone &p : relayed) {
        active.append(QJsonObject{{QStringLiteral("id"), p.deviceId},
                                  {QStringLiteral("name"), p.name},
                                  {QStringLiteral("connectedAt"), p.connectedAt}});
        online.append(p.deviceId);
        // A phone that reaches the relay is a paired one.
        const qsizetype i = indexOf(phones, QStringLiteral("id"), p.deviceId);
        // A known phone keeps its stored name, pairing time and push flag. If it returns under a
        // new name, only the activePhones entry shows that name.
        QJsonObject entry = i >= 0 ? phones.at(i).toObject()
                                   : QJsonObject{{QStringLiteral("id"), p.deviceId}, {QStringLiteral("name"), p.name},
                                                 {QStringLiteral("pairedAt"), nowMs()}, {QStringLiteral("push"), false}};
        entry.insert(QStringLiteral("online"), true);
        entry.insert(QStringLiteral("lastSeenAt"), nowMs());
        if (i >= 0) phones.replace(i, entry);
        else phones.append(entry);
    }
    for (qsizetype i = 0; i < phones.size(); ++i) {
        QJsonObject entry = phones.at(i).toObject();
        const QString id = entry.value(QStringLiteral("id")).toString();
        // Only ids with this prefix are switched off, so other phones, such as those a scenario
        // lists as online, stay as they are. Entries already offline are skipped, which keeps
        // lastSeenAt at the moment the phone left instead of moving it at each change.
        if (!id.startsWith(QStringLiteral("kd-phone-")) || online.contains(id) || !entry.value(QStringLiteral("online")).toBool())
            continue;
        entry.insert(QStringLiteral("online"), false);
        entry.insert(QStringLiteral("lastSeenAt"), nowMs());
        phones.replace(i, entry);
    }
    state_.insert(QStringLiteral("phones"), phones);
    QJsonObject macWindows = state_.value(QStringLiteral("macWindows")).toObject();
    // A state without macWindows stays without it. The phones list has been stored by then, so it
    // is up to date either way.
    if (macWindows.isEmpty()) return;
    macWindows.insert(QStringLiteral("bridgeConnected"), windows_->hubConnected());
    macWindows.insert(QStringLiteral("activePhones"), active);
    state_.insert(QStringLiteral("macWindows"), macWindows);
}

// Answers the tries whose vendor is no longer "held", and keeps the others in their order of
// arrival.
void DeskService::releaseHeld() {
    // Every try released by one knobs change is answered here, together.
    std::vector<HeldTry> still;
    for (HeldTry &h : held_) {
        // Removing the vendor's knob also releases the try: the pointer is then null, which
        // finishTry() takes as success.
        const TryKnob *knob = knobs_.tryFor(h.vendor);
        if (knob && knob->outcome == QStringLiteral("held")) {
            still.push_back(std::move(h));
            continue;
        }
        finish(h.entry, finishTry(h.vendor, knob), h.respond);
    }
    held_ = std::move(still);
}

// Runs on each timer tick. Held tries are answered before the listener may be closed below.
void DeskService::pollKnobs() {
    knobs_ = Knobs::load(options_.knobsPath, options_.flags);
    releaseHeld();
    windows_->pollOutbox();
    // Nothing to do while the listener already matches the knob, which is the usual case.
    if (knobs_.listening() == listener_->isListening()) return;
    if (!knobs_.listening()) {
        listener_->close();
        return;
    }
    // The old port comes first, so the control.json that clients have already read stays right. If
    // neither attempt succeeds, the mismatch remains and the next tick tries again.
    if (!listener_->listen(port_)) {
        // The old port was taken meanwhile: take another and say so in control.json.
        if (!listener_->listen(0)) return;
        port_ = listener_->port();
        writeControl();
    }
}

// Reads the file at each call instead of caching it, so a key dropped by appReset() in another
// process is gone at the next request. A missing file, broken JSON and an absent field all give an
// empty string, meaning not enrolled.
QString DeskService::enrolledKey() const {
    const auto bytes = kd::files::readNoFollow(options_.dataDir + QLatin1Char('/') + stateFileName);
    if (!bytes) return {};
    return QJsonDocument::fromJson(*bytes).object().value(QStringLiteral("enrolled")).toString();
}

// An empty key writes an empty object, which enrolledKey() reads back as not enrolled.
bool DeskService::saveEnrolledKey(const QString &pub) const {
    QJsonObject saved;
    if (!pub.isEmpty()) saved.insert(QStringLiteral("enrolled"), pub);
    return bool(kd::files::replace(options_.dataDir + QLatin1Char('/') + stateFileName,
                                   QJsonDocument(saved).toJson(QJsonDocument::Compact), 0600));
}

// Static, and works on the files alone, so it needs no running service. Returns 0 on success and 1
// on failure, with a message on stdout or stderr.
int DeskService::appReset(const QString &dataDir) {
    const Knobs knobs = Knobs::load(dataDir + QLatin1Char('/') + knobsFileName, {});
    // Checked before anything is touched, so a refused reset leaves the enrolment as it was.
    if (knobs.resetFails.value_or(false)) {
        std::fprintf(stderr, "kd-standin: app-reset refused (the resetFails knob is set)\n");
        return 1;
    }
    if (auto r = kd::files::ensurePrivateDir(dataDir); !r) {
        std::fprintf(stderr, "kd-standin: %s\n", qPrintable(r.error));
        return 1;
    }
    // Replaces the whole content; an object without "enrolled" is what enrolledKey() takes as no
    // key.
    if (!kd::files::replace(dataDir + QLatin1Char('/') + stateFileName, "{}", 0600)) {
        std::fprintf(stderr, "kd-standin: cannot write the service state\n");
        return 1;
    }
    std::printf("kd-standin: the enrolled app key is forgotten\n");
    return 0;
}

void DeskService::log(const QJsonObject &entry) {
    // Entries logged before start() has opened the file are dropped.
    if (logFd_ < 0) return;
    // Compact JSON escapes line breaks inside strings, so an entry always takes exactly one line.
    const QByteArray line = QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n';
    // One write per line, in append mode, so lines never interleave.
    const ssize_t n = ::write(logFd_, line.constData(), static_cast<size_t>(line.size()));
    (void)n;
}

// The last step for answers from handle(), whether immediate, delayed or held. The entry is taken
// by value, so timers and held tries can pass their stored copy and have status and verdict added
// here.
void DeskService::finish(QJsonObject entry, const Reply &reply, const HttpListener::Respond &respond) {
    entry.insert(QStringLiteral("status"), reply.status);
    if (!reply.verdict.isEmpty()) entry.insert(QStringLiteral("verdict"), reply.verdict);
    // Logged before respond() runs, so a client that has its answer can already find the line in
    // the log.
    log(entry);
    HttpReply out{reply.status, reply.body};
    out.location = reply.location;
    out.cut = reply.cut;
    out.hold = reply.hold;
    respond(out);
}

// Returns nullopt when the request is accepted, or the refusal to send, whose error code is also
// the log verdict. Format, time and nonce are checked before the costlier signature, and the nonce
// is remembered only once all of them have passed.
std::optional<DeskService::Reply> DeskService::checkSignature(const HttpRequest &req) {
    const auto refuse = [](const QString &code, const QString &message) {
        return Reply{403, failure(code, message), code};
    };
    if (!req.has("x-kd-app-time") || !req.has("x-kd-app-nonce") || !req.has("x-kd-app-sig") || !req.has("x-kd-app-pub"))
        return refuse(QStringLiteral("unsigned"), QStringLiteral("這個要求沒有簽名"));
    const QByteArray time = req.header("x-kd-app-time");
    // Both tests are needed. toLongLong() alone would accept a sign, and the pattern alone would
    // accept 9999999999999999999, which has 19 digits but overflows a qint64.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,19}$"));
    bool ok = false;
    const qint64 t = time.toLongLong(&ok);
    if (!digits.match(QString::fromLatin1(time)).hasMatch() || !ok)
        return refuse(QStringLiteral("bad_time"), QStringLiteral("簽名的時間看不懂"));
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // With the clock at 1,000,000 ms, stamps from 700,000 to 1,300,000 pass and 1,300,001 is
    // stale. The skew is added to the clock and not to t, so a huge t cannot overflow.
    if (t > now + kClockSkewMs || t < now - kClockSkewMs)
        return refuse(QStringLiteral("stale_time"), QStringLiteral("簽名的時間差太多"));
    const QByteArray nonce = req.header("x-kd-app-nonce");
    // Upper-case hex only: the same UUID in lower case is refused as bad_nonce.
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    if (!uuid.match(QString::fromLatin1(nonce)).hasMatch())
        return refuse(QStringLiteral("bad_nonce"), QStringLiteral("簽名的 nonce 格式不對"));
    if (nonces_.contains(nonce)) return refuse(QStringLiteral("replayed_nonce"), QStringLiteral("這個要求已經收過了"));
    // Strict decoding: a stray character makes the result fail, where the default would skip it
    // and decode the rest.
    const auto pub = QByteArray::fromBase64Encoding(req.header("x-kd-app-pub"), QByteArray::AbortOnBase64DecodingErrors);
    const auto sig = QByteArray::fromBase64Encoding(req.header("x-kd-app-sig"), QByteArray::AbortOnBase64DecodingErrors);
    // The signature is checked with the key sent in the same request, so passing proves only that
    // the sender holds that key. Whether it is the enrolled one is for the callers to check. Time
    // and nonce go into the signed text exactly as received.
    if (!pub || !sig ||
        !verifySignature(*pub, signedText(req.method, req.path, time, nonce, req.body), *sig))
        return refuse(QStringLiteral("bad_signature"), QStringLiteral("簽名不對"));
    // Old nonces are cleared out only when the table has grown past 4096 entries, which spares
    // most requests the scan. Entries younger than kNonceMemoryMs stay even then, so the table can
    // exceed that size.
    if (nonces_.size() > 4096) {
        for (auto it = nonces_.begin(); it != nonces_.end();)
            it = (it.value() < now - kNonceMemoryMs) ? nonces_.erase(it) : std::next(it);
    }
    // Recorded only after the signature has passed, so a badly signed request cannot use up a
    // nonce.
    nonces_.insert(nonce, now);
    return std::nullopt;
}

// Builds the part of a log line that is known before the verdict, shared by handle() and
// upgrade().
QJsonObject DeskService::requestEntry(const HttpRequest &req) {
    QJsonObject entry{{QStringLiteral("event"), QStringLiteral("request")},
                      {QStringLiteral("method"), QString::fromLatin1(req.method)},
                      {QStringLiteral("path"), req.path},
                      {QStringLiteral("bodyBytes"), req.body.size()}};
    // Names without values, so the token and the signature stay out of the log. The few values
    // worth having are added one by one below.
    QJsonArray names;
    for (const auto &[name, value] : req.headers) names.append(QString::fromLatin1(name));
    entry.insert(QStringLiteral("headers"), names);
    if (req.has("x-kd-desk-v")) entry.insert(QStringLiteral("version"), QString::fromLatin1(req.header("x-kd-desk-v")));
    if (req.has("x-kd-app-time")) entry.insert(QStringLiteral("time"), QString::fromLatin1(req.header("x-kd-app-time")));
    if (req.has("x-kd-app-nonce")) entry.insert(QStringLiteral("nonce"), QString::fromLatin1(req.header("x-kd-app-nonce")));
    return entry;
}

// Decides what becomes of a socket that asks for an upgrade. Each path returns true, once the
// socket has been refused, handed to windows_ or left waiting.
bool DeskService::upgrade(QTcpSocket *socket, const HttpRequest &req) {
    // Reloaded for each request, so a knob written just before it counts without waiting for the
    // next tick.
    knobs_ = Knobs::load(options_.knobsPath, options_.flags);
    QJsonObject entry = requestEntry(req);
    // Logs the outcome directly instead of through finish(), because the answer goes out on the
    // socket and not through a Respond callback.
    const auto judged = [&](int status, const QString &verdict) {
        entry.insert(QStringLiteral("status"), status);
        entry.insert(QStringLiteral("verdict"), verdict);
        log(entry);
    };
    const auto refuse = [&](const Reply &reply) {
        judged(reply.status, reply.verdict);
        HttpListener::reply(socket, {reply.status, reply.body});
        return true;
    };
    // Comes before the token check, so an "old" service answers 404 to everyone.
    if (knobs_.isOld()) return refuse({404, failure(QStringLiteral("not_found"), QStringLiteral("沒有這個功能")), QStringLiteral("old")});
    if (req.method == "GET" && req.path == kPhonePath) {
        // A phone of the stand-in's own: the token is all it shows.
        if (!sameSecret(req.header("authorization"), "Bearer " + token_))
            return refuse({401, failure(QStringLiteral("bad_token"), QStringLiteral("token 不對")), QStringLiteral("bad_token")});
        judged(101, QStringLiteral("phone"));
        windows_->takePhone(socket);
        return true;
    }
    // Here an unknown path gets 404 even without a token, whereas handle() checks the token first
    // and would answer 401.
    if (req.method != "GET" || req.path != kWindowsPath)
        return refuse({404, failure(QStringLiteral("not_found"), QStringLiteral("沒有這個功能")), QStringLiteral("unknown_path")});
    if (!sameSecret(req.header("authorization"), "Bearer " + token_))
        return refuse({401, failure(QStringLiteral("bad_token"), QStringLiteral("token 不對")), QStringLiteral("bad_token")});
    // Signed like a POST, over an empty body.
    if (auto refused = checkSignature(req)) return refuse(*refused);
    // Comes after the signature check, so the key in the header is one the caller has shown it
    // holds.
    const QString enrolled = enrolledKey();
    if (enrolled.isEmpty())
        return refuse({403, failure(QStringLiteral("not_enrolled"), QStringLiteral("這個 App 還沒有登記")), QStringLiteral("not_enrolled")});
    if (QString::fromLatin1(req.header("x-kd-app-pub")) != enrolled)
        return refuse({403, failure(QStringLiteral("other_app"), QStringLiteral("背景服務屬於另一個 App")), QStringLiteral("other_app")});
    // The refuse and hold knobs come last, so they affect only callers that would otherwise have
    // been let in.
    if (knobs_.refusesWindows())
        return refuse({403, failure(QStringLiteral("refused"), QStringLiteral("現在不接受視窗連線")), QStringLiteral("windows_refused")});
    if (knobs_.holdsWindows()) {
        judged(0, QStringLiteral("windows_held"));  // taken and never answered
        return true;
    }
    // Logged before the hand-over, so this line precedes anything the channel logs for the socket.
    judged(101, QStringLiteral("windows"));
    windows_->take(socket);
    return true;
}

// Takes a plain request through its checks in a fixed order: old, token, path, signature, canned
// reply, then state or enrolment, and last the actions. A request that fails several checks gets
// the verdict of the first.
void DeskService::handle(const HttpRequest &req, const HttpListener::Respond &respond) {
    knobs_ = Knobs::load(options_.knobsPath, options_.flags);

    QJsonObject entry = requestEntry(req);
    // Parsed before the checks, so the log shows the body of refused requests too.
    const QJsonDocument bodyDoc = QJsonDocument::fromJson(req.body);
    if (bodyDoc.isObject()) entry.insert(QStringLiteral("body"), loggable(bodyDoc.object()));

    const qint64 delay = knobs_.delayFor(req.path);
    // Captures copies, since the answer may be sent long after handle() has returned, and keeps
    // the delay that applied on arrival. The timer is tied to this object and does not fire once
    // the service is gone.
    const auto answer = [this, entry, respond, delay](const Reply &reply) {
        if (delay <= 0) return finish(entry, reply, respond);
        QTimer::singleShot(delay, this, [this, entry, reply, respond] { finish(entry, reply, respond); });
    };

    if (knobs_.isOld()) return answer({404, failure(QStringLiteral("not_found"), QStringLiteral("沒有這個功能")), QStringLiteral("old")});
    const QByteArray auth = req.header("authorization");
    if (!sameSecret(auth, "Bearer " + token_))
        return answer({401, failure(QStringLiteral("bad_token"), QStringLiteral("token 不對")), QStringLiteral("bad_token")});

    const bool isState = req.method == "GET" && req.path == QStringLiteral("/desk/state");
    const bool isEnroll = req.method == "POST" && req.path == QStringLiteral("/desk/enroll");
    // "/desk/project/add" gives "project/add". A path without the prefix gives an empty string,
    // which is not in kActions.
    const QString action = req.path.startsWith(kDesk) ? req.path.mid(kDesk.size()) : QString();
    const bool isAction = req.method == "POST" && kActions.contains(action);
    if (!isState && !isEnroll && !isAction)
        return answer({404, failure(QStringLiteral("not_found"), QStringLiteral("沒有這個功能")), QStringLiteral("unknown_path")});

    // On a GET this key is unproven, as only POSTs are signed; stateReply() uses it just to tell
    // the caller how it stands.
    const QByteArray pub = req.header("x-kd-app-pub");
    if (req.method == "POST") {
        if (auto refused = checkSignature(req)) return answer(*refused);
    }
    // A canned reply still needs a valid token, path and signature, but it skips enrolment and the
    // action itself, so state_ does not change.
    if (const CannedReply *canned = knobs_.replyFor(req.path)) {
        QByteArray body = canned->body ? canned->body->toUtf8() : QByteArray();
        // JSON wins over a text body when a knob gives both. A value that is neither object nor
        // array comes out as an empty array.
        if (canned->json) {
            const QJsonValue v = *canned->json;
            body = v.isObject() ? QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact)
                                : QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact);
        }
        Reply reply{static_cast<int>(canned->status), body, QStringLiteral("canned"),
                    canned->location.value_or(QString()).toUtf8()};
        // Without a knob, -1 stands for no cut.
        reply.cut = canned->cut.value_or(-1);
        reply.hold = canned->hold.value_or(false);
        return answer(reply);
    }
    if (isState) return answer(stateReply(pub));

    // Enrolment and each action need a JSON object, even those that read no field: "refresh" has
    // to send {}.
    if (!bodyDoc.isObject())
        return answer({400, failure(QStringLiteral("bad_request"), QStringLiteral("內容不是 JSON 物件")), QStringLiteral("bad_body")});
    const QJsonObject body = bodyDoc.object();
    // Has to come before the enrolment check below, being the way a key gets enrolled.
    if (isEnroll) return answer(enroll(body, pub));

    const QString enrolled = enrolledKey();
    if (enrolled.isEmpty())
        return answer({403, failure(QStringLiteral("not_enrolled"), QStringLiteral("這個 App 還沒有登記")), QStringLiteral("not_enrolled")});
    if (QString::fromLatin1(pub) != enrolled)
        return answer({403, failure(QStringLiteral("other_app"), QStringLiteral("背景服務屬於另一個 App")), QStringLiteral("other_app")});

    // Tries that are answered later are dealt with here, since act() returns its reply at once. A
    // missing or mistyped vendor falls through to act(), which refuses it as bad_request.
    if (action == QStringLiteral("ai/try") && body.value(QStringLiteral("vendor")).isString()) {
        const QString vendor = body.value(QStringLiteral("vendor")).toString();
        const TryKnob *knob = knobs_.tryFor(vendor);
        if (knob && knob->outcome == QStringLiteral("held")) {
            // Answered when a test changes the vendor's outcome; the state shows it trying.
            startTry(vendor, knob);
            log({{QStringLiteral("event"), QStringLiteral("held")}, {QStringLiteral("path"), req.path},
                 {QStringLiteral("vendor"), vendor}});
            // releaseHeld() answers this later and writes the full request line then, next to the
            // "held" event logged above. The path's delay plays no part.
            held_.push_back(HeldTry{vendor, entry, respond});
            return;
        }
        if (knob && knob->outcome == QStringLiteral("slow")) {
            // The state shows the try under way until the answer comes.
            startTry(vendor, knob);
            // knobs_ is loaded afresh at each tick, long before this timer fires, so the timer
            // needs its own copy and not a pointer obtained from the old set.
            const TryKnob copy = *knob;
            // The path's delay is added to the try's own time: a delay of 500 and no "ms" in the
            // knob make 130,500 ms.
            const qint64 wait = delay + copy.ms.value_or(kDefaultSlowMs);
            // The outcome in the copy is "slow", which finishTry() counts as success. The state
            // changes only when the timer fires.
            QTimer::singleShot(wait, this, [this, entry, respond, vendor, copy] {
                finish(entry, finishTry(vendor, &copy), respond);
            });
            return;
        }
    }
    // The action takes effect at once; only its answer waits for the delay.
    return answer(act(action, body, pub));
}

// Adds "app" to a copy, so state_ stays the same for all callers: "new" when no key is enrolled,
// "known" when the caller's key is the enrolled one, "other" when it is not.
DeskService::Reply DeskService::stateReply(const QByteArray &pub) const {
    const QString enrolled = enrolledKey();
    QJsonObject snapshot = state_;
    QString app = QStringLiteral("known");
    if (enrolled.isEmpty()) app = QStringLiteral("new");
    else if (QString::fromLatin1(pub) != enrolled) app = QStringLiteral("other");
    snapshot.insert(QStringLiteral("app"), app);
    return {200, envelope(snapshot), QStringLiteral("state")};
}

// Stores the caller's key as the owner. Enrolling the same key again succeeds, while a different
// one is refused until appReset() clears the file.
DeskService::Reply DeskService::enroll(const QJsonObject &body, const QByteArray &pub) {
    const QJsonValue given = body.value(QStringLiteral("pub"));
    // The key in the body must equal the header key, which the signature was checked with;
    // otherwise a caller could enrol a key it does not hold.
    if (!given.isString() || given.toString() != QString::fromLatin1(pub))
        return {400, failure(QStringLiteral("bad_request"), QStringLiteral("公鑰和簽名的不一樣")), QStringLiteral("bad_pub")};
    const QString enrolled = enrolledKey();
    if (!enrolled.isEmpty() && enrolled != given.toString())
        return {403, failure(QStringLiteral("other_app"), QStringLiteral("背景服務屬於另一個 App")), QStringLiteral("other_app")};
    if (!saveEnrolledKey(given.toString()))
        return {500, failure(QStringLiteral("io"), QStringLiteral("存不了")), QStringLiteral("io")};
    return {200, envelope(), QStringLiteral("enrolled")};
}

// Changes only "state", so details of an earlier failure stay visible while the try is under way.
// A vendor not yet in the list is appended.
void DeskService::startTry(const QString &vendor, const TryKnob *) {
    QJsonArray ais = state_.value(QStringLiteral("ais")).toArray();
    const qsizetype i = indexOf(ais, QStringLiteral("vendor"), vendor);
    QJsonObject ai = i >= 0 ? ais.at(i).toObject() : QJsonObject{{QStringLiteral("vendor"), vendor}};
    ai.insert(QStringLiteral("state"), QStringLiteral("trying"));
    if (i >= 0) ais.replace(i, ai);
    else ais.append(ai);
    state_.insert(QStringLiteral("ais"), ais);
}

// Stores the outcome of a try and builds its reply. Only a knob with outcome "fail" makes it fail;
// a null knob or another outcome counts as success.
DeskService::Reply DeskService::finishTry(const QString &vendor, const TryKnob *knob) {
    const bool fails = knob && knob->outcome == QStringLiteral("fail");
    QJsonArray ais = state_.value(QStringLiteral("ais")).toArray();
    const qsizetype i = indexOf(ais, QStringLiteral("vendor"), vendor);
    QJsonObject ai = i >= 0 ? ais.at(i).toObject() : QJsonObject{{QStringLiteral("vendor"), vendor}};
    QJsonObject result{{QStringLiteral("ok"), !fails}};
    if (fails) {
        const QString why = knob->why.value_or(QStringLiteral("unknown"));
        // A "login" reason gets a state of its own, and other reasons show as "fail". With no
        // reason in the knob, the state is "fail" and why is "unknown".
        ai.insert(QStringLiteral("state"), why == QStringLiteral("login") ? QStringLiteral("login") : QStringLiteral("fail"));
        ai.insert(QStringLiteral("failedAt"), nowMs());
        ai.insert(QStringLiteral("why"), why);
        result.insert(QStringLiteral("why"), why);
        if (knob->raw) {
            ai.insert(QStringLiteral("raw"), *knob->raw);
            result.insert(QStringLiteral("raw"), *knob->raw);
        }
    } else {
        ai.insert(QStringLiteral("state"), QStringLiteral("ok"));
        ai.insert(QStringLiteral("answeredAt"), nowMs());
        // The details of an earlier failure go, so a working vendor shows no stale reason.
        ai.remove(QStringLiteral("why"));
        ai.remove(QStringLiteral("raw"));
        ai.remove(QStringLiteral("where"));
    }
    if (i >= 0) ais.replace(i, ai);
    else ais.append(ai);
    state_.insert(QStringLiteral("ais"), ais);
    // A failed try is still HTTP 200 with an outer ok of true, because the request itself worked.
    // The failure is in result.ok.
    return {200, envelope(result), fails ? QStringLiteral("try_failed") : QStringLiteral("try_ok")};
}

// Carries out one action. JSON values are copied out of state_, changed, and put back with
// insert(), so a refusal or a throw before the insert leaves the state untouched.
DeskService::Reply DeskService::act(const QString &action, const QJsonObject &body, const QByteArray &) {
    // The action's name is the log verdict on success; a refusal logs its error code instead.
    const auto ok = [&](const QJsonValue &result = QJsonValue::Undefined) { return Reply{200, envelope(result), action}; };
    const auto refuse = [&](int status, const QString &code, const QString &message) {
        return Reply{status, failure(code, message), code};
    };
    try {
        QJsonArray projects = state_.value(QStringLiteral("projects")).toArray();
        QJsonObject macWindows = state_.value(QStringLiteral("macWindows")).toObject();
        QJsonObject linear = state_.value(QStringLiteral("linear")).toObject();

        if (action == QStringLiteral("windows/settings")) {
            macWindows.insert(QStringLiteral("enabled"), needBool(body, "enabled"));
            for (const char *k : {"hiddenApps", "activePhones"})
                if (!macWindows.contains(QLatin1String(k))) macWindows.insert(QLatin1String(k), QJsonArray{});
            if (!macWindows.contains(QStringLiteral("bridgeConnected"))) macWindows.insert(QStringLiteral("bridgeConnected"), false);
            state_.insert(QStringLiteral("macWindows"), macWindows);
            // Has to come after the insert, because windowSettings() reads state_ and not the
            // local copy.
            windows_->setSettings(windowSettings(), true);
            return ok();
        }
        if (action == QStringLiteral("windows/disconnect")) {
            if (!macWindows.isEmpty()) {
                macWindows.insert(QStringLiteral("activePhones"), QJsonArray{});
                state_.insert(QStringLiteral("macWindows"), macWindows);
            }
            return ok();
        }
        if (action == QStringLiteral("project/look")) {
            const QString path = needString(body, "path");
            const QFileInfo info(path);
            if (!info.isDir()) return refuse(400, QStringLiteral("not_found"), QStringLiteral("找不到這個資料夾"));
            // "place" is the name of the parent folder: "/home/a/proj" has the name "proj" and the
            // place "a".
            QJsonObject look{{QStringLiteral("path"), path},
                             {QStringLiteral("name"), folderName(path)},
                             {QStringLiteral("place"), folderName(info.absolutePath())},
                             {QStringLiteral("history"), QFileInfo::exists(path + QStringLiteral("/.git"))},
                             {QStringLiteral("added"), indexOf(projects, QStringLiteral("path"), path) >= 0}};
            // Only the first 64 KB are searched for the host name. The github value is the
            // folder's name and is not taken from the config. Where .git is a file, as in a linked
            // worktree, the open fails and the field is left out.
            QFile config(path + QStringLiteral("/.git/config"));
            if (config.open(QIODevice::ReadOnly) && config.read(64 * 1024).contains("github.com"))
                look.insert(QStringLiteral("github"), folderName(path));
            return ok(look);
        }
        if (action == QStringLiteral("project/add")) {
            const QString path = needString(body, "path");
            // All three flags must be sent as booleans; "history" is checked but not stored.
            const bool write = needBool(body, "write"), bot = needBool(body, "bot");
            (void)needBool(body, "history");
            // Paths are compared as sent, so "/a/b" and "/a/b/" count as two projects.
            if (indexOf(projects, QStringLiteral("path"), path) >= 0)
                return refuse(409, QStringLiteral("exists"), QStringLiteral("已經在清單裡了"));
            projects.append(QJsonObject{{QStringLiteral("path"), path},
                                        {QStringLiteral("name"), folderName(path)},
                                        {QStringLiteral("place"), folderName(QFileInfo(path).absolutePath())},
                                        {QStringLiteral("write"), write},
                                        {QStringLiteral("bot"), bot},
                                        {QStringLiteral("lost"), false},
                                        {QStringLiteral("blocked"), false},
                                        {QStringLiteral("doing"), QJsonArray{}}});
            state_.insert(QStringLiteral("projects"), projects);
            QJsonArray recents = state_.value(QStringLiteral("recents")).toArray();
            // Loops because the path may be listed more than once; i gets its value in the
            // condition before it is used.
            for (qsizetype i; (i = indexOf(recents, QStringLiteral("path"), path)) >= 0;) recents.removeAt(i);
            state_.insert(QStringLiteral("recents"), recents);
            return ok();
        }
        if (action == QStringLiteral("project/update")) {
            const QString path = needString(body, "path");
            const qsizetype i = indexOf(projects, QStringLiteral("path"), path);
            if (i < 0) return refuse(400, QStringLiteral("no_project"), QStringLiteral("找不到這個專案"));
            QJsonObject p = projects.at(i).toObject();
            // An omitted flag keeps its stored value.
            if (const auto w = maybeBool(body, "write")) p.insert(QStringLiteral("write"), *w);
            if (const auto b = maybeBool(body, "bot")) p.insert(QStringLiteral("bot"), *b);
            // A move changes the path that later requests must use, and clears "lost". If moveTo
            // is mistyped, the throw also discards the flags set above, as nothing has been stored
            // yet.
            if (body.contains(QStringLiteral("moveTo"))) {
                const QString to = needString(body, "moveTo");
                p.insert(QStringLiteral("path"), to);
                p.insert(QStringLiteral("name"), folderName(to));
                p.insert(QStringLiteral("place"), folderName(QFileInfo(to).absolutePath()));
                p.insert(QStringLiteral("lost"), false);
            }
            projects.replace(i, p);
            state_.insert(QStringLiteral("projects"), projects);
            return ok();
        }
        if (action == QStringLiteral("project/remove")) {
            const qsizetype i = indexOf(projects, QStringLiteral("path"), needString(body, "path"));
            if (i < 0) return refuse(400, QStringLiteral("no_project"), QStringLiteral("找不到這個專案"));
            projects.removeAt(i);
            state_.insert(QStringLiteral("projects"), projects);
            return ok();
        }
        if (action == QStringLiteral("run/stop")) {
            QJsonArray runs = state_.value(QStringLiteral("runs")).toArray();
            const qsizetype i = indexOf(runs, QStringLiteral("id"), needString(body, "id"));
            // A stopped run is taken out of the list, so stopping it a second time ends here.
            if (i < 0) return refuse(400, QStringLiteral("no_run"), QStringLiteral("這件工作已經停了"));
            runs.removeAt(i);
            state_.insert(QStringLiteral("runs"), runs);
            return ok();
        }
        // Reached when the vendor's outcome is neither held nor slow, as handle() has answered
        // those already.
        if (action == QStringLiteral("ai/try")) {
            const QString vendor = needString(body, "vendor");
            return finishTry(vendor, knobs_.tryFor(vendor));
        }
        if (action == QStringLiteral("refresh")) return ok();
        if (action == QStringLiteral("linear/link")) {
            // Only the prefix is looked at; the key itself is not stored.
            if (!needString(body, "key").startsWith(QStringLiteral("lin_api_")))
                return refuse(400, QStringLiteral("bad_key"), QStringLiteral("Linear 不認得這把金鑰"));
            linear.insert(QStringLiteral("connected"), true);
            state_.insert(QStringLiteral("linear"), linear);
            return ok();
        }
        if (action == QStringLiteral("linear/teams")) {
            if (!linear.value(QStringLiteral("connected")).toBool())
                return refuse(400, QStringLiteral("bad_key"), QStringLiteral("Linear 還沒有連上"));
            return ok(linearTeams_);
        }
        if (action == QStringLiteral("linear/read")) {
            const QJsonValue ids = body.value(QStringLiteral("ids"));
            if (!ids.isArray()) throw BodyError{QStringLiteral("ids")};
            QStringList on;
            // The ids are all checked before a team is changed, since linearTeams_ is edited in
            // place and a later throw would leave it half done.
            for (const QJsonValue &id : ids.toArray()) {
                if (!id.isString()) throw BodyError{QStringLiteral("ids")};
                on.append(id.toString());
            }
            QJsonArray reads;
            // The list is the full selection, not an addition. With the default teams,
            // ["team-eng"] turns Engineering on and Design off and makes reads ["Engineering"]; an
            // empty list turns all off. Unknown ids are ignored.
            for (qsizetype i = 0; i < linearTeams_.size(); ++i) {
                QJsonObject team = linearTeams_.at(i).toObject();
                team.insert(QStringLiteral("on"), on.contains(team.value(QStringLiteral("id")).toString()));
                if (team.value(QStringLiteral("on")).toBool()) reads.append(team.value(QStringLiteral("name")));
                linearTeams_.replace(i, team);
            }
            linear.insert(QStringLiteral("reads"), reads);
            state_.insert(QStringLiteral("linear"), linear);
            return ok();
        }
        if (action == QStringLiteral("phone/pair")) {
            // Id128 gives 32 hex digits without dashes or braces, of which the first 12 are used.
            // The link's expiry is ten minutes, or 600,000 ms, from now.
            const QString code = QUuid::createUuid().toString(QUuid::Id128).left(12).toUpper();
            return ok(QJsonObject{{QStringLiteral("link"), QStringLiteral("tavelo://pair?code=") + code},
                                  {QStringLiteral("exp"), nowMs() + 10 * 60 * 1000}});
        }
        if (action == QStringLiteral("phone/remove")) {
            const QString id = needString(body, "id");
            QJsonArray phones = state_.value(QStringLiteral("phones")).toArray();
            const qsizetype i = indexOf(phones, QStringLiteral("id"), id);
            if (i < 0) return refuse(400, QStringLiteral("no_phone"), QStringLiteral("找不到這支手機"));
            phones.removeAt(i);
            state_.insert(QStringLiteral("phones"), phones);
            // The phone is also taken out of activePhones, so the two lists agree. If it is still
            // on the relay, the next relayChanged() adds it back as newly paired.
            if (!macWindows.isEmpty()) {
                QJsonArray active = macWindows.value(QStringLiteral("activePhones")).toArray();
                for (qsizetype j; (j = indexOf(active, QStringLiteral("id"), id)) >= 0;) active.removeAt(j);
                macWindows.insert(QStringLiteral("activePhones"), active);
                state_.insert(QStringLiteral("macWindows"), macWindows);
            }
            return ok();
        }
    } catch (const BodyError &e) {
        // A missing or mistyped field in any action ends here, with its name in the message.
        return refuse(400, QStringLiteral("bad_request"), QStringLiteral("缺少或看不懂 %1").arg(e.key));
    }
    // handle() lets through only names in kActions, so this is reached when a name is listed there
    // without a branch above.
    return refuse(404, QStringLiteral("not_found"), QStringLiteral("沒有這個功能"));
}

}  // namespace standin
