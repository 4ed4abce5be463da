// The folder chooser through the desktop portal, against a stand-in portal on a private
// session bus: the request it makes (directory mode, the home folder, the button's text,
// its own token), the answers it takes (only from the portal, only a local folder), a
// cancel that closes the portal's chooser, and Qt's dialog where no portal takes the
// request: none on the bus, one that never answers the call, or one that leaves the bus.

#include "base/WaitFor.h"
#include "platform/linux/DesktopFolderPicker.h"
#include "platform/linux/PortalFileChooser.h"
#include "testkit/PrivateBus.h"
#include "testkit/TempHome.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDir>
#include <QFileDialog>

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::test;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

const QString kPortal = u("org.freedesktop.portal.Desktop");
const QString kDesktop = u("/org/freedesktop/portal/desktop");

// The portal's side: it records every OpenFile and Close, answers OpenFile with the
// request's handle (or holds it unanswered), and sends Response signals when told.
class FakePortal : public QDBusVirtualObject {
public:
    struct Call {
        QString sender, parent, title;
        QVariantMap options;
        QString handle;
    };

    explicit FakePortal(QDBusConnection bus) : bus_(std::move(bus)) {
        bus_.registerVirtualObject(kDesktop, this, QDBusConnection::SubPath);
        bus_.registerService(kPortal);
    }
    ~FakePortal() override { leave(); }

    void leave() {
        bus_.unregisterService(kPortal);
        bus_.unregisterObject(kDesktop, QDBusConnection::UnregisterTree);
    }

    bool handleMessage(const QDBusMessage &m, const QDBusConnection &connection) override {
        if (m.interface() == u("org.freedesktop.portal.FileChooser") && m.member() == u("OpenFile")) {
            const QList<QVariant> a = m.arguments();
            Call c{m.service(), a.value(0).toString(), a.value(1).toString(), qdbus_cast<QVariantMap>(a.value(2)), {}};
            QString sender = m.service().mid(1);
            sender.replace(QLatin1Char('.'), QLatin1Char('_'));
            c.handle = kDesktop + u("/request/") + sender + u("/") + c.options.value(u("handle_token")).toString();
            calls << c;
            if (holdCalls) {
                m.setDelayedReply(true);
                return true;
            }
            connection.send(m.createReply(QVariant::fromValue(QDBusObjectPath(c.handle))));
            return true;
        }
        if (m.interface() == u("org.freedesktop.portal.Request") && m.member() == u("Close")) {
            closed << m.path();
            connection.send(m.createReply());
            return true;
        }
        return false;
    }
    QString introspect(const QString &) const override { return {}; }

    static QDBusMessage response(const QString &handle, uint code, const QVariantMap &results) {
        QDBusMessage s = QDBusMessage::createSignal(handle, u("org.freedesktop.portal.Request"), u("Response"));
        s << code << results;
        return s;
    }
    void respond(const QString &handle, uint code, const QVariantMap &results) { bus_.send(response(handle, code, results)); }

    QList<Call> calls;
    QStringList closed;
    bool holdCalls = false;

private:
    QDBusConnection bus_;
};

// A private bus with connections of its own, closed when it goes.
struct Bus {
    TempHome home;
    PrivateBus bus{home};
    QStringList names;
    QDBusConnection connect(const QString &name) {
        names << name;
        return QDBusConnection::connectToBus(bus.address(), name);
    }
    ~Bus() {
        for (const QString &n : names) QDBusConnection::disconnectFromBus(n);
    }
};

QFileDialog *openDialog() {
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible()) return d;
    return nullptr;
}

using Got = std::optional<std::optional<QString>>;

QCoro::Task<> chooseAs(FolderPicker &picker, FolderRequest request, Got &out) {
    std::optional<QString> got = co_await picker.chooseFolder(request);
    out = got;
}

// Made outside the coroutine: GCC 12 frees a braced temporary inside one too early.
QCoro::Task<> choose(FolderPicker &picker, Got &out) {
    FolderRequest request;
    request.prompt = u("挑這個");
    request.message = u("挑一個資料夾，讓 AI 在裡面做事");
    return chooseAs(picker, std::move(request), out);
}

