/*
 * Checks the two directions of the exchange with a vision model. A request becomes a prompt of
 * fixed instructions, the command, the window size and a filtered list of elements; the reply is
 * searched for its JSON object, read strictly, and turned into a plan, a failure or a refusal with
 * a cleaned summary. The functions under test are static and are fed literals, so the tests share
 * no state and need no order.
 */
#include "voice/WindowVoiceVisionConverter.h"

#include "voice/VisionPrint.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace kd;
using C = WindowVoiceVisionConverter;

namespace {

// The reason that refusals must carry, compared character by character with what the converter
// gives.
const QString safety = QStringLiteral("安全保護：不能用 AI 語音代按「通過」、密碼或系統授權");

// Sets only the fields that the listing reads or filters on. The secure flag keeps its default, so
// a test that needs a secure field has to set it itself.
AXWindowCandidate candidate(int id, double x, double y, const QString &title = "OK", const QString &role = "AXButton") {
    AXWindowCandidate c;
    c.id = id;
    c.role = role;
    c.title = title;
    c.normX = x;
    c.normY = y;
    return c;
}

// Uses the strict reader, which throws on unreadable text: a mistyped row ends the test with an
// exception instead of a failed comparison.
WindowVoiceVisionResponse answer(const char *json) { return WindowVoiceVisionResponse::fromJson(json); }

}  // namespace

TEST(WindowVoiceVisionConverter, SealedPromptIsExactlyTheInstructionsCommandSizeAndSafeElements) {
    // The prompt names the image by its path only, so the image bytes in the request must not turn
    // up in it.
    WindowVoiceVisionRequest request;
    request.command = "按下 送出";
    request.jpegData = "not used";
    request.width = 1280;
    request.height = 800;
    // Of the four candidates two must disappear: number 2 because it is secure and number 3
    // because of its title 通過. The others keep their ids 1 and 4, since numbering them again would
    // break the link to the original candidates.
    AXWindowCandidate secure = candidate(2, 0.5, 0.5, "Password", "AXSecureTextField");
    secure.isSecure = true;
    request.candidates = {candidate(1, 0.12345, 0.0625, "Send"), secure, candidate(3, 0.0005, 1, "通過"),
                          candidate(4, 0.5, 0.25, "Cancel", "AXLink")};
    // The titles "Send" and "Cancel" are not part of the expected text: only id, role and position
    // are passed on. Positions are cut to thousandths, so 0.12345 appears as 0.123 and 0.0625 as
    // 0.063.
    const QString expected = QStringLiteral(
        "Inspect ONLY the single macOS window screenshot file at: /run/kd-voice-claude-Ab12Cd/window.jpg\n"
        "Do NOT read any other file, run commands, or reveal/request any secrets.\n"
        "Task: Ground the user's voice command onto ONE action inside this window image.\n"
        "SAFETY (MANDATORY): If the command or target UI involves passwords, Keychain, Face ID, Touch ID, Apple Pay, system "
        "authorization (系統授權), 通過, Approve, Authorize, 允許, 付款, or 轉帳, immediately return "
        "{\"action\":\"refuse\",\"summary\":\"安全保護\"}.\n"
        "COORDINATES: Clamp normalized (x, y) strictly within 0.0...1.0 relative to the image (0,0 top-left; 1,1 bottom-right).\n"
        "SUMMARY: Reply with a short Traditional Chinese (Taiwan) summary (<= 24 chars).\n"
        "Return ONLY valid JSON matching the schema:\n"
        "{\"action\":\"tap|type|scroll|key|refuse|none\",\"x\":number|null,\"y\":number|null,\"text\":string|null,"
        "\"key\":string|null,\"modifiers\":[string]|null,\"dx\":number|null,\"dy\":number|null,"
        "\"submitReturn\":boolean|null,\"summary\":string|null}\n"
        "Command: 按下 送出\n"
        "Window: 1280x800\n"
        "SafeElements: [{\"id\":1,\"role\":\"AXButton\",\"x\":0.123,\"y\":0.063},{\"id\":4,\"role\":\"AXLink\",\"x\":0.5,\"y\":0.25}]");
    EXPECT_EQ(C::buildSealedPrompt(request, "/run/kd-voice-claude-Ab12Cd/window.jpg").toStdString(), expected.toStdString());
    // This counts UTF-8 bytes, where each Chinese character takes three, not characters. An edit
    // to the fixed instructions that alters their length has to change this number as well.
    EXPECT_EQ(C::sealedInstructions().toUtf8().size(), 895);

    // Without candidates the last line stays, with an empty list, and the prompt ends there
    // without a line break.
    request.candidates.clear();
    EXPECT_TRUE(C::buildSealedPrompt(request, "/x").endsWith("\nWindow: 1280x800\nSafeElements: []"));
}

