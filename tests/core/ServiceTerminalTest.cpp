#include "core/Service.h"
#include "core/VendorLinks.h"

#include "base/WaitFor.h"
#include "platform/Places.h"
#include "platform/sim/RecordingTerminal.h"
#include "testkit/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace kd;
using kd::test::TempHome;

namespace {

QByteArray expectedScript(const QByteArray &command) {
    return QByteArray("#!/bin/zsh -li\nclear\n") + command +
           QByteArray("\necho\necho '\xE5\xA5\xBD\xE4\xBA\x86\xE5\xB0\xB1\xE5\x8F\xAF\xE4\xBB\xA5\xE9\x97\x9C\xE6\x8E\x89"
                      "\xE9\x80\x99\xE5\x80\x8B\xE8\xA6\x96\xE7\xAA\x97\xEF\xBC\x8C\xE5\x9B\x9E\xE5\x88\xB0 tavelo\xE3\x80\x82'\n"
                      "rm -f -- \"$0\"\n");
}

QByteArray readAll(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class ServiceTerminalTest : public ::testing::Test {
protected:
    Service service(std::function<QString()> tag = {}) {
        Service::Settings s = Service::Settings::defaults();
        s.terminal = &terminal;
        s.scriptTag = std::move(tag);
        return Service(QStringLiteral("net.kelpdrum.hub"), home.path(QStringLiteral("hub")), s);
    }
    TempHome home;
    sim::RecordingTerminal terminal;
};

}  // namespace

TEST_F(ServiceTerminalTest, WritesAPrivateSelfDeletingScriptAndOpensIt) {
    const QString command = QStringLiteral("claude auth login");
    service().terminal(command);

    ASSERT_EQ(terminal.opened.size(), 1);
    const QFileInfo script(terminal.opened.first());
    EXPECT_EQ(script.absolutePath(), Places::privateTemp());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^tavelo-[0-9A-F]{8}\\.command$")).match(script.fileName()).hasMatch())
        << script.fileName().toStdString();
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(script.filePath()).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    const QByteArray content = readAll(script.filePath());
    EXPECT_EQ(content, expectedScript(command.toUtf8()));
    EXPECT_TRUE(content.endsWith("\nrm -f -- \"$0\"\n"));

    // A second script gets a name of its own.
    service().terminal(command);
    ASSERT_EQ(terminal.opened.size(), 2);
    EXPECT_NE(terminal.opened[0], terminal.opened[1]);
}

TEST_F(ServiceTerminalTest, NeverOpensWhatItCouldNotWriteItself) {
    const QString folder = Places::privateTemp();
    ASSERT_FALSE(folder.isEmpty());
    const QString taken = folder + QStringLiteral("/tavelo-0000ABCD.command");
    {
        QFile f(taken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("someone else's\n");
    }
    service([] { return QStringLiteral("0000ABCD"); }).terminal(QStringLiteral("gh auth login"));
    EXPECT_TRUE(terminal.opened.isEmpty());
    EXPECT_EQ(readAll(taken), QByteArray("someone else's\n"));

    // A link at the name is not followed.
    const QString elsewhere = home.path(QStringLiteral("elsewhere"));
    const QString linked = folder + QStringLiteral("/tavelo-0000BEEF.command");
    ASSERT_TRUE(QFile::link(elsewhere, linked));
    service([] { return QStringLiteral("0000BEEF"); }).terminal(QStringLiteral("gh auth login"));
    EXPECT_TRUE(terminal.opened.isEmpty());
    EXPECT_FALSE(QFile::exists(elsewhere));
}

TEST_F(ServiceTerminalTest, WithoutAPrivateFolderNothingIsWrittenOrOpened) {
    const QString plainFile = home.path(QStringLiteral("plain-file"));
    {
        QFile f(plainFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    home.setEnv("XDG_RUNTIME_DIR", plainFile + QStringLiteral("/run"));
    home.setEnv("HOME", plainFile + QStringLiteral("/home"));
    ASSERT_TRUE(Places::privateTemp().isEmpty());

    service().terminal(QStringLiteral("codex login"));
    EXPECT_TRUE(terminal.opened.isEmpty());
}

TEST_F(ServiceTerminalTest, AnUnknownToolsNameStaysOneShellWordInTheScript) {
    const QStringList names = {
        QStringLiteral("mytool"),
        QStringLiteral("two words"),
        QStringLiteral("x'; touch pwned; echo '"),
        QStringLiteral("$(touch pwned)"),
        QStringLiteral("`touch pwned`"),
        QStringLiteral("a\"b\\c"),
        QStringLiteral("line\nbreak"),
        QString(),
    };
    for (const QString &name : names) {
        const QString login = VendorLinks::login(Vendor::other(name));
        ASSERT_TRUE(login.endsWith(QStringLiteral(" login")));
        // bash parses the command exactly as the script's shell would, and prints each word.
        auto r = awaitBlocking(Service::run(QStringLiteral("/bin/bash"),
                                            {QStringLiteral("-c"), QStringLiteral("eval \"set -- $0\"; printf '%s\\0' \"$@\""), login}));
        EXPECT_EQ(r.code, 0) << name.toStdString();
        EXPECT_EQ(r.out, name + QChar(0) + QStringLiteral("login") + QChar(0)) << name.toStdString();
        EXPECT_FALSE(QFile::exists(QStringLiteral("pwned")));
    }
}
