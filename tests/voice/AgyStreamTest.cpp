#include "voice/GeminiWindowVisionPlanner.h"

#include "voice/VisionPrint.h"

#include <gtest/gtest.h>

using namespace kd;
using Parsed = GeminiWindowVisionPlanner::ParsedAgyOutput;

namespace {
Parsed parse(const QString &text) { return GeminiWindowVisionPlanner::parseAgyNDJSON(text); }
WindowVoiceVisionResponse nothingToDo() { return WindowVoiceVisionResponse::fromJson(R"({"action":"none"})"); }
WindowVoiceVisionResponse tapAt(double x, double y) {
    WindowVoiceVisionResponse r;
    r.action = "tap";
    r.x = x;
    r.y = y;
    return r;
}

// The tool's answer, as a JSON object and as the JSON text of one.
const QString kAnswer = R"({"action":"tap","x":0.5,"y":0.25})";
const QString kQuoted = R"("{\"action\":\"tap\",\"x\":0.5,\"y\":0.25}")";

// A stream the tool wrote and what is read from it.
struct Case {
    const char *name;
    QString text;
    Parsed expected;
};
}  // namespace

namespace kd {
void PrintTo(const GeminiWindowVisionPlanner::ParsedAgyOutput &p, std::ostream *os) {
    *os << "ids [" << p.conversationIDs.join(',').toStdString() << "], response ";
    if (p.response)
        PrintTo(*p.response, os);
    else
        *os << "none";
    *os << ", denied " << p.hasDeniedActions << ", error " << p.isError << ", text " << voiceText(p.errorText);
}
}  // namespace kd

TEST(AgyStream, ReadsAnswersFromEveryPlaceTheToolPutsThem) {
    const WindowVoiceVisionResponse tap = tapAt(0.5, 0.25);
    const Case cases[] = {
        {"empty", "", {}},
        {"not JSON", "hello\nworld", {}},
        {"bare answer, by the final fallback", kAnswer, {{}, tap}},
        {"structured_output", R"({"structured_output":)" + kAnswer + "}", {{}, tap}},
        {"result object with structured_output", R"({"result":{"structured_output":)" + kAnswer + "}}", {{}, tap}},
        {"result object with response text", R"({"result":{"response":)" + kQuoted + "}}", {{}, tap}},
        {"result object holding the answer itself gives none", R"({"result":)" + kAnswer + "}", {}},
        {"response text", R"({"response":)" + kQuoted + "}", {{}, tap}},
        {"result text", R"({"result":)" + kQuoted + "}", {{}, tap}},
        {"result event",
         R"({"event":"result","result":{"status":"success","response":)" + kQuoted + "}}",
         {{}, tap}},
        {"result event with structured_output first",
         R"({"event":"result","result":{"structured_output":{"action":"none"},"response":)" + kQuoted + "}}",
         {{}, nothingToDo()}},
        {"a later answer replaces an earlier one",
         R"({"structured_output":{"action":"none"}})" "\n" R"({"structured_output":)" + kAnswer + "}",
         {{}, tap}},
        {"other events give no answer", R"({"event":"message","message":{"structured_output":)" + kAnswer + "}}", {}},
    };
    for (const auto &c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.name;
}

TEST(AgyStream, ErrorsAndRefusalsKeepEveryLaterAnswerOut) {
    const Case cases[] = {
        {"status other than success",
         R"({"event":"result","result":{"status":"FAILED","response":)" + kQuoted + "}}\n" + kAnswer,
         {{}, std::nullopt, false, true}},
        {"denied without text",
         R"j({"event":"result","result":{"response":"  ","denied_actions":["read_file(/x)"]}})j",
         {{}, std::nullopt, true, true}},
        {"denied with text still answers",
         R"({"event":"result","result":{"status":"SUCCESS","denied_actions":["x"],"response":)" + kQuoted + "}}",
         {{}, tapAt(0.5, 0.25), true, false}},
        {"is_error on a line",
         R"({"is_error":true,"structured_output":)" + kAnswer + "}\n" R"({"structured_output":)" + kAnswer + "}",
         {{}, std::nullopt, false, true}},
        {"is_error in a payload", R"({"event":"progress","progress":{"is_error":true}})" "\n" + kAnswer,
         {{}, std::nullopt, false, true}},
        {"denied actions on a plain line", R"j({"denied_actions":["command(ls)"]})j", {{}, std::nullopt, true, false}},
        {"an empty denied list is nothing", R"({"denied_actions":[],"structured_output":)" + kAnswer + "}", {{}, tapAt(0.5, 0.25)}},
    };
    for (const auto &c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.name;
}

TEST(AgyStream, CollectsConversationIdsAndTheLastErrorText) {
    const Parsed p = parse(
        "{\"conversation_id\":\"conv-1\"}\r\n"
        "{\"event\":\"init\",\"data\":{\"conversation_id\":\"conv-2\"},\"init\":{\"conversation_id\":\"conv-1\"}}\n\n"
        "{\"conversation_id\":\"\"}\u2028{\"conversation_id\":42}\n"
        "{\"event\":\"result\",\"result\":{\"conversation_id\":\"conv-3\",\"error\":\"quota\"}}\n"
        "{\"error\":{\"message\":\"\"}}\f{\"error\":{\"code\":3}}\n");
    EXPECT_EQ(p.conversationIDs, (QStringList{"conv-1", "conv-2", "conv-3"}));
    EXPECT_EQ(p.errorText, QString("quota"));

    EXPECT_EQ(parse(R"({"error":"first"})" "\n" R"({"event":"x","x":{"error":{"message":"second"}}})").errorText, QString("second"));
    // The payload's message wins over the line's own.
    EXPECT_EQ(parse(R"({"event":"x","error":"line","x":{"error":"payload"}})").errorText, QString("payload"));
}
