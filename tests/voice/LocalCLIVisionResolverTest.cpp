/*
 * These tests check how a tool's program is found from user preferences and from what is on disk.
 * A command line is split into words, preferences are loaded from a config.json, and the resolver
 * turns them into a path with arguments, or into nothing. The resolver tests touch no real
 * programs: FakeSystem supplies the file checks, folder listings, home and PATH, and records the
 * paths asked about, so search order can be checked as well as the result. The last test runs
 * loading and resolving together on one file.
 */
#include "voice/HubAgentPreferences.h"
#include "voice/LocalCLIVisionResolver.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <set>

using namespace kd;

namespace {

// A file system of a few programs, recording every program looked at.
struct FakeSystem {
    // Paths here both exist and are executable, so one entry is enough for an installed program.
    std::set<QString> programs;
    // Paths that exist but are not executable: fileExists says yes, isExecutable says no.
    std::set<QString> plainFiles;
    std::map<QString, QStringList> folders;
    // In the order asked, repeats and misses included; only fileExists adds to it.
    QStringList looked;

    // The callbacks hold this object's address, so it must outlive the resolver it returns and
    // must not be moved meanwhile.
    LocalCLIVisionResolver resolver(const QString &pathEnv = "") {
        LocalCLIVisionResolver r;
        r.fileExists = [this](const QString &p) {
            looked << p;
            return programs.count(p) > 0 || plainFiles.count(p) > 0;
        };
        r.isExecutable = [this](const QString &p) { return programs.count(p) > 0; };
        // The count check keeps operator[] from adding an entry for an unknown folder, which
        // simply lists as empty.
        r.directoryContents = [this](const QString &p) { return folders.count(p) ? folders[p] : QStringList(); };
        r.homeDirectory = "/home/me";
        r.pathEnv = pathEnv;
        return r;
    }
};

// The antigravity entry comes first in the aggregate and claude second, so swapping the two braces
// would configure the other tool.
HubAgentPreferences claudeBin(const QString &bin) { return {std::nullopt, HubAgentPreference{std::nullopt, bin}}; }
HubAgentPreferences agyBin(const QString &bin) { return {HubAgentPreference{std::nullopt, bin}, std::nullopt}; }

}  // namespace

// Quotes join with the text beside them, empty quoted words vanish, an unclosed quote runs to the
// end and a final lone backslash stays. Backslashes are literal inside single quotes, while inside
// double quotes even \x loses its backslash. Unicode blanks such as U+3000 separate words too.
TEST(HubAgentPreferences, SplitsACommandLineLikeAShellWithoutOne) {
    const struct {
        QString line;
        QStringList words;
    } cases[] = {
        {"claude --flag", {"claude", "--flag"}},
        {"  a \t b\n", {"a", "b"}},
        {R"(a\ b c)", {"a b", "c"}},
        {R"("/opt/my tools/x"y z)", {"/opt/my tools/xy", "z"}},
        {R"(a "" b)", {"a", "b"}},
        {R"(a \)", {"a", "\\"}},
        {R"(x "unclosed rest  of it)", {"x", "unclosed rest  of it"}},
        {R"('single \ "kept"' next)", {R"(single \ "kept")", "next"}},
        {R"("dq \" and \\ and \x")", {R"(dq " and \ and x)"}},
        {"it'' ''", {"it"}},
        {QString("a") + QChar(0x3000) + "b" + QChar(0x2028) + "c", {"a", "b", "c"}},
        {"", {}},
    };
    for (const auto &c : cases) EXPECT_EQ(HubAgentPreferences::splitArgv(c.line), c.words) << c.line.toStdString();
}

// One wrong type discards the valid entries beside it as well, whereas null counts as absent and
// unknown keys are ignored.
TEST(HubAgentPreferences, LoadsTheAgentsBlockAndVoidsTheFileOnAnyMistypedMember) {
    const struct {
        const char *name;
        const char *json;  // null: no file
        HubAgentPreferences expected;
    } cases[] = {
        {"no file", nullptr, {}},
        {"both entries, others ignored",
         R"({"port":1,"agents":{"claude":{"disabled":true,"x":1},"antigravity":{"bin":"agy --v"},"codex":{}}})",
         {HubAgentPreference{std::nullopt, QString("agy --v")}, HubAgentPreference{true, std::nullopt}}},
        {"nulls count as absent", R"({"agents":{"claude":{"disabled":null,"bin":null},"antigravity":null}})",
         {std::nullopt, HubAgentPreference{}}},
        {"no agents", R"({"other":true})", {}},
        {"disabled as a string voids both", R"({"agents":{"claude":{"disabled":"yes"},"antigravity":{"disabled":true}}})", {}},
        {"claude as an array", R"({"agents":{"claude":[]}})", {}},
        {"top level not an object", R"([1,2])", {}},
        {"not JSON", "agents: yes", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        // The file object dies with this block, which flushes and closes it before load reads the
        // folder.
        if (c.json) {
            QFile f(dir.filePath("config.json"));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.json);
        }
        EXPECT_EQ(HubAgentPreferences::load(dir.path()), c.expected);
    }
    EXPECT_EQ(HubAgentPreferences::load(std::nullopt), HubAgentPreferences{});
}

