#pragma once
// The voice pipeline on the simulated desktop: a session on Text's window with a small
// dialog's elements, the pipeline set as the controller's, and helpers to speak a command
// or carry out one plan to its end.

#include "controller/ControllerRig.h"
#include "voice/WindowVoicePipeline.h"

#include <QString>

#include <ostream>

inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace kd::test {

inline const QString kSafety = QStringLiteral("安全保護：不能用 AI 語音代按「通過」、密碼或系統授權");

struct Executed {
    WindowVoiceAction action;
    qint32 pid;
    quint32 windowId;
    QRectF winFrame;
};

class VoicePipelineRig : public ControllerRig {
protected:
    // Text's window 3001 at (100, 100), 1000 x 700, as a small dialog: OK and Cancel at the
    // bottom right beside a small Allow in the corner, a search field and a close button at
    // the top right, a PIN field at the top left.
    void SetUp() override {
        ControllerRig::SetUp();
        addOrdinaryDesktop();
        const quint64 window = world.windowElement(3001);
        add(window, "AXButton", {}, "Allow", {}, {}, QRectF(960, 670, 30, 20));
        add(window, "AXButton", {}, "確定", {}, {}, QRectF(850, 630, 100, 40));
        add(window, "AXButton", {}, "取消", {}, {}, QRectF(720, 630, 100, 40));
        searchField = add(window, "AXTextField", "AXSearchField", {}, {}, "搜尋", QRectF(700, 40, 200, 30));
        add(window, "AXButton", {}, {}, "關閉", {}, QRectF(960, 5, 30, 20));
        add(window, "AXTextField", "AXSecureTextField", "PIN", {}, {}, QRectF(20, 40, 200, 30));

        pipeline = std::make_shared<WindowVoicePipeline>(*controller);
        // No vision stage: a test never runs a real tool. Cascade tests give their own.
        pipeline->voiceCascadePlanners = WindowVoiceCascadeStages{};
        controller->voicePipeline = pipeline;
        pipeline->voiceInputExecutor = [this](const WindowVoiceAction &action, qint32 pid, quint32 windowId,
                                              QRectF winFrame) {
            executed.push_back({action, pid, windowId, winFrame});
            return result;
        };
        ASSERT_EQ(open(3001).type, QStringLiteral("opened"));
        frames.clear();
    }
    void TearDown() override {
        controller->cancelVoiceCommand();
        spin(5);
        ControllerRig::TearDown();
    }
    quint64 add(quint64 parent, const char *role, std::optional<const char *> subrole,
                std::optional<const char *> title, std::optional<const char *> description,
                std::optional<const char *> placeholder, QRectF frame) {
        auto text = [](std::optional<const char *> s) {
            return s ? std::optional(QString::fromUtf8(*s)) : std::nullopt;
        };
        sim::SimElementSpec spec;
        spec.role = QLatin1String(role);
        spec.subrole = text(subrole);
        spec.title = text(title);
        spec.description = text(description);
        spec.placeholder = text(placeholder);
        spec.frame = frame;
        return world.addElement(parent, spec);
    }

    // A spoken command, from the phone's frame to the end of its task.
    void say(const QString &text) {
        WindowClientFrame f;
        f.type = QStringLiteral("voiceCommand");
        f.windowId = 3001;
        f.text = text;
        controller->handleVoiceCommand(f);
        finish();
    }
    void finish() {
        for (int turns = 0; controller->voiceTask && turns < 2000; ++turns) {
            spin(1);
            if (clock.sleepers() > 0) clock.advance(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(controller->voiceTask);
    }
    // executeVoicePlan as the pipeline would call it for the session's window.
    void execute(WindowVoiceAction action, QString summary = QStringLiteral("做一下"), std::stop_token stop = {}) {
        run(pipeline->executeVoicePlan({std::move(action), summary, 0.9, QStringLiteral("ax")}, 3001, 301,
                                       QRectF(100, 100, 1000, 700), stop),
            std::chrono::milliseconds(5));
    }
    std::vector<QString> states() const {
        std::vector<QString> out;
        for (const auto &f : framesOf("voiceStatus")) out.push_back(*f.voiceState);
        return out;
    }
    static std::vector<QString> list(std::initializer_list<const char *> states) {
        std::vector<QString> out;
        for (const char *s : states) out.push_back(QLatin1String(s));
        return out;
    }

    std::shared_ptr<WindowVoicePipeline> pipeline;
    quint64 searchField = 0;
    std::vector<Executed> executed;
    WindowInputResult result{true, QStringLiteral("test"), std::nullopt};
};

}  // namespace kd::test
