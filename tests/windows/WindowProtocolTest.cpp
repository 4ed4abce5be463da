/*
 * Checks how WindowProtocol turns JSON text into the bridge structs and back: what decode refuses,
 * which keys encode writes and which values survive the round trip. The helpers make a variant of
 * a good message by changing one dotted path, and reduce written JSON to sorted key lists. Reading
 * tests decode such variants; writing tests fill a struct, encode it and look at the result
 * through Qt's own parser or as raw bytes. One bad field makes decode return an empty optional for
 * the whole message, and a number that JSON cannot express does the same to encode. The last test
 * compares the writing of frames that carry image data with the general template, byte for byte.
 */
#include "windows/WindowProtocol.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <functional>

using namespace kd;

namespace {

// A message that decodes as it stands, so when a variant of it is refused, the one changed key is
// the cause. Changing it can alter what many rows below prove.
const char *kClientMessage = R"({"t":"client","sessionId":"s1","frame":{"type":"tap","windowId":7,"x":0.2,"y":0.3,"clicks":2,"inputSeq":5,"sentAtMs":1700000000123}})";
const char *kSettingsMessage = R"({"t":"settings","enabled":true,"hiddenApps":["com.apple.Safari","Notes"]})";

// The text is wrapped in an array because a bare value such as null or 7.5 may not be accepted as
// a document. Text that does not parse yields an undefined value, and inserting that into a
// QJsonObject removes the key, so a typing slip in a table row would quietly test an absent key
// instead.
QJsonValue jsonValue(const char *text) { return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().at(0); }

// `base` with the value at a dotted path replaced (nullptr removes the key).
QByteArray with(const char *base, const QString &path, const char *value) {
    // A std::function, since a lambda has no name by which to call itself. QJsonObject is a value
    // and toObject() returns a copy, so each level has to insert the changed child back into its
    // parent; without that the edit would be lost.
    std::function<QJsonObject(QJsonObject, QStringList)> set = [&](QJsonObject o, QStringList keys) {
        // For "frame.type" the first call takes "frame" and passes on ["type"]; the second takes
        // "type", finds no keys left and makes the change. takeFirst() needs a non-empty list,
        // which holds because split() returns at least one part and the recursion stops when none
        // remain.
        const QString k = keys.takeFirst();
        // A missing parent, or one that is not an object, reads as an empty object and is created
        // on the way. Arrays are not walked, so a path cannot reach into a list.
        if (!keys.isEmpty()) o.insert(k, set(o.value(k).toObject(), keys));
        else if (value == nullptr) o.remove(k);
        else o.insert(k, jsonValue(value));
        return o;
    };
    // The text is parsed and written anew, so spacing and key order may differ from base. A number
    // past the 64-bit range, such as 9223372036854775808, passes through a double here.
    const QJsonObject o = set(QJsonDocument::fromJson(base).object(), path.split(QLatin1Char('.')));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Sorted in the same way as the expected list, so that a comparison asks which keys there are and
// not in what order they were written.
QStringList keysOf(const QJsonObject &o) {
    QStringList k = o.keys();
    k.sort();
    return k;
}

// Takes its list by value, so a braced literal can be passed in the order that reads best.
QStringList sorted(QStringList k) {
    k.sort();
    return k;
}

// Searches to any depth, because a null inside a window row would not show in the key lists of the
// envelope or the frame. An empty object holds no null, so this check alone does not prove that
// anything was written.
bool holdsNull(const QJsonValue &v) {
    if (v.isNull() || v.isUndefined()) return true;
    if (v.isArray()) {
        for (const auto &x : v.toArray())
            if (holdsNull(x)) return true;
    }
    if (v.isObject()) {
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it)
            if (holdsNull(it.value())) return true;
    }
    return false;
}

// A failed encode gives an empty object, so the caller's key comparison fails with a readable
// message instead of an empty optional being dereferenced.
QJsonObject written(const BridgeServerEnvelope &e) {
    const auto bytes = WindowProtocol::encode(e);
    if (!bytes) return {};
    return QJsonDocument::fromJson(*bytes).object();
}

// Values chosen to be awkward: the largest 32-bit id, a negative pid, a name outside ASCII, and a
// title with a slash and quotes. The two flags differ, so writing one under the other's key breaks
// the round trip.
MacWindowInfo row() {
    MacWindowInfo w;
    // 2^32 - 1, which turns negative if it passes through a signed 32-bit integer.
    w.id = 4294967295u;
    w.pid = -3;
    w.appName = QStringLiteral("備忘錄");
    w.bundleId = QStringLiteral("com.apple.Notes");
    w.title = QStringLiteral("Groceries / \"list\"");
    w.width = 800;
    w.height = 600;
    w.minimized = true;
    w.onScreen = false;
    // The slash is a Base64 digit and has to come back unchanged.
    w.thumbnail = QStringLiteral("/9j/AA==");
    w.appIcon = QStringLiteral("iVBO");
    return w;
}

}  // namespace

