/*
 * Reads a command by trying a fixed sequence of interpretations, where the first that fits wins.
 * Scroll phrases may stand anywhere and key phrases must be the whole command; then a trailing
 * submit phrase is split off and the typing forms are tried, and what remains is read as a tap.
 * The phrase tables are built on first use and not changed afterwards. Matching mostly runs on a
 * lower-cased copy, so phrases must be written in lower case, while field names, typed text and
 * tap targets are cut from the text as written.
 */
#include "voice/WindowVoiceParser.h"

#include "base/Text.h"

#include <utility>
#include <vector>

namespace kd {

namespace {

QStringList list(std::initializer_list<const char *> phrases) {
    QStringList out;
    for (const char *p : phrases) out.append(QString::fromUtf8(p));
    return out;
}

struct ScrollGroup {
    QStringList phrases;
    double dx;
    double dy;
    QString summary;
};

struct KeyGroup {
    QStringList phrases;
    QString key;
    QStringList modifiers;
    QString summary;
};

// Group order matters because phrases match anywhere in the command. "往下滑到底" holds both "滑到底" and
// "往下滑"; the first group takes it and scrolls by -1100 instead of -380.
const std::vector<ScrollGroup> &scrollGroups() {
    static const std::vector<ScrollGroup> groups{
        {list({"滑到底", "捲到底", "滚到底", "拉到底", "scroll to bottom"}), 0, -1100, QStringLiteral("已往下捲動到底")},
        {list({"回到最上面", "滑到最上面", "捲到最上面", "回到頂部", "滑到頂", "回到顶部", "scroll to top"}), 0, 1100,
         QStringLiteral("已捲動回最上面")},
        {list({"往下滑", "向下滑", "往下捲", "向下捲", "往下滚", "向下滚", "往下拉", "scroll down"}), 0, -380,
         QStringLiteral("已往下滑動")},
        {list({"往上滑", "向上滑", "往上捲", "向上捲", "往上滚", "向上滚", "往上拉", "scroll up"}), 0, 380,
         QStringLiteral("已往上滑動")},
        {list({"往左滑", "向左滑", "往左捲", "向左捲", "scroll left"}), 320, 0, QStringLiteral("已往左滑動")},
        {list({"往右滑", "向右滑", "往右捲", "向右捲", "scroll right"}), -320, 0, QStringLiteral("已往右滑動")},
    };
    return groups;
}

// These phrases must equal the whole command. Keys are tried before taps, so "按送出" presses Return
// and does not look for an element called "送出".
const std::vector<KeyGroup> &keyGroups() {
    const QStringList cmd{QStringLiteral("cmd")};
    static const std::vector<KeyGroup> groups{
        {list({"按 enter", "按enter", "enter", "return", "按送出", "送出", "按確認送出", "換行", "press enter"}),
         QStringLiteral("return"), {}, QStringLiteral("已按 Enter")},
        {list({"按 esc", "按esc", "esc", "escape", "按取消", "關閉彈窗", "press escape"}), QStringLiteral("escape"), {},
         QStringLiteral("已按 Esc")},
        {list({"按 tab", "按tab", "tab", "下一格", "下一個欄位", "press tab"}), QStringLiteral("tab"), {},
         QStringLiteral("已按 Tab")},
        {list({"複製", "复制", "copy"}), QStringLiteral("c"), cmd, QStringLiteral("已執行複製（⌘C）")},
        {list({"貼上", "粘贴", "paste"}), QStringLiteral("v"), cmd, QStringLiteral("已執行貼上（⌘V）")},
        {list({"復原", "還原上一步", "撤銷", "撤销", "undo"}), QStringLiteral("z"), cmd, QStringLiteral("已執行復原（⌘Z）")},
        {list({"上一頁", "返回上一頁", "上一页", "go back", "back"}), QStringLiteral("["), cmd, QStringLiteral("已返回上一頁")},
        {list({"下一頁", "前進下一頁", "下一页", "go forward", "forward"}), QStringLiteral("]"), cmd,
         QStringLiteral("已前往下一頁")},
    };
    return groups;
}

const QStringList &submitSuffixes() {
    static const QStringList l = list({"並按 enter", "並按enter", "然後按 enter", "然後按enter", "再按 enter", "再按enter",
                                       "並送出", "然後送出", "再按送出", "and press enter"});
    return l;
}

// Tried in list order, not by place in the text, so a longer separator must precede the shorter
// one it contains. With "輸入" first, "在標題裡輸入週報" would give the field "標題裡" instead of "標題". The
// flag marks separators that make the command a search.
const std::vector<std::pair<QString, bool>> &fieldSeparators() {
    static const std::vector<std::pair<QString, bool>> l = [] {
        std::vector<std::pair<QString, bool>> out;
        for (const QString &s : list({"裡面輸入", "裡面打字", "裡輸入", "中輸入", "里面输入", "里输入", "中输入", "輸入", "输入",
                                      "打字", "填入", "填"}))
            out.emplace_back(s, false);
        for (const QString &s : list({"搜尋", "搜索"})) out.emplace_back(s, true);
        return out;
    }();
    return l;
}

const QStringList &searchPrefixes() {
    static const QStringList l = list({"搜尋", "搜索", "查詢", "查询", "search "});
    return l;
}

// The space in "打 " and "type " is part of the phrase. Without it, "打開設定" would be taken as typing
// "開設定" and never reach the tap verbs.
const QStringList &typePrefixes() {
    static const QStringList l = list({"輸入", "输入", "打字", "填入", "打 ", "type "});
    return l;
}

const QStringList &politePrefixes() {
    static const QStringList l = list({"請幫我", "幫我", "請", "请帮我", "帮我", "请"});
    return l;
}

// Longer verbs stand before their own beginnings, since only the first match is removed: "點" ahead
// of "點一下" would turn "點一下儲存" into "一下儲存".
const QStringList &tapVerbs() {
    static const QStringList l = list({"點一下", "點按", "點擊", "按一下", "按下", "打开", "打開", "開啟", "开启", "選擇", "选择",
                                       "切換到", "切换到", "點", "点", "按", "選", "选", "click ", "tap ", "press ", "open "});
    return l;
}

// The first phrase in the list that occurs decides. Corners come before edges because "右上方" also
// contains "上方", and "右上角" comes before "右上" so that no "角" is left in the target.
const std::vector<std::pair<QString, VoiceSpatialHint>> &spatialPhrases() {
    using H = VoiceSpatialHint;
    static const std::vector<std::pair<QString, VoiceSpatialHint>> l = [] {
        const std::pair<const char *, H> raw[] = {
            {"右上角", H::topRight},     {"右上方", H::topRight},       {"右上", H::topRight},
            {"top right", H::topRight},  {"top-right", H::topRight},    {"左上角", H::topLeft},
            {"左上方", H::topLeft},      {"左上", H::topLeft},          {"top left", H::topLeft},
            {"top-left", H::topLeft},    {"右下角", H::bottomRight},    {"右下方", H::bottomRight},
            {"右下", H::bottomRight},    {"bottom right", H::bottomRight}, {"bottom-right", H::bottomRight},
            {"左下角", H::bottomLeft},   {"左下方", H::bottomLeft},     {"左下", H::bottomLeft},
            {"bottom left", H::bottomLeft}, {"bottom-left", H::bottomLeft}, {"最上面", H::top},
            {"最上方", H::top},          {"頂部", H::top},              {"顶部", H::top},
            {"上方", H::top},            {"最下面", H::bottom},         {"最下方", H::bottom},
            {"最底下", H::bottom},       {"底部", H::bottom},           {"下方", H::bottom},
            {"最左邊", H::left},         {"左邊", H::left},             {"左側", H::left},
            {"左侧", H::left},           {"最右邊", H::right},          {"右邊", H::right},
            {"右側", H::right},          {"右侧", H::right},
        };
        std::vector<std::pair<QString, VoiceSpatialHint>> out;
        for (const auto &[p, h] : raw) out.emplace_back(QString::fromUtf8(p), h);
        return out;
    }();
    return l;
}

const QStringList &targetLeadWords() {
    static const QStringList l = list({"的那個", "的這個", "的", "那個", "這個", "一個", "the "});
    return l;
}

// The English words begin with a space, so only a separate last word is removed.
const QStringList &targetTrailingWords() {
    static const QStringList l = list({"按鈕", "按钮", "按鍵", "按键", "圖示", "图标", "選項", "选项", "連結", "链接", "分頁", "标签",
                                       " button", " icon"});
    return l;
}

// Characters trimmed code point by code point from both ends.
bool isEndPunctuation(char32_t c) {
    switch (c) {
    case U'。': case U'！': case U'？': case U'!': case U'?': case U'.': case U',': case U' ': return true;
    default: return false;
    }
}

bool isTargetQuote(char32_t c) {
    switch (c) {
    case U'「': case U'」': case U'『': case U'』': case U'"': case U'\'': case U' ': return true;
    default: return false;
    }
}

template <class Pred>
QString trimmedBy(const QString &s, Pred pred) {
    const QList<uint> ucs = s.toUcs4();
    qsizetype b = 0, e = ucs.size();
    while (b < e && pred(char32_t(ucs[b]))) ++b;
    while (e > b && pred(char32_t(ucs[e - 1]))) --e;
    if (b == 0 && e == ucs.size()) return s;
    return QString::fromUcs4(reinterpret_cast<const char32_t *>(ucs.constData()) + b, e - b);
}

// Lengths are counted in graphemes because lower-casing can change the number of UTF-16 units: "İ"
// becomes two units but stays one character. Such counts can be carried from the lower-cased text
// to the written one.
qsizetype characters(const QString &s) { return text::graphemeCount(s); }

QString dropFirst(const QString &s, qsizetype n) { return s.mid(text::graphemePrefix(s, n).size()); }

QString dropLast(const QString &s, qsizetype n) {
    const qsizetype keep = characters(s) - n;
    return keep <= 0 ? QString() : text::graphemePrefix(s, keep);
}

// When the lower-cased text starts with the phrase, the text without as many characters
// as the phrase has, trimmed.
std::optional<QString> afterPrefix(const QString &textAsWritten, const QString &lowered, const QString &phrase) {
    // `lowered` must be the lower-cased form of `textAsWritten`. It serves only for the test, so
    // "Type Hello" yields "Hello" with its capital. A text that is nothing but the phrase yields
    // an empty string, not nullopt, which is why parse checks both.
    if (!lowered.startsWith(phrase)) return std::nullopt;
    return text::trimmed(dropFirst(textAsWritten, characters(phrase)));
}

}  // namespace

bool WindowVoiceParser::matchesAny(const QString &text, const QStringList &phrases) {
    for (const QString &p : phrases)
        if (text.contains(p)) return true;
    return false;
}

bool WindowVoiceParser::matchesExact(const QString &text, const QStringList &phrases) {
    for (const QString &p : phrases)
        if (text::canonicalEquals(text, p)) return true;
    return false;
}

// At most one suffix is removed: "type hello and press enter" gives "type hello" and true.
WindowVoiceParser::SubmitSplit WindowVoiceParser::stripTrailingSubmit(const QString &text) {
    const QString lowered = text.toLower();
    for (const QString &suffix : submitSuffixes())
        if (lowered.endsWith(suffix)) return {text::trimmed(dropLast(text, characters(suffix))), true};
    return {text, false};
}

// Needs "在" at the start and something on both sides of the separator; if either side is empty,
// the next separator is tried. "在標題填入週報" gives the field "標題" and the text "週報".
std::optional<WindowVoiceParser::FieldText> WindowVoiceParser::parseFieldTextCommand(const QString &text) {
    static const QString at = QStringLiteral("在");
    if (!text.startsWith(at)) return std::nullopt;
    const QString rest = dropFirst(text, 1);
    for (const auto &[separator, isSearch] : fieldSeparators()) {
        const qsizetype i = rest.indexOf(separator);
        if (i < 0) continue;
        const QString field = text::trimmed(rest.left(i));
        const QString typed = text::trimmed(rest.mid(i + separator.size()));
        if (!field.isEmpty() && !typed.isEmpty()) return FieldText{field, typed, isSearch};
    }
    return std::nullopt;
}

WindowVoiceParser::SpatialSplit WindowVoiceParser::extractSpatialHint(const QString &text) {
    const QString lowered = text.toLower();
    for (const auto &[phrase, hint] : spatialPhrases()) {
        const qsizetype i = lowered.indexOf(phrase);
        if (i < 0) continue;
        // Positions as characters of the lower-cased text, applied to the text as written.
        const qsizetype start = characters(lowered.left(i));
        const qsizetype end = characters(lowered.left(i + phrase.size()));
        // When the two texts differ so much in character count that the cut would run past the
        // end, the hint is kept and the text stays whole.
        if (end > characters(text)) return {hint, text};
        const qsizetype from = text::graphemePrefix(text, start).size();
        const qsizetype to = text::graphemePrefix(text, end).size();
        return {hint, text.left(from) + text.mid(to)};
    }
    return {std::nullopt, text};
}

// Lead words go first, then trailing words, then quotes. Quotes must come last: in "「儲存」按鈕" the
// closing one is at the end only once "按鈕" is gone. The result may be empty, as for "的那個".
QString WindowVoiceParser::cleanTargetLabel(const QString &target) {
    QString t = text::trimmed(target);
    for (const QString &lead : targetLeadWords())
        if (auto rest = afterPrefix(t, t.toLower(), lead)) t = *rest;
    for (const QString &trail : targetTrailingWords()) {
        const qsizetype n = characters(trail);
        // A word that is the whole label stays, so a target of just "按鈕" is not emptied.
        if (t.toLower().endsWith(trail) && n < characters(t)) t = text::trimmed(dropLast(t, n));
    }
    return trimmedBy(t, isTargetQuote);
}

std::optional<VoiceIntent> WindowVoiceParser::parse(const QString &command) {
    QString commandText = text::trimmed(command);
    if (commandText.isEmpty()) return std::nullopt;
    // Ideographic spaces become plain ones first, so that phrases containing a space, such as "按
    // enter", still match.
    commandText.replace(QChar(0x3000), QLatin1Char(' '));
    // Key phrases are compared whole, so "複製。" would not match "複製" with its full stop. A command
    // of punctuation alone becomes empty here, hence the second check.
    commandText = trimmedBy(commandText, isEndPunctuation);
    if (commandText.isEmpty()) return std::nullopt;

    const QString lowered = commandText.toLower();
    for (const ScrollGroup &g : scrollGroups())
        if (matchesAny(lowered, g.phrases)) return VoiceIntent::Scroll{g.dx, g.dy, g.summary};
    for (const KeyGroup &g : keyGroups())
        if (matchesExact(lowered, g.phrases)) return VoiceIntent::Key{g.key, g.modifiers, g.summary};

    // Only the typing forms below use `stripped`.
    const auto [stripped, submit] = stripTrailingSubmit(commandText);

    if (auto ft = parseFieldTextCommand(stripped)) {
        const auto [hint, rest] = extractSpatialHint(ft->field);
        const QString field = text::trimmed(rest);
        // A search is submitted even when the command does not ask for it. "在右上角的搜尋框輸入貓" gives the
        // hint topRight, the field "的搜尋框", the text "貓" and submitReturn true.
        const bool isSearch = ft->isSearch || field.contains(QStringLiteral("搜尋")) || field.contains(QStringLiteral("搜索")) ||
                              field.toLower().contains(QLatin1String("search"));
        // A field that consisted only of a position is empty once the phrase is cut out, and is
        // passed on as absent.
        return VoiceIntent::TypeText{field.isEmpty() ? std::nullopt : std::optional<QString>(field), ft->text,
                                     submit || isSearch, hint};
    }

    const QString strippedLowered = stripped.toLower();
    for (const QString &prefix : searchPrefixes()) {
        const auto rest = afterPrefix(stripped, strippedLowered, prefix);
        // The field name "搜尋" is what makes groundTextField favour search fields.
        if (rest && !rest->isEmpty()) return VoiceIntent::TypeText{QStringLiteral("搜尋"), *rest, true, std::nullopt};
    }
    for (const QString &prefix : typePrefixes()) {
        const auto rest = afterPrefix(stripped, strippedLowered, prefix);
        if (rest && !rest->isEmpty()) return VoiceIntent::TypeText{std::nullopt, *rest, submit, std::nullopt};
    }

    // A tap, read from the whole command again: the submit suffix stays.
    QString t = commandText;
    // There is no break, so several polite words can be removed in one pass, but a command is
    // never reduced to nothing: "請" alone stays as the target.
    for (const QString &polite : politePrefixes()) {
        const auto rest = afterPrefix(t, t.toLower(), polite);
        if (rest && !rest->isEmpty()) t = *rest;
    }
    // Only one verb is removed; what follows belongs to the name, even if it begins like another
    // verb.
    for (const QString &verb : tapVerbs()) {
        const auto rest = afterPrefix(t, t.toLower(), verb);
        if (rest && !rest->isEmpty()) {
            t = *rest;
            break;
        }
    }
    const auto [hint, rest] = extractSpatialHint(t);
    const QString target = cleanTargetLabel(text::trimmed(rest));
    // A position alone is enough: "點右上角的那個" becomes a Tap with an empty target and topRight.
    if (target.isEmpty() && !hint) return std::nullopt;
    return VoiceIntent::Tap{target, hint};
}

}  // namespace kd
