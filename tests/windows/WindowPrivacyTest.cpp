/*
 * Pins down which windows WindowPrivacy::isBlocked reports as blocked, given an application's id
 * and name, a window title, the caller's own id and a list of hidden apps. Two tables hold one
 * window per row with its expected answer, and a third test builds titles from a list of pane
 * keywords. Rows that must not be blocked sit beside the ones that must, so a rule that matches
 * too much fails just like one that matches too little. Each call gets all its inputs as arguments
 * and the tests share only the `none` constant, so rows and tests can be added or moved freely.
 */
#include "windows/WindowPrivacy.h"

#include <QStringList>

#include <gtest/gtest.h>

using namespace kd;

namespace {
using Opt = std::optional<QString>;
// An absent value, as opposed to an empty string. The tables use both, because the rules must
// treat a missing id like an empty or blank one: with the name of a settings app and a sensitive
// title, an id of none, "" or "  " leads to the same answer.
const Opt none = std::nullopt;
}  // namespace

// Rows are grouped by the rule that should decide them: exact ids, id prefixes, app names,
// settings panes, then the hidden list. Ids are compared trimmed and without case, so "
// COM.APPLE.PASSWORDS \n" counts as com.apple.passwords. An exact id does not cover longer ones:
// com.apple.keychainaccess is blocked, com.apple.keychainaccess.helper is not.
TEST(WindowPrivacy, Rules) {
    // Rows fill this aggregate by position. Four neighbouring fields have the same type, so two
    // swapped values in a row still compile and quietly test something else; a new field in the
    // middle would shift every row.
    struct Case {
        // Only labels the row in a failure message; it is never passed to isBlocked.
        const char *why;
        // In the order of isBlocked's parameters. The own id is lowered but keeps its spaces:
        // "ORG.EXAMPLE.ME" matches the window id " org.example.me ", which is trimmed, while an
        // own id of " org.example.me" matches nothing. An empty own id must not match an empty
        // window id either, or windows without an id would be blocked.
        Opt bundleId, appName, title, ownBundleId;
        // Each entry is trimmed, compared without case, and tried against both the id and the
        // whole app name. For ids it also covers what follows a dot: com.google.Chrome hides
        // com.google.chrome.canary but not com.google.chromex, and a bare "com" hides
        // com.anything.app but not community.app. Blank entries are skipped without ending the
        // search, so {" ", "com.x"} still hides com.x.y.
        std::vector<QString> hidden;
        // The hidden list can only add to what is blocked. The last row shows it: the Wi-Fi pane
        // is harmless by its title, yet hiding com.apple.systempreferences blocks it.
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
        // All rows fail on the same source line, so this trace is what tells which one did. It
        // lasts until the end of the loop body and so never labels the next row.
        SCOPED_TRACE(c.why);
        // EXPECT rather than ASSERT lets the loop go on, so one run reports every row that fails.
        EXPECT_EQ(WindowPrivacy::isBlocked(c.bundleId, c.appName, c.title, c.ownBundleId, c.hidden), c.blocked);
    }
}

// Each sensitive pane keyword protects a System Settings window on its own: a title that
// holds only that keyword, in capitals where it has any, among harmless words. (隐私与安全性
// also holds 隐私, so it cannot fail alone.)
TEST(WindowPrivacy, EverySettingsKeywordProtects) {
    // Kept in lower case, since the loop makes the capitals. Keywords match inside longer words,
    // which is how "passkey" covers the title "Passkeys". Page names that only Linux desktops use,
    // such as "KDE Wallet" or 無障礙輔助, are tested in the next table instead.
    const QStringList keywords = {
        "privacy", "security", "password", "touch id", "face id", "login", "passkey", "screen recording",
        "accessibility", "隱私", "安全", "密碼", "觸控 id", "登入", "鑰匙圈", "保護覆蓋", "輔助使用", "螢幕錄製",
        "隐私", "隐私与安全性", "密码", "触控 id", "面容 id", "登录", "钥匙圈", "钥匙串", "系统授权", "保护覆盖",
        "辅助功能", "录屏", "屏幕录制",
    };
    // Guards against a keyword dropped by accident, which would otherwise just go untested. Change
    // the number together with the list; a mismatch ends the test before the loop.
    ASSERT_EQ(keywords.size(), 31);
    for (const QString &keyword : keywords) {
        // Converted because gtest cannot print a QString; the result is UTF-8, so the Chinese
        // keywords stay readable.
        SCOPED_TRACE(keyword.toStdString());
        // "觸控 id" gives "General — 觸控 ID …": the capitals require a match without case, and the
        // words on both sides require a search inside the title rather than at its start or over
        // the whole of it.
        const QString title = QStringLiteral("General — ") + keyword.toUpper() + QStringLiteral(" …");
        // With no app name given, the id alone has to mark this as a settings window.
        EXPECT_TRUE(WindowPrivacy::isBlocked(QStringLiteral("com.apple.systempreferences"), none, title, none, {}));
        // The same title in another app must stay visible, so a keyword counts only in a settings
        // window.
        EXPECT_FALSE(WindowPrivacy::isBlocked(QStringLiteral("com.example.notes"), QStringLiteral("Notes"), title, none, {}));
    }
    // The control for the loop: the filler words alone block nothing. Without it, a rule that
    // blocked every settings window would pass all the positive checks above.
    EXPECT_FALSE(WindowPrivacy::isBlocked(QStringLiteral("com.apple.systempreferences"), none,
                                          QStringLiteral("General — Appearance …"), none, {}));
}

