// The phone's file drops through the controller's handlers: the gate, the receiver's
// replies, delivery into the window behind both safety checks, opening with the window's
// application, and cancelling.

#include "InputRig.h"
#include "base/PrivateFiles.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QUrl>

using namespace kd;
using namespace kd::test;
using namespace std::chrono_literals;

namespace {

class FileDropTest : public InputRig {
protected:
    sim::SimPasteboard &pasteboard() { return world.pasteboard(); }

    static WindowClientFrame file(const char *type, const std::optional<QString> &id,
                                  std::optional<quint32> window = 3001u) {
        WindowClientFrame f = input(type, window);
        f.transferId = id;
        return f;
    }
    WindowServerFrame begin(const QString &id, const QString &name, qint64 bytes, qint64 chunks,
                            std::optional<quint32> window = 3001u) {
        WindowClientFrame f = file("fileBegin", id, window);
        f.fileName = name;
        f.totalBytes = bytes;
        f.totalChunks = chunks;
        return controller->handleFileBegin(f);
    }
    std::optional<WindowServerFrame> chunk(const QString &id, qint64 index, const QByteArray &bytes,
                                           std::optional<quint32> window = 3001u) {
        WindowClientFrame f = file("fileChunk", id, window);
        f.chunkIndex = index;
        f.data = QString::fromLatin1(bytes.toBase64());
        return controller->handleFileChunk(f);
    }
    WindowServerFrame end(const QString &id) { return controller->handleFileEnd(file("fileEnd", id)); }
    WindowServerFrame openWith(const QString &id) { return controller->handleFileOpenWith(file("fileOpenWith", id)); }
    // A whole drop in one chunk, answered by its "fileEnd".
    WindowServerFrame drop(const QString &id, const QString &name, const QByteArray &bytes) {
        EXPECT_EQ(begin(id, name, bytes.size(), 1).fileState, QStringLiteral("receiving"));
        EXPECT_EQ(chunk(id, 0, bytes)->fileState, QStringLiteral("receiving"));
        return end(id);
    }
    static WindowServerFrame status(const char *state, std::optional<quint32> window, const QString &id) {
        WindowServerFrame f;
        f.type = QStringLiteral("fileStatus");
        f.fileState = QLatin1String(state);
        f.windowId = window;
        f.transferId = id;
        return f;
    }
    static WindowServerFrame error(std::optional<quint32> window, const QString &id, const char *code,
                                   const QString &message) {
        WindowServerFrame f = status("error", window, id);
        f.error = QLatin1String(code);
        f.message = message;
        f.summary = message;
        return f;
    }
    int commandVs() const {
        int n = 0;
        for (const auto &p : posted(SyntheticEventType::keyDown))
            if (p.event.keyCode == 9) ++n;
        return n;
    }
    QString staged(const QString &id, const QString &name) const {
        return controller->fileReceiver().stagingDir() + "/" + id + "/" + name;
    }
};

}  // namespace

