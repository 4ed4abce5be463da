/*
 * Feeds spoken commands in Chinese and English to WindowVoiceParser and compares the intents that
 * come back. The small builders in the unnamed namespace make the expected scroll, key, typing and
 * tap intents, and one table sends every command through parse. A second test calls the single
 * steps directly: splitting off a submit phrase, separating a field from its text, pulling out a
 * position and cleaning a target label. The calls are static, so there is no parser object to set
 * up between cases.
 */
#include "voice/WindowVoiceParser.h"

#include "VoicePrint.h"

#include <gtest/gtest.h>

using namespace kd;

namespace {

using H = VoiceSpatialHint;
using I = VoiceIntent;
// Expected when nothing is left to act on: an empty text, blanks, end punctuation alone or a lone
// "的".
const std::optional<I> none;

// The signs are opposite to the spoken direction for down and right: "往下滑" is dy -380 and "往右滑" is
// dx -320, while up and left are positive.
I scroll(double dx, double dy, const char *summary) { return I::Scroll{dx, dy, QString::fromUtf8(summary)}; }
I key(const char *k, QStringList modifiers, const char *summary) {
    return I::Key{QString::fromUtf8(k), std::move(modifiers), QString::fromUtf8(summary)};
}
// Field and hint are independent: "在右上角填入 abc" has the hint topRight and no field, while
// "在上方欄位輸入abc" has both.
I type(std::optional<const char *> field, const char *text, bool submit, std::optional<H> hint = std::nullopt) {
    return I::TypeText{field ? std::optional<QString>(QString::fromUtf8(*field)) : std::nullopt, QString::fromUtf8(text), submit,
                       hint};
}
// The target may be empty as long as there is a hint: "右上角" alone is a tap on "" at topRight.
I tap(const char *target, std::optional<H> hint = std::nullopt) { return I::Tap{QString::fromUtf8(target), hint}; }

const QStringList cmd{"cmd"};

}  // namespace