// Every row alters a single key of a good message. The limits come in pairs: windowId 4294967295
// reads and 4294967296 does not, and sentAtMs reads up to 9223372036854775807 but not one higher.
// For clicks, 1e300 is a whole number yet far too large, so a test for wholeness alone would let
// it in.
TEST(WindowProtocol, ReadsMessagesAllOrNothing) {
    struct Case {
        const char *base;
        const char *path;
        const char *value;  // nullptr removes the key
        bool reads;
    } cases[] = {
        // A frame without type fails the whole message, although the frame itself is optional.
        {kClientMessage, "frame.type", nullptr, false},
        {kClientMessage, "frame.type", "null", false},
        {kClientMessage, "frame.type", "3", false},
        {kClientMessage, "frame", nullptr, true},
        {kClientMessage, "frame", "null", true},
        {kClientMessage, "frame", "\"tap\"", false},
        {kClientMessage, "t", nullptr, false},
        {kClientMessage, "t", "null", false},
        // Integers must be whole and fit their width.
        {kClientMessage, "frame.windowId", "-1", false},
        {kClientMessage, "frame.windowId", "4294967296", false},
        {kClientMessage, "frame.windowId", "4294967295", true},
        {kClientMessage, "frame.windowId", "7.5", false},
        {kClientMessage, "frame.windowId", "\"7\"", false},
        {kClientMessage, "frame.clicks", "1.5", false},
        {kClientMessage, "frame.clicks", "-9223372036854775808", true},
        {kClientMessage, "frame.clicks", "1e300", false},
        {kClientMessage, "frame.sentAtMs", "9223372036854775807", true},
        {kClientMessage, "frame.sentAtMs", "9223372036854775808", false},
        {kClientMessage, "frame.totalBytes", "-1", true},
        {kClientMessage, "frame.x", "\"left\"", false},
        {kClientMessage, "frame.modifiers", "\"cmd\"", false},
        {kClientMessage, "frame.modifiers", "[\"cmd\",1]", false},
        {kClientMessage, "frame.text", "[]", false},
        // Null optionals read as absent.
        {kClientMessage, "frame.windowId", "null", true},
        {kClientMessage, "frame.modifiers", "null", true},
        {kClientMessage, "sessionId", "null", true},
        // Unknown keys are ignored, in frames and in envelopes.
        {kClientMessage, "frame.pressure", "{\"a\":[1,null]}", true},
        {kClientMessage, "relay", "\"x\"", true},
        // Fields the hub never reads are still type-checked.
        {kClientMessage, "frame.targetWidth", "1280", true},
        {kClientMessage, "frame.targetWidth", "\"wide\"", false},
        {kClientMessage, "frame.targetHeight", "2.5", false},
        {kClientMessage, "frame.actionIndex", "-1.5", false},
        {kClientMessage, "frame.title", "3", false},
        {kClientMessage, "frame.title", "null", true},
        {kClientMessage, "deviceId", "42", false},
        // A string where a boolean belongs is not read as switched on.
        {kSettingsMessage, "enabled", "\"true\"", false},
        {kSettingsMessage, "enabled", "1", false},
        {kSettingsMessage, "enabled", "null", true},
        {kSettingsMessage, "hiddenApps", "[\"a\",null]", false},
        {kSettingsMessage, "hiddenApps", "\"a\"", false},
    };
    for (const auto &c : cases) {
        // The null pointer must be replaced before it reaches std::string, which may not be built
        // from one.
        SCOPED_TRACE(std::string(c.path) + "=" + (c.value ? c.value : "<absent>"));
        const auto m = WindowProtocol::decode<BridgeOutboundMessage>(with(c.base, QString::fromLatin1(c.path), c.value));
        // Looks just at whether the message was accepted; the next test checks the values.
        EXPECT_EQ(m.has_value(), c.reads);
    }
    // Text cut short, a good message wrapped in an array, and no text at all. They are written out
    // because with() can produce nothing but a well-formed object.
    EXPECT_FALSE(WindowProtocol::decode<BridgeOutboundMessage>("{\"t\":\"client\""));
    EXPECT_FALSE(WindowProtocol::decode<BridgeOutboundMessage>("[{\"t\":\"client\"}]"));
    EXPECT_FALSE(WindowProtocol::decode<BridgeOutboundMessage>(""));
}