TEST(WindowVoiceVisionConverter, ListsAtMostFortyElementsRoundedToThousandthsHalfAwayFromZero) {
    std::vector<AXWindowCandidate> many;
    // Fifty equal elements with ids 1 to 50. The first forty are kept in their order, so the last
    // one listed is number 40.
    for (int i = 1; i <= 50; ++i) many.push_back(candidate(i, 0.0005, 0.9995));
    const QJsonArray listed = QJsonDocument::fromJson(C::elementsJson(many).toUtf8()).array();
    ASSERT_EQ(listed.size(), 40);
    EXPECT_EQ(listed.last().toObject().value("id").toInt(), 40);
    // 0.0005 * 1000 is 0.5, which rounds away from zero to 1 and gives 0.001; rounding halves to
    // even would give 0. In the same way 0.9995 becomes exactly 1.
    EXPECT_EQ(listed.first().toObject().value("x").toDouble(), 0.001);
    EXPECT_EQ(listed.first().toObject().value("y").toDouble(), 1.0);
    EXPECT_EQ(C::elementsJson({candidate(7, 0.0625, 0.12345)}), R"([{"id":7,"role":"AXButton","x":0.063,"y":0.123}])");
    // JSON has no way to write NaN, so an element without a usable position is dropped as a whole.
    EXPECT_EQ(C::elementsJson({candidate(7, std::nan(""), 0.5)}), "[]");
    EXPECT_EQ(C::elementsJson({}), "[]");
}

TEST(WindowVoiceVisionConverter, FindsTheAnswerInNoisyText) {
    // The expected value comes from the strict reader, so the rows below test only how the object
    // is found in the text around it.
    const WindowVoiceVisionResponse tap = answer(R"({"action":"tap","x":0.5,"y":0.25})");
    const struct {
        const char *name;
        QString text;
        std::optional<WindowVoiceVisionResponse> expected;
    } cases[] = {
        {"plain", R"({"action":"tap","x":0.5,"y":0.25})", tap},
        {"padded", " \n{\"action\":\"tap\",\"x\":0.5,\"y\":0.25}\n ", tap},
        {"fenced with a language", "```json\n{\"action\":\"tap\",\"x\":0.5,\"y\":0.25}\n```", tap},
        {"fenced, trailing remark", "```\n{\"action\":\"tap\",\"x\":0.5,\"y\":0.25}\n```\nDone.", tap},
        {"chatty", R"(Sure! Here is the plan: {"action":"tap","x":0.5,"y":0.25} Let me know.)", tap},
        {"closing brace before the opening one", R"(} oops {"action":"tap")", std::nullopt},
        {"no object", "I cannot help with that.", std::nullopt},
        {"wrong type", R"({"action":"tap","x":"0.5"})", std::nullopt},
        {"no action", R"({"x":0.5})", std::nullopt},
        {"blank", " \n\t", std::nullopt},
    };
    // Fences, remarks and padding around the object are ignored. In the row where the only closing
    // brace comes first there is no valid stretch from "{" to "}", and the search must notice
    // that. An object that is found but unreadable gives no value here, whereas the strict reader
    // throws.
    for (const auto &c : cases) EXPECT_EQ(C::decodeVisionResponse(c.text), c.expected) << c.name;

    // A reply may also arrive as a JSON value: an object is read directly, and a string goes
    // through the same search as plain text, even with the fence on the same line. Any other kind
    // gives nothing.
    EXPECT_EQ(C::decodeVisionResponse(QJsonValue(QJsonObject{{"action", "tap"}, {"x", 0.5}, {"y", 0.25}})), tap);
    EXPECT_EQ(C::decodeVisionResponse(QJsonValue(QString(R"(```{"action":"tap","x":0.5,"y":0.25}```)"))), tap);
    for (const QJsonValue &v : {QJsonValue(), QJsonValue(QJsonValue::Undefined), QJsonValue(3), QJsonValue(QJsonArray{1}),
                                QJsonValue(true), QJsonValue(QJsonObject{{"action", 1}})})
        EXPECT_EQ(C::decodeVisionResponse(v), std::nullopt);
}

