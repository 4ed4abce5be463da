#include "StateFolder.h"

#include "base/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace standin {

namespace {
QByteArray native(const QString &p) { return QFile::encodeName(p); }

// The line and its newline go out in one write to an O_APPEND descriptor, since recordCall() does
// not take the lock. A failure is passed over: the log never stops a call.
void appendLine(const QString &path, const QByteArray &line) {
    const int fd = ::open(native(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    const QByteArray bytes = line + '\n';
    (void)!::write(fd, bytes.constData(), static_cast<size_t>(bytes.size()));
    ::close(fd);
}
}  // namespace

// A relative XDG_DATA_HOME is ignored: with "data" and HOME=/home/u the result is
// /home/u/.local/share/launchctl-standin.
QString StateFolder::path() {
    QString root = qEnvironmentVariable("XDG_DATA_HOME");
    if (root.isEmpty() || !QDir::isAbsolutePath(root)) {
        QString home = qEnvironmentVariable("HOME");
        if (home.isEmpty()) home = QDir::homePath();
        root = home + QStringLiteral("/.local/share");
    }
    return QDir::cleanPath(root) + QStringLiteral("/launchctl-standin");
}

StateFolder::StateFolder() { ready_ = bool(kd::files::makeDirs(path() + QStringLiteral("/jobs"))); }

// Closing the descriptor releases the lock.
StateFolder::~StateFolder() {
    if (lockFd_ >= 0) ::close(lockFd_);
}

void StateFolder::recordCall(const QStringList &args) {
    appendLine(path() + QStringLiteral("/calls.log"), QJsonDocument(QJsonArray::fromStringList(args)).toJson(QJsonDocument::Compact));
}

void StateFolder::lock() {
    if (lockFd_ >= 0) return;
    // Close-on-exec: a started job must never hold the lock.
    lockFd_ = ::open(native(path() + QStringLiteral("/lock")).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ >= 0) {
        // Blocks until the other holder is done; a signal can interrupt the wait, which then
        // starts over.
        while (::flock(lockFd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

// A missing or malformed file reads as an empty map, and entries that are not Booleans are
// dropped.
QMap<QString, bool> StateFolder::disabled() const {
    QMap<QString, bool> out;
    const auto bytes = kd::files::readNoFollow(path() + QStringLiteral("/disabled.json"));
    if (!bytes) return out;
    const QJsonObject o = QJsonDocument::fromJson(*bytes).object();
    for (auto it = o.begin(); it != o.end(); ++it)
        if (it.value().isBool()) out.insert(it.key(), it.value().toBool());
    return out;
}

// Enabling stores false instead of removing the label, so the label stays in the map.
void StateFolder::setDisabled(const QString &label, bool isDisabled) {
    QJsonObject o;
    const auto current = disabled();
    for (auto it = current.begin(); it != current.end(); ++it) o.insert(it.key(), it.value());
    o.insert(label, isDisabled);
    kd::files::replace(path() + QStringLiteral("/disabled.json"), QJsonDocument(o).toJson());
}

// Percent-encoding keeps a label within one file name: "a/b" becomes "a%2Fb.json", not a file in a
// subfolder.
QString StateFolder::jobPath(const QString &label) const {
    return path() + QStringLiteral("/jobs/") + QString::fromLatin1(label.toUtf8().toPercentEncoding()) + QStringLiteral(".json");
}

// None when there is no record, and also when fromJson() refuses it.
std::optional<Job> StateFolder::job(const QString &label) const {
    const auto bytes = kd::files::readNoFollow(jobPath(label));
    if (!bytes) return std::nullopt;
    return Job::fromJson(QJsonDocument::fromJson(*bytes).object());
}

// In file name order; records that cannot be read or parsed are left out.
std::vector<Job> StateFolder::jobs() const {
    std::vector<Job> out;
    const QDir dir(path() + QStringLiteral("/jobs"));
    for (const QString &name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        const auto bytes = kd::files::readNoFollow(dir.filePath(name));
        if (!bytes) continue;
        if (auto j = Job::fromJson(QJsonDocument::fromJson(*bytes).object())) out.push_back(std::move(*j));
    }
    return out;
}

bool StateFolder::saveJob(const Job &job) {
    return bool(kd::files::replace(jobPath(job.label), QJsonDocument(job.toJson()).toJson()));
}

void StateFolder::removeJob(const QString &label) { QFile::remove(jobPath(label)); }

// With "2" in the file, two calls return true, leaving "1" and then "0", and the third returns
// false. "always" is never rewritten; a missing file or other text fails nothing.
bool StateFolder::takeBootstrapFailure() {
    const QString knob = path() + QStringLiteral("/bootstrap-failures");
    const auto bytes = kd::files::readNoFollow(knob);
    if (!bytes) return false;
    const QByteArray text = bytes->trimmed();
    if (text == "always") return true;
    bool ok = false;
    const int left = text.toInt(&ok);
    if (!ok || left <= 0) return false;
    kd::files::replace(knob, QByteArray::number(left - 1) + '\n');
    return true;
}

}  // namespace standin

namespace standin {

// Fractions count: "2.5" gives 2500, and "0" means no wait. A missing, negative or unreadable
// value gives 10,000 ms.
qint64 StateFolder::keepAliveThrottleMs() const {
    const auto bytes = kd::files::readNoFollow(path() + QStringLiteral("/keepalive-throttle"));
    bool ok = false;
    const double seconds = bytes ? bytes->trimmed().toDouble(&ok) : 0;
    return ok && seconds >= 0 ? qint64(seconds * 1000) : 10'000;
}

}  // namespace standin