TEST(WindowProtocol, ReadsTheValuesAndNullsAsAbsent) {
    const auto m = WindowProtocol::decode<BridgeOutboundMessage>(kClientMessage);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->t, "client");
    EXPECT_EQ(m->sessionId, QStringLiteral("s1"));
    ASSERT_TRUE(m->frame);
    EXPECT_EQ(m->frame->type, "tap");
    // Comparing an optional with a plain value is false when the optional is empty, so this also
    // proves that the field was found.
    EXPECT_EQ(m->frame->windowId, 7u);
    EXPECT_EQ(m->frame->clicks, 2);
    EXPECT_EQ(m->frame->sentAtMs, 1700000000123);
    // Exact comparison is right here: the parser and the compiler both turn the decimal 0.2 into
    // the nearest double.
    EXPECT_EQ(m->frame->x, 0.2);
    EXPECT_FALSE(m->frame->dx);

    // Two fields are null and sessionId has no key at all; the reader of the struct must see no
    // difference.
    const auto open = WindowProtocol::decode<BridgeOutboundMessage>(
        R"({"t":"client","frame":{"type":"open","windowId":null,"maxFps":null}})");
    // The && keeps open from being dereferenced when decoding failed.
    ASSERT_TRUE(open && open->frame);
    EXPECT_FALSE(open->frame->windowId);
    EXPECT_FALSE(open->frame->maxFps);
    EXPECT_FALSE(open->sessionId);

    // The seq is 2^53 + 1. A double would round it to 9007199254740992, so this fails if integers
    // are ever read through one.
    const auto big = WindowProtocol::decode<BridgeOutboundMessage>(
        R"({"t":"client","frame":{"type":"ping","seq":9007199254740993,"sentAtMs":-9223372036854775808}})");
    ASSERT_TRUE(big && big->frame);
    EXPECT_EQ(big->frame->seq, 9007199254740993LL);
    EXPECT_EQ(big->frame->sentAtMs, std::numeric_limits<qint64>::min());

    const auto settings = WindowProtocol::decode<BridgeOutboundMessage>(kSettingsMessage);
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->enabled, true);
    EXPECT_EQ(settings->hiddenApps, (std::vector<QString>{"com.apple.Safari", "Notes"}));
}