TEST(WindowVoiceVisionConverter, TurnsAnswersIntoOutcomes) {
    using A = WindowVoiceAction;
    // Every plan from vision has the confidence 0.75 and the source "vision", whatever the model
    // said. The second part of the pair is the provider name reported with the plan.
    auto plan = [](WindowVoiceAction a, const QString &summary, const QString &provider) {
        return std::make_pair(WindowVoicePlan{std::move(a), summary, 0.75, "vision"}, provider);
    };
    // A row with a plan needs nothing more. Without one, reason is the text of a failure, or of a
    // refusal if refused is set.
    struct Case {
        const char *json;
        std::optional<QString> provider;
        std::optional<std::pair<WindowVoicePlan, QString>> plan;  // else the failure or refusal below
        QString reason = {};
        bool refused = false;
    };
    // Action words are read in any case, and points are clamped: 1.7 and -0.2 become 1 and 0. A
    // tap needs both coordinates, while a scroll fills each gap by itself: x 2 becomes 1, the
    // missing y 0.5, and the null dy -360. Typing with only x drops the point but keeps the text
    // with its spaces. Forbidden words in the summary or the typed text refuse an otherwise valid
    // action. Without a provider the name is "Vision", and the summary gets no prefix.
    const Case cases[] = {
        {R"({"action":"TAP","x":1.7,"y":-0.2,"summary":"按下送出"})", "Claude",
         plan(A::Tap{1, 0, "Claude：按下送出"}, "Claude：按下送出", "Claude")},
        {R"({"action":"tap","x":0.5})", "Claude", {}, "invalid_action"},
        {R"({"action":"none","summary":"nothing"})", {}, {}, "none"},
        {R"({"action":"dance","x":0.5,"y":0.5})", {}, {}, "invalid_action"},
        {R"({"action":"ReFuSe","x":0.5,"y":0.5})", {}, {}, safety, true},
        {R"({"action":"tap","x":0.5,"y":0.5,"summary":"按下「通過」"})", {}, {}, safety, true},
        {R"({"action":"type","text":"my password is 1234"})", {}, {}, safety, true},
        {R"({"action":"scroll"})", {}, plan(A::Scroll{0.5, 0.5, 0, -360, "已捲動畫面"}, "已捲動畫面", "Vision")},
        {R"({"action":"scroll","x":2,"dx":30,"dy":null})", "Gemini",
         plan(A::Scroll{1, 0.5, 30, -360, "Gemini：已捲動畫面"}, "Gemini：已捲動畫面", "Gemini")},
        {R"({"action":"type","text":" hi ","x":0.3,"submitReturn":true})", {},
         plan(A::TypeText{std::nullopt, std::nullopt, std::nullopt, " hi ", true}, "已輸入文字並送出", "Vision")},
        {R"({"action":"type","text":"hi","x":0.3,"y":0.4})", {},
         plan(A::TypeText{0.3, 0.4, std::nullopt, "hi", false}, "已輸入文字", "Vision")},
        {R"({"action":"type","text":""})", {}, {}, "invalid_action"},
        {R"({"action":"key","key":"v","modifiers":["cmd"]})", {}, plan(A::Key{"v", {"cmd"}, "已送出快捷鍵"}, "已送出快捷鍵", "Vision")},
        {R"({"action":"key","key":""})", {}, {}, "invalid_action"},
        {R"({"action":"tap","x":0.1,"y":0.2,"summary":" \n "})", "OpenAI",
         plan(A::Tap{0.1, 0.2, "OpenAI：已點按畫面目標"}, "OpenAI：已點按畫面目標", "OpenAI")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.json);
        const auto response = answer(c.json);
        const VoiceCascadeOutcome got = C::outcome(response, c.provider);
        // The untouched response is part of the expected outcome, so clamping and cleaning must
        // not write back into it.
        if (c.plan)
            EXPECT_EQ(got, VoiceCascadeOutcome::visionPlan(c.plan->first, response, c.plan->second));
        else if (c.refused)
            EXPECT_EQ(got, VoiceCascadeOutcome::refused(c.reason));
        else
            EXPECT_EQ(got, VoiceCascadeOutcome::failed(c.reason));
    }
    // A non-finite point makes a tap invalid; the strict reader never gives one, a caller might.
    WindowVoiceVisionResponse infinite;
    // Clamping alone would turn infinity into 1 and tap the right edge, so the point has to be
    // checked for being finite before it is clamped.
    infinite.action = "tap";
    infinite.x = std::numeric_limits<double>::infinity();
    infinite.y = 0.5;
    EXPECT_EQ(C::planFromVision(infinite, std::nullopt), std::nullopt);
}

