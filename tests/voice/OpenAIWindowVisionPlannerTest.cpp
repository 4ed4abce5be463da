/*
 * Runs the planner against a real HTTP exchange on loopback and checks both sides of it: the bytes
 * the server received and the value, empty result or exception the caller gets. The helpers build
 * a fixed request, a canned chat answer and a planner pointed at a LoopbackHttpServer, and
 * awaitBlocking drives the task to its end. Later tests put the planner inside
 * LegacyVisionPlannerStage to see how its errors and a cancel become cascade outcomes.
 */
#include "voice/OpenAIWindowVisionPlanner.h"

#include "base/TaskHandle.h"
#include "voice/LegacyVisionPlannerStage.h"
#include "voice/LoopbackHttpServer.h"
#include "voice/RunningTask.h"
#include "voice/VisionPrint.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace kd;
using namespace std::chrono_literals;
using kd::test::LoopbackHttpServer;
using kd::test::LoopbackReply;
using kd::test::LoopbackRequest;
using kd::test::RunningTask;

namespace {

const QString key = QStringLiteral("sk-test-4f1c9a");

// The values are picked for what they turn into on the wire: 0.12345 and 0.0625 show rounding to
// 0.123 and 0.063, and the 15 image bytes become a 20-character base64 string without padding. Ids
// count from 1.
WindowVoiceVisionRequest request(int candidates = 1) {
    WindowVoiceVisionRequest r;
    r.command = "按下送出";
    r.jpegData = QByteArray("\xFF\xD8\xFF\xE0 jpeg bytes", 15);
    r.width = 1280;
    r.height = 800;
    for (int i = 1; i <= candidates; ++i) {
        AXWindowCandidate c;
        c.id = i;
        c.role = "AXButton";
        c.normX = 0.12345;
        c.normY = 0.0625;
        r.candidates.push_back(c);
    }
    return r;
}

// Takes any JSON value, not just a string, so that a case can put an object where the planner
// expects text.
QByteArray answerWith(const QJsonValue &content) {
    return QJsonDocument(QJsonObject{{"choices", QJsonArray{QJsonObject{{"message", QJsonObject{{"content", content}}}}}}})
        .toJson(QJsonDocument::Compact);
}

OpenAIWindowVisionPlanner planner(const LoopbackHttpServer &server, std::chrono::milliseconds timeout = 8s) {
    return OpenAIWindowVisionPlanner(key, "gpt-4.1-mini", server.url(), timeout);
}

enum class Result { response, none, threw };

// Folds the three ways a plan can end into one value. An empty optional and an exception stay
// apart because the tests expect different ones for different answers.
Result outcomeOf(OpenAIWindowVisionPlanner p, std::optional<WindowVoiceVisionResponse> *response = nullptr,
                 std::string *error = nullptr) {
    try {
        auto r = awaitBlocking(p.plan(request(), {}));
        if (response) *response = r;
        return r ? Result::response : Result::none;
    } catch (const std::exception &e) {
        if (error) *error = e.what();
        return Result::threw;
    }
}

}  // namespace