// Fields that a case leaves unset must be missing from the output, neither null nor a default.
// When a frame gains a field, add it both to fill and to keys, as the comparison is exact in both
// directions.
TEST(WindowProtocol, EveryServerFrameTypeCarriesExactlyItsFields) {
    struct Case {
        // Not unique: pong, fileStatus and voiceStatus appear twice, since one type may carry
        // different sets of fields.
        const char *type;
        std::function<void(WindowServerFrame &)> fill;
        // Leaves out "type", which is added at the comparison because each frame carries it.
        QStringList keys;
    };
    const std::vector<Case> cases = {
        {"state",
         [](WindowServerFrame &f) {
             f.enabled = true;
             f.bridgeConnected = true;
             // False has to be written like true; a writer that drops false values would lose this
             // key.
             f.screenRecording = false;
             f.accessibility = true;
             f.readOnly = false;
             f.pausedByMac = true;
             f.pausedReason = QStringLiteral("mac_user_active");
             f.activeWindowId = 12;
             f.error = QStringLiteral("no_screen_recording");
         },
         {"enabled", "bridgeConnected", "screenRecording", "accessibility", "readOnly", "pausedByMac", "pausedReason",
          "activeWindowId", "error"}},
        {"windows",
         [](WindowServerFrame &f) {
             MacWindowInfo bare = row();
             bare.thumbnail.reset();
             bare.appIcon.reset();
             // An empty string is still a value, so bundleId stays in the row, unlike the two
             // pictures that were reset.
             bare.bundleId.clear();
             f.windows = std::vector<MacWindowInfo>{row(), bare};
             f.atMs = 1700000000123;
         },
         {"windows", "atMs"}},
        {"opened",
         [](WindowServerFrame &f) {
             f.windowId = 12;
             f.readOnly = true;
             f.requestedWidth = f.actualWidth = f.originalWidth = 1024;
             f.actualHeight = f.originalHeight = 1;
             f.minWidthClamped = false;
         },
         {"windowId", "readOnly", "requestedWidth", "actualWidth", "originalWidth", "actualHeight", "originalHeight",
          "minWidthClamped"}},
        {"frame",
         [](WindowServerFrame &f) {
             f.windowId = 12;
             f.seq = 1;
             f.sentAtMs = 9007199254740993;
             f.mime = QStringLiteral("image/jpeg");
             f.width = 2048;
             f.height = 1536;
             f.data = QStringLiteral("/9j/4AAQ");
             // Matches the data above: eight Base64 digits without padding stand for 8 / 4 * 3 = 6
             // bytes.
             f.bytes = 6;
             f.echoInputSeq = 77;
             f.echoSentAtMs = 1700000000001;
         },
         {"windowId", "seq", "sentAtMs", "mime", "width", "height", "data", "bytes", "echoInputSeq", "echoSentAtMs"}},
        {"restored", [](WindowServerFrame &f) { f.reason = QStringLiteral("idle_timeout"); }, {"reason"}},
        {"ack",
         [](WindowServerFrame &f) {
             f.ok = false;
             f.method = QStringLiteral("blocked_overlap");
             f.error = QStringLiteral("blocked_window_overlap");
             f.inputSeq = 3;
             f.sentAtMs = -1;
         },
         {"ok", "method", "error", "inputSeq", "sentAtMs"}},
        {"pong", [](WindowServerFrame &f) { f.hubAtMs = 1700000000999; }, {"hubAtMs"}},
        {"pong",
         [](WindowServerFrame &f) {
             f.hubAtMs = 1700000000999;
             f.seq = 4;
             f.sentAtMs = 1700000000000;
         },
         {"hubAtMs", "seq", "sentAtMs"}},
        {"error",
         [](WindowServerFrame &f) {
             f.code = QStringLiteral("snapshot_unavailable");
             f.message = QStringLiteral("暫時無法取得畫面");
             f.windowId = 12;
         },
         {"code", "message", "windowId"}},
        {"fileStatus",
         [](WindowServerFrame &f) {
             f.fileState = QStringLiteral("error");
             f.transferId = QStringLiteral("t-1_a");
             f.windowId = 12;
             f.error = QStringLiteral("read_only");
             f.message = f.summary = QStringLiteral("目前為「只能看」模式");
         },
         {"fileState", "transferId", "windowId", "error", "message", "summary"}},
        {"fileStatus",
         [](WindowServerFrame &f) {
             f.fileState = QStringLiteral("delivered");
             f.transferId = QStringLiteral("t-1_a");
             f.windowId = 12;
             f.bytes = f.totalBytes = 1048576;
             f.summary = QStringLiteral("已貼上 a.png");
             f.deliveryMethod = QStringLiteral("paste");
             f.canOpenWith = true;
         },
         {"fileState", "transferId", "windowId", "bytes", "totalBytes", "summary", "deliveryMethod", "canOpenWith"}},
        // The voice pipeline writes the planned point on "acting" and "done".
        {"voiceStatus",
         [](WindowServerFrame &f) {
             f.windowId = 12;
             f.voiceState = QStringLiteral("acting");
             f.summary = QStringLiteral("點一下「傳送」");
             // Both coordinates lie outside 0 to 1, and the round trip requires them back as they
             // are, so neither writer nor reader may clamp them.
             f.x = 1.4;
             f.y = -0.2;
         },
         {"windowId", "voiceState", "summary", "x", "y"}},
        {"voiceStatus",
         [](WindowServerFrame &f) {
             f.windowId = 12;
             f.voiceState = QStringLiteral("refused");
             f.summary = QStringLiteral("安全保護");
         },
         {"windowId", "voiceState", "summary"}},
    };
    for (const auto &c : cases) {
        // The key list is part of the trace because the type alone does not tell the two pong
        // cases apart.
        SCOPED_TRACE(std::string(c.type) + " " + c.keys.join(',').toStdString());
        BridgeServerEnvelope e;
        e.sessionId = QStringLiteral("s1");
        e.frame.type = QString::fromLatin1(c.type);
        // Runs after the type is set and works on a fresh envelope, so nothing leaks from one case
        // into the next.
        c.fill(e.frame);

        const QJsonObject o = written(e);
        EXPECT_EQ(keysOf(o), sorted({"t", "sessionId", "frame"}));
        EXPECT_EQ(o.value("t").toString(), "server");
        EXPECT_FALSE(holdsNull(o));
        // Equal lists mean no key is missing and none is extra.
        EXPECT_EQ(keysOf(o.value("frame").toObject()), sorted(c.keys + QStringList{"type"}));

        const auto back = WindowProtocol::decode<BridgeServerEnvelope>(*WindowProtocol::encode(e));
        ASSERT_TRUE(back);
        // The key lists say nothing about values; this catches a field written under another one's
        // key or cut to a smaller width.
        EXPECT_EQ(*back, e);
    }
}