TEST(WindowVoiceVisionConverter, SummariesAreOneShortLineMarkedOnceWithTheProvider) {
    // Sixty copies of one character, longer than a summary may be.
    const QString sixty = QString(60, QChar(0x5B57));
    const struct {
        std::optional<QString> summary;
        std::optional<QString> provider;
        QString expected;
    } cases[] = {
        {"按下送出", "Claude", "Claude：按下送出"},
        {"claude: 完成", "Claude", "claude: 完成"},
        {"CLAUDE：完成", "Claude", "CLAUDE：完成"},
        {sixty, "Claude", "Claude：" + QString(41, QChar(0x5B57))},
        {"  two\r\nlines\tand  gaps ", std::nullopt, "two lines and gaps"},
        {std::nullopt, std::nullopt, "fallback"},
        {" \n", "", "fallback"},
        {"x", "", "x"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(C::sanitizeSummary(c.summary, "fallback", c.provider).toStdString(), c.expected.toStdString());
    // Characters as the user sees them: a flag is one.
    const QString flags = QString::fromUtf8("🇹🇼").repeated(50);
    // Each flag is two code points and four UTF-16 units, so 48 flags are 192 units. Cutting by
    // units would leave only 12 of them.
    EXPECT_EQ(C::sanitizeSummary(flags, "f", std::nullopt), QString::fromUtf8("🇹🇼").repeated(48));
}

TEST(WindowVoiceVisionConverter, ConversationIdsSafeToPassToTheTool) {
    // The rows vary one thing at a time: "-abcdefg" is long enough but starts with a hyphen, which
    // a command line could take for an option, while hyphens further on are accepted. 80
    // characters pass and 81 do not; spaces, semicolons and letters outside ASCII such as é are
    // refused.
    const struct {
        QString id;
        bool valid;
    } cases[] = {{"abcd1234", true},  {"abc", false},          {"-abcdefg", false},       {"abcd 1234", false},
                 {"a_b-c_d-1", true}, {QString(80, 'a'), true}, {QString(81, 'a'), false}, {"abcdéfgh", false},
                 {"abcd;rm -rf", false}};
    for (const auto &c : cases) EXPECT_EQ(C::isValidConversationID(c.id), c.valid) << c.id.toStdString();
}
