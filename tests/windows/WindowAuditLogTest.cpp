#include "windows/WindowAuditLog.h"

#include "base/PrivateFiles.h"
#include "testkit/TempHome.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

using namespace kd;
using namespace std::chrono;

namespace {

using Time = WindowAuditEntry::Time;

Time atMs(qint64 ms) { return Time(milliseconds(ms)); }

mode_t modeOf(const QString &p) {
    struct stat st {};
    ::lstat(QFile::encodeName(p).constData(), &st);
    return st.st_mode & 07777;
}

QByteArray contents(const QString &p) { return files::readNoFollow(p).value_or(QByteArray()); }

QString repeat(const QString &s, int n) {
    QString out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

TEST(WindowAuditLog, AppendsOneCompactLinePerSession) {
    test::TempHome home;
    const QString dir = home.path("data/KelpDrum Hub");
    WindowAuditLog log(dir);
    EXPECT_EQ(log.filePath(), dir + "/windows-audit.jsonl");
    EXPECT_FALSE(QFile::exists(log.filePath()));  // building the log touches nothing

    log.record(atMs(1700000000123), atMs(1700000060456), QStringLiteral("Notes"));
    const QByteArray first = contents(log.filePath());
    log.record(atMs(-5), atMs(4102444800123), QStringLiteral("備忘錄 \"x\""));
    const QByteArray both = contents(log.filePath());

    EXPECT_TRUE(both.startsWith(first));
    EXPECT_TRUE(both.endsWith('\n'));
    const QList<QByteArray> lines = both.split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[2].isEmpty());
    EXPECT_EQ(first, lines[0] + '\n');

    const QJsonObject a = QJsonDocument::fromJson(lines[0]).object();
    EXPECT_EQ(a.keys(), (QStringList{"appName", "endedAt", "startedAt"}));
    EXPECT_EQ(a.value("startedAt").toInteger(), 1700000000123);
    EXPECT_EQ(a.value("endedAt").toInteger(), 1700000060456);
    EXPECT_EQ(a.value("appName").toString(), "Notes");
    EXPECT_FALSE(lines[0].contains(' '));
    EXPECT_TRUE(lines[1].contains("\"endedAt\":4102444800123")) << lines[1].constData();

    const auto back = json::parse<WindowAuditEntry>(lines[1]);
    EXPECT_EQ(back.startedAt, -5);
    EXPECT_EQ(back.endedAt, 4102444800123);
    EXPECT_EQ(back.appName, QStringLiteral("備忘錄 \"x\""));
    EXPECT_THROW(json::parse<WindowAuditEntry>(R"({"startedAt":1,"endedAt":2})"), DecodeError);
}

TEST(WindowAuditLog, CleansTheAppName) {
    const QString eighty = repeat("a", 80);
    struct Case {
        QString given, recorded;
    } cases[] = {
        {" Notes \nSecond line", "Notes"},
        {"Notes\r\nx", "Notes"},
        {"Notes\u000Bx", "Notes"},
        {"Notes\u000Cx", "Notes"},
        {"Notes\u0085x", "Notes"},
        {"Notes\u2028x", "Notes"},
        {"Notes\u2029x", "Notes"},
        {"\nNotes", "Unknown"},
        {"  \t \nNotes", "Unknown"},
        {"", "Unknown"},
        {" \u3000\t ", "Unknown"},
        {repeat("a", 100), eighty},
        {eighty, eighty},
        {repeat("e\u0301", 90), repeat("e\u0301", 80)},
        {repeat("👨‍👩‍👧", 81), repeat("👨‍👩‍👧", 80)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        EXPECT_EQ(WindowAuditEntry(atMs(0), atMs(0), c.given).appName, c.recorded);
    }
}

TEST(WindowAuditLog, DropsFractionsOfAMillisecond) {
    const Time start = atMs(1700000000123) + microseconds(900);
    const WindowAuditEntry e(start, atMs(-1) - microseconds(900), QStringLiteral("x"));
    EXPECT_EQ(e.startedAt, 1700000000123);
    EXPECT_EQ(e.endedAt, -1);  // toward zero, not down
}

TEST(WindowAuditLog, CreatesAPrivateFileAndKeepsAnExistingMode) {
    test::TempHome home;
    const QString dir = home.path("data/missing/KelpDrum Hub");
    WindowAuditLog log(dir);
    log.record(atMs(1), atMs(2), QStringLiteral("A"));
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(modeOf(log.filePath()), 0600u);

    ::chmod(QFile::encodeName(log.filePath()).constData(), 0644);
    log.record(atMs(3), atMs(4), QStringLiteral("B"));
    EXPECT_EQ(modeOf(log.filePath()), 0644u);
    EXPECT_EQ(contents(log.filePath()).count('\n'), 2);
}

TEST(WindowAuditLog, LosesTheLineSilentlyWhenItCannotWrite) {
    test::TempHome home;
    struct Case {
        const char *why;
        std::function<QString()> prepare;  // gives the data directory
        QString untouched;                 // a file that must keep its bytes
    };
    const QString target = home.path("target.txt");
    QFile t(target);
    ASSERT_TRUE(t.open(QIODevice::WriteOnly));
    t.write("keep");
    t.close();

    const std::vector<Case> cases = {
        {"a folder in place of the file",
         [&] {
             QDir().mkpath(home.path("d1/windows-audit.jsonl"));
             return home.path("d1");
         },
         {}},
        {"a link in place of the file",
         [&] {
             QDir().mkpath(home.path("d2"));
             QFile::link(target, home.path("d2/windows-audit.jsonl"));
             return home.path("d2");
         },
         target},
        {"a data directory through a regular file", [&] { return target + "/sub"; }, target},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        const QString dir = c.prepare();
        WindowAuditLog(dir).record(atMs(1), atMs(2), QStringLiteral("A"));
        if (!c.untouched.isEmpty()) {
            EXPECT_EQ(contents(c.untouched), "keep");
        }
        EXPECT_FALSE(files::readNoFollow(dir + "/windows-audit.jsonl"));
    }
}

TEST(WindowAuditLog, LosesTheLineOnAReadOnlyFile) {
    // Root writes read-only files; the cases above make the failure another way.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
    test::TempHome home;
    QDir().mkpath(home.path("d3"));
    WindowAuditLog log(home.path("d3"));
    log.record(atMs(1), atMs(2), QStringLiteral("A"));
    ::chmod(QFile::encodeName(log.filePath()).constData(), 0400);
    const QByteArray before = contents(log.filePath());
    log.record(atMs(3), atMs(4), QStringLiteral("B"));
    EXPECT_EQ(contents(log.filePath()), before);
}

TEST(WindowAuditLog, WithoutADataDirectoryWritesNothing) {
    test::TempHome home;
    const QString cwd = QDir::currentPath();
    QDir().mkpath(home.path("cwd"));
    ASSERT_TRUE(QDir::setCurrent(home.path("cwd")));
    WindowAuditLog(QString()).record(atMs(1), atMs(2), QStringLiteral("A"));
    QDir::setCurrent(cwd);
    EXPECT_TRUE(QDir(home.path("cwd")).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    EXPECT_TRUE(QDir(home.root()).entryList(QDir::Files).isEmpty());
}

// A line that could be written only in part is taken back, so the next line starts on a
// line of its own instead of being glued to the fragment.
TEST(WindowAuditLog, TakesBackALineWrittenInPart) {
    test::TempHome home;
    QDir().mkpath(home.path("d4"));
    WindowAuditLog log(home.path("d4"));
    log.record(atMs(1), atMs(2), QStringLiteral("First"));
    const QByteArray first = contents(log.filePath());
    ASSERT_FALSE(first.isEmpty());

    // The file-size limit lets the next line in only in part: one short write, then EFBIG.
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(first.size() + 10);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    log.record(atMs(3), atMs(4), QStringLiteral("Second"));
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(contents(log.filePath()), first);
    log.record(atMs(5), atMs(6), QStringLiteral("Third"));
    const QList<QByteArray> lines = contents(log.filePath()).split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(json::parse<WindowAuditEntry>(lines[0]).appName, QStringLiteral("First"));
    EXPECT_EQ(json::parse<WindowAuditEntry>(lines[1]).appName, QStringLiteral("Third"));
}

// A FIFO in place of the file, with or without a reader, gets nothing and never holds
// the caller (the main thread) in open().
TEST(WindowAuditLog, NeverWritesToOrWaitsOnAFifo) {
    test::TempHome home;
    for (const bool withReader : {false, true}) {
        SCOPED_TRACE(withReader ? "a reader is there" : "no reader");
        const QString dir = home.path(withReader ? "f2" : "f1");
        QDir().mkpath(dir);
        WindowAuditLog log(dir);
        const QByteArray fifo = QFile::encodeName(log.filePath());
        ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
        int reader = withReader ? ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        if (withReader) {
            ASSERT_GE(reader, 0);
        }

        std::promise<void> done;
        auto finished = done.get_future();
        std::thread writer([&] {
            log.record(atMs(1), atMs(2), QStringLiteral("A"));
            done.set_value();
        });
        const bool returned = finished.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        EXPECT_TRUE(returned) << "record() blocked on the FIFO";
        // A writer stuck in open() is released by a reader appearing.
        if (!returned && reader < 0) reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer.join();

        char buf[16];
        EXPECT_LE(::read(reader, buf, sizeof buf), 0) << "the line went into the FIFO";
        ::close(reader);
    }
}