TEST(WindowProtocol, WritesRowsWithTheirFieldsAndTimesAsIntegers) {
    BridgeServerEnvelope e;
    e.frame.type = QStringLiteral("windows");
    MacWindowInfo bare = row();
    bare.thumbnail.reset();
    bare.appIcon.reset();
    e.frame.windows = std::vector<MacWindowInfo>{row(), bare};
    // Again 2^53 + 1, the first whole number that a double cannot hold.
    e.frame.atMs = 9007199254740993;
    const QByteArray bytes = *WindowProtocol::encode(e);
    // Searches the raw bytes, since a number written in exponent form could look the same once
    // parsed.
    EXPECT_TRUE(bytes.contains("\"atMs\":9007199254740993")) << bytes.constData();
    EXPECT_TRUE(bytes.contains("\"id\":4294967295")) << bytes.constData();
    // Shows that the compact form is used. A line break inside a string would be escaped, so any
    // real one would come from formatting.
    EXPECT_FALSE(bytes.contains('\n'));

    const QJsonArray rows = QJsonDocument::fromJson(bytes).object().value("frame").toObject().value("windows").toArray();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(keysOf(rows.at(0).toObject()), sorted({"id", "pid", "appName", "bundleId", "title", "width", "height",
                                                      "minimized", "onScreen", "thumbnail", "appIcon"}));
    // The keys of the two pictures disappear from this row while the first row keeps them, so each
    // row is written from its own fields.
    EXPECT_EQ(keysOf(rows.at(1).toObject()),
              sorted({"id", "pid", "appName", "bundleId", "title", "width", "height", "minimized", "onScreen"}));
}

