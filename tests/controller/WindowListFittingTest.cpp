// The window list within its one "windows" frame: icons once per application, titles cut,
// and thumbnails, icons and rows shed from the end while the frame is over its budget.

#include "controller/WindowFrameEncoder.h"

#include "base/Json.h"
#include "base/Text.h"

#include <gtest/gtest.h>

using namespace kd;

namespace {

// Fixed, because the time is part of the frame and its digits count towards the measured size.
constexpr qint64 kAt = 1700000000123;

MacWindowInfo row(quint32 id, const QString &bundleId, const QString &appName, std::optional<QString> icon = {},
                  std::optional<QString> thumbnail = {}) {
    MacWindowInfo r;
    r.id = id;
    r.pid = qint32(100 + id);
    r.bundleId = bundleId;
    r.appName = appName;
    r.title = QStringLiteral("視窗 \"%1\"\n\t").arg(id);  // escapes and wide characters in every row
    r.width = 800;
    r.height = 600;
    r.onScreen = true;
    r.appIcon = std::move(icon);
    r.thumbnail = std::move(thumbnail);
    return r;
}

// Plain ASCII takes one byte per character in the frame, so n is also the number of bytes such an
// icon or thumbnail adds.
QString filled(char c, int n) { return QString(n, QLatin1Char(c)); }

std::vector<bool> icons(const std::vector<MacWindowInfo> &rows) {
    std::vector<bool> out;
    for (const auto &r : rows) out.push_back(r.appIcon.has_value());
    return out;
}

}  // namespace

