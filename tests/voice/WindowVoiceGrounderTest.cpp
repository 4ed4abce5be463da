#include "voice/WindowVoiceGrounder.h"

#include "VoicePrint.h"
#include "windows/WindowVoiceSafety.h"

#include <gtest/gtest.h>

using namespace kd;

namespace {

using H = VoiceSpatialHint;
using R = WindowVoiceGroundingResult;

AXWindowCandidate element(const char *role, const char *title, double x = 0.5, double y = 0.5) {
    AXWindowCandidate c;
    c.role = QString::fromUtf8(role);
    c.title = QString::fromUtf8(title);
    c.normX = x;
    c.normY = y;
    return c;
}

AXWindowCandidate disabled(AXWindowCandidate c) {
    c.isEnabled = false;
    return c;
}

R tapPlan(const AXWindowCandidate &c, double score) {
    const QString label = c.displayLabel();
    return R::planned({WindowVoiceAction::Tap{c.normX, c.normY, label}, "已點按「" + label + "」", std::min(score / 130, 1.0), "ax"});
}

R fieldPlan(const AXWindowCandidate &c, const char *text, bool submit, double confidence) {
    const QString label = c.displayLabel();
    return R::planned({WindowVoiceAction::TypeText{c.normX, c.normY, label, QString::fromUtf8(text), submit},
                       submit ? "已在「" + label + "」輸入並送出" : "已在「" + label + "」輸入文字", confidence, "ax"});
}

const R refused = R::refused(WindowVoiceSafety::forbiddenMessage);

}  // namespace