// sessionId is left unset here, and its key must be gone rather than null. The "t" key appears
// without being set, so it comes from the envelope itself.
TEST(WindowProtocol, EnvelopeWithoutSessionHasOnlyTypeAndFrame) {
    BridgeServerEnvelope e;
    e.frame.type = QStringLiteral("pong");
    e.frame.hubAtMs = 1700000000000;
    const QJsonObject o = written(e);
    EXPECT_EQ(keysOf(o), sorted({"t", "frame"}));
    EXPECT_EQ(keysOf(o.value("frame").toObject()), sorted({"type", "hubAtMs"}));
}

TEST(WindowProtocol, MetaEnvelopeLeavesOutAnAbsentCount) {
    BridgeMetaEnvelope m;
    m.screenRecording = true;
    // The whole text is compared, so key order counts. accessibility was not set and is still
    // written as false, whereas the optional windowCount leaves no trace.
    EXPECT_EQ(*WindowProtocol::encode(m), R"({"accessibility":false,"screenRecording":true,"t":"meta"})");
    m.windowCount = 3;
    const auto back = WindowProtocol::decode<BridgeMetaEnvelope>(*WindowProtocol::encode(m));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m);
    // accessibility is missing. A plain boolean is required when reading, unlike windowCount,
    // whose absence is fine.
    EXPECT_FALSE(WindowProtocol::decode<BridgeMetaEnvelope>(R"({"t":"meta","screenRecording":true})"));
}

TEST(WindowProtocol, UnusedWireFieldsAreCheckedWhenReadAndNeverWritten) {
    // The hub's own frames as the phone reads them: windowCount, items and a row's
    // lastActiveAt are accepted...
    const char *server = R"({"t":"server","frame":{"type":"windows","windowCount":1,"atMs":5,
        "items":[{"index":0,"title":"Open","enabled":true}],
        "windows":[{"id":1,"pid":2,"appName":"A","bundleId":"","title":"T","width":3,"height":4,
                    "minimized":false,"onScreen":true,"lastActiveAt":1700000000000}]}})";
    const auto e = WindowProtocol::decode<BridgeServerEnvelope>(server);
    ASSERT_TRUE(e);
    const QByteArray again = *WindowProtocol::encode(*e);
    // Searches the entire text, values included, so the sample message must not use these words as
    // a title or name.
    for (const char *gone : {"windowCount", "items", "lastActiveAt"}) EXPECT_FALSE(again.contains(gone)) << gone;

    // ...and a mistyped one fails the whole message.
    struct Case {
        const char *path;
        const char *value;
    } bad[] = {
        {"frame.windowCount", "\"1\""},
        {"frame.windowCount", "1.5"},
        {"frame.items", "[{\"index\":0,\"title\":\"Open\"}]"},
        {"frame.items", "[{\"index\":0.5,\"title\":\"Open\",\"enabled\":true}]"},
        {"frame.items", "{}"},
        {"frame.x", "\"0.5\""},
    };
    // Each row spoils or adds one key of the message accepted above, so acceptance there is what
    // gives these refusals their meaning.
    for (const auto &c : bad) {
        SCOPED_TRACE(c.path);
        EXPECT_FALSE(WindowProtocol::decode<BridgeServerEnvelope>(with(server, QString::fromLatin1(c.path), c.value)));
    }
    // The field sits inside the windows array, out of reach for with(), so the text itself is
    // edited. This works because the number occurs once in the sample; the added .5 makes it no
    // longer whole.
    const QByteArray badRow = QByteArray(server).replace("1700000000000", "1700000000000.5");
    EXPECT_FALSE(WindowProtocol::decode<BridgeServerEnvelope>(badRow));

    // The phone's frames as the hub reads them: the unused fields are dropped on writing.
    const auto m = WindowProtocol::decode<BridgeOutboundMessage>(
        R"({"t":"client","frame":{"type":"open","windowId":3,"targetWidth":1,"targetHeight":2,"actionIndex":3,"title":"x"}})");
    ASSERT_TRUE(m);
    // Encodes the frame alone, without its message, and four of its six keys are gone.
    EXPECT_EQ(keysOf(QJsonDocument::fromJson(*WindowProtocol::encode(*m->frame)).object()),
              sorted({"type", "windowId"}));
}