// A usable setting wins, then the fixed install places, the nvm versions and finally PATH. The
// standard fallback folders serve only a bare name given in the setting: /bin/claude alone is not
// found without one.
TEST(LocalCLIVisionResolver, ClaudeFromTheSettingTheInstallPlacesNvmThenPath) {
    const struct {
        const char *name;
        std::set<QString> programs;
        HubAgentPreferences prefs;
        QString pathEnv;
        std::optional<ResolvedCLIBinary> expected;
    } cases[] = {
        {"disabled beats a good bin", {"/opt/c"}, {std::nullopt, HubAgentPreference{true, QString("/opt/c")}}, "", {}},
        {"quoted path with a blank and a flag",
         {"/opt/my tools/claude"},
         claudeBin("'/opt/my tools/claude' --verbose"),
         "",
         ResolvedCLIBinary{"/opt/my tools/claude", {"--verbose"}}},
        {"bare name found in a standard fallback", {"/opt/homebrew/bin/claude"}, claudeBin("claude"), "/nowhere",
         ResolvedCLIBinary{"/opt/homebrew/bin/claude", {}}},
        {"tilde path", {"/home/me/bin/claude"}, claudeBin("~/bin/claude"), "", ResolvedCLIBinary{"/home/me/bin/claude", {}}},
        {"unresolvable setting falls back", {"/usr/local/bin/claude"}, claudeBin("/gone/claude"), "",
         ResolvedCLIBinary{"/usr/local/bin/claude", {}}},
        {"blank setting is no setting", {"/home/me/.local/bin/claude"}, claudeBin(" \n "), "",
         ResolvedCLIBinary{"/home/me/.local/bin/claude", {}}},
        {"install order", {"/home/me/.volta/bin/claude", "/home/me/.claude/local/claude"}, {}, "",
         ResolvedCLIBinary{"/home/me/.claude/local/claude", {}}},
        {"nvm before PATH",
         {"/home/me/.nvm/versions/node/v18.20.4/bin/claude", "/home/me/.nvm/versions/node/v22.11.0/bin/claude", "/p/claude"},
         {},
         "/p",
         ResolvedCLIBinary{"/home/me/.nvm/versions/node/v22.11.0/bin/claude", {}}},
        {"PATH last, without the fallbacks", {"/p/claude", "/usr/bin/claude"}, {}, "/usr/bin:/p", ResolvedCLIBinary{"/usr/bin/claude", {}}},
        {"fallbacks not searched automatically", {"/bin/claude"}, {}, "/p", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystem fs;
        fs.programs = c.programs;
        // Every case sees these versions listed, but one counts only if its bin/claude is also
        // among the case's programs.
        fs.folders["/home/me/.nvm/versions/node"] = {".DS_Store", "v18.20.4", "v22.11.0"};
        EXPECT_EQ(fs.resolver(c.pathEnv).resolveClaude(c.prefs), c.expected);
    }
}

// Versions compare by number: v22.11.0 comes before v22.9.0 and v9.0.0 comes last, where plain
// text order would put v9.0.0 first.
TEST(LocalCLIVisionResolver, NvmVersionsNewestFirstWithoutHiddenNames) {
    FakeSystem fs;
    fs.folders["/home/me/.nvm/versions/node"] = {"v9.0.0", ".hidden", "v22.9.0", "v18.20.4", "v22.11.0"};
    // Nothing is installed, so the search runs through every candidate; only the recorded paths
    // matter here.
    fs.resolver().resolveClaude({});
    const QString root = "/home/me/.nvm/versions/node/";
    // The filter keeps the order of the lookups and drops those outside the nvm folder.
    const QStringList nvm = fs.looked.filter(root);
    EXPECT_EQ(nvm, (QStringList{root + "v22.11.0/bin/claude", root + "v22.9.0/bin/claude", root + "v18.20.4/bin/claude",
                                root + "v9.0.0/bin/claude"}));
}

// The PATH holds one real piece, /usr/local/bin/, which gives /usr/local/bin/mytool without a
// double slash. The four fallback folders follow, and /usr/local/bin is asked again because
// repeats are not removed.
TEST(LocalCLIVisionResolver, PathSearchSkipsEmptyPiecesAndDropsOneTrailingSlash) {
    FakeSystem fs;
    fs.resolver("::/usr/local/bin/:").resolveClaude(claudeBin("mytool"));
    // Just the first five lookups belong to the bare name; once it is not found, the search goes
    // on to other places.
    EXPECT_EQ(fs.looked.mid(0, 5), (QStringList{"/usr/local/bin/mytool", "/opt/homebrew/bin/mytool", "/usr/local/bin/mytool",
                                                "/usr/bin/mytool", "/bin/mytool"}));
}

// A setting that names the gemini tool yields nothing, even if agy is installed or the gemini path
// is missing. A missing agy, by contrast, falls back to the install list. The program's own name
// decides, not its folder's.
TEST(LocalCLIVisionResolver, AgyNeverTakesTheStandaloneGeminiTool) {
    const QString helper = "/Applications/Antigravity.app/Contents/Helpers/agy";
    const struct {
        const char *name;
        std::set<QString> programs;
        HubAgentPreferences prefs;
        std::optional<ResolvedCLIBinary> expected;
    } cases[] = {
        {"bare gemini refused though agy is installed", {helper, "/usr/bin/gemini"}, agyBin("gemini"), {}},
        {"missing gemini refused too", {helper}, agyBin("/opt/gemini --yolo"), {}},
        {"node launcher of gemini-cli", {helper, "/usr/bin/node"},
         agyBin("/usr/bin/node /usr/lib/node_modules/@google/gemini-cli/"), {}},
        {"a missing agy falls back to the install list", {helper}, agyBin("/gone/agy"), ResolvedCLIBinary{helper, {}}},
        {"agy in a folder named gemini is agy", {"/opt/gemini-tools/agy"}, agyBin("/opt/gemini-tools/agy --x"),
         ResolvedCLIBinary{"/opt/gemini-tools/agy", {"--x"}}},
        {"disabled", {helper}, {HubAgentPreference{true, std::nullopt}, std::nullopt}, {}},
        {"install order", {"/usr/local/bin/agy", "/home/me/.antigravity/bin/agy"}, {}, ResolvedCLIBinary{"/home/me/.antigravity/bin/agy", {}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystem fs;
        fs.programs = c.programs;
        // With /usr/bin on PATH, the bare gemini of the first case could be found, so the empty
        // result there comes from the refusal.
        EXPECT_EQ(fs.resolver("/usr/bin").resolveGemini(c.prefs), c.expected);
    }
    // The name is matched without regard to case, and gemini-cli counts while gemini-agy does not.
    EXPECT_TRUE(LocalCLIVisionResolver::isStandaloneGeminiCommand("/x/Gemini", {}));
    EXPECT_TRUE(LocalCLIVisionResolver::isStandaloneGeminiCommand("/x/gemini-cli", {}));
    EXPECT_FALSE(LocalCLIVisionResolver::isStandaloneGeminiCommand("/x/gemini-agy", {}));
    EXPECT_FALSE(LocalCLIVisionResolver::isStandaloneGeminiCommand("/usr/bin/node", {"--inspect", "/x/gemini"}));
}

// The string "true" is not a boolean, so antigravity's well-formed disabled flag is lost with it
// and both tools still resolve.
TEST(LocalCLIVisionResolver, AMistypedDisabledVoidsTheFileSoNothingIsSwitchedOff) {
    QTemporaryDir dir;
    QFile f(dir.filePath("config.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"agents":{"claude":{"disabled":"true"},"antigravity":{"disabled":true}}})");
    // The file object lives on to the end of the test, so without this close load could miss text
    // still in its buffer.
    f.close();
    FakeSystem fs;
    fs.programs = {"/usr/local/bin/claude", "/usr/local/bin/agy"};
    const auto prefs = HubAgentPreferences::load(dir.path());
    EXPECT_EQ(fs.resolver().resolveClaude(prefs), (ResolvedCLIBinary{"/usr/local/bin/claude", {}}));
    EXPECT_EQ(fs.resolver().resolveGemini(prefs), (ResolvedCLIBinary{"/usr/local/bin/agy", {}}));
}