// The switch must be exactly "1": " 1" with its space gives no planner. The key and the model are
// trimmed instead, so a blank key counts as missing and a blank model falls back to the default.
TEST(OpenAIWindowVisionPlanner, SwitchedOnOnlyByTheEnvironment) {
    const struct {
        CLIEnvironment env;
        std::optional<QString> model;  // none: no planner
    } cases[] = {
        {{{"KELPDRUM_WINDOWS_OPENAI_VISION", "1"}, {"OPENAI_API_KEY", "sk-x"}}, QString("gpt-4.1-mini")},
        {{{"KELPDRUM_WINDOWS_OPENAI_VISION", "1"}, {"OPENAI_API_KEY", "sk-x"}, {"KELPDRUM_WINDOWS_VISION_MODEL", " gpt-5 \n"}},
         QString("gpt-5")},
        {{{"KELPDRUM_WINDOWS_OPENAI_VISION", "1"}, {"OPENAI_API_KEY", "sk-x"}, {"KELPDRUM_WINDOWS_VISION_MODEL", "   "}},
         QString("gpt-4.1-mini")},
        {{{"KELPDRUM_WINDOWS_OPENAI_VISION", " 1"}, {"OPENAI_API_KEY", "sk-x"}}, std::nullopt},
        {{{"KELPDRUM_WINDOWS_OPENAI_VISION", "true"}, {"OPENAI_API_KEY", "sk-x"}}, std::nullopt},
        {{{"KELPDRUM_WINDOWS_OPENAI_VISION", "yes"}, {"OPENAI_API_KEY", "sk-x"}}, std::nullopt},
        {{{"KELPDRUM_WINDOWS_OPENAI_VISION", "1"}, {"OPENAI_API_KEY", "  \n"}}, std::nullopt},
        {{{"KELPDRUM_WINDOWS_OPENAI_VISION", "1"}}, std::nullopt},
        {{{"OPENAI_API_KEY", "sk-x"}}, std::nullopt},
    };
    for (const auto &c : cases) {
        const auto p = OpenAIWindowVisionPlanner::fromEnvironment(c.env);
        EXPECT_EQ(p ? std::optional<QString>(p->model()) : std::nullopt, c.model);
        if (p) {
            EXPECT_EQ(p->host(), QUrl("https://api.openai.com"));
            EXPECT_EQ(p->timeout(), 8000ms);
        }
    }
}

TEST(OpenAIWindowVisionPlanner, SendsOneRequestWithTheCommandTheSnapshotAndFortyElements) {
    LoopbackHttpServer server;
    ASSERT_TRUE(server.listening());
    server.respond = [](const LoopbackRequest &) {
        return LoopbackReply{200, answerWith(R"({"action":"tap","x":0.5,"y":0.25})")};
    };
    // The key goes in with spaces and a newline around it; the Authorization check below expects
    // it without them.
    const auto p = OpenAIWindowVisionPlanner::fromEnvironment(
        {{"KELPDRUM_WINDOWS_OPENAI_VISION", "1"}, {"OPENAI_API_KEY", "  " + key + "\n"}}, server.url());
    ASSERT_TRUE(p);
    // 55 candidates go in and the expected list stops at id 40. The planner copy is a temporary
    // that lives until awaitBlocking returns.
    const auto response = awaitBlocking(OpenAIWindowVisionPlanner(*p).plan(request(55), {}));
    ASSERT_TRUE(response);
    EXPECT_EQ(*response, WindowVoiceVisionResponse::fromJson(R"({"action":"tap","x":0.5,"y":0.25})"));

    ASSERT_EQ(server.requests.size(), 1u);
    const LoopbackRequest &r = server.requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/v1/chat/completions");
    EXPECT_EQ(r.header("authorization"), "Bearer " + key.toUtf8());
    EXPECT_EQ(r.header("content-type"), "application/json");

    QJsonArray elements;
    for (int i = 1; i <= 40; ++i) elements.append(QJsonObject{{"id", i}, {"role", "AXButton"}, {"x", 0.123}, {"y", 0.063}});
    // The element list is text inside a string here, so member order and digits must match
    // exactly. QJsonObject writes its keys sorted, which gives id, role, x, y.
    const QString userText = "Command: 按下送出\nWindow: 1280x800\nSafeElements: " +
                             QString::fromUtf8(QJsonDocument(elements).toJson(QJsonDocument::Compact));
    const QString systemPrompt = QStringLiteral(
        "You ground a single user voice command onto ONE macOS window screenshot.\n"
        "Reply ONLY with compact JSON:\n"
        R"({"action":"tap|type|scroll|key|refuse|none","x":0.0..1.0,"y":0.0..1.0,"text":null,"key":null,"modifiers":null,"dx":null,"dy":null,"submitReturn":false,"summary":"短中文結果"})"
        "\n"
        R"(SAFETY: NEVER tap or type into passwords, Keychain, Face ID, Touch ID, Apple Pay, system authorization, or 通過/Approve buttons. Return {"action":"refuse","summary":"安全保護"} instead.)");
    // Guards the expected prompt itself: an accidental edit to the literal above shows up as a
    // wrong byte count.
    EXPECT_EQ(systemPrompt.toUtf8().size(), 474);
    const QJsonObject expected{
        {"model", "gpt-4.1-mini"},
        {"store", false},
        {"temperature", 0},
        {"max_tokens", 180},
        {"response_format", QJsonObject{{"type", "json_object"}}},
        {"messages",
         QJsonArray{QJsonObject{{"role", "system"}, {"content", systemPrompt}},
                    QJsonObject{{"role", "user"},
                                {"content",
                                 QJsonArray{QJsonObject{{"type", "text"}, {"text", userText}},
                                            QJsonObject{{"type", "image_url"},
                                                        {"image_url", QJsonObject{{"url", "data:image/jpeg;base64,/9j/4CBqcGVnIGJ5dGVz"},
                                                                                  {"detail", "low"}}}}}}}}}};
    // Compared as parsed objects, so the order of members in the body does not matter. The checks
    // on the raw bytes that follow cover what parsing drops, such as line breaks.
    EXPECT_EQ(QJsonDocument::fromJson(r.body).object(), expected);
    // Written as the integer 0.
    EXPECT_TRUE(r.body.contains(R"("temperature":0)") && !r.body.contains(R"("temperature":0.)")) << r.body.toStdString();
    EXPECT_FALSE(r.body.contains('\n'));

    // No candidates: the list is "[]".
    EXPECT_TRUE(QString::fromUtf8(OpenAIWindowVisionPlanner::requestBody(request(0), "m")).contains(R"(SafeElements: [])"));
}