// Sets each field that the client frame writes, including zeros and text that needs escaping. A
// new field belongs here too, with the count below raised.
TEST(WindowProtocol, PhoneSideRoundTripsEveryClientField) {
    BridgeOutboundMessage m;
    m.t = QStringLiteral("client");
    m.sessionId = QStringLiteral("s1");
    m.deviceId = QStringLiteral("d1");
    WindowClientFrame f;
    f.type = QStringLiteral("fileBegin");
    f.windowId = 1;
    f.thumbWidth = 360;
    f.maxFps = 30;
    f.quality = 0.62;
    // Zero is a position, not a missing value. The same goes for chunkIndex, where 0 is a valid
    // number to send.
    f.x = 0;
    f.y = 1;
    f.clicks = 3;
    f.dx = -2.5;
    f.dy = 10000;
    f.text = QStringLiteral("你好 \"there\"\n");
    f.key = QStringLiteral("return");
    f.modifiers = std::vector<QString>{"cmd", "shift"};
    f.inputSeq = 8;
    f.seq = 9;
    f.sentAtMs = 1700000000123;
    f.transferId = QStringLiteral("abc-1");
    f.fileName = QStringLiteral("照片.heic");
    f.mime = QStringLiteral("image/heic");
    f.totalBytes = 1 << 20;
    f.chunkIndex = 0;
    f.totalChunks = 4;
    f.data = QStringLiteral("AAEC");
    m.frame = f;

    const QByteArray bytes = *WindowProtocol::encode(m);
    // The 23 keys are the type and the 22 other fields set above. Fewer would mean that a set
    // field was dropped, for instance because it was zero.
    EXPECT_EQ(keysOf(QJsonDocument::fromJson(bytes).object().value("frame").toObject()).size(), 23);
    const auto back = WindowProtocol::decode<BridgeOutboundMessage>(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, m);

    BridgeOutboundMessage settings;
    settings.t = QStringLiteral("settings");
    settings.enabled = false;
    // A list that is present but empty, which must be written as [] and not left out: "nothing
    // hidden" differs from "no change given". The unset sessionId, deviceId and frame do disappear
    // from the text.
    settings.hiddenApps = std::vector<QString>{};
    EXPECT_EQ(*WindowProtocol::encode(settings), R"({"enabled":false,"hiddenApps":[],"t":"settings"})");
}

TEST(WindowProtocol, AFrameThatCannotBeWrittenIsNotSent) {
    BridgeServerEnvelope e;
    e.frame.type = QStringLiteral("voiceStatus");
    // JSON has no form for NaN or infinity, so encode has to refuse the envelope as a whole rather
    // than write a null or drop the coordinate.
    e.frame.x = std::nan("");
    EXPECT_FALSE(WindowProtocol::encode(e));
    // Made finite again first, so that y alone can cause the second refusal.
    e.frame.x = 0.5;
    e.frame.y = HUGE_VAL;
    EXPECT_FALSE(WindowProtocol::encode(e));
}

