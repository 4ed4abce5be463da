// Whether Skydive can take a prompt: the system's version, where its bundle is, whether
// it finished its own setup, and its launcher shortcut, read through the desktop afresh on
// every ask.

#include "voice/SkydiveBridge.h"

#include "base/Clock.h"
#include "platform/sim/SimDesktop.h"

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::sim;

namespace {

// Sets the system version, the files, the registered apps and the settings of a simulated desktop,
// then asks SkydiveBridge::detectInstallation what it makes of them. Parsing of the launcher
// shortcut is tested on its own first, without a desktop. The later tests keep one bridge and
// change the world between calls, so an answer remembered from an earlier call would make them
// fail.
const QString homeBundle = QStringLiteral("/Users/mei/.codex/skydive/Skydive.app");
// The three places rank in the order declared here: the home bundle wins over the one inside
// ChatGPT, and that one over the path registered with the system.
const QString chatGPTBundle = QStringLiteral("/Applications/ChatGPT.app/Contents/Resources/Skydive.app");
const QString registeredBundle = QStringLiteral("/Opt/Skydive.app");

// The setting is taken whole or not at all. With only a key code of 12 the result is 49 and 4096,
// not 12 with the default modifiers.
TEST(SkydiveLauncherShortcut, ReadsSkydivesSettingAndFallsBackToControlSpace) {
    const struct {
        std::optional<QString> raw;
        // Wide enough to keep 70000 as it is. Parsing rejects a negative key code but sets no
        // upper limit; a code too large for an event is dealt with when the launcher is opened.
        qint64 key;
        qint64 modifiers;
    } cases[] = {
        {std::nullopt, 49, 4096},
        {QStringLiteral(R"({"carbonKeyCode":49,"carbonModifiers":256})"), 49, 256},  // Command+Space
        {QStringLiteral(R"({"carbonKeyCode":40,"carbonModifiers":-7})"), 40, -7},    // modifiers as they are
        {QStringLiteral(R"({"carbonModifiers":4352,"carbonKeyCode":70000,"other":1})"), 70000, 4352},
        {QStringLiteral(R"({"carbonKeyCode":-1,"carbonModifiers":256})"), 49, 4096},
        {QStringLiteral(R"({"carbonKeyCode":12})"), 49, 4096},
        {QStringLiteral(R"({"carbonKeyCode":12.5,"carbonModifiers":0})"), 49, 4096},
        {QStringLiteral(R"({"carbonKeyCode":"12","carbonModifiers":0})"), 49, 4096},
        {QStringLiteral(R"({"carbonKeyCode":null,"carbonModifiers":0})"), 49, 4096},
        {QStringLiteral("[49, 4096]"), 49, 4096},
        {QStringLiteral("Control-Space"), 49, 4096},
        {QString(), 49, 4096},
    };
    for (const auto &c : cases) {
        const auto s = SkydiveLauncherShortcut::parse(c.raw);
        EXPECT_EQ(s, (SkydiveLauncherShortcut{c.key, c.modifiers})) << c.raw.value_or(QStringLiteral("(none)")).toStdString();
    }
    // The default written as JSON uses the same two names that parse reads.
    EXPECT_EQ(json::serialize(SkydiveLauncherShortcut{}), QByteArray(R"({"carbonKeyCode":49,"carbonModifiers":4096})"));
}

// Keeps one bridge for the whole test. It is declared last because it is built from the desktop
// and the clock.
class SkydiveInstallationTest : public ::testing::Test {
protected:
    ManualClock clock;
    SimDesktop desktop{clock};
    SimWorld &world = desktop.world();
    SkydiveBridge bridge{desktop, clock};