// Ends a dialog that came up and lets it go.
void closeDialog() {
    if (QFileDialog *d = openDialog()) d->reject();
    waitUntil([] { return openDialog() == nullptr; });
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

TEST(PortalFileChooser, AsksForAFolderFromHomeAndTakesOnlyThePortalsAnswer) {
    Bus b;
    ASSERT_TRUE(b.bus.ok());
    FakePortal portal(b.connect(u("portal")));
    QDBusConnection hub = b.connect(u("hub"));
    QDBusConnection intruder = b.connect(u("intruder"));
    const struct {
        const char *name;
        uint code;
        QVariantMap results;
        std::optional<QString> folder;
    } answers[] = {
        {"a local folder", 0, {{u("uris"), QStringList{u("file:///home/lin/code/kelp%20web")}}}, u("/home/lin/code/kelp web")},
        {"cancelled by the user", 1, {}, std::nullopt},
        {"ended some other way", 2, {}, std::nullopt},
        {"not a local folder", 0, {{u("uris"), QStringList{u("https://example.com/code")}}}, std::nullopt},
        {"no folder at all", 0, {}, std::nullopt},
    };
    DesktopFolderPicker picker(hub);
    for (const auto &a : answers) {
        SCOPED_TRACE(a.name);
        portal.calls.clear();
        Got got;
        auto task = choose(picker, got);
        ASSERT_TRUE(waitUntil([&] { return !portal.calls.isEmpty(); }));
        const FakePortal::Call call = portal.calls.constFirst();
        EXPECT_EQ(call.sender, hub.baseService());
        EXPECT_EQ(call.title, u("挑一個資料夾，讓 AI 在裡面做事"));
        EXPECT_EQ(call.options.value(u("accept_label")).toString(), u("挑這個"));
        EXPECT_EQ(call.options.value(u("directory")), QVariant(true));
        EXPECT_EQ(call.options.value(u("multiple")), QVariant(false));
        EXPECT_EQ(call.options.value(u("modal")), QVariant(true));
        EXPECT_EQ(call.options.value(u("current_folder")).toByteArray(), QDir::homePath().toUtf8() + QByteArray(1, '\0'));
        EXPECT_FALSE(call.options.value(u("handle_token")).toString().isEmpty());

        // Another connection sending the portal's signal for the same request is not heard.
        intruder.send(FakePortal::response(call.handle, 0, {{u("uris"), QStringList{u("file:///etc")}}}));
        QCoreApplication::processEvents();
        waitUntil([] { return false; }, std::chrono::milliseconds(200));
        EXPECT_FALSE(got.has_value());

        portal.respond(call.handle, a.code, a.results);
        ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
        EXPECT_EQ(*got, a.folder);
        // The portal answered: no dialog of Qt's comes after it.
        EXPECT_EQ(openDialog(), nullptr);
    }
}

TEST(PortalFileChooser, ACancelClosesThePortalsChooser) {
    Bus b;
    ASSERT_TRUE(b.bus.ok());
    FakePortal portal(b.connect(u("portal")));
    DesktopFolderPicker picker(b.connect(u("hub")));
    Got got;
    auto task = choose(picker, got);
    ASSERT_TRUE(waitUntil([&] { return !portal.calls.isEmpty(); }));
    picker.cancel();
    ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
    EXPECT_EQ(*got, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !portal.closed.isEmpty(); }));
    EXPECT_EQ(portal.closed, QStringList{portal.calls.constFirst().handle});
    EXPECT_EQ(openDialog(), nullptr);
}

TEST(PortalFileChooser, WhereNoPortalTakesTheRequestQtsDialogAsks) {
    Bus b;
    ASSERT_TRUE(b.bus.ok());
    QDBusConnection hub = b.connect(u("hub"));
    // None on the bus: the dialog at once, in the home folder.
    {
        DesktopFolderPicker picker(hub);
        Got got;
        auto task = choose(picker, got);
        ASSERT_TRUE(waitUntil([] { return openDialog() != nullptr; }, std::chrono::seconds(5)));
        EXPECT_EQ(QDir(openDialog()->directory()).canonicalPath(), QDir(QDir::homePath()).canonicalPath());
        closeDialog();
        ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
        EXPECT_EQ(*got, std::nullopt);
    }
    FakePortal portal(b.connect(u("portal")));
    // One that never answers the call: the dialog once the call's time is up, and from
    // then on at once, without asking the portal again.
    {
        portal.holdCalls = true;
        DesktopFolderPicker picker(hub, 300);
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            Got got;
            auto task = choose(picker, got);
            ASSERT_TRUE(waitUntil([] { return openDialog() != nullptr; }, std::chrono::seconds(5)));
            EXPECT_EQ(portal.calls.size(), 1);
            closeDialog();
            ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
        }
        portal.holdCalls = false;
    }
    // One that leaves the bus while its chooser is open: no folder, and no dialog either.
    {
        portal.calls.clear();
        DesktopFolderPicker picker(hub);
        Got got;
        auto task = choose(picker, got);
        ASSERT_TRUE(waitUntil([&] { return !portal.calls.isEmpty(); }));
        portal.leave();
        ASSERT_TRUE(waitUntil([&] { return got.has_value(); }));
        EXPECT_EQ(*got, std::nullopt);
        EXPECT_EQ(openDialog(), nullptr);
    }
}
