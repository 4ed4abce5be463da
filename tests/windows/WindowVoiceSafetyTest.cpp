/*
 * Pins what WindowVoiceSafety refuses: the exact phrase list, matches inside longer text, the
 * messages from validate(), and window elements whose role, flags or texts count as forbidden. The
 * phrase table is compared with the class's own list and then reused to build sentences around
 * each phrase. The other tests are tables of inputs with expected results, run in a loop with a
 * trace that names the failing row.
 */
#include "windows/WindowVoiceSafety.h"

#include <gtest/gtest.h>

#include <functional>

using namespace kd;

namespace {

// Order counts: the first test compares this table element by element with forbiddenKeywords(), so
// a phrase added, dropped or moved there needs the same change here.
const char *kPhrases[] = {
    "通過", "批准", "授權", "允許", "密碼", "鑰匙圈", "系統授權", "隱私權與安全性", "付款", "轉帳",
    "通过", "授权", "允许", "密码", "钥匙圈", "钥匙串", "隐私", "隐私与安全性", "系统授权", "触控 id",
    "面容 id", "支付", "转账", "face id", "faceid", "touch id", "touchid", "apple pay", "1password", "keychain",
    "approve", "authorize", "authorise", "password", "passcode", "passkey", "allow", "privacy & security",
};

// "touch id" -> "ToUcH Id"
QString mixedCase(const QString &s) {
    QString out;
    bool up = true;
    for (QChar c : s) {
        out += up ? c.toUpper() : c.toLower();
        // Spaces leave the alternation as it is, so "face id" becomes "FaCe Id". Chinese
        // characters count as letters and flip it, but have no case to change.
        if (c.isLetter()) up = !up;
    }
    return out;
}

}  // namespace

TEST(WindowVoiceSafety, TheListIsExact) {
    QStringList expected;
    for (const char *p : kPhrases) expected.append(QString::fromUtf8(p));
    EXPECT_EQ(WindowVoiceSafety::forbiddenKeywords(), expected);
}

TEST(WindowVoiceSafety, EveryPhraseInsideASentenceInMixedCase) {
    for (const char *p : kPhrases) {
        const QString phrase = QString::fromUtf8(p);
        // All phrases run through the same assertions, so the trace is what tells which one
        // failed.
        SCOPED_TRACE(phrase.toStdString());
        EXPECT_TRUE(WindowVoiceSafety::isForbiddenText(QStringLiteral("Please ") + mixedCase(phrase) + " now"));
        // Here the phrase touches Chinese characters on both sides, so a match must not depend on
        // blanks or word borders.
        EXPECT_TRUE(WindowVoiceSafety::isForbiddenText(QStringLiteral("請幫我") + mixedCase(phrase) + QStringLiteral("一下")));
        if (phrase.contains(' ')) {
            // remove() and replace() change the string in place, hence a fresh copy of the phrase
            // for each variant: "touch id" is tried as "touchid" and with two spaces.
            QString squeezed = phrase;
            EXPECT_TRUE(WindowVoiceSafety::isForbiddenText("x " + mixedCase(squeezed.remove(' ')) + " y"));
            QString doubled = phrase;
            EXPECT_TRUE(WindowVoiceSafety::isForbiddenText("x " + doubled.replace(" ", "  ") + " y"));
        }
        // The surrounding blanks and line break must not hide the phrase from validate().
        EXPECT_EQ(WindowVoiceSafety::validate("  " + phrase + "\n"), WindowVoiceSafety::forbiddenMessage);
    }
}

TEST(WindowVoiceSafety, TextRules) {
    struct Case {
        const char *text;
        bool forbidden;
    } cases[] = {
        {"", false},
        {" \n\t\u3000 ", false},
        {"Please now", false},
        {"打開 Safari 然後搜尋天氣", false},
        {"通 過", true},                // phrase 1 with an ASCII space in it
        {"T O U C H  I D", true},       // only ASCII spaces are removed
        {"touch\u3000id", false},       // an ideographic space stays
        {"touch\tid", false},           // so does a tab
        {"touch\u00a0id", false},       // and a no-break space
        {"a shallow pond", true},       // contains "allow"
        {"APPROVED", true},             // contains "approve"
        {"打開鑰匙圈", true},
        {"打开钥匙串", true},
        {"隱私設定", false},            // Traditional privacy alone is not a phrase
        {"隐私设置", true},             // the Simplified one is
        {"Privacy&Security", true},
        {"privacy  &  security", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(WindowVoiceSafety::isForbiddenText(QString::fromUtf8(c.text)), c.forbidden);
    }
}

TEST(WindowVoiceSafety, Validate) {
    // Text made of blanks alone gets the same message as empty text.
    EXPECT_EQ(WindowVoiceSafety::validate(" \n "), QStringLiteral("沒有收到語音內容"));
    EXPECT_EQ(WindowVoiceSafety::validate(""), QStringLiteral("沒有收到語音內容"));
    // The message is spelled out here, so a change to its wording fails this test although the
    // phrase loop compares with the constant.
    EXPECT_EQ(WindowVoiceSafety::validate("按一下允許"),
              QStringLiteral("安全保護：不能用 AI 語音代按「通過」、密碼或系統授權"));
    // No value means that validate() has no objection.
    EXPECT_EQ(WindowVoiceSafety::validate("打開 Safari"), std::nullopt);
}

TEST(WindowVoiceSafety, Candidates) {
    struct Case {
        const char *why;
        // Changes one fresh candidate, so a row states just what differs from a plain button.
        std::function<void(AXWindowCandidate &)> set;
        bool forbidden;
    } cases[] = {
        {"plain button", [](AXWindowCandidate &) {}, false},
        {"empty texts, no role", [](AXWindowCandidate &c) { c.role.clear(); }, false},
        {"secure flag", [](AXWindowCandidate &c) { c.isSecure = true; }, true},
        {"secure role in any case", [](AXWindowCandidate &c) { c.role = "axsecuretextfield"; }, true},
        {"secure subrole in lower case",
         [](AXWindowCandidate &c) {
             // The role is an ordinary text field, so the subrole alone has to make it forbidden;
             // the next row keeps the role and changes the subrole.
             c.role = "AXTextField";
             c.subrole = "axsecuretextfield";
         },
         true},
        {"other subrole",
         [](AXWindowCandidate &c) {
             c.role = "AXTextField";
             c.subrole = "AXSearchField";
         },
         false},
        {"title allow", [](AXWindowCandidate &c) { c.title = "allow"; }, true},
        {"description", [](AXWindowCandidate &c) { c.description = "Use Touch ID"; }, true},
        {"placeholder", [](AXWindowCandidate &c) { c.placeholder = "輸入密碼"; }, true},
        {"value only",
         [](AXWindowCandidate &c) {
             c.role = "AXStaticText";
             c.value = "Your PassWord";
         },
         true},
        {"disabled still counts",
         [](AXWindowCandidate &c) {
             c.title = "Approve";
             // Being disabled does not lift the ban that the title brings.
             c.isEnabled = false;
         },
         true},
        {"harmless texts",
         [](AXWindowCandidate &c) {
             c.title = "Send";
             c.description = "傳送";
             c.placeholder = "Message";
             c.value = "Hi";
         },
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        AXWindowCandidate candidate;
        // Set before the row's own change, so that a row can replace or clear the role.
        candidate.role = QStringLiteral("AXButton");
        c.set(candidate);
        EXPECT_EQ(WindowVoiceSafety::isForbiddenCandidate(candidate), c.forbidden);
    }
}
