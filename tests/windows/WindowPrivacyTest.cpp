/*
 * Pins down when WindowPrivacy::isBlocked reports a window as blocked, given its bundle id, app
 * name, title, the caller's own bundle id and a list of hidden apps. The first test is a table in
 * which many matches stand beside a near miss, so matching that grows too loose fails as surely as
 * matching that grows too strict. The second takes the System Settings title keywords one by one
 * and tries each title on Settings and on an ordinary app. No state passes between the calls, so
 * rows and keywords may be added or reordered freely.
 */
#include "windows/WindowPrivacy.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace kd;

namespace {
using Opt = std::optional<QString>;
// Means that a value is not known at all, as opposed to known but empty. The table holds rows for
// both, because an id of either kind lets System Settings be recognised by its name.
const Opt none = std::nullopt;
}  // namespace

// Several rules can block the same window, so a row should leave just one able to decide. With the
// id "com.1passwordx" the name "Other" is not blocked, since the id prefix ends in a dot, while
// "1Password X" is; the name alone makes the difference.
TEST(WindowPrivacy, Rules) {
    struct Case {
        // Goes into the failure message. All rows share one EXPECT line, so without it a failure
        // would not tell which row broke.
        const char *why;
        // Rows are filled by position and these four have one type, so two swapped values still
        // compile. Keep the order of the isBlocked parameters.
        Opt bundleId, appName, title, ownBundleId;
        // An entry is trimmed and compared without case, with the app name or the id. For an id it
        // covers the whole id or a part that ends before a dot: "com.google.Chrome" blocks
        // "com.google.chrome.canary" but not "com.google.chromex". A blank entry is skipped and
        // does not end the search.
        std::vector<QString> hidden;
        bool blocked;
    } cases[] = {
        {"nothing known", none, none, none, none, {}, false},
        {"all empty", "", "", "", "", {}, false},
        {"an ordinary app", "com.apple.Safari", "Safari", "Reset your password", none, {}, false},
        // Exact ids, trimmed and without case.
        {"passwords, shouting with spaces", "  COM.APPLE.PASSWORDS \n", "x", none, none, {}, true},
        {"keychain access", "com.apple.keychainaccess", none, none, none, {}, true},
        {"security agent", "com.apple.securityagent", none, none, none, {}, true},
        {"touch id prompt", "com.apple.LocalAuthentication.UIAgent", none, none, none, {}, true},
        {"login window", "com.apple.loginwindow", none, none, none, {}, true},
        {"screen saver", "com.apple.ScreenSaver.Engine", none, none, none, {}, true},
        {"alert panels", "com.apple.UserNotificationCenter", none, none, none, {}, true},
        {"authorization host", "com.apple.AuthorizationHost", none, none, none, {}, true},
        {"exact id, not a prefix", "com.apple.keychainaccess.helper", "Helper", none, none, {}, false},
        // Prefixes, with and without their dot.
        {"1password by prefix", "com.1password.1password", "x", none, none, {}, true},
        {"old 1password ids", "com.agilebits.onepassword7", "x", none, none, {}, true},
        {"prefix needs its dot", "com.1passwordx", "Other", none, none, {}, false},
        {"same id, name says 1password", "com.1passwordx", "1Password X", none, none, {}, true},
        {"bitwarden", "com.bitwarden.desktop", none, none, none, {}, true},
        {"bitwarden needs its dot", "com.bitwardenx", none, none, none, {}, false},
        {"lastpass", "com.lastpass.LastPass", none, none, none, {}, true},
        {"dashlane", "com.dashlane.dashlanephonefinal", none, none, none, {}, true},
        {"keepassxc", "org.keepassxc.keepassxc", none, none, none, {}, true},
        {"own family without own id", "net.kelpdrum.hub.helper", none, none, none, {}, true},
        {"own family, dotless", "net.kelpdrum.hubby", none, none, none, {}, true},
        {"own id", "org.example.me", none, none, "org.example.me", {}, true},
        {"own id is lowered, not trimmed", " org.example.me ", none, none, "ORG.EXAMPLE.ME", {}, true},
        {"own id with spaces never matches", "org.example.me", none, none, " org.example.me", {}, false},
        {"empty own id matches nothing", "", "Finder", none, "", {}, false},
        // App names.
        {"1Password 8", "com.unlisted.thing", "1Password 8", none, none, {}, true},
        {"keychain access by name", none, "Keychain Access", none, none, {}, true},
        {"鑰匙圈存取", "", "鑰匙圈存取", none, none, {}, true},
        {"密碼", "", " 密碼 ", none, none, {}, true},
        {"passwords by name", "x.y", "PASSWORDS", none, none, {}, true},
        {"coreservicesuiagent", "", "CoreServicesUIAgent", none, none, {}, true},
        {"a name is not a prefix", "", "Keychain Accessory", none, none, {}, false},
        // System Settings by id: only sensitive panes.
        {"settings, wi-fi", "com.apple.systempreferences", "System Settings", "Wi-Fi", none, {}, false},
        {"settings, privacy", "com.apple.systempreferences", "System Settings", "Privacy & Security", none, {}, true},
        {"settings, login items", "com.apple.systempreferences", "System Settings", "Login Items", none, {}, true},
        {"settings, touch id", "com.apple.systempreferences", "System Settings", "Touch ID & Password", none, {}, true},
        {"settings, screen recording", "com.apple.systempreferences", "x", "Screen Recording", none, {}, true},
        {"settings, passkeys", "com.apple.Settings", "x", "Passkeys", none, {}, true},
        {"settings, no title", "com.apple.systempreferences", "System Settings", none, none, {}, false},
        // System Settings by name only when the id is empty.
        {"by name, empty id", "", "系統設定", "隱私權與安全性", none, {}, true},
        {"by name, blank id", "  ", "System Preferences", "Security", none, {}, true},
        {"by name, absent id", none, "系统设置", "屏幕录制", none, {}, true},
        {"by name, other id", "com.example.fake", "系統設定", "隱私權與安全性", none, {}, false},
        {"by name, harmless pane", "", "系統設定", "Wi-Fi", none, {}, false},
        {"titles protect only settings", "com.google.Chrome", "Google Chrome", "Privacy & Security", none, {}, false},
        // Hidden apps.
        {"hidden id", "com.google.Chrome", "Google Chrome", none, none, {"com.google.Chrome"}, true},
        {"hidden id covers ids below", "com.google.chrome.canary", "Chrome Canary", none, none, {"com.google.Chrome"}, true},
        {"hidden id needs the dot", "com.google.chromex", "Chromex", none, none, {"com.google.Chrome"}, false},
        {"hidden name, any case, any id", "org.webkit.x", "SAFARI", none, none, {" Safari\n"}, true},
        {"hidden name without id", none, "safari", none, none, {"Safari"}, true},
        {"hidden short entry", "com.anything.app", "App", none, none, {"com"}, true},
        {"hidden short entry needs the dot", "community.app", "App", none, none, {"com"}, false},
        {"blank hidden entries are ignored", "", "", none, none, {"", "  ", "\n"}, false},
        {"hidden entry after a blank one", "com.x.y", "Y", none, none, {" ", "com.x"}, true},
        {"empty hidden list", "com.google.Chrome", "Google Chrome", none, none, {}, false},
        {"harmless settings pane, hidden settings", "com.apple.systempreferences", "System Settings", "Wi-Fi", none,
         {"com.apple.systempreferences"}, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        // EXPECT, not ASSERT, so that one wrong row does not hide the rows after it.
        EXPECT_EQ(WindowPrivacy::isBlocked(c.bundleId, c.appName, c.title, c.ownBundleId, c.hidden), c.blocked);
    }
}

// Each sensitive pane keyword protects a System Settings window on its own: a title that
// holds only that keyword, in capitals where it has any, among harmless words. (隐私与安全性
// also holds 隐私, so it cannot fail alone.)
TEST(WindowPrivacy, EverySettingsKeywordProtects) {
    // Written in lower case and raised in the loop, which shows that titles are compared without
    // case. Chinese characters have no case, so "觸控 id" changes just to "觸控 ID".
    const QStringList keywords = {
        "privacy", "security", "password", "touch id", "face id", "login", "passkey", "screen recording",
        "accessibility", "隱私", "安全", "密碼", "觸控 id", "登入", "鑰匙圈", "保護覆蓋", "輔助使用", "螢幕錄製",
        "隐私", "隐私与安全性", "密码", "触控 id", "面容 id", "登录", "钥匙圈", "钥匙串", "系统授权", "保护覆盖",
        "辅助功能", "录屏", "屏幕录制",
    };
    // Catches a keyword lost from this list. It counts the list and not the rules behind
    // isBlocked, so a keyword added there must be added here by hand, with the number raised.
    ASSERT_EQ(keywords.size(), 31);
    for (const QString &keyword : keywords) {
        SCOPED_TRACE(keyword.toStdString());
        // "touch id" becomes "General — TOUCH ID …". With words on both sides, a match limited to
        // the start, the end or the whole title would fail.
        const QString title = QStringLiteral("General — ") + keyword.toUpper() + QStringLiteral(" …");
        // Without an app name, the id alone has to mark the window as System Settings.
        EXPECT_TRUE(WindowPrivacy::isBlocked(QStringLiteral("com.apple.systempreferences"), none, title, none, {}));
        // The same title on another app must pass: a keyword counts for System Settings and not
        // for a note that happens to mention a password.
        EXPECT_FALSE(WindowPrivacy::isBlocked(QStringLiteral("com.example.notes"), QStringLiteral("Notes"), title, none, {}));
    }
    // The control for the loop: the padding around the keywords must be harmless. If "General" or
    // the dash blocked a window, each EXPECT_TRUE above would pass without its keyword being
    // known.
    EXPECT_FALSE(WindowPrivacy::isBlocked(QStringLiteral("com.apple.systempreferences"), none,
                                          QStringLiteral("General — Appearance …"), none, {}));
}
