#include "windows/WindowPrivacy.h"

#include "base/Text.h"

#include <QSet>
#include <QStringList>

namespace kd {

namespace {

QSet<QString> lowered(std::initializer_list<const char *> entries) {
    QSet<QString> out;
    for (const char *e : entries) out.insert(QString::fromUtf8(e).toLower());
    return out;
}

QStringList loweredList(std::initializer_list<const char *> entries) {
    QStringList out;
    for (const char *e : entries) out.append(QString::fromUtf8(e).toLower());
    return out;
}

struct Tables {
    QSet<QString> exactBundleIds = lowered({
        "com.apple.keychainaccess",
        "com.apple.Passwords",
        "com.apple.SecurityAgent",
        "com.apple.LocalAuthentication.UIAgent",
        "com.apple.loginwindow",
        "com.apple.ScreenSaver.Engine",
        "com.apple.UserNotificationCenter",
        "com.apple.authorizationhost",
        // On X11, desktop-entry ids. Password managers and the keychain managers:
        "1password",
        "bitwarden",
        "keepassxc",
        "keepass2",
        "org.gnome.seahorse.Application",
        "seahorse",
        "kwalletmanager5-kwalletd",
        // the keyring's prompt and KDE's polkit agent.
        "gcr-prompter",
        "org.kde.polkit-kde-authentication-agent-1",
    });
    // Entries without a trailing dot also cover ids that merely begin with them.
    QStringList bundleIdPrefixes = loweredList({
        "com.agilebits.onepassword",
        "com.1password.",
        "com.bitwarden.",
        "com.lastpass.",
        "com.dashlane.",
        "org.keepassxc.",
        "org.kde.kwalletmanager",
        "net.kelpdrum.hub",
    });
    QSet<QString> appNames = lowered({
        "securityagent",
        "usernotificationcenter",
        "coreservicesuiagent",
        "loginwindow",
        "keychain access",
        "鑰匙圈存取",
        "passwords",
        "密碼",
        "1password",
        // On X11: the desktop entries' Names (English and zh_TW), and the WM_CLASS class
        // that names a process without an entry. Password managers and keychain managers:
        "bitwarden",
        "keepassxc",
        "keepass2",
        "seahorse",
        "passwords and keys",
        "密碼及加密金鑰",
        "kwalletmanager",
        "kwalletmanager5",
        "kde 錢包管理員",
        "kde wallet management tool",
        "kde 錢包管理工具",
        // the keyring's, polkit's and pinentry's prompts;
        "gcr-prompter",
        "access prompt",
        "存取提示",
        "policykit authentication agent",
        "policykit 認證代理程式",
        "polkit-gnome-authentication-agent-1",
        "polkit-kde-authentication-agent-1",
        "polkit-mate-authentication-agent-1",
        "mate-polkit",
        "lxpolkit",
        "xfce-polkit",
        "pinentry",
        "pinentry-gtk-2",
        "pinentry-qt",
        "pinentry-gnome3",
        // screen lockers.
        "xscreensaver",
        "light-locker",
        "xsecurelock",
        "i3lock",
    });
    QString appNamePrefix = QStringLiteral("1password");
    QSet<QString> settingsBundleIds = lowered({
        "com.apple.systempreferences",
        "com.apple.Settings",
        // GNOME's, KDE's (in and outside Plasma) and Xfce's desktop entries.
        "org.gnome.Settings",
        "gnome-control-center",
        "systemsettings",
        "org.kde.systemsettings",
        "kdesystemsettings",
        "xfce-settings-manager",
    });
    QSet<QString> settingsAppNames = lowered({
        "system settings",
        "system preferences",
        "系統設定",
        "系統偏好設定",
        "系统设置",
        "系统偏好设置",
        // The same apps' entry Names and WM_CLASS classes.
        "settings",
        "設定值",
        "设置",
        "gnome-control-center",
        "systemsettings",
        "kde system settings",
        "kde 系統設定",
        "kde 系统设置",
        "settings manager",
        "設定管理員",
        "设置管理器",
        "xfce4-settings-manager",
    });
    QStringList sensitiveSettingsKeywords = loweredList({
        "privacy", "security", "password", "touch id", "face id", "login", "passkey", "screen recording",
        "accessibility", "隱私", "安全", "密碼", "觸控 id", "登入", "鑰匙圈", "保護覆蓋", "輔助使用", "螢幕錄製",
        "隐私", "隐私与安全性", "密码", "触控 id", "面容 id", "登录", "钥匙圈", "钥匙串", "系统授权", "保护覆盖",
        "辅助功能", "录屏", "屏幕录制",
        // Where the Linux desktops' pages say it otherwise: KDE's wallet, GNOME's and KDE's
        // accessibility (zh_TW, zh_CN) and Xfce's (zh_TW).
        "wallet", "錢包", "無障礙", "无障碍", "輔助功能",
    });
};

// Built on first use and kept: this runs for every listed window and every captured frame.
const Tables &tables() {
    static const Tables t;
    return t;
}

QString normalised(const std::optional<QString> &s) { return s ? text::trimmed(*s).toLower() : QString(); }

}  // namespace

bool WindowPrivacy::isBlocked(const std::optional<QString> &bundleId, const std::optional<QString> &appName,
                              const std::optional<QString> &windowTitle, const std::optional<QString> &ownBundleId,
                              const std::vector<QString> &hiddenApps) {
    const Tables &t = tables();
    const QString id = normalised(bundleId);
    const QString name = normalised(appName);
    const QString title = normalised(windowTitle);

    if (ownBundleId) {
        const QString own = ownBundleId->toLower();
        if (!own.isEmpty() && own == id) return true;
    }
    if (t.exactBundleIds.contains(id)) return true;
    if (!id.isEmpty())
        for (const QString &prefix : t.bundleIdPrefixes)
            if (id.startsWith(prefix)) return true;
    if (!name.isEmpty() && (t.appNames.contains(name) || name.startsWith(t.appNamePrefix))) return true;

    // The app name names System Settings only for a window whose bundle id is unknown.
    const bool isSettings = t.settingsBundleIds.contains(id) || (id.isEmpty() && t.settingsAppNames.contains(name));
    if (isSettings)
        for (const QString &keyword : t.sensitiveSettingsKeywords)
            if (title.contains(keyword)) return true;

    for (const QString &raw : hiddenApps) {
        const QString entry = text::trimmed(raw).toLower();
        if (entry.isEmpty()) continue;
        if (!id.isEmpty() && (entry == id || (id.startsWith(entry) && id.size() > entry.size() &&
                                              id.at(entry.size()) == QLatin1Char('.'))))
            return true;
        if (!name.isEmpty() && entry == name) return true;
    }
    return false;
}

}  // namespace kd
