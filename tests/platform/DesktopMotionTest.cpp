// Whether the desktop asks for less motion: GNOME's "enable-animations" and KDE's animation
// duration factor, read through a desktop portal on a private session bus (also in the
// older portals' doubly wrapped answer) and followed as the portal reports changes; without
// a portal that knows them, from KDE's settings file and from gsettings (on its key-file
// back end in the test's home).

#include "base/WaitFor.h"
#include "platform/linux/DesktopMotion.h"
#include "testkit/PrivateBus.h"
#include "testkit/TempHome.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QUuid>

#include <gtest/gtest.h>

#include <map>
#include <optional>

using namespace kd;
using namespace kd::test;

namespace {

// Decodes at run time, so it also takes a plain pointer, which QStringLiteral does not.
QString u(const char *s) { return QString::fromUtf8(s); }

// The namespace half of a portal lookup. The key-file texts below spell the same GNOME group with
// slashes instead of dots.
const QString kGnome = u("org.gnome.desktop.interface");
const QString kKde = u("org.kde.kdeglobals.KDE");

// The desktop portal's settings: the values it knows, answered in the current form or,
// as older portals do, wrapped in a second variant.
class FakePortal : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    // Keyed by namespace and key. The type inside the QVariant matters too: it decides the D-Bus
    // type sent, so a bool goes out as a boolean and 0.0 as a double.
    std::map<std::pair<QString, QString>, QVariant> values;
    bool wrapTwice = false;

public slots:
    // Exported as a D-Bus method through ExportAllSlots, so its name and parameter types are what
    // callers on the bus see. After sendErrorReply Qt ignores the returned value; the empty return
    // only satisfies the signature.
    QDBusVariant Read(const QString &ns, const QString &key) {
        const auto it = values.find({ns, key});
        if (it == values.end()) {
            sendErrorReply(u("org.freedesktop.portal.Error.NotFound"), u("no such setting"));
            return {};
        }
        // For a stored false the caller gets variant(false), or variant(variant(false)) when
        // wrapTwice is set, and then has to unwrap twice to reach the bool.
        return wrapTwice ? QDBusVariant(QVariant::fromValue(QDBusVariant(it->second))) : QDBusVariant(it->second);
    }
};

// One connection to the private bus under a name of its own.
struct Connection {
    // Qt shares connections by name within a process, so a fixed name would hand both sides the
    // same connection. The UUID makes the portal and the reader two separate clients of the bus.
    explicit Connection(const PrivateBus &bus)
        : name(u("motion-") + QUuid::createUuid().toString(QUuid::WithoutBraces)),
          c(QDBusConnection::connectToBus(bus.address(), name)) {}
    // Qt keeps named connections in a process-wide table; without this each one would stay there
    // after its bus is gone.
    ~Connection() { QDBusConnection::disconnectFromBus(name); }
    // Must stay declared before c: members are initialized in declaration order, and connectToBus
    // reads the name.
    QString name;
    QDBusConnection c;
};

// Creates the parent directories first, since QFile will not. The file is closed on return, so a
// reader started afterwards sees the whole text. A failed ASSERT leaves only this helper, not the
// calling test.
void write(const QString &path, const QByteArray &text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

}  // namespace

TEST(DesktopMotion, WhatTheTwoDesktopsSay) {
    struct Case {
        std::optional<bool> gnomeAnimations;
        std::optional<double> kdeFactor;
        bool reduced;
    };
    // An empty optional means that desktop said nothing, and with both empty motion stays. Only a
    // factor of 0 reduces; 0.5 does not. Either desktop is enough: the last two rows each pair one
    // that reduces with one that does not.
    for (const Case c : {Case{{}, {}, false}, Case{true, {}, false}, Case{false, {}, true}, Case{{}, 1.0, false},
                         Case{{}, 0.5, false}, Case{{}, 0.0, true}, Case{true, 0.0, true}, Case{false, 1.0, true}}) {
        EXPECT_EQ(DesktopMotion::reducedFrom(c.gnomeAnimations, c.kdeFactor), c.reduced)
            << (c.gnomeAnimations ? int(*c.gnomeAnimations) : -1) << " " << c.kdeFactor.value_or(-1);
    }
}