// The same protections on an X11 desktop, where an application's id is its desktop entry's
// id and its name the entry's localized Name, or, for a process without an entry (no id
// then), its window's WM_CLASS class.
TEST(WindowPrivacy, LinuxDesktopRules) {
    // Nothing here depends on the platform the tests run on: these rows go through the same
    // function as the Mac ones. Bare entry ids match whole, so "bitwarden" is blocked and
    // "bitwarden-cli-helper" is not.
    struct Case {
        const char *why;
        // An empty id stands for a process without a desktop entry. Generic names such as
        // "Settings" count only then: with the title "Privacy", an empty id is blocked, while
        // org.example.Game is not.
        Opt bundleId, appName, title;
        bool blocked;
    } cases[] = {
        // Password managers under their desktop entries' ids, and by name without an entry.
        {"1password's entry", "1password", none, none, true},
        {"bitwarden's entry", "bitwarden", none, none, true},
        {"bitwarden without an entry", "", "Bitwarden", none, true},
        {"keepassxc's older entry", "keepassxc", none, none, true},
        {"keepassxc without an entry", "", "KeePassXC", none, true},
        {"keepass2's entry", "keepass2", none, none, true},
        {"keepass2 without an entry", "", "KeePass2", none, true},
        {"an id is not a prefix", "bitwarden-cli-helper", "Helper", none, false},
        // The keychain managers.
        {"seahorse's entry", "org.gnome.seahorse.Application", none, none, true},
        {"seahorse's older entry", "seahorse", none, none, true},
        {"seahorse without an entry", "", "Seahorse", none, true},
        {"seahorse's name", "", "Passwords and Keys", none, true},
        {"seahorse's name in zh_TW", "", "密碼及加密金鑰", none, true},
        {"kwalletmanager's entry", "org.kde.kwalletmanager5", none, none, true},
        {"kwalletmanager's entry in KDE 6", "org.kde.kwalletmanager", none, none, true},
        {"kwalletmanager's kwalletd entry", "kwalletmanager5-kwalletd", none, none, true},
        {"kwalletmanager without an entry", "", "kwalletmanager5", none, true},
        {"kwalletmanager's name", "", "KWalletManager", none, true},
        {"kwalletmanager's name in zh_TW", "", "KDE 錢包管理員", none, true},
        {"kwalletd's entry name", "", "KDE Wallet Management Tool", none, true},
        {"kwalletd's entry name in zh_TW", "", "KDE 錢包管理工具", none, true},
        // The keyring's and polkit's prompts, and pinentry's.
        {"gcr-prompter's entry", "gcr-prompter", "Access Prompt", none, true},
        {"gcr-prompter without an entry", "", "Gcr-prompter", none, true},
        {"gcr-prompter's name", "", "Access Prompt", none, true},
        {"gcr-prompter's name in zh_TW", "", "存取提示", none, true},
        {"kde's polkit agent's entry", "org.kde.polkit-kde-authentication-agent-1", none, none, true},
        {"kde's polkit agent's name", "", "PolicyKit Authentication Agent", none, true},
        {"kde's polkit agent's name in zh_TW", "", "PolicyKit 認證代理程式", none, true},
        {"kde's polkit agent without an entry", "", "polkit-kde-authentication-agent-1", none, true},
        {"gnome's polkit agent", "", "Polkit-gnome-authentication-agent-1", none, true},
        {"mate's polkit agent", "", "Polkit-mate-authentication-agent-1", none, true},
        {"mate-polkit", "", "mate-polkit", none, true},
        {"lxpolkit", "", "Lxpolkit", none, true},
        {"xfce-polkit", "", "Xfce-polkit", none, true},
        {"pinentry run as pinentry", "", "Pinentry", none, true},
        {"pinentry-gtk-2", "", "Pinentry-gtk-2", none, true},
        {"pinentry-qt", "", "pinentry-qt", none, true},
        {"pinentry-gnome3", "", "pinentry-gnome3", none, true},
        // Screen lockers.
        {"xscreensaver", "", "XScreenSaver", none, true},
        {"light-locker", "", "Light-locker", none, true},
        {"xsecurelock", "", "xsecurelock", none, true},
        {"i3lock", "", "i3lock", none, true},
        {"xscreensaver's settings are no locker", "xscreensaver-settings", "XScreenSaver Settings", none, false},
        // The settings apps by their entries' ids: only sensitive pages.
        {"gnome settings, privacy", "org.gnome.Settings", "Settings", "Privacy", true},
        {"gnome settings, wi-fi", "org.gnome.Settings", "Settings", "Wi-Fi", false},
        {"older gnome settings, security", "gnome-control-center", "Settings", "Device Security", true},
        {"kde system settings, accessibility", "systemsettings", "System Settings", "Accessibility — System Settings",
         true},
        {"kde system settings, screen locking", "systemsettings", "System Settings", "Screen Locking — System Settings",
         false},
        {"kde 6 system settings, security", "org.kde.systemsettings", "System Settings",
         "Security & Privacy — System Settings", true},
        {"kde system settings outside kde, login screen", "kdesystemsettings", "KDE System Settings",
         "Login Screen (SDDM) — KDE System Settings", true},
        {"xfce settings manager, accessibility", "xfce-settings-manager", "Settings Manager", "Accessibility", true},
        {"xfce settings manager, appearance", "xfce-settings-manager", "Settings Manager", "Appearance", false},
        // Their pages' names where they differ from the Mac's.
        {"kde wallet page", "systemsettings", none, "KDE Wallet — System Settings", true},
        {"kde wallet page in zh_TW", "systemsettings", none, "KDE 錢包 — 系統設定", true},
        {"gnome and kde accessibility in zh_TW", "org.gnome.Settings", none, "無障礙輔助", true},
        {"gnome and kde accessibility in zh_CN", "org.gnome.Settings", none, "无障碍辅助", true},
        {"xfce accessibility in zh_TW", "xfce-settings-manager", none, "輔助功能", true},
        // The settings apps by name, only without an id.
        {"gnome settings without an entry", "", "Gnome-control-center", "Privacy", true},
        {"gnome settings' name", "", "Settings", "Privacy", true},
        {"gnome settings' name in zh_TW", "", "設定值", "隱私", true},
        {"gnome settings' name in zh_CN", "", "设置", "隐私", true},
        {"kde system settings without an entry", "", "systemsettings", "KDE 錢包 — 系統設定", true},
        {"kde system settings' name outside kde", "", "KDE System Settings", "Security", true},
        {"kde system settings' name outside kde in zh_TW", "", "KDE 系統設定", "密碼", true},
        {"kde system settings' name outside kde in zh_CN", "", "KDE 系统设置", "密码", true},
        {"xfce settings manager without an entry", "", "Xfce4-settings-manager", "輔助功能", true},
        {"xfce settings manager's name", "", "Settings Manager", "Accessibility", true},
        {"xfce settings manager's name in zh_TW", "", "設定管理員", "輔助功能", true},
        {"xfce settings manager's name in zh_CN", "", "设置管理器", "辅助功能", true},
        {"a name says settings only without an id", "org.example.Game", "Settings", "Privacy", false},
        {"a harmless page", "", "設定值", "藍牙", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        // With no own id and an empty hidden list, only the built-in rules can block a row.
        EXPECT_EQ(WindowPrivacy::isBlocked(c.bundleId, c.appName, c.title, none, {}), c.blocked);
    }
}