// A frame's Base64 is copied into the envelope as it is: the text is the general writer's,
// byte for byte, whatever the frame holds; text that needs escaping takes the general way.
TEST(WindowProtocol, FrameEnvelopeIsWrittenExactlyAsTheGeneralWriterWritesIt) {
    QByteArray jpeg;
    // As 7 is odd, any 256 steps in a row visit each byte value once. The 3 * 256 + 2 = 770 bytes
    // leave two over after the groups of three, which gives exactly one "=" at the end.
    for (int i = 0; i < 3 * 256 + 2; ++i) jpeg.append(char(i * 7 % 256));  // every Base64 digit, and padding
    const QString base64 = QString::fromLatin1(jpeg.toBase64());
    // Guards the sample itself: if the length above changes to a multiple of three, the padding
    // would go untested without this.
    ASSERT_TRUE(base64.endsWith(QLatin1Char('=')));

    std::vector<std::pair<QString, std::optional<QString>>> cases;  // data, session
    cases.push_back({base64, QStringLiteral("5b0e8f36-2c57-4d8e-9f0a-6c1d2e3f4a5b")});
    cases.push_back({base64, std::nullopt});
    cases.push_back({base64, QStringLiteral("\"data\":\"\" 會話 \\ \n")});  // the key inside a value
    // Covers the whole ASCII range in the middle of plain text, including the null character, the
    // control characters, the quote and the backslash. A character wrongly taken as needing no
    // escape makes the two outputs differ.
    for (char16_t c = 0; c < 0x80; ++c) cases.push_back({QStringLiteral("ab") + QChar(c) + QStringLiteral("cd"), QStringLiteral("s")});
    // Text outside ASCII, half of a surrogate pair, text that looks like the data key, and a null
    // string. No fixed output is expected for them; both ways must simply agree.
    for (const QString &odd : {QStringLiteral("é"), QStringLiteral("中文"), QStringLiteral("😀"), QString(QChar(0xD800)),
                               QStringLiteral("\"data\":\"\""), QString()})
        cases.push_back({odd, QStringLiteral("s")});

    for (const auto &[data, session] : cases) {
        // Shortened because the Base64 is over a thousand characters long. The three cases that
        // share it therefore show the same trace.
        SCOPED_TRACE(data.left(12).toStdString());
        BridgeServerEnvelope e;
        e.sessionId = session;
        e.frame.type = QStringLiteral("frame");
        e.frame.windowId = 2001;
        e.frame.seq = 7;
        e.frame.sentAtMs = 1700000000123;
        e.frame.echoInputSeq = 3;
        e.frame.mime = QStringLiteral("image/jpeg");
        e.frame.width = 1920;
        e.frame.height = 1440;
        e.frame.data = data;
        // Does not fit the data in the odd cases, which is harmless, as just the two outputs are
        // compared.
        e.frame.bytes = jpeg.size();
        // The explicit template argument admits templates alone, while the plain call below
        // prefers a non-template overload that fits equally well. Without the argument the test
        // would compare a function with itself.
        const auto general = WindowProtocol::encode<BridgeServerEnvelope>(e);
        ASSERT_TRUE(general);
        EXPECT_EQ(WindowProtocol::encode(e), general);
        const auto text = WindowProtocol::encodeText(e);
        ASSERT_TRUE(text);
        // encodeText returns text rather than bytes, so it is turned into UTF-8 before the
        // comparison.
        EXPECT_EQ(text->toUtf8(), *general);
    }

    // A frame without data, and one that cannot be written at all.
    BridgeServerEnvelope e;
    e.frame.type = QStringLiteral("pong");
    // Without data there is nothing to copy in, and the result must still be the general one.
    EXPECT_EQ(WindowProtocol::encode(e), WindowProtocol::encode<BridgeServerEnvelope>(e));
    EXPECT_EQ(WindowProtocol::encodeText(e)->toUtf8(), *WindowProtocol::encode(e));
    // The data is fit for copying, but x is not a number. Handling the data separately must not
    // skip the check on the other fields, in either function.
    e.frame.data = base64;
    e.frame.x = std::nan("");
    EXPECT_FALSE(WindowProtocol::encode(e));
    EXPECT_FALSE(WindowProtocol::encodeText(e));
}