// With status 200, a body that is not JSON, or a content string that does not parse into an
// answer, throws; valid JSON without a content string gives no response. The other statuses give
// no response whatever the body: "oops" throws nothing at 500, while "<html>" throws at 200.
TEST(OpenAIWindowVisionPlanner, EveryKindOfAnswer) {
    const struct {
        const char *name;
        int status;
        QByteArray body;
        Result expected;
    } cases[] = {
        {"an answer", 200, answerWith(R"({"action":"key","key":"return","modifiers":["cmd"]})"), Result::response},
        {"prose content", 200, answerWith("I would tap the button."), Result::threw},
        {"content of the wrong shape", 200, answerWith(R"({"action":"tap","x":"left"})"), Result::threw},
        {"content not a string", 200, answerWith(QJsonObject{{"action", "tap"}}), Result::none},
        {"no choices", 200, R"({"id":"x"})", Result::none},
        {"empty choices", 200, R"({"choices":[]})", Result::none},
        {"message not an object", 200, R"({"choices":[{"message":"hi"}]})", Result::none},
        {"top level an array", 200, R"([1])", Result::none},
        {"body not JSON", 200, "<html>", Result::threw},
        {"bad key", 401, R"({"error":{"message":"Incorrect API key"}})", Result::none},
        {"quota", 429, "{}", Result::none},
        {"server error", 500, "oops", Result::none},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackHttpServer server;
        // Capturing `c` by reference works because outcomeOf blocks until the plan has ended,
        // within this turn of the loop.
        server.respond = [&](const LoopbackRequest &) { return LoopbackReply{c.status, c.body}; };
        EXPECT_EQ(outcomeOf(planner(server)), c.expected);
    }
}