TEST(WindowVoiceGrounder, TextMatchScore) {
    struct Case {
        const char *query;
        const char *title;
        const char *value;
        double score;
    } cases[] = {
        {"確定", "確定", "", 100},
        {"  SAVE ", "save", "", 100},                        // trimmed, any letter case
        {"搜尋欄", "搜尋", "", 72 + 18 * 2.0 / 3},           // the query starts with the text
        {"sa", "save", "", 72 + 18 * 2.0 / 4},                // the text starts with the query
        {"👨‍👩‍👧", "👨‍👩‍👧🏠", "", 72 + 18 * 1.0 / 2},  // lengths in characters as seen
        {"ve", "save", "", 62 + 18 * 2.0 / 4},
        {"請按確定吧", "確定", "", 52},
        {"請按確定吧", "定", "", 0},                          // one character is too short to be contained
        {"abcd", "xbcad", "", 50},                            // overlap 4/4 without a containment
        {"a b c x y", "abcz", "", 50 * 3.0 / 5},              // white space is no character
        {"abcxy", "azzzb", "", 0},                            // overlap 2/5 is too little
        {"ok", "", "", 0},
        {"", "ok", "", 0},
        {"ok", "nothing", "OK", 100},                         // the best of the element's texts
        // Characters as the user sees them: an accent written apart is the same character,
        // and part of a character is no prefix or piece of it.
        {"café", "cafe\u0301", "", 100},
        {"cafe\u0301s", "café", "", 72 + 18 * 4.0 / 5},
        {"👨", "👨‍👩‍👧", "", 0},
        {"e", "cafe\u0301", "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.query);
        AXWindowCandidate e = element("AXButton", c.title);
        e.value = QString::fromUtf8(c.value);
        EXPECT_DOUBLE_EQ(WindowVoiceGrounder::textMatchScore(QString::fromUtf8(c.query), e), c.score);
    }
}

TEST(WindowVoiceGrounder, SpatialScore) {
    struct Case {
        H hint;
        double x, y, score;
    } cases[] = {
        {H::topRight, 0.55, 0.35, 34},   {H::topRight, 0.5, 0.2, 0},      {H::topRight, 0.39, 0.2, -25},
        {H::topRight, 0.9, 0.61, -25},   {H::topLeft, 0.45, 0.35, 34},    {H::topLeft, 0.61, 0.1, -25},
        {H::bottomRight, 0.55, 0.65, 34}, {H::bottomRight, 0.9, 0.39, -25}, {H::bottomLeft, 0.45, 0.65, 34},
        {H::bottomLeft, 0.61, 0.9, -25}, {H::bottomLeft, 0.5, 0.5, 0},    {H::top, 0.5, 0.35, 28},
        {H::top, 0.5, 0.65, -20},        {H::top, 0.5, 0.5, 0},           {H::bottom, 0.5, 0.65, 28},
        {H::bottom, 0.5, 0.35, -20},     {H::left, 0.38, 0.5, 28},        {H::left, 0.65, 0.5, -20},
        {H::right, 0.62, 0.5, 28},       {H::right, 0.35, 0.5, -20},      {H::right, 0.5, 0.5, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(rawValue(c.hint).toStdString() + " " + std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(WindowVoiceGrounder::spatialScore(c.hint, c.x, c.y), c.score);
    }
}

TEST(WindowVoiceGrounder, GroundWithoutElements) {
    EXPECT_EQ(WindowVoiceGrounder::ground("往下滑", {}),
              R::planned({WindowVoiceAction::Scroll{0.5, 0.5, 0, -380, "已往下滑動"}, "已往下滑動", 0.95, "ax"}));
    EXPECT_EQ(WindowVoiceGrounder::ground("copy", {}),
              R::planned({WindowVoiceAction::Key{"c", {"cmd"}, "已執行複製（⌘C）"}, "已執行複製（⌘C）", 0.95, "ax"}));
    EXPECT_EQ(WindowVoiceGrounder::ground("輸入 hello 並送出", {}),
              R::planned({WindowVoiceAction::TypeText{std::nullopt, std::nullopt, std::nullopt, "hello", true}, "已輸入文字並送出",
                          0.9, "ax"}));
    EXPECT_EQ(WindowVoiceGrounder::ground("type hello", {}),
              R::planned({WindowVoiceAction::TypeText{std::nullopt, std::nullopt, std::nullopt, "hello", false}, "已輸入文字", 0.9,
                          "ax"}));
    EXPECT_EQ(WindowVoiceGrounder::ground("點確定", {}), R::noMatch());
    EXPECT_EQ(WindowVoiceGrounder::ground("在名字欄填王小明", {}), R::noMatch());
    EXPECT_EQ(WindowVoiceGrounder::ground("。", {}), R::noMatch());
}

TEST(WindowVoiceGrounder, ForbiddenCommandsAreRefusedWhateverTheWindow) {
    const std::vector<AXWindowCandidate> window{element("AXButton", "允許"), element("AXButton", "確定")};
    for (const char *command : {"點允許", "往下滑 allow", "輸入 我的密碼", "Touch ID"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(WindowVoiceGrounder::ground(QString::fromUtf8(command), window), refused);
        EXPECT_EQ(WindowVoiceGrounder::ground(QString::fromUtf8(command), {}), refused);
    }
}

TEST(WindowVoiceGrounder, Tap) {
    const auto ok = element("AXButton", "確定", 0.8, 0.9);
    EXPECT_EQ(WindowVoiceGrounder::ground("點擊確定", {element("AXStaticText", "取消"), ok}), tapPlan(ok, 115));
    EXPECT_NEAR(WindowVoiceGrounder::ground("點擊確定", {ok}).plan()->confidence, 0.885, 0.001);

    // Position only: at most 35 + 15 + 34, just under the pipeline's bar.
    const auto close = element("AXButton", "", 0.9, 0.1);
    const auto onlyPosition = WindowVoiceGrounder::ground("右上角", {element("AXButton", "別的", 0.1, 0.9), close});
    EXPECT_EQ(onlyPosition, tapPlan(close, 84));
    EXPECT_LT(onlyPosition.plan()->confidence, 0.65);

    // A named target that no element's text matches is no match, whatever sits where the hint points.
    EXPECT_EQ(WindowVoiceGrounder::ground("點右上角的設定", {close, element("AXButton", "關閉", 0.1, 0.9)}), R::noMatch());

    // The hint decides between equal texts, and a disabled element is never chosen.
    const auto left = element("AXButton", "儲存", 0.1, 0.5), right = element("AXButton", "儲存", 0.9, 0.5);
    EXPECT_EQ(WindowVoiceGrounder::ground("點右邊的儲存", {left, right}), tapPlan(right, 100 + 15 + 28));
    EXPECT_EQ(WindowVoiceGrounder::ground("點右邊的儲存", {left, disabled(right)}), tapPlan(left, 100 + 15 - 20));
    EXPECT_EQ(WindowVoiceGrounder::ground("點儲存", {disabled(left), disabled(right)}), R::noMatch());
    // Equal scores keep the earlier element.
    EXPECT_EQ(WindowVoiceGrounder::ground("點儲存", {right, left}), tapPlan(right, 115));
    // Below the acceptance threshold: a static text sharing 3 of 5 characters scores 30.
    EXPECT_EQ(WindowVoiceGrounder::ground("點abcxy", {element("AXStaticText", "zcbaq")}), R::noMatch());
}

TEST(WindowVoiceGrounder, ForbiddenTapTargets) {
    // Allow and Cancel both in the bottom-right corner score 84: the forbidden one ties the
    // best safe one and the command is refused; listed the other way round, Cancel wins.
    const auto allow = element("AXButton", "Allow", 0.8, 0.9), cancel = element("AXButton", "Cancel", 0.6, 0.9);
    EXPECT_EQ(WindowVoiceGrounder::ground("右下角", {allow, cancel}), refused);
    EXPECT_EQ(WindowVoiceGrounder::ground("右下角", {cancel, allow}), tapPlan(cancel, 84));

    // A forbidden element that matches as well as a safe one refuses; a better safe one is tapped.
    const auto approve = element("AXButton", "確定授權"), almost = element("AXButton", "確定一下"), exact = element("AXButton", "確定");
    EXPECT_EQ(WindowVoiceGrounder::groundTap("確定", std::nullopt, {approve, almost}), refused);
    EXPECT_EQ(WindowVoiceGrounder::groundTap("確定", std::nullopt, {approve, almost, exact}), tapPlan(exact, 115));
    // A forbidden element scoring under 40 does not refuse; nothing safe reaches 45 either.
    EXPECT_EQ(WindowVoiceGrounder::groundTap("abcxy", std::nullopt, {element("AXStaticText", "allow zcbq")}), R::noMatch());
    EXPECT_EQ(WindowVoiceGrounder::groundTap("abcxy", std::nullopt, {element("AXButton", "allow zcbq")}), refused);
}

TEST(WindowVoiceGrounder, TextField) {
    auto search = element("AXTextField", "", 0.5, 0.1);
    search.placeholder = "搜尋";
    const auto name = element("AXTextField", "名字");
    // 84 for the prefix, 35 for a text input, 55 for a search field: 174, confidence 1.
    EXPECT_EQ(WindowVoiceGrounder::ground("在搜尋欄輸入天氣", {name, search}), fieldPlan(search, "天氣", true, 1));
    EXPECT_EQ(WindowVoiceGrounder::ground("在名字欄填王小明", {search, name}), fieldPlan(name, "王小明", false, 119 / 120.0));
    EXPECT_EQ(WindowVoiceGrounder::ground("在名字欄填王小明", {search, disabled(name)}), R::noMatch());

    // A secure field that matches best is refused, never typed into.
    auto pin = element("AXTextField", "PIN");
    pin.isSecure = true;
    EXPECT_EQ(WindowVoiceGrounder::ground("在PIN欄輸入1234", {name, pin}), refused);

    // The removable words go before matching; a query of nothing else is matched as said.
    const auto box = element("AXTextArea", "輸入框");
    EXPECT_EQ(WindowVoiceGrounder::groundTextField("輸入框", "abc", false, std::nullopt, {box}), fieldPlan(box, "abc", false, 1));
    EXPECT_EQ(WindowVoiceGrounder::groundTextField("名字欄位", "abc", false, std::nullopt, {box, name}),
              fieldPlan(name, "abc", false, 1));
    // Under 45: a text that is not an input and barely matches.
    EXPECT_EQ(WindowVoiceGrounder::groundTextField("abcxy", "abc", false, std::nullopt, {element("AXStaticText", "zcbaq")}),
              R::noMatch());
}
