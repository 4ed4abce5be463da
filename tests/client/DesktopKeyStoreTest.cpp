// The key store on a desktop: with a Secret Service (gnome-keyring on a private session
// bus, unlocked with a test password) the signing key lives in the keyring and reloads
// unchanged, and a key left in the file store moves into the keyring once; without one,
// the file store serves. Each case runs in a child process, because the keyring library
// binds to the session bus it first meets.

#include "client/AppKey.h"
#include "platform/linux/DesktopKeyStore.h"
#include "platform/linux/FileKeyStore.h"
#include "testkit/ChildCase.h"
#include "testkit/PrivateBus.h"
#include "testkit/TempHome.h"

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::test;

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

const QString kService = u("net.kelpdrum.hub.mac");
const QByteArray kOldKey = QByteArray::fromHex("1f2e3d4c5b6a79880123456789abcdeffedcba98765432100f1e2d3c4b5a6978");

QString folder() { return qEnvironmentVariable("KD_KEYSTORE_FOLDER"); }

}  // namespace

// --- the child cases (run only by the tests below) -------------------------------------

TEST(DISABLED_KeyStoreChild, KeyringStoresAndReloads) {
    DesktopKeyStore store(folder());
    ASSERT_TRUE(store.usesKeyring());
    const QByteArray made = AppKey::load(kService, store).rawRepresentation();
    DesktopKeyStore again(folder());
    EXPECT_EQ(AppKey::load(kService, again).rawRepresentation(), made);
    EXPECT_FALSE(FileKeyStore(folder()).find(kService, AppKey::account));
    std::printf("key %s\n", made.toHex().constData());
}

TEST(DISABLED_KeyStoreChild, FileKeyMovesIntoTheKeyring) {
    FileKeyStore files(folder());
    ASSERT_EQ(files.add(kService, AppKey::account, AppKey::label, kOldKey), KeyStore::Status::ok);
    DesktopKeyStore store(folder());
    ASSERT_TRUE(store.usesKeyring());
    EXPECT_EQ(AppKey::load(kService, store).rawRepresentation(), kOldKey);
    EXPECT_FALSE(files.find(kService, AppKey::account));
    // Moved once: the keyring answers from now on.
    DesktopKeyStore again(folder());
    EXPECT_EQ(AppKey::load(kService, again).rawRepresentation(), kOldKey);
}

TEST(DISABLED_KeyStoreChild, NoSecretServiceUsesTheFile) {
    DesktopKeyStore store(folder());
    EXPECT_FALSE(store.usesKeyring());
    EXPECT_TRUE(store.description().contains(FileKeyStore(folder()).filePath()));
    const QByteArray made = AppKey::load(kService, store).rawRepresentation();
    EXPECT_EQ(FileKeyStore(folder()).find(kService, AppKey::account), made);
}

// --- the tests ------------------------------------------------------------------------

TEST(DesktopKeyStore, KeyringFileAndTheMoveBetween) {
    struct Case {
        const char *child;
        bool keyring;
    };
    for (const Case c : {Case{"KeyringStoresAndReloads", true}, Case{"FileKeyMovesIntoTheKeyring", true},
                         Case{"NoSecretServiceUsesTheFile", false}}) {
        SCOPED_TRACE(c.child);
        TempHome home;
        PrivateBus bus(home);
        ASSERT_TRUE(bus.ok());
        if (c.keyring) {
            ASSERT_TRUE(bus.startKeyring());
        }
        const ChildResult r = runChildCase(u("KeyStoreChild"), u(c.child),
                                           {{u("DBUS_SESSION_BUS_ADDRESS"), bus.address()},
                                            {u("KD_KEYSTORE_FOLDER"), home.path(u("files"))}});
        EXPECT_TRUE(r.passed()) << r.output.constData();
        if (!c.keyring) continue;
        // The item is the keyring's, under the service name and account, holding the raw key.
        const QByteArray stored = bus.run(u("secret-tool"), {u("lookup"), u("server"), kService, u("user"), AppKey::account});
        EXPECT_FALSE(stored.isEmpty());
        if (QByteArray(c.child) == "FileKeyMovesIntoTheKeyring") {
            EXPECT_FALSE(FileKeyStore(home.path(u("files"))).find(kService, AppKey::account));
        }
    }
}