// Rows are taken in order against a running total, and the budget is inclusive. After 70,000 bytes
// for the first, an icon of 60,000 would make 130,000 and is dropped without being charged; 40,000
// and 10,000 then reach 120,000 exactly. An application counts as served only once one of its
// icons is kept.
TEST(WindowListFitting, IconsStayOnEachApplicationsFirstRowWithinTheirBudget) {
    const QString a = filled('a', 70'000), b = filled('b', 60'000), c = filled('c', 40'000), b2 = filled('B', 10'000);
    const struct {
        const char *why;
        std::vector<MacWindowInfo> rows;
        std::vector<bool> kept;
    } cases[] = {
        {"three windows of one application",
         {row(1, "com.a", "A", "i"), row(2, "com.a", "A", "i"), row(3, "com.a", "A", "i")}, {true, false, false}},
        {"an icon over the budget is left out, and its application may try again",
         {row(1, "com.a", "A", a), row(2, "com.b", "B", b), row(3, "com.c", "C", c), row(4, "com.b", "B", b2)},
         {true, false, true, true}},  // 70 + 40 + 10 = 120 kB exactly
        {"an empty icon goes", {row(1, "com.a", "A", ""), row(2, "com.a", "A", "i")}, {false, true}},
        {"a row without an icon does not claim its application", {row(1, "com.a", "A"), row(2, "com.a", "A", "i")},
         {false, true}},
        {"a blank bundle id keys by name", {row(1, "  ", "A", "i"), row(2, "\n", "B", "i"), row(3, "", "A", "i")},
         {true, true, false}},
        {"the bundle id is trimmed", {row(1, "com.a", "A", "i"), row(2, " com.a\n", "Other", "i")}, {true, false}},
    };
    for (const auto &cs : cases) {
        SCOPED_TRACE(cs.why);
        const auto out = WindowFrameEncoder::deduplicateAppIcons(cs.rows, 120'000);
        EXPECT_EQ(icons(out), cs.kept);
        for (size_t i = 0; i < out.size(); ++i) {
            if (out[i].appIcon) {
                EXPECT_EQ(out[i].appIcon, cs.rows[i].appIcon);
            }
            // Takes the input row with just the icon replaced by the result, so a single
            // comparison covers every other field.
            auto without = cs.rows[i];
            without.appIcon = out[i].appIcon;
            EXPECT_EQ(out[i], without);  // nothing else changes
        }
    }
}

// The limit counts characters as a reader sees them. The title has 250 of them in 500 code units,
// and the cut leaves 200 in 400 units. Counting units instead would leave only 100 characters.
TEST(WindowListFitting, LongTitlesAreCutToTwoHundredCharactersAlways) {
    const QString accent = QStringLiteral("e\u0301");  // one character, two code units
    QString title;
    for (int i = 0; i < 250; ++i) title += accent;
    auto r = row(1, "com.a", "A");
    r.title = title;
    auto shortRow = row(2, "com.a", "A");
    // Exactly at the limit, so it must come back untouched.
    shortRow.title = filled('x', 200);
    // The budget is far larger than these two rows, which shows that titles are cut even when
    // there is no need to save space.
    const auto out = WindowFrameEncoder::fitWindowsListFrame({r, shortRow}, kAt, 650'000);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(text::graphemeCount(out[0].title), 200);
    EXPECT_EQ(out[0].title, title.left(400));
    EXPECT_EQ(out[1].title, shortRow.title);
}

// Each budget keeps exactly one state of the shedding order: the size of a state fits it,
// one byte less moves on to the next state.
TEST(WindowListFitting, ShedsThumbnailsThenIconsThenRowsFromTheEnd) {
    // Row 4 has no thumbnail, so shedding begins at row 3. Row 1 carries by far the largest one:
    // dropping it first would save most, but the order goes by position and not by size.
    const std::vector<MacWindowInfo> full = {
        row(1, "com.a", "A", filled('a', 900), filled('T', 30'000)),
        row(2, "com.b", "B", filled('b', 800), filled('t', 2'000)),
        row(3, "com.c", "C", filled('c', 700), filled('u', 2'000)),
        row(4, "com.d", "D", filled('d', 600)),
    };
    std::vector<std::vector<MacWindowInfo>> states = {full};
    // Each state is the one before it with a single thing removed, so the list spells out the
    // whole shedding order: three thumbnails, four icons, three rows.
    auto next = [&](auto change) {
        auto s = states.back();
        change(s);
        states.push_back(s);
    };
    next([](auto &s) { s[2].thumbnail.reset(); });
    next([](auto &s) { s[1].thumbnail.reset(); });
    next([](auto &s) { s[0].thumbnail.reset(); });  // the large one on the first row goes last
    next([](auto &s) { s[3].appIcon.reset(); });
    next([](auto &s) { s[2].appIcon.reset(); });
    next([](auto &s) { s[1].appIcon.reset(); });
    next([](auto &s) { s[0].appIcon.reset(); });
    next([](auto &s) { s.pop_back(); });
    next([](auto &s) { s.pop_back(); });
    next([](auto &s) { s.pop_back(); });  // one row left

    for (size_t k = 0; k < states.size(); ++k) {
        SCOPED_TRACE(testing::Message() << "state " << k);
        const qint64 size = WindowFrameEncoder::encodedBytes(states[k], kAt);
        EXPECT_EQ(WindowFrameEncoder::fitWindowsListFrame(full, kAt, size), states[k]);
        if (k + 1 < states.size()) {
            // Each state must be strictly smaller than the one before. Only then does a budget one
            // byte short of this state still have room for the next one.
            ASSERT_LT(WindowFrameEncoder::encodedBytes(states[k + 1], kAt), size);
            EXPECT_EQ(WindowFrameEncoder::fitWindowsListFrame(full, kAt, size - 1), states[k + 1]);
        }
    }
    // However small the budget, one row is left.
    EXPECT_EQ(WindowFrameEncoder::fitWindowsListFrame(full, kAt, 0), states.back());
}

// The rule that one row is left applies only where there was a row to begin with, and a budget of
// zero or below changes nothing.
TEST(WindowListFitting, EmptyListStaysEmpty) {
    for (qint64 budget : {qint64(650'000), qint64(1), qint64(0), qint64(-1)})
        EXPECT_TRUE(WindowFrameEncoder::fitWindowsListFrame({}, kAt, budget).empty());
}

// Fitting is only as good as its measure, so the size must equal the serialized frame to the byte,
// with the type, the time, the escapes and the multi-byte characters of the titles included.
TEST(WindowListFitting, MeasuresTheFrameAsItIsSent) {
    const std::vector<MacWindowInfo> rows = {row(1, "com.a", "A", "i", "t"), row(2, "com.b", "B")};
    WindowServerFrame frame;
    frame.type = QStringLiteral("windows");
    frame.windows = rows;
    frame.atMs = kAt;
    const QByteArray sent = json::serialize(frame);
    EXPECT_EQ(WindowFrameEncoder::encodedBytes(rows, kAt), sent.size());
    // Keys come out in alphabetical order and the time as a plain integer; a change to either
    // would change the sizes that budgets are compared with.
    EXPECT_TRUE(sent.startsWith("{\"atMs\":1700000000123,\"type\":\"windows\",\"windows\":[{")) << sent.constData();
}