    // An invalid QVariant stands for a missing entry and removes the key. The domain itself is
    // created either way, so that case differs from a domain that cannot be opened.
    void setOnboarding(const QVariant &step) {
        auto &domain = world.settingsDomains[SkydiveBridge::bundleId];
        if (step.isValid())
            domain[SkydiveBridge::onboardingKey] = step;
        else
            domain.remove(SkydiveBridge::onboardingKey);
    }
};

TEST_F(SkydiveInstallationTest, ReadyOnlyWithVersion26ABundleAndFinishedSetup) {
    // The bundle and the verdict are separate columns because the bundle is reported even when
    // something else is lacking, as on macOS 25 or with setup unfinished.
    const struct {
        const char *what;
        int os;
        bool inHome, inChatGPT, registered;
        // A QVariant, so that a row can store something other than text: the boolean true must not
        // pass for a finished setup. Text has to equal "complete" exactly, in case and spacing.
        QVariant step;
        std::optional<QString> bundle;
        bool ready;
    } cases[] = {
        {"all there", 26, true, true, true, QStringLiteral("complete"), homeBundle, true},
        {"a later system", 27, true, false, false, QStringLiteral("complete"), homeBundle, true},
        {"macOS 25", 25, true, true, true, QStringLiteral("complete"), homeBundle, false},
        {"inside ChatGPT", 26, false, true, true, QStringLiteral("complete"), chatGPTBundle, true},
        {"only registered", 26, false, false, true, QStringLiteral("complete"), registeredBundle, true},
        {"no bundle", 26, false, false, false, QStringLiteral("complete"), std::nullopt, false},
        {"capital C", 26, true, false, false, QStringLiteral("Complete"), homeBundle, false},
        {"leading space", 26, true, false, false, QStringLiteral(" complete"), homeBundle, false},
        {"a step before", 26, true, false, false, QStringLiteral("permissions"), homeBundle, false},
        {"not text", 26, true, false, false, QVariant(true), homeBundle, false},
        {"no step", 26, true, false, false, QVariant(), homeBundle, false},
    };
    for (const auto &c : cases) {
        world.osMajorVersion = c.os;
        // Paths and registered apps are cleared for each row; a bundle left from the row before
        // would otherwise be found again.
        world.existingPaths.clear();
        if (c.inHome) world.existingPaths.insert(homeBundle);
        if (c.inChatGPT) world.existingPaths.insert(chatGPTBundle);
        world.installedApps.clear();
        if (c.registered) world.installedApps[SkydiveBridge::bundleId] = registeredBundle;
        setOnboarding(c.step);

        const SkydiveInstallation i = bridge.detectInstallation();
        EXPECT_EQ(i.macOSSupported, c.os >= 26) << c.what;
        EXPECT_EQ(i.appURL, c.bundle ? std::optional<QUrl>(QUrl::fromLocalFile(*c.bundle)) : std::nullopt) << c.what;
        EXPECT_EQ(i.isReady(), c.ready) << c.what;
        // No shortcut setting: Control+Space, and no part in readiness.
        EXPECT_EQ(i.shortcut, SkydiveLauncherShortcut{}) << c.what;
    }
}

TEST_F(SkydiveInstallationTest, SettingsAreReadAfreshAndAnUnopenableDomainIsNotSetUp) {
    world.existingPaths.insert(homeBundle);
    setOnboarding(QStringLiteral("complete"));
    world.settingsDomains[SkydiveBridge::bundleId][SkydiveBridge::shortcutKey] =
        QStringLiteral(R"({"carbonKeyCode":49,"carbonModifiers":256})");
    const SkydiveInstallation first = bridge.detectInstallation();
    EXPECT_TRUE(first.isReady());
    EXPECT_EQ(first.shortcut, (SkydiveLauncherShortcut{49, 256}));

    // The stored values stay in place and only opening the domain fails. Setup then counts as
    // unfinished and the shortcut falls back to the default, although the previous call had read
    // 256 as modifiers.
    world.unopenableSettingsDomains.insert(SkydiveBridge::bundleId);
    const SkydiveInstallation later = bridge.detectInstallation();
    EXPECT_FALSE(later.onboardingComplete);
    EXPECT_EQ(later.shortcut, SkydiveLauncherShortcut{});
    // Records differing only in the shortcut are different records.
    EXPECT_NE(first, (SkydiveInstallation{first.macOSSupported, first.appURL, first.onboardingComplete, {}}));
    // Built from scratch with the expected values, so it pins every part of the first answer, the
    // bundle's URL included.
    EXPECT_EQ(first, (SkydiveInstallation{true, QUrl::fromLocalFile(homeBundle), true, {49, 256}}));
}

}  // namespace
