/*
 * Checks the strict reading and the writing of a vision answer, and the equality that other tests
 * rely on to compare plans and outcomes. Text goes through fromJson, which throws on a missing
 * action or a field of the wrong type, and toJson must give back what can be read again.
 */
#include "voice/VoiceCascadeOutcome.h"
#include "voice/WindowVoiceVisionResponse.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace kd;

TEST(WindowVoiceVisionResponse, Reading) {
    struct Case {
        const char *json;
        bool readable;
    } cases[] = {
        {R"({"action":"tap"})", true},
        {R"({"action":"Whatever","extra":[1,2]})", true},  // the word is judged later; unknown keys ignored
        {R"({"action":"tap","x":null,"y":null,"text":null,"key":null,"modifiers":null,"dx":null,"dy":null,"submitReturn":null,"summary":null})", true},
        {R"({})", false},
        {R"({"action":null})", false},
        {R"({"action":1})", false},
        {R"({"action":"tap","x":"0.5"})", false},
        {R"({"action":"type","text":5})", false},
        {R"({"action":"key","modifiers":"cmd"})", false},
        {R"({"action":"key","modifiers":["cmd",1]})", false},
        {R"({"action":"type","submitReturn":"true"})", false},
        {R"(["action","tap"])", false},
        {R"({"action":"tap")", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        // Unreadable rows must throw DecodeError itself; a half-filled response would hide the
        // fault from the caller.
        if (!c.readable) {
            EXPECT_THROW(WindowVoiceVisionResponse::fromJson(c.json), DecodeError);
            continue;
        }
        const auto r = WindowVoiceVisionResponse::fromJson(c.json);
        // The readable rows set nothing but the action, so comparing with a response that has only
        // that shows that nulls and unknown keys leave no trace. The action is copied from the
        // result, so its own value is not tested here.
        WindowVoiceVisionResponse onlyAction;
        onlyAction.action = r.action;
        EXPECT_EQ(r, onlyAction);  // null reads as absent
    }

    const auto full = WindowVoiceVisionResponse::fromJson(
        R"({"action":"key","x":0.25,"y":1,"text":"hi","key":"v","modifiers":["cmd","shift"],"dx":-3,"dy":380,"submitReturn":false,"summary":"貼上"})");
    EXPECT_EQ(full.action, "key");
    EXPECT_EQ(full.x, 0.25);
    // The whole number 1 in the JSON is accepted for a field of type double.
    EXPECT_EQ(full.y, 1.0);
    EXPECT_EQ(full.text, QString("hi"));
    EXPECT_EQ(full.key, QString("v"));
    EXPECT_EQ(full.modifiers, (std::vector<QString>{"cmd", "shift"}));
    EXPECT_EQ(full.dx, -3.0);
    EXPECT_EQ(full.dy, 380.0);
    EXPECT_EQ(full.submitReturn, false);  // present and false, not absent
    EXPECT_EQ(full.summary, QString::fromUtf8("貼上"));
    // Writing all fields and reading them back must give an equal response, which catches a field
    // that only one side knows.
    EXPECT_EQ(WindowVoiceVisionResponse::fromJson(QJsonDocument(full.toJson()).toJson()), full);
}

TEST(WindowVoiceVisionResponse, WritingLeavesAbsentFieldsOut) {
    WindowVoiceVisionResponse r;
    r.action = "none";
    EXPECT_EQ(r.toJson(), (QJsonObject{{"action", "none"}}));

    // False and an empty list are values, not absences, so both have to be written.
    r.submitReturn = false;
    r.modifiers = std::vector<QString>{};
    EXPECT_EQ(r.toJson(), (QJsonObject{{"action", "none"}, {"submitReturn", false}, {"modifiers", QJsonArray{}}}));
}

TEST(VoiceCascadeOutcome, ComparesCaseAndPayload) {
    const WindowVoicePlan plan{WindowVoiceAction::Tap{0.5, 0.5, "OK"}, "tap", 0.75, "vision"};
    // The two plans differ in their source only, so equality has to include it.
    WindowVoicePlan other = plan;
    other.source = "ax";
    EXPECT_NE(plan, other);

    WindowVoiceVisionResponse raw;
    raw.action = "tap";
    // Equal contents built separately compare equal, and a difference deep in the plan makes the
    // outcomes differ. In the last check both carry the text "none", so only the kind of outcome
    // tells them apart.
    EXPECT_EQ(VoiceCascadeOutcome::visionPlan(plan, raw, "Claude"), VoiceCascadeOutcome::visionPlan(plan, raw, "Claude"));
    EXPECT_NE(VoiceCascadeOutcome::visionPlan(plan, raw, "Claude"), VoiceCascadeOutcome::visionPlan(other, raw, "Claude"));
    EXPECT_NE(VoiceCascadeOutcome::failed("none"), VoiceCascadeOutcome::unavailable("none"));
}
