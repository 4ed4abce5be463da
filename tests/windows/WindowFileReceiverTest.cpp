/*
 * Drives WindowFileReceiver through its life cycle against real files: begin declares a transfer,
 * appendChunk adds base64 pieces in order, and finish turns the part file into the named one and
 * keeps it for completedTransfer. One transfer can be under way at a time, tied to its id and
 * window. The tests check both the returned error and what is left on disk, since most failures
 * must remove the transfer folder. Several replace folders or files with links, lower process
 * limits or race a second thread to show that nothing outside the staging folder is touched.
 */
#include "windows/WindowFileReceiver.h"

#include "base/PrivateFiles.h"
#include "testkit/TempHome.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kd;

namespace {

using Error = std::optional<WindowFileReceiverError>;

// The path in the bytes the system calls expect. Callers use constData() on the temporary within
// one expression, where it is still alive.
QByteArray native(const QString &p) { return QFile::encodeName(p); }

// Standard alphabet with padding and no line breaks, the one form appendChunk accepts.
QString b64(const QByteArray &bytes) { return QString::fromLatin1(bytes.toBase64()); }

// Five bytes each, so the two together fill the ten bytes declared for "t1".
const QString hello = b64("hello");
const QString world = b64("world");

// Reduces results of different value types to one comparable form, with nullopt for success.
template <class T>
Error errorOf(const WindowFileResult<T> &r) {
    if (r) return std::nullopt;
    return r.error();
}

// Uses lstat so that a link is reported as itself and not as what it points to; the tests depend
// on telling the two apart.
std::optional<struct stat> lstatOf(const QString &p) {
    struct stat st {};
    if (::lstat(native(p).constData(), &st) != 0) return std::nullopt;
    return st;
}

// A dangling link counts as existing. Every lstat failure counts as missing, whatever its cause.
bool exists(const QString &p) { return lstatOf(p).has_value(); }

// Permission bits with the set-id and sticky bits. A missing path gives 0, which fails any
// comparison with an expected mode.
mode_t modeOf(const QString &p) {
    const auto st = lstatOf(p);
    return st ? st->st_mode & 07777 : 0;
}

// Does not follow a link. The placeholder makes an unreadable file show up as a mismatch and not
// pass for an empty one.
QByteArray contents(const QString &p) { return files::readNoFollow(p).value_or(QByteArray("(unreadable)")); }

// Hidden is needed to see the part file, whose name starts with a dot, and System to see dangling
// links. Sorting by name makes the lists comparable, so they say nothing about age.
QStringList entries(const QString &dir) {
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Takes the target first, like symlink itself.
bool symlinkTo(const QString &target, const QString &link) {
    return ::symlink(native(target).constData(), native(link).constData()) == 0;
}

// Code and message are compared together, so a change to the wording shown to the user breaks
// these tests as well.
WindowFileReceiverError err(const char *code, const char *message) {
    return {QString::fromUtf8(code), QString::fromUtf8(message)};
}

// This and the next error share a code; only the message tells a refusal at begin from one at
// finish.
const WindowFileReceiverError folderRefused = err("staging_symlink_blocked", "暫存目錄安全性檢查未通過，已拒絕寫入");
const WindowFileReceiverError finishRefused = err("staging_symlink_blocked", "暫存檔案安全性檢查未通過，已拒絕完成");
const WindowFileReceiverError noActive = err("no_active_transfer", "找不到對應的檔案傳送工作");

// A new fixture, and so a new home folder, is built for each test. The member order matters:
// tempRoot needs home, and rx needs tempRoot. They are destroyed in reverse, so the receiver goes
// before the folder it works in.
class WindowFileReceiverTest : public ::testing::Test {
protected:
    test::TempHome home;
    QString tempRoot = home.path("private-tmp");
    WindowFileReceiver rx{tempRoot};

    QString staging() const { return tempRoot + "/KelpDrumWindowDrops"; }
    QString folderOf(const QString &id) const { return staging() + "/" + id; }
    // For "t1" this is "t1/.t1.upload.part" below the staging folder.
    QString partOf(const QString &id) const { return folderOf(id) + "/." + id + ".upload.part"; }

    // A whole drop of `bytes` in one chunk for window 7.
    WindowFileResult<WindowCompletedTransfer> drop(const QString &id, const QString &name, const QByteArray &bytes) {
        // The declared size is the exact length of the bytes, because finish refuses a transfer
        // that received fewer. The first error ends the drop and is returned as its result.
        if (auto e = errorOf(rx.begin(id, 7, name, std::nullopt, bytes.size(), 1))) return *e;
        if (auto e = errorOf(rx.appendChunk(id, 7, 0, b64(bytes)))) return *e;
        return rx.finish(id, 7);
    }

    // "t1" for window 7: ten bytes in two chunks, begun but nothing sent.
    void beginT1() { ASSERT_EQ(errorOf(rx.begin("t1", 7, "note.txt", "text/plain", 10, 2)), std::nullopt); }
};

}  // namespace

TEST_F(WindowFileReceiverTest, ReceivesChunksInOrderIntoAPrivateFileWithTheCleanedName) {
    EXPECT_EQ(rx.stagingDir(), staging());
    EXPECT_FALSE(exists(tempRoot));  // building touches nothing

    // The id uses each kind of character allowed besides digits and letters, a dash and an
    // underscore. The name carries a climbing path and a direction override, both gone from the
    // name that begin returns.
    const auto begun = rx.begin("t-1_A", 7, QStringLiteral("../../Users/me/報告\u202E 2024.pdf"), "application/pdf", 11, 3);
    ASSERT_TRUE(begun.ok()) << begun.error().code.toStdString();
    EXPECT_EQ(begun.value(), "報告 2024.pdf");
    EXPECT_EQ(modeOf(staging()), 0700u);
    EXPECT_EQ(modeOf(folderOf("t-1_A")), 0700u);
    EXPECT_EQ(entries(folderOf("t-1_A")), QStringList{".t-1_A.upload.part"});
    EXPECT_EQ(modeOf(partOf("t-1_A")), 0600u);

    const QString chunks[] = {hello, b64(" "), world};
    // Running totals, not chunk sizes: 5, then 5 + 1, then 6 + 5.
    const qint64 sizes[] = {5, 6, 11};
    for (int i = 0; i < 3; ++i) {
        const auto p = rx.appendChunk("t-1_A", 7, i, chunks[i]);
        ASSERT_TRUE(p.ok()) << i;
        // Chunk indexes start at 0 while progress counts chunks, hence i + 1.
        EXPECT_EQ(p.value(), (WindowFileChunkProgress{"t-1_A", sizes[i], 11, i + 1, 3}));
    }

    const auto done = rx.finish("t-1_A", 7);
    ASSERT_TRUE(done.ok()) << done.error().code.toStdString();
    const QString file = folderOf("t-1_A") + "/報告 2024.pdf";
    // The result reports the cleaned name and its full path inside the transfer folder.
    EXPECT_EQ(done.value(), (WindowCompletedTransfer{"t-1_A", 7, file, "報告 2024.pdf", 11, false}));
    EXPECT_EQ(contents(file), "hello world");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(entries(folderOf("t-1_A")), QStringList{"報告 2024.pdf"});  // the part file became it

    // Kept for its window only; asking for another window keeps it.
    EXPECT_EQ(rx.completedTransfer("t-1_A", 8), std::nullopt);
    EXPECT_EQ(rx.completedTransfer("t-1_A", 7), done.value());
    // An id that begin would refuse is answered with nothing here, not with an error.
    EXPECT_EQ(rx.completedTransfer("t/1", 7), std::nullopt);

    rx.removeCompletedTransfer("t-1_A");
    EXPECT_FALSE(exists(folderOf("t-1_A")));
    EXPECT_EQ(rx.completedTransfer("t-1_A", 7), std::nullopt);

    ASSERT_TRUE(drop("t2", "b.bin.txt", "x").ok());
    // Reset removes the whole staging folder and forgets the kept transfers, but the temp root
    // around it stays.
    rx.reset();
    EXPECT_FALSE(exists(staging()));
    EXPECT_EQ(rx.completedTransfer("t2", 7), std::nullopt);
    EXPECT_TRUE(exists(tempRoot));
}

TEST_F(WindowFileReceiverTest, AcceptsEveryLimitAtItsBound) {
    const QString id64(64, 'k');
    // 35 x 1,048,576 is 36,700,160 bytes; together with a 64-character id and 200 chunks, each
    // value is the largest allowed.
    ASSERT_EQ(errorOf(rx.begin(id64, 1, "big.mov", std::nullopt, 36'700'160, 200)), std::nullopt);
    // 384 x 1,024 bytes, the largest chunk; one more byte is refused in the test below.
    const QByteArray full(393'216, '\x5a');
    const auto p = rx.appendChunk(id64, 1, 0, b64(full));
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p.value(), (WindowFileChunkProgress{id64, 393'216, 36'700'160, 1, 200}));
    const auto empty = rx.appendChunk(id64, 1, 1, "");  // an empty chunk counts as a chunk
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty.value().receivedChunks, 2);
    EXPECT_EQ(empty.value().receivedBytes, 393'216);
    // The bytes are already in the part file before finish is called.
    EXPECT_EQ(contents(partOf(id64)), full);
    EXPECT_EQ(rx.cancelActive(std::nullopt), id64);
    EXPECT_FALSE(exists(folderOf(id64)));
}

// Every refusal, with what it leaves: the transfer under way untouched, the transfer
// aborted with nothing left of it, or nothing started (and nothing made on disk).
TEST_F(WindowFileReceiverTest, Refusals) {
    // Each case names one of these, and the switch at the end of the loop turns it into checks on
    // the disk and on the receiver.
    enum class Leaves { stillReceiving, aborted, nothingStarted };
    using Call = std::function<Error(WindowFileReceiver &)>;
    // The builders return a call to be made later on the case's own receiver. They capture by
    // value because their parameters are gone by then.
    auto begin = [](QString id, QString name, qint64 bytes, qint64 chunks) -> Call {
        return [=](WindowFileReceiver &r) { return errorOf(r.begin(id, 7, name, std::nullopt, bytes, chunks)); };
    };
    // Chunks for "t1" in order, then one more call whose error is the case's.
    auto afterChunks = [](QStringList sent, Call last) -> Call {
        return [=](WindowFileReceiver &r) -> Error {
            // An error in one of the preparing chunks is returned at once, so it shows up as the
            // wrong error for the case.
            for (int i = 0; i < sent.size(); ++i)
                if (auto e = errorOf(r.appendChunk("t1", 7, i, sent[i]))) return e;
            return last(r);
        };
    };
    auto chunk = [](QString id, quint32 window, qint64 index, QString data) -> Call {
        return [=](WindowFileReceiver &r) { return errorOf(r.appendChunk(id, window, index, data)); };
    };
    auto finish = [](QString id, quint32 window) -> Call {
        return [=](WindowFileReceiver &r) { return errorOf(r.finish(id, window)); };
    };

    // The checks of begin run in a fixed order: id, size, chunk count, file type. With "a b",
    // "run.sh", 0 and 0 all four are wrong and the id is reported. A bad id is reported even while
    // another transfer is under way.
    const auto badId = err("invalid_transfer_id", "檔案傳送識別碼無效");
    const auto tooLarge = err("file_too_large", "檔案超過 35 MB 上限或大小無效");
    const auto tooMany = err("too_many_chunks", "檔案分塊數量超過上限");
    // The raw name is judged too: ".command" loses its dot in cleaning and would then have no
    // extension left to refuse.
    const auto dangerous = err("dangerous_file_type", "基於安全考量，無法傳送可執行檔、指令稿或安裝檔");
    const auto inProgress = err("upload_in_progress", "已有檔案正在傳送，請等完成或先取消");
    // Every index other than the next one aborts, including a repeat of chunk 0 and an index past
    // the declared count.
    const auto outOfOrder = err("chunk_out_of_order", "檔案分塊順序錯誤，已中止傳送");
    const auto badEncoding = err("invalid_chunk_encoding", "檔案內容解碼失敗");
    const auto chunkTooLarge = err("chunk_too_large", "單一分塊超過上限");
    // The total is checked with the new chunk included: after "hello", the six bytes of "world!"
    // would make 11 of the 10 declared.
    const auto overDeclared = err("byte_limit_exceeded", "檔案實際大小超過宣告上限");
    // Both counts must match. Two chunks of 5 and 0 bytes complete the chunk count but reach only
    // 5 of 10 bytes.
    const auto incomplete = err("incomplete_transfer", "檔案傳送不完整，請再試一次");

    const Leaves idle = Leaves::nothingStarted, kept = Leaves::stillReceiving, gone = Leaves::aborted;
    struct Case {
        const char *why;
        // A call with the wrong id or window must not harm the transfer it does not belong to,
        // whereas a bad chunk from the right sender ends it.
        bool active;  // "t1" begun first
        Call call;
        WindowFileReceiverError expected;
        Leaves leaves;
    } cases[] = {
        {"empty id", false, begin("", "a.txt", 5, 1), badId, idle},
        {"65-character id", false, begin(QString(65, 'a'), "a.txt", 5, 1), badId, idle},
        {"id with a dot", false, begin("a.b", "a.txt", 5, 1), badId, idle},
        {"id of two dots", false, begin("..", "a.txt", 5, 1), badId, idle},
        {"id with a space", false, begin("a b", "a.txt", 5, 1), badId, idle},
        {"id with a slash", false, begin("a/b", "a.txt", 5, 1), badId, idle},
        {"id with a non-ASCII letter", false, begin(QStringLiteral("caf\u00e9"), "a.txt", 5, 1), badId, idle},
        {"id with a full-width digit", false, begin(QStringLiteral("\uff11"), "a.txt", 5, 1), badId, idle},
        {"size 0", false, begin("a", "a.txt", 0, 1), tooLarge, idle},
        {"negative size", false, begin("a", "a.txt", -1, 1), tooLarge, idle},
        {"one byte over 35 MiB", false, begin("a", "a.txt", 36'700'161, 1), tooLarge, idle},
        {"no chunks", false, begin("a", "a.txt", 5, 0), tooMany, idle},
        {"201 chunks", false, begin("a", "a.txt", 5, 201), tooMany, idle},
        {"a script", false, begin("a", "run.sh", 5, 1), dangerous, idle},
        {"a bundle in an archive", false, begin("a", "x.app.zip", 5, 1), dangerous, idle},
        {"dangerous only as raw", false, begin("a", ".command", 5, 1), dangerous, idle},
        {"the first failing step decides: id", false, begin("a b", "run.sh", 0, 0), badId, idle},
        {"the first failing step decides: size", false, begin("a", "run.sh", 0, 0), tooLarge, idle},
        {"the first failing step decides: chunks", false, begin("a", "run.sh", 5, 0), tooMany, idle},
        {"a chunk with nothing begun", false, chunk("t1", 7, 0, hello), noActive, idle},
        {"an end with nothing begun", false, finish("t1", 7), noActive, idle},
        // While "t1" is under way.
        {"a second begin", true, begin("t2", "b.txt", 5, 1), inProgress, kept},
        {"a second begin with the same id", true, begin("t1", "note.txt", 10, 2), inProgress, kept},
        {"a bad id is judged first", true, begin("a b", "b.txt", 5, 1), badId, kept},
        {"a chunk of another transfer", true, chunk("t2", 7, 0, hello), noActive, kept},
        {"a chunk for another window", true, chunk("t1", 8, 0, hello), noActive, kept},
        {"an end of another transfer", true, finish("t2", 7), noActive, kept},
        {"an end for another window", true, finish("t1", 8), noActive, kept},
        {"a gap", true, chunk("t1", 7, 1, world), outOfOrder, gone},
        {"a negative index", true, chunk("t1", 7, -1, hello), outOfOrder, gone},
        {"chunk 0 twice", true, afterChunks({hello}, chunk("t1", 7, 0, hello)), outOfOrder, gone},
        {"an extra chunk", true, afterChunks({hello, world}, chunk("t1", 7, 2, "")), outOfOrder, gone},
        {"a line break", true, chunk("t1", 7, 0, "aGVs\nbG8="), badEncoding, gone},
        {"missing padding", true, chunk("t1", 7, 0, "aGVsbG8"), badEncoding, gone},
        {"a blank", true, chunk("t1", 7, 0, "aGVs bG8="), badEncoding, gone},
        {"the URL alphabet", true, chunk("t1", 7, 0, "-_-_"), badEncoding, gone},
        {"padding inside", true, chunk("t1", 7, 0, "aGVs=G8="), badEncoding, gone},
        {"data after padding", true, chunk("t1", 7, 0, "aGU=aGU="), badEncoding, gone},
        {"three pads", true, chunk("t1", 7, 0, "a==="), badEncoding, gone},
        {"padding only", true, chunk("t1", 7, 0, "===="), badEncoding, gone},
        {"a non-ASCII character", true, chunk("t1", 7, 0, QStringLiteral("aGVs\u6e2cG8=")), badEncoding, gone},
        {"a chunk one byte over 384 KiB", true, chunk("t1", 7, 0, b64(QByteArray(393'217, 'a'))), chunkTooLarge,
         gone},
        {"a first chunk over the declared size", true, chunk("t1", 7, 0, b64("hello world")), overDeclared, gone},
        {"the chunk that crosses the declared size", true, afterChunks({hello}, chunk("t1", 7, 1, b64("world!"))),
         overDeclared, gone},
        {"an end after one of two chunks", true, afterChunks({hello}, finish("t1", 7)), incomplete, gone},
        {"an end with every chunk but fewer bytes", true, afterChunks({hello, ""}, finish("t1", 7)), incomplete,
         gone},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // Each case gets its own receiver, but all of them share the folder on disk.
        WindowFileReceiver r(tempRoot);
        if (c.active) {
            ASSERT_EQ(errorOf(r.begin("t1", 7, "note.txt", "text/plain", 10, 2)), std::nullopt);
        }

        EXPECT_EQ(c.call(r), c.expected);

        switch (c.leaves) {
        case Leaves::nothingStarted:
            // The arguments are judged before any folder is made.
            EXPECT_FALSE(exists(staging()));
            // Without an id, cancelActive ends whatever is under way, so nullopt as its answer
            // shows the receiver is idle.
            EXPECT_EQ(r.cancelActive(std::nullopt), std::nullopt);
            break;
        case Leaves::aborted:
            EXPECT_FALSE(exists(folderOf("t1")));
            // Even the correct first chunk is refused now, so an aborted transfer cannot be
            // resumed.
            EXPECT_EQ(errorOf(r.appendChunk("t1", 7, 0, hello)), noActive);
            EXPECT_EQ(r.cancelActive(std::nullopt), std::nullopt);
            break;
        case Leaves::stillReceiving: {
            // The real transfer goes on to its end.
            EXPECT_EQ(errorOf(r.appendChunk("t1", 7, 0, hello)), std::nullopt);
            EXPECT_EQ(errorOf(r.appendChunk("t1", 7, 1, world)), std::nullopt);
            const auto done = r.finish("t1", 7);
            ASSERT_TRUE(done.ok());
            EXPECT_EQ(contents(done.value().fileURL), "helloworld");
            break;
        }
        }
        // Removes the staging folder, without which the next case that expects no folder at all
        // would fail.
        r.reset();
    }
}

TEST_F(WindowFileReceiverTest, CancelActiveCancelsOnlyWhatItNames) {
    EXPECT_EQ(rx.cancelActive(std::nullopt), std::nullopt);
    beginT1();
    // An id that is not the active one cancels nothing, and the part file stays in place.
    EXPECT_EQ(rx.cancelActive(QString("t2")), std::nullopt);
    EXPECT_TRUE(exists(partOf("t1")));
    EXPECT_EQ(rx.cancelActive(QString("t1")), "t1");
    EXPECT_FALSE(exists(folderOf("t1")));
    beginT1();
    // An empty id acts like no id and cancels whatever is active.
    EXPECT_EQ(rx.cancelActive(QString("")), "t1");
    beginT1();
    EXPECT_EQ(rx.cancelActive(std::nullopt), "t1");
    // Cancelling removes the transfer folder but leaves the staging folder, now empty.
    EXPECT_EQ(entries(staging()), QStringList{});
}

TEST_F(WindowFileReceiverTest, KeepsTheLastThreeFinishedAndDeletesTheOldest) {
    // Finishing d4 makes four kept transfers, so the oldest, d1, is deleted with its folder.
    for (const char *id : {"d1", "d2", "d3", "d4"}) ASSERT_TRUE(drop(id, QString(id) + ".txt", id).ok()) << id;
    EXPECT_FALSE(exists(folderOf("d1")));
    EXPECT_EQ(rx.completedTransfer("d1", 7), std::nullopt);
    for (const char *id : {"d2", "d3", "d4"}) {
        const auto kept = rx.completedTransfer(id, 7);
        ASSERT_TRUE(kept.has_value()) << id;
        EXPECT_EQ(contents(kept->fileURL), id);
    }
    EXPECT_EQ(entries(staging()), (QStringList{"d2", "d3", "d4"}));

    // Sending d2 again replaces the kept one and makes it the newest: d3 goes next.
    ASSERT_EQ(errorOf(rx.begin("d2", 7, "again.txt", std::nullopt, 5, 1)), std::nullopt);
    // The old copy goes as soon as begin is called for its id, not when the new transfer finishes.
    EXPECT_FALSE(exists(folderOf("d2") + "/d2.txt"));
    EXPECT_EQ(rx.completedTransfer("d2", 7), std::nullopt);
    ASSERT_EQ(errorOf(rx.appendChunk("d2", 7, 0, hello)), std::nullopt);
    ASSERT_TRUE(rx.finish("d2", 7).ok());
    // The order by age is now d3, d4, d2, so a fourth one pushes out d3 although d2 was first sent
    // earlier.
    ASSERT_TRUE(drop("d5", "d5.txt", "d5").ok());
    EXPECT_EQ(entries(staging()), (QStringList{"d2", "d4", "d5"}));
    EXPECT_EQ(contents(rx.completedTransfer("d2", 7)->fileURL), "hello");
}

TEST_F(WindowFileReceiverTest, TightensItsOwnFoldersAndClearsAnOldFolderOfTheSameId) {
    ASSERT_TRUE(files::ensurePrivateDir(tempRoot));
    ASSERT_TRUE(QDir().mkpath(folderOf("t1")));
    // Set with chmod because the mode of a folder made by mkpath depends on the umask.
    ASSERT_EQ(::chmod(native(staging()).constData(), 0777), 0);
    ASSERT_EQ(::chmod(native(folderOf("t1")).constData(), 0755), 0);
    ASSERT_TRUE(files::writeNew(folderOf("t1") + "/stale.txt", "old"));
    // The leftover has the very name the new part file needs, so begin has to clear it first.
    ASSERT_TRUE(files::writeNew(partOf("t1"), "stale part"));

    beginT1();
    // A staging or transfer folder of ours that is too open is tightened and used, unlike an open
    // temp root, which is refused in the next test.
    EXPECT_EQ(modeOf(staging()), 0700u);
    EXPECT_EQ(modeOf(folderOf("t1")), 0700u);
    EXPECT_EQ(entries(folderOf("t1")), QStringList{".t1.upload.part"});
    // The new part file starts empty, with nothing of the stale one in it.
    EXPECT_EQ(contents(partOf("t1")), "");
}

TEST_F(WindowFileReceiverTest, RefusesLinkedForeignOrMisplacedStagingFolders) {
    const QString outside = home.path("outside");
    ASSERT_TRUE(files::ensurePrivateDir(outside));
    // Made here and not by begin, because the cases put their links and files into it.
    ASSERT_TRUE(files::ensurePrivateDir(tempRoot));
    const bool root = ::geteuid() == 0;  // only root can give a folder to another owner

    // Each arrange returns whether its setup worked, so a failed setup stops the test and does not
    // pass for a refusal.
    struct Case {
        const char *why;
        bool needsRoot;
        std::function<bool()> arrange;
    } cases[] = {
        {"staging folder is a link", false, [&] { return symlinkTo(outside, staging()); }},
        {"staging folder is a file", false, [&] { return bool(files::writeNew(staging(), "x")); }},
        {"staging folder of another owner", true,
         [&] { return QDir().mkpath(staging()) && ::chown(native(staging()).constData(), 65534, 65534) == 0; }},
        {"transfer folder is a link", false,
         [&] { return QDir().mkpath(staging()) && symlinkTo(outside, folderOf("t1")); }},
        {"transfer folder is a file", false,
         [&] { return QDir().mkpath(staging()) && bool(files::writeNew(folderOf("t1"), "x")); }},
        {"transfer folder of another owner", true,
         [&] {
             return QDir().mkpath(folderOf("t1")) && ::chown(native(folderOf("t1")).constData(), 65534, 65534) == 0;
         }},
        // The temp root itself must be private to us, whoever made it.
        {"temp root open to others", false, [&] { return ::chmod(native(tempRoot).constData(), 0777) == 0; }},
        {"temp root of another owner", true,
         [&] { return ::chown(native(tempRoot).constData(), 65534, 65534) == 0; }},
        {"temp root is a link", false,
         [&] { return ::rmdir(native(tempRoot).constData()) == 0 && symlinkTo(outside, tempRoot); }},
    };
    int ran = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // Without root these cases cannot be set up, and they are left out before anything on disk
        // is changed.
        if (c.needsRoot && !root) continue;
        ++ran;
        ASSERT_TRUE(c.arrange());
        WindowFileReceiver r(tempRoot);
        EXPECT_EQ(errorOf(r.begin("t1", 7, "a.txt", std::nullopt, 5, 1)), folderRefused);
        EXPECT_EQ(r.cancelActive(std::nullopt), std::nullopt);
        EXPECT_EQ(entries(outside), QStringList{});  // nothing written through the link
        // What the check found stays until a reset, which removes only real folders of ours.
        ::unlink(native(folderOf("t1")).constData());
        ::unlink(native(staging()).constData());
        // The unlinks before this remove links and plain files and fail on real folders, which are
        // left for this call. A link must be gone by now so that its target is not taken for the
        // staging folder.
        QDir(staging()).removeRecursively();
        ASSERT_FALSE(exists(staging()));
        ::unlink(native(tempRoot).constData());
        // Needed after the case that replaced the temp root with a link. Owner and mode are then
        // put back for the next case.
        ASSERT_TRUE(QDir().mkpath(tempRoot));
        ASSERT_EQ(::chown(native(tempRoot).constData(), ::geteuid(), ::getegid()), 0);
        ASSERT_EQ(::chmod(native(tempRoot).constData(), 0700), 0);
    }
    // Comes last so that every case that can run without root has run before the test is reported
    // as skipped.
    if (!root) GTEST_SKIP() << "ran " << ran << " cases; the other-owner cases need root";
}

// Another process of this user swaps the staging folder for a link to a folder that holds
// one named like the transfer, and back, again and again, while transfers begin and are
// cancelled: whatever interleaving it hits, nothing outside is made, changed or deleted.
TEST_F(WindowFileReceiverTest, AStagingFolderSwappedMidwayNeverLeadsOutside) {
    const QString outside = home.path("outside");
    ASSERT_TRUE(QDir().mkpath(outside + "/t1"));
    ASSERT_TRUE(files::writeNew(outside + "/t1/precious.txt", "mine"));
    // Leaves an empty staging folder behind, giving the other thread something to rename from its
    // first turn.
    beginT1();
    ASSERT_EQ(rx.cancelActive(std::nullopt), "t1");
    // Lies beside the staging folder, so each swap is a plain rename within one folder.
    const QString aside = tempRoot + "/aside";

    std::atomic<bool> stop{false};
    std::thread racer([&] {
        // The paths are encoded once outside the loop, which keeps the swaps quick and frequent.
        const QByteArray s = native(staging()), a = native(aside), o = native(outside);
        while (!stop.load()) {
            // Fails whenever the staging folder is not there at that moment; the loop then tries
            // again.
            if (::rename(s.constData(), a.constData()) != 0) continue;
            (void)::symlink(o.constData(), s.constData());
            // Lets the main thread run while the link is in place, the state the test wants begin
            // and cancelActive to meet.
            std::this_thread::yield();
            (void)::unlink(s.constData());
            (void)::rename(a.constData(), s.constData());
        }
    });
    int begun = 0;
    for (int i = 0; i < 3000; ++i) {
        // A refusal is a valid outcome when the link is found; only the successes are counted.
        if (rx.begin("t1", 7, "a.txt", std::nullopt, 5, 1).ok()) ++begun;
        rx.cancelActive(std::nullopt);
    }
    stop = true;
    // The thread must be joined before the checks, as it still moves folders until then.
    // Destroying a thread that was not joined would end the process, so no ASSERT that returns
    // early may stand between its start and this line.
    racer.join();

    EXPECT_EQ(entries(outside), QStringList{"t1"});
    EXPECT_EQ(entries(outside + "/t1"), QStringList{"precious.txt"});
    EXPECT_EQ(contents(outside + "/t1/precious.txt"), "mine");
    // If every begin had been refused, the checks above would hold without having tested anything.
    EXPECT_GT(begun, 0);
}

TEST_F(WindowFileReceiverTest, ResetDeletesLinksInsideButNeverWhatTheyPointTo) {
    const QString outside = home.path("outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(files::writeNew(outside + "/keep.txt", "mine"));
    // One finished and one active transfer, so that reset has to clear both kinds of folder.
    ASSERT_TRUE(drop("k1", "a.txt", "abc").ok());
    beginT1();
    // One link to a folder and one to a file: deleting through the first would empty the outside
    // folder.
    ASSERT_TRUE(symlinkTo(outside, folderOf("k1") + "/link"));
    ASSERT_TRUE(symlinkTo(outside + "/keep.txt", folderOf("t1") + "/file-link"));

    rx.reset();
    EXPECT_FALSE(exists(staging()));
    EXPECT_EQ(contents(outside + "/keep.txt"), "mine");
    EXPECT_EQ(rx.cancelActive(std::nullopt), std::nullopt);
}

TEST_F(WindowFileReceiverTest, StagingFolderThatCannotBeMade) {
    // Below a regular file nothing can be made.
    ASSERT_TRUE(files::writeNew(home.path("plain"), "x"));
    // Its parent is a regular file, so making the folder fails for every user, root included.
    WindowFileReceiver belowFile(home.path("plain") + "/tmp");
    EXPECT_EQ(errorOf(belowFile.begin("t1", 7, "a.txt", std::nullopt, 5, 1)),
              err("stage_io_error", "無法建立暫存目錄"));

    // No private temp folder could be had: nothing is staged, and never at "/".
    for (const QString &bad : {QString(), QString("relative/tmp")}) {
        WindowFileReceiver none(bad);
        EXPECT_EQ(none.stagingDir(), QString());
        EXPECT_EQ(errorOf(none.begin("t1", 7, "a.txt", std::nullopt, 5, 1)),
                  err("stage_io_error", "無法建立暫存目錄"));
        EXPECT_EQ(none.cancelActive(std::nullopt), std::nullopt);
        none.reset();
    }

    // A missing temp root is made, private.
    WindowFileReceiver deep(home.path("a/b/c"));
    // None of the three levels exists yet; the last one, the temp root itself, must end up
    // private.
    ASSERT_EQ(errorOf(deep.begin("t1", 7, "a.txt", std::nullopt, 5, 1)), std::nullopt);
    EXPECT_EQ(modeOf(home.path("a/b/c")), 0700u);
    deep.reset();
}

TEST_F(WindowFileReceiverTest, APartFileThatCannotBeMadeTakesItsFolderAlong) {
    // Room for exactly the two folder descriptors begin holds when it makes the part file
    // (the staging and the transfer folder; the temp root's goes once the staging folder is
    // open), none for the part file: descriptors are handed out lowest first.
    int next[3];
    // Finds the three lowest free descriptors by taking them and giving them back at once. If 3, 4
    // and 5 are free, a limit of 5 still allows 3 and 4 but not 5.
    for (int &fd : next) fd = ::dup(0);
    for (int fd : next) ::close(fd);
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Only the soft limit is lowered, so the process may raise it again afterwards.
    struct rlimit tight = saved;
    tight.rlim_cur = rlim_t(next[2]);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // The error is stored and not checked here, so that the limit is restored before the checks
    // need files of their own.
    const Error e = errorOf(rx.begin("t1", 7, "a.txt", std::nullopt, 5, 1));
    ::setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_EQ(e, err("stage_create_failed", "無法建立暫存檔"));
    EXPECT_TRUE(exists(staging()));
    // The transfer folder had already been made when the part file failed, so begin has to take it
    // away again. The staging folder stays.
    EXPECT_FALSE(exists(folderOf("t1")));
    EXPECT_EQ(rx.cancelActive(std::nullopt), std::nullopt);
}

TEST_F(WindowFileReceiverTest, AWriteThatFailsAbortsTheTransfer) {
    beginT1();
    // A file-size limit makes the write fail with EFBIG instead of raising SIGXFSZ.
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Without this the signal's default action would end the test process before write could
    // return its error.
    auto *oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = saved;
    // Less than the five bytes of "hello", so the chunk cannot be written in full.
    tight.rlim_cur = 3;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    const Error e = errorOf(rx.appendChunk("t1", 7, 0, hello));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(e, err("stage_write_failed", "寫入暫存檔失敗"));
    EXPECT_FALSE(exists(folderOf("t1")));
    // A failed write ends the transfer like a bad chunk does; sending the same chunk again is no
    // way to continue.
    EXPECT_EQ(errorOf(rx.appendChunk("t1", 7, 0, hello)), noActive);
}

// A finish whose folder or files were tampered with refuses, leaves the receiver idle and
// deletes the transfer folder (a real one of ours); nothing outside is touched.
TEST_F(WindowFileReceiverTest, FinishRefusesTamperedStaging) {
    const QString outside = home.path("outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(files::writeNew(outside + "/target.txt", "mine"));
    const auto finalizeFailed = err("stage_finalize_failed", "無法完成檔案暫存");

    // Each tamper runs after all bytes have arrived and before finish, so finish cannot rely on
    // what begin checked.
    struct Case {
        const char *why;
        std::function<bool()> tamper;
        WindowFileReceiverError expected;
        bool folderRemoved;  // false when the folder itself was swapped for a link
    } cases[] = {
        {"the final name is a link", [&] { return symlinkTo(outside + "/target.txt", folderOf("t1") + "/note.txt"); },
         finishRefused, true},
        {"the part file is a link",
         [&] { return ::unlink(native(partOf("t1")).constData()) == 0 && symlinkTo(outside + "/target.txt", partOf("t1")); },
         finishRefused, true},
        {"the part file is gone", [&] { return ::unlink(native(partOf("t1")).constData()) == 0; }, finishRefused, true},
        {"the transfer folder is a link",
         [&] {
             return ::rename(native(folderOf("t1")).constData(), native(home.path("moved")).constData()) == 0 &&
                    symlinkTo(home.path("moved"), folderOf("t1"));
         },
         finishRefused, false},
        {"the final name is a folder with something in it",
         [&] { return QDir().mkpath(folderOf("t1") + "/note.txt/x"); }, finalizeFailed, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        WindowFileReceiver r(tempRoot);
        // Ten bytes in one chunk make the transfer complete, so only the tampering can make finish
        // fail.
        ASSERT_EQ(errorOf(r.begin("t1", 7, "note.txt", std::nullopt, 10, 1)), std::nullopt);
        ASSERT_EQ(errorOf(r.appendChunk("t1", 7, 0, b64("0123456789"))), std::nullopt);
        ASSERT_TRUE(c.tamper());

        EXPECT_EQ(errorOf(r.finish("t1", 7)), c.expected);
        EXPECT_EQ(r.cancelActive(std::nullopt), std::nullopt);
        // When the folder itself was swapped, its name is now a link and not a real folder of
        // ours, so its removal is not expected.
        if (c.folderRemoved) {
            EXPECT_FALSE(exists(folderOf("t1")));
        }
        EXPECT_EQ(contents(outside + "/target.txt"), "mine");
        EXPECT_EQ(entries(outside), QStringList{"target.txt"});
        EXPECT_EQ(r.completedTransfer("t1", 7), std::nullopt);

        r.reset();
        // In the swapped-folder case the real transfer folder was moved here, out of reach of
        // reset.
        QDir(home.path("moved")).removeRecursively();
        ASSERT_FALSE(exists(staging()));
    }
}

TEST_F(WindowFileReceiverTest, AKeptFileThatFailsItsRecheckIsForgotten) {
    const auto done = drop("k1", "a.txt", "abc");
    ASSERT_TRUE(done.ok());
    const QString file = done.value().fileURL;
    const QString outside = home.path("elsewhere.txt");
    ASSERT_TRUE(files::writeNew(outside, "not a drop"));

    // The kept file is replaced by a link at the same path, so a check that only looks for the
    // path would still pass.
    ASSERT_EQ(::unlink(native(file).constData()), 0);
    ASSERT_TRUE(symlinkTo(outside, file));
    EXPECT_EQ(rx.completedTransfer("k1", 7), std::nullopt);
    // The failed recheck drops the entry from memory but deletes nothing on disk.
    EXPECT_TRUE(exists(folderOf("k1")));  // left until the next reset

    // Forgotten for good: a real file back in place does not bring the entry back.
    ASSERT_EQ(::unlink(native(file).constData()), 0);
    ASSERT_TRUE(files::writeNew(file, "abc"));
    EXPECT_EQ(rx.completedTransfer("k1", 7), std::nullopt);

    // A staging folder swapped for a link fails the recheck too.
    const auto again = drop("k2", "b.txt", "abc");
    ASSERT_TRUE(again.ok());
    // The kept file itself is unchanged and still reachable through the link, so the recheck must
    // look at the folders above it too.
    ASSERT_EQ(::rename(native(staging()).constData(), native(home.path("moved")).constData()), 0);
    ASSERT_TRUE(symlinkTo(home.path("moved"), staging()));
    EXPECT_EQ(rx.completedTransfer("k2", 7), std::nullopt);
}