TEST_F(FileDropTest, ADropIsReceivedAndPastedIntoTheWindow) {
    clock.advance(3s);
    WindowServerFrame receiving = status("receiving", 3001u, "d1");
    receiving.totalBytes = 11;
    EXPECT_EQ(begin("d1", "../../notes.txt", 11, 2), receiving);
    EXPECT_EQ(lastActivity(), clock.monotonicMs());

    receiving.bytes = 5;
    EXPECT_EQ(chunk("d1", 0, "hello"), receiving);
    receiving.bytes = 11;
    EXPECT_EQ(chunk("d1", 1, " world"), receiving);

    clock.advance(3s);
    WindowServerFrame delivered = status("delivered", 3001u, "d1");
    delivered.bytes = 11;
    delivered.totalBytes = 11;
    delivered.deliveryMethod = QStringLiteral("paste");
    delivered.canOpenWith = true;
    delivered.summary = QStringLiteral("已貼進「Text」");
    EXPECT_EQ(end("d1"), delivered);
    EXPECT_EQ(lastActivity(), clock.monotonicMs());

    // On the pasteboard as the hub's own, pasted by one Command-V at the HID tap.
    const QString path = staged("d1", "notes.txt");
    EXPECT_EQ(pasteboard().items(),
              (std::vector<PasteboardItem>{{{QLatin1String(pasteboardtype::fileUrl), QUrl::fromLocalFile(path).toEncoded()}}}));
    EXPECT_EQ(controller->lastDropPasteboardChangeCount, pasteboard().changeCount());
    EXPECT_EQ(commandVs(), 1);
    EXPECT_TRUE(posted(SyntheticEventType::keyDown).front().target.isHidTap());
    EXPECT_EQ(files::readNoFollow(path), QByteArray("hello world"));

    // The session's end takes the drop off the pasteboard and the files off the disk.
    controller->restoreAll(QStringLiteral("close"));
    EXPECT_TRUE(pasteboard().items().empty());
    EXPECT_FALSE(QFile::exists(controller->fileReceiver().stagingDir()));
}

TEST_F(FileDropTest, AStillImageAlsoGoesOnThePasteboardAsPNG) {
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "JPEG"));
    EXPECT_EQ(drop("img", "photo.JPG", jpeg).deliveryMethod, QStringLiteral("paste"));
    const auto types = pasteboard().itemTypes();
    ASSERT_EQ(types.size(), 1u);
    EXPECT_TRUE(types[0].contains(QLatin1String(pasteboardtype::png)));
    EXPECT_EQ(QImage::fromData(*pasteboard().data(0, QLatin1String(pasteboardtype::png)), "PNG").size(), QSize(40, 30));
}