// A redirect to a path on the same server is followed, one to another host is not, since the
// request carries the key in a header.
TEST(OpenAIWindowVisionPlanner, FollowsARedirectOnlyToWhereTheKeyWasSent) {
    LoopbackHttpServer elsewhere(QHostAddress("127.0.0.2"));
    if (!elsewhere.listening()) GTEST_SKIP() << "this machine cannot listen on 127.0.0.2";
    LoopbackHttpServer server;
    server.respond = [&](const LoopbackRequest &r) {
        // The command is part of the body, so the word "away" picks the redirect that leaves this
        // server.
        if (r.path == "/v1/chat/completions" && r.body.contains("away"))
            return LoopbackReply{307, {}, elsewhere.url().toString().toUtf8() + "/v1/chat/completions"};
        if (r.path == "/v1/chat/completions") return LoopbackReply{307, {}, "/moved"};
        return LoopbackReply{200, answerWith(R"({"action":"none"})")};
    };
    // Answers properly, so a redirect followed by mistake would yield a response and not just a
    // logged request.
    elsewhere.respond = [](const LoopbackRequest &) { return LoopbackReply{200, answerWith(R"({"action":"none"})")}; };

    auto away = request();
    away.command = "away";
    EXPECT_FALSE(awaitBlocking(planner(server).plan(away, {})));
    // Gives a late connection time to arrive; without it the list could be empty only because the
    // event loop had not run.
    RunningTask<int>::spin(200ms);
    EXPECT_TRUE(elsewhere.requests.empty()) << "the key went to another host";

    const auto followed = awaitBlocking(planner(server).plan(request(), {}));
    EXPECT_EQ(followed, WindowVoiceVisionResponse::fromJson(R"({"action":"none"})"));
    // One request from the refused redirect, then the second plan's original and its follow-up,
    // which is index 2.
    ASSERT_EQ(server.requests.size(), 3u);
    EXPECT_EQ(server.requests[2].path, "/moved");
}

TEST(OpenAIWindowVisionPlanner, ATimeOutOrACancelIsAnErrorTheStageReportsAndTheKeyIsNeverShown) {
    // The message handler is a plain function pointer, so its lambda cannot capture and the list
    // has to be static. Clearing it drops what an earlier run in the same process left.
    static QStringList messages;
    messages.clear();
    const auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) { messages << m; });

    LoopbackHttpServer silent;
    // The fourth field is `hold`: the request is logged but gets no answer, which leaves only the
    // timeout or a cancel to end the plan.
    silent.respond = [](const LoopbackRequest &) { return LoopbackReply{200, {}, {}, true}; };
    std::string error;
    EXPECT_EQ(outcomeOf(planner(silent, 300ms), nullptr, &error), Result::threw);
    EXPECT_EQ(error.find(key.toStdString()), std::string::npos) << error;

    LoopbackHttpServer prose;
    prose.respond = [](const LoopbackRequest &) { return LoopbackReply{200, answerWith("no json here")}; };
    auto stage = [](OpenAIWindowVisionPlanner p) {
        return LegacyVisionPlannerStage("OpenAI", std::make_shared<OpenAIWindowVisionPlanner>(std::move(p)), true);
    };
    // Through the stage, a timeout and an unparsable answer both come out as "planner_error", not
    // as an exception.
    EXPECT_EQ(awaitBlocking(stage(planner(silent, 300ms)).planVision(request(), {})), VoiceCascadeOutcome::failed("planner_error"));
    EXPECT_EQ(awaitBlocking(stage(planner(prose)).planVision(request(), {})), VoiceCascadeOutcome::failed("planner_error"));

    TaskHandle h;
    // Uses the default 8 s timeout, so within the 5 s wait below only the cancel can end the task.
    // The stage is a named local declared before `run` and so outlives it.
    auto openAI = stage(planner(silent));
    RunningTask<VoiceCascadeOutcome> run(openAI.planVision(request(), h.token()));
    // The timed-out plan and the first stage call made two requests, so the third shows this one
    // is in flight before the cancel.
    ASSERT_TRUE(kd::waitUntil([&] { return silent.requests.size() == 3; }));
    h.cancel();
    ASSERT_TRUE(run.wait(5s));
    EXPECT_EQ(*run.value(), VoiceCascadeOutcome::failed("cancelled"));

    qInstallMessageHandler(previous);
    for (const QString &m : messages) EXPECT_FALSE(m.contains(key)) << m.toStdString();
}