TEST(WindowVoiceParser, Parse) {
    const I down = scroll(0, -380, "已往下滑動");
    // "往下滑到底" also contains "往下滑", so it gives -1100 instead of -380 only while the to-the-bottom
    // group is tried before the plain one.
    const I bottom = scroll(0, -1100, "已往下捲動到底");
    const I enter = key("return", {}, "已按 Enter");
    struct Case {
        const char *command;
        std::optional<I> intent;
    } cases[] = {
        // Scroll groups, matched anywhere in the text, the earlier group first.
        {"滑到底", bottom},
        {"please Scroll To Bottom now", bottom},
        {"回到最上面", scroll(0, 1100, "已捲動回最上面")},
        {"scroll to top", scroll(0, 1100, "已捲動回最上面")},
        {"往下滑", down},
        {"scroll down", down},
        {"往下滑一點", down},
        {"往下滑到底", bottom},
        {"往上滑", scroll(0, 380, "已往上滑動")},
        {"scroll up", scroll(0, 380, "已往上滑動")},
        {"往左滑", scroll(320, 0, "已往左滑動")},
        {"scroll left", scroll(320, 0, "已往左滑動")},
        {"往右滑", scroll(-320, 0, "已往右滑動")},
        {"scroll right", scroll(-320, 0, "已往右滑動")},
        // Key groups: the whole text, any letter case.
        {"按 enter", enter},
        {"press enter", enter},
        {"ENTER", enter},
        {"請按 enter", tap("enter")},
        {"按 esc", key("escape", {}, "已按 Esc")},
        {"press escape", key("escape", {}, "已按 Esc")},
        {"按 tab", key("tab", {}, "已按 Tab")},
        {"press tab", key("tab", {}, "已按 Tab")},
        {"複製", key("c", cmd, "已執行複製（⌘C）")},
        {"copy", key("c", cmd, "已執行複製（⌘C）")},
        {"貼上", key("v", cmd, "已執行貼上（⌘V）")},
        {"paste", key("v", cmd, "已執行貼上（⌘V）")},
        {"復原", key("z", cmd, "已執行復原（⌘Z）")},
        {"undo", key("z", cmd, "已執行復原（⌘Z）")},
        {"上一頁", key("[", cmd, "已返回上一頁")},
        {"back", key("[", cmd, "已返回上一頁")},
        {"下一頁", key("]", cmd, "已前往下一頁")},
        {"forward", key("]", cmd, "已前往下一頁")},
        // Typing into a named field, by separator (first and last of each kind).
        {"在搜尋欄裡面輸入天氣", type("搜尋欄", "天氣", true)},
        {"在名字欄填王小明", type("名字欄", "王小明", false)},
        {"在網站搜尋天氣", type("網站", "天氣", true)},
        {"在商店搜索耳機", type("商店", "耳機", true)},
        {"在備註欄輸入明天見並按 enter", type("備註欄", "明天見", true)},
        {"在上方欄位輸入abc", type("欄位", "abc", false, H::top)},
        {"在右上角填入 abc", type(std::nullopt, "abc", false, H::topRight)},
        // Search and type prefixes; submit suffixes (first and last).
        {"搜尋 天氣預報", type("搜尋", "天氣預報", true)},
        {"Search Cats", type("搜尋", "Cats", true)},
        {"搜尋", tap("搜尋")},
        {"輸入 hello 並送出", type(std::nullopt, "hello", true)},
        {"輸入 hi並按 enter", type(std::nullopt, "hi", true)},
        {"type Hello and press enter", type(std::nullopt, "Hello", true)},
        {"type Hello", type(std::nullopt, "Hello", false)},
        // Taps: polite prefixes, verbs, spatial phrases, lead and trailing words, quotes.
        {"請幫我幫我點確定", tap("確定")},
        {"请点确定", tap("确定")},
        {"點一下確定", tap("確定")},
        {"open Safari", tap("Safari")},
        {"按", tap("按")},
        {"點右上角的關閉按鈕", tap("關閉", H::topRight)},
        {"右上角", tap("", H::topRight)},
        {"點右侧的设置", tap("设置", H::right)},
        {"的", none},
        {"點的那個確定", tap("確定")},
        {"click the OK", tap("OK")},
        {"點確定按鈕", tap("確定")},
        {"click the gear icon", tap("gear")},
        {"按按鈕", tap("按鈕")},
        {"click the Save button", tap("Save")},
        {"點「確定」", tap("確定")},
        {"click 'Save'", tap("Save")},
        {"點確定按鈕並送出", tap("確定按鈕並送出")},  // a tap keeps the submit suffix
        // End punctuation and spaces.
        {"。！", none},
        {"  \n\t", none},
        {"", none},
        {"點確定。", tap("確定")},
        {"點\u3000確定！", tap("確定")},
        // Positions are characters: "İ" grows when lower-cased but stays one character.
        {"İ右上角", tap("İ", H::topRight)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(WindowVoiceParser::parse(QString::fromUtf8(c.command)), c.intent);
    }
}

TEST(WindowVoiceParser, Helpers) {
    // The suffix matches in any letter case, yet the text before it keeps its own case and loses
    // the blank in front of the suffix.
    EXPECT_EQ(WindowVoiceParser::stripTrailingSubmit("輸入 Hi 然後按 ENTER"), (WindowVoiceParser::SubmitSplit{"輸入 Hi", true}));
    // A text that is nothing but the suffix still counts as a submit, with an empty rest.
    EXPECT_EQ(WindowVoiceParser::stripTrailingSubmit("並送出"), (WindowVoiceParser::SubmitSplit{"", true}));
    // Without a recognised suffix the text comes back unchanged, its trailing blank included.
    EXPECT_EQ(WindowVoiceParser::stripTrailingSubmit("送出 "), (WindowVoiceParser::SubmitSplit{"送出 ", false}));

    // The first separator that leaves both a field and a text wins.
    EXPECT_EQ(WindowVoiceParser::parseFieldTextCommand("在輸入框輸入abc"), std::nullopt);
    // The cut is made at "輸入"; the later "填" could separate too but stays in the text. Blanks
    // around both halves are dropped.
    EXPECT_EQ(WindowVoiceParser::parseFieldTextCommand("在欄 輸入 填 x"), (WindowVoiceParser::FieldText{"欄", "填 x", false}));
    // A separator with no text after it is no field command, and neither is a text that lacks the
    // leading "在".
    EXPECT_EQ(WindowVoiceParser::parseFieldTextCommand("在欄輸入"), std::nullopt);
    EXPECT_EQ(WindowVoiceParser::parseFieldTextCommand("欄輸入x"), std::nullopt);

    // Only the position words are cut out, so the blanks on both sides of them remain and "the
    // one" has two.
    EXPECT_EQ(WindowVoiceParser::extractSpatialHint("the TOP-LEFT one"), (WindowVoiceParser::SpatialSplit{H::topLeft, "the  one"}));
    // The family emoji is one visible character made of several code points, so a cut counted in
    // the wrong unit would split it or leave part of "左下角" behind.
    EXPECT_EQ(WindowVoiceParser::extractSpatialHint("👨‍👩‍👧左下角x"), (WindowVoiceParser::SpatialSplit{H::bottomLeft, "👨‍👩‍👧x"}));
    EXPECT_EQ(WindowVoiceParser::extractSpatialHint("確定"), (WindowVoiceParser::SpatialSplit{std::nullopt, "確定"}));

    // Cleaning has to peel layers: blanks, two lead words, the trailing "圖示" and then the quotes,
    // which are at the ends only once the words are gone.
    EXPECT_EQ(WindowVoiceParser::cleanTargetLabel(" 的 這個 『Save』 圖示 ").toStdString(), "Save");
    EXPECT_EQ(WindowVoiceParser::cleanTargetLabel("👨‍👩‍👧按鈕").toStdString(), "👨‍👩‍👧");
}