TEST(DesktopMotion, ReadFromThePortalOrWhereEachDesktopKeepsIt) {
    struct Case {
        const char *what;
        // When false, the private bus still runs but the reader is given an unconnected
        // connection.
        bool bus;
        std::map<std::pair<QString, QString>, QVariant> portal;  // none: no portal on the bus
        bool wrapTwice;
        QByteArray kdeglobals;
        QByteArray gsettingsKeyfile;
        bool reduced;
    };
    const Case cases[] = {
        {"GNOME turned animations off", true, {{{kGnome, u("enable-animations")}, false}}, false, {}, {}, true},
        {"KDE's factor is 0", true, {{{kKde, u("AnimationDurationFactor")}, 0.0}}, false, {}, {}, true},
        {"both keep animations", true,
         {{{kGnome, u("enable-animations")}, true}, {{kKde, u("AnimationDurationFactor")}, 1.0}}, false, {}, {}, false},
        {"an older portal's answer", true, {{{kGnome, u("enable-animations")}, false}}, true, {}, {}, true},
        // The portal speaks for the desktop: what it says counts, not the files.
        {"the portal over the files", true, {{{kGnome, u("enable-animations")}, true}}, false,
         "[KDE]\nAnimationDurationFactor=0\n", {}, false},
        {"a portal without either: KDE's file", true, {{{u("org.other"), u("x")}, 1}}, false,
         "[KDE]\nAnimationDurationFactor=0\n", {}, true},
        {"no portal: GNOME's settings", true, {}, false, {},
         "[org/gnome/desktop/interface]\nenable-animations=false\n", true},
        {"no bus: GNOME's settings", false, {}, false, {}, "[org/gnome/desktop/interface]\nenable-animations=false\n",
         true},
        {"no bus, nothing said", false, {}, false, {}, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh home for each case, so one case's settings files cannot answer for the next. The
        // variables and files have to be in place before DesktopMotion is constructed.
        TempHome home;
        home.setEnv("XDG_CONFIG_HOME", home.path(u("config")));
        home.setEnv("GSETTINGS_BACKEND", u("keyfile"));
        if (!c.kdeglobals.isEmpty()) write(home.path(u("config/kdeglobals")), c.kdeglobals);
        if (!c.gsettingsKeyfile.isEmpty()) write(home.path(u("config/glib-2.0/settings/keyfile")), c.gsettingsKeyfile);
        PrivateBus bus(home);
        ASSERT_TRUE(bus.ok());
        Connection portalSide(bus), motionSide(bus);
        FakePortal portal;
        portal.values = c.portal;
        portal.wrapTwice = c.wrapTwice;
        if (!c.portal.empty()) {
            // The object goes up before the service name, so whoever finds the name owned also
            // finds the object behind it.
            ASSERT_TRUE(portalSide.c.registerObject(u("/org/freedesktop/portal/desktop"), &portal,
                                                    QDBusConnection::ExportAllSlots));
            ASSERT_TRUE(portalSide.c.registerService(u("org.freedesktop.portal.Desktop")));
        }
        // No connection was ever made under this name, so Qt returns one that is not connected.
        DesktopMotion motion(c.bus ? motionSide.c : QDBusConnection(u("not connected")));
        // The fake portal lives on this same thread and can answer Read only while events are
        // processed, so the result is checked after settling.
        ASSERT_TRUE(waitUntil([&] { return motion.settled(); }));
        EXPECT_EQ(motion.reduced(), c.reduced);
    }
}

TEST(DesktopMotion, FollowsThePortalsChanges) {
    TempHome home;
    PrivateBus bus(home);
    ASSERT_TRUE(bus.ok());
    Connection portalSide(bus), motionSide(bus);
    FakePortal portal;
    // Starts with animations on, so that the first signal below is a real change.
    portal.values = {{{kGnome, u("enable-animations")}, true}};
    ASSERT_TRUE(portalSide.c.registerObject(u("/org/freedesktop/portal/desktop"), &portal, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(portalSide.c.registerService(u("org.freedesktop.portal.Desktop")));
    DesktopMotion motion(motionSide.c);
    int changes = 0;
    // Connected before settling, so a count of 1 after the first signal also shows that the
    // initial read announced nothing.
    QObject::connect(&motion, &DesktopMotion::reducedChanged, [&] { ++changes; });
    ASSERT_TRUE(waitUntil([&] { return motion.settled(); }));
    EXPECT_FALSE(motion.reduced());

    // Sent from the connection that owns the portal's name, with the value in a single variant.
    // The portal's stored values stay as they were, so the new value reaches the reader only
    // through the signal.
    const auto change = [&](const QString &ns, const QString &key, const QVariant &value) {
        QDBusMessage signal = QDBusMessage::createSignal(u("/org/freedesktop/portal/desktop"),
                                                         u("org.freedesktop.portal.Settings"), u("SettingChanged"));
        signal << ns << key << QVariant::fromValue(QDBusVariant(value));
        portalSide.c.send(signal);
    };
    change(kGnome, u("enable-animations"), false);
    ASSERT_TRUE(waitUntil([&] { return changes == 1; }));
    EXPECT_TRUE(motion.reduced());
    // Another setting changes nothing; animations back on, motion is back.
    change(u("org.gnome.desktop.interface"), u("font-name"), u("Noto Sans 11"));
    // Signals from one sender arrive in order, so the font change is handled first. Had it been
    // counted, the count would reach 2 too early or go past it, and the checks below would fail.
    change(kGnome, u("enable-animations"), true);
    ASSERT_TRUE(waitUntil([&] { return changes == 2; }));
    EXPECT_FALSE(motion.reduced());
}

#include "DesktopMotionTest.moc"