TEST_F(FileDropTest, TheGateRefusesWithTheReasonItFound) {
    WindowPermissions permissions{true, true};
    controller->permissionsOverride = [&] { return permissions; };
    struct Case {
        const char *why;
        std::function<void()> arrange;
        std::optional<quint32> window;
        const char *code;
        const char *message;
    } cases[] = {
        {"no Accessibility", [&] { permissions.accessibility = false; }, 3001u, "read_only",
         "目前為「只能看」模式，請先在 Mac 開啟輔助使用權限"},
        {"paused", [&] { controller->stateMachine.pausedByMac = true; }, 3001u, "paused_by_mac",
         "Mac 目前有人在使用，已暫停檔案傳送"},
        {"another window", [] {}, 3002u, "window_mismatch", "目標視窗已切換或關閉，無法傳送檔案"},
        {"no window named", [] {}, std::nullopt, "window_mismatch", "目標視窗已切換或關閉，無法傳送檔案"},
        {"the window turned protected", [&] { controller->hiddenApps = {QStringLiteral("Text")}; }, 3001u,
         "blocked_window", "這個視窗受到安全保護，無法傳送檔案"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        ASSERT_EQ(begin("t1", "a.txt", 10, 2).fileState, QStringLiteral("receiving"));
        c.arrange();
        const auto refused = error(c.window, "t1", c.code, QString::fromUtf8(c.message));
        EXPECT_EQ(chunk("t1", 0, "hello", c.window), refused);
        // The refused chunk stopped the transfer it named.
        permissions.accessibility = true;
        controller->stateMachine.pausedByMac = false;
        controller->hiddenApps.clear();
        if (!controller->stateMachine.activeWindowId) {
            ASSERT_EQ(open(3001).type, QStringLiteral("opened"));
        }
        EXPECT_EQ(chunk("t1", 0, "hello")->error, QStringLiteral("no_active_transfer"));
        EXPECT_EQ(controller->handleFileCancel(file("fileCancel", std::nullopt)), std::nullopt);
    }
    // A refused begin starts nothing.
    controller->stateMachine.pausedByMac = true;
    EXPECT_EQ(begin("t2", "a.txt", 10, 2).error, QStringLiteral("paused_by_mac"));
    controller->stateMachine.pausedByMac = false;
    EXPECT_EQ(controller->handleFileCancel(file("fileCancel", std::nullopt)), std::nullopt);
}

TEST_F(FileDropTest, MissingFieldsAndCancels) {
    WindowClientFrame noName = file("fileBegin", "t1");
    noName.totalBytes = 5;
    noName.totalChunks = 1;
    EXPECT_EQ(controller->handleFileBegin(noName), error(3001u, "t1", "invalid_file_begin", "缺少檔案傳送必要資訊"));
    EXPECT_EQ(controller->handleFileCancel(file("fileCancel", std::nullopt)), std::nullopt);  // nothing started

    ASSERT_EQ(begin("t1", "a.txt", 5, 1).fileState, QStringLiteral("receiving"));
    WindowClientFrame noData = file("fileChunk", "t1");
    noData.chunkIndex = 0;
    EXPECT_EQ(controller->handleFileChunk(noData), error(3001u, "t1", "invalid_chunk", "檔案分塊資料無效"));
    EXPECT_EQ(chunk("t1", 0, "hello")->error, QStringLiteral("no_active_transfer"));

    // Receiver refusals pass through with their own codes.
    EXPECT_EQ(begin("t2", "x.app.zip", 5, 1).error, QStringLiteral("dangerous_file_type"));
    EXPECT_EQ(begin("t2", "a.txt", 36'700'161, 1).error, QStringLiteral("file_too_large"));

    WindowServerFrame cancelled = status("cancelled", 3001u, "t3");
    cancelled.summary = QStringLiteral("已取消傳送");
    ASSERT_EQ(begin("t3", "a.txt", 5, 1).fileState, QStringLiteral("receiving"));
    EXPECT_EQ(controller->handleFileCancel(file("fileCancel", std::nullopt)), cancelled);  // whatever is active
    cancelled.transferId = QStringLiteral("never-begun");
    EXPECT_EQ(controller->handleFileCancel(file("fileCancel", QStringLiteral("never-begun"))), cancelled);
    EXPECT_EQ(controller->handleFileCancel(file("fileCancel", QStringLiteral("a/b"), 77u)),
              error(77u, "", "invalid_transfer_id", "檔案傳送識別碼無效"));
}

TEST_F(FileDropTest, NothingGoesOnThePasteboardWhileAPasswordFieldHasTheFocus) {
    world.setFocusedElement(301, addControl(3001, QStringLiteral("AXSecureTextField"), QStringLiteral("Password"),
                                            QRectF(20, 300, 300, 30)));
    const qint64 before = pasteboard().changeCount();
    EXPECT_EQ(drop("p1", "a.txt", "abc"),
              error(3001u, "p1", "blocked_window_overlap", QStringLiteral("目前焦點受安全保護，無法貼上檔案")));
    EXPECT_EQ(pasteboard().changeCount(), before);
    EXPECT_EQ(commandVs(), 0);
    EXPECT_EQ(openWith("p1").error, QStringLiteral("file_not_found"));
}

TEST_F(FileDropTest, TheSecondCheckAfterActivationWithdrawsTheDrop) {
    int asked = 0;
    controller->axFocusedElementProvider = [&](qint32) {
        std::optional<AXWindowCandidate> c;
        if (++asked == 2) {
            c = AXWindowCandidate{};
            c->role = QStringLiteral("AXSecureTextField");
        }
        return c;
    };
    pasteboard().otherAppWrites(QStringLiteral("Notes"), {{{QLatin1String(pasteboardtype::plainText), "mine"}}});
    EXPECT_EQ(drop("p1", "a.txt", "abc").error, QStringLiteral("blocked_window_overlap"));
    EXPECT_TRUE(pasteboard().items().empty());
    EXPECT_EQ(controller->lastDropPasteboardChangeCount, std::nullopt);
    EXPECT_EQ(commandVs(), 0);
    EXPECT_EQ(openWith("p1").error, QStringLiteral("file_not_found"));
}

TEST_F(FileDropTest, APasteThatCannotBePostedLeavesTheFileOnTheClipboard) {
    world.eventCreationFailsFor = [](const SyntheticEvent &e, int) { return e.keyCode == 9; };
    const WindowServerFrame f = drop("c1", "a.txt", "abc");
    EXPECT_EQ(f.fileState, QStringLiteral("delivered"));
    EXPECT_EQ(f.deliveryMethod, QStringLiteral("clipboard_only"));
    EXPECT_EQ(f.summary, QStringLiteral("已複製到 Mac 剪貼簿，請在「Text」按 ⌘V"));
    EXPECT_EQ(pasteboard().itemTypes().at(0), QStringList{QLatin1String(pasteboardtype::fileUrl)});
    EXPECT_TRUE(controller->stateMachine.heldKeyCodes.empty());
}

TEST_F(FileDropTest, OpeningWithTheWindowsApplication) {
    ASSERT_EQ(drop("o1", "a.txt", "abc").canOpenWith, true);
    // No application is known for the window's bundle id.
    EXPECT_EQ(openWith("o1"), error(3001u, "o1", "open_with_failed", QStringLiteral("無法用「Text」開啟這個檔案")));

    world.installedApps[QStringLiteral("com.example.text")] = QStringLiteral("/Applications/Text.app");
    WindowServerFrame opened = status("delivered", 3001u, "o1");
    opened.deliveryMethod = QStringLiteral("open_with");
    opened.summary = QStringLiteral("已用「Text」打開");
    opened.canOpenWith = true;
    opened.bytes = 3;
    opened.totalBytes = 3;
    EXPECT_EQ(openWith("o1"), opened);
    EXPECT_EQ(openWith("o1"), opened);  // kept: it may be opened again
    ASSERT_FALSE(world.workspaceCalls.empty());
    EXPECT_EQ(world.workspaceCalls.back(),
              (sim::WorkspaceCall{QStringLiteral("openFileWithApplication"), staged("o1", "a.txt"),
                                  QStringLiteral("/Applications/Text.app")}));

    // Three later drops evict it.
    for (const char *id : {"o2", "o3", "o4"}) ASSERT_EQ(drop(id, "b.txt", "x").fileState, QStringLiteral("delivered"));
    EXPECT_EQ(openWith("o1").error, QStringLiteral("file_not_found"));
    EXPECT_EQ(openWith("o2").fileState, QStringLiteral("delivered"));
}

TEST_F(FileDropTest, ATerminalIsNeverAskedToOpenADrop) {
    addApp(310, QStringLiteral("Terminal"), QStringLiteral("com.apple.Terminal"));
    addWindow(3100, 310, QStringLiteral("zsh"), QRectF(50, 50, 800, 500));
    world.installedApps[QStringLiteral("com.apple.Terminal")] = QStringLiteral("/Applications/Utilities/Terminal.app");
    ASSERT_EQ(open(3100).type, QStringLiteral("opened"));
    WindowClientFrame b = file("fileBegin", "t1", 3100u);
    b.fileName = QStringLiteral("notes.txt");
    b.totalBytes = 3;
    b.totalChunks = 1;
    ASSERT_EQ(controller->handleFileBegin(b).fileState, QStringLiteral("receiving"));
    ASSERT_TRUE(chunk("t1", 0, "abc", 3100u));
    const WindowServerFrame delivered = controller->handleFileEnd(file("fileEnd", "t1", 3100u));
    EXPECT_EQ(delivered.fileState, QStringLiteral("delivered"));
    EXPECT_EQ(delivered.canOpenWith, false);
    EXPECT_EQ(controller->handleFileOpenWith(file("fileOpenWith", "t1", 3100u)),
              error(3100u, "t1", "blocked_target_app", QStringLiteral("基於安全考量，不支援直接用「Terminal」開啟檔案")));
    for (const auto &call : world.workspaceCalls) EXPECT_NE(call.op, QStringLiteral("openFileWithApplication"));
}
