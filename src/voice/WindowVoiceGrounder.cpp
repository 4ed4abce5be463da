/*
 * Turns a command into a plan, a refusal or no match: forbidden text is refused first, then the
 * parser supplies an intent. Scrolls, key presses and typing without a field are planned from the
 * intent alone, while a named field or a tap is matched against the candidates. Both searches add
 * up points for text, kind and position, keep the highest sum among enabled candidates and divide
 * it by a fixed scale to get the confidence. No state is kept between calls; only the chosen
 * element's point and label go into the plan.
 */
#include "voice/WindowVoiceGrounder.h"

#include "base/Text.h"
#include "voice/WindowVoiceParser.h"
#include "windows/WindowVoiceSafety.h"

#include <QSet>

#include <algorithm>

namespace kd {

namespace {

// The bonuses below are weighed against this threshold. A text input with no match by text, search
// or position has 35 points and is not accepted, while the weakest fuzzy match on an actionable
// element, 30 + 15, just is.
constexpr double kAcceptScore = 45;
// Lower than kAcceptScore, so a forbidden element at 42 points gives a refusal where the tap would
// otherwise end as no match.
constexpr double kRefuseForbiddenScore = 40;
constexpr double kTextInputBonus = 35;
constexpr double kSearchFieldBonus = 55;
constexpr double kActionableBonus = 15;
constexpr double kPositionOnlyActionableBonus = 35;
// Divisors that turn a score into a confidence, capped at 1: an accepted field starts at 45 / 120
// = 0.375, an accepted tap at 45 / 130, about 0.35.
constexpr double kFieldScoreScale = 120;
constexpr double kTapScoreScale = 130;
constexpr double kDirectConfidence = 0.95;
constexpr double kPlainTypingConfidence = 0.9;
const QString kSource = QStringLiteral("ax");

// The characters of a text without its white space, as a set.
QSet<QString> characterSet(const QStringList &chars) {
    QSet<QString> out;
    for (const QString &g : chars)
        if (!text::isBlank(g)) out.insert(g);
    return out;
}

// Whether `whole` begins with, or holds, `part`, character for character.
bool startsWith(const QStringList &whole, const QStringList &part) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}
bool contains(const QStringList &whole, const QStringList &part) {
    return std::search(whole.begin(), whole.end(), part.begin(), part.end()) != whole.end();
}

// Both texts lower-cased and trimmed, neither empty. Compared as the user reads them: in
// one normal form (an accent written apart is the same character) and character by
// character, so that part of a character is never a prefix or a piece of it.
double scoreAgainst(const QString &queryText, const QString &elementText) {
    const QStringList query = text::graphemes(queryText.normalized(QString::NormalizationForm_C));
    const QStringList element = text::graphemes(elementText.normalized(QString::NormalizationForm_C));
    if (element == query) return 100;
    const double q = double(query.size());
    const double e = double(element.size());
    // The length ratio places the score within its band: "save" against "save as" gives 72 + 18 *
    // 4/7, about 82. The ratio stays below 1, since equal texts have already returned.
    if (startsWith(element, query) || startsWith(query, element)) return 72 + 18 * (std::min(q, e) / std::max(q, e));
    if (contains(element, query)) return 62 + 18 * (q / e);
    // The lower limit keeps a single character that merely occurs inside a longer query from
    // earning 52 points.
    if (contains(query, element) && e >= 2) return 52;
    const QSet<QString> queryChars = characterSet(query);
    if (queryChars.isEmpty()) return 0;
    // The share of the query's distinct characters that the element has, in any order. "abcde"
    // against "xabc" shares 3 of 5, so 0.6 and 30 points; 2 of 5 would give 0. intersect() changes
    // the set it is called on, hence the copy.
    const double overlap = double(QSet<QString>(queryChars).intersect(characterSet(element)).size()) / double(queryChars.size());
    return overlap >= 0.6 ? 50 * overlap : 0;
}

// Secure fields count as text inputs here, so that a field query can find them (and refuse).
bool isTextInputForField(const AXWindowCandidate &c) {
    if (c.isSecure) return true;
    const QString role = c.role.toLower();
    for (const char *r : {"axtextfield", "axtextarea", "axsearchfield", "axcombobox"})
        if (role == QLatin1String(r)) return true;
    return c.subrole && c.subrole->toLower() == QLatin1String("axsearchfield");
}

double hintScore(const std::optional<VoiceSpatialHint> &hint, const AXWindowCandidate &c) {
    return hint ? WindowVoiceGrounder::spatialScore(*hint, c.normX, c.normY) : 0;
}

WindowVoiceGroundingResult refusal() { return WindowVoiceGroundingResult::refused(WindowVoiceSafety::forbiddenMessage); }

}  // namespace

// The best single field counts, not the sum, so an element that repeats its title in its
// description gains nothing. An empty query gives 0, which groundTap relies on for commands that
// name only a position.
double WindowVoiceGrounder::textMatchScore(const QString &query, const AXWindowCandidate &candidate) {
    const QString q = text::trimmed(query).toLower();
    if (q.isEmpty()) return 0;
    double best = 0;
    for (const QString *field : {&candidate.title, &candidate.description, &candidate.placeholder, &candidate.value}) {
        const QString e = text::trimmed(*field).toLower();
        if (!e.isEmpty()) best = std::max(best, scoreAgainst(q, e));
    }
    return best;
}

// Each hint has a zone that earns points, one that costs points and a neutral gap between them.
// For topRight, (0.9, 0.1) gives 34, (0.2, 0.1) gives -25 and (0.5, 0.1) gives 0.
double WindowVoiceGrounder::spatialScore(VoiceSpatialHint hint, double x, double y) {
    auto corner = [](bool met, bool contradicted) { return met ? 34.0 : contradicted ? -25.0 : 0.0; };
    auto edge = [](bool met, bool contradicted) { return met ? 28.0 : contradicted ? -20.0 : 0.0; };
    switch (hint) {
    case VoiceSpatialHint::topRight: return corner(x >= 0.55 && y <= 0.35, y > 0.6 || x < 0.4);
    case VoiceSpatialHint::topLeft: return corner(x <= 0.45 && y <= 0.35, y > 0.6 || x > 0.6);
    case VoiceSpatialHint::bottomRight: return corner(x >= 0.55 && y >= 0.65, y < 0.4 || x < 0.4);
    case VoiceSpatialHint::bottomLeft: return corner(x <= 0.45 && y >= 0.65, y < 0.4 || x > 0.6);
    case VoiceSpatialHint::top: return edge(y <= 0.35, y >= 0.65);
    case VoiceSpatialHint::bottom: return edge(y >= 0.65, y <= 0.35);
    case VoiceSpatialHint::left: return edge(x <= 0.38, x >= 0.65);
    case VoiceSpatialHint::right: return edge(x >= 0.62, x <= 0.35);
    }
    return 0;
}

WindowVoiceGroundingResult WindowVoiceGrounder::groundTextField(const QString &fieldQuery, const QString &text,
                                                                bool submitReturn, std::optional<VoiceSpatialHint> spatial,
                                                                const std::vector<AXWindowCandidate> &candidates) {
    QString cleaned = fieldQuery;
    // Longer words go first: removing "框" before "輸入框" would leave "輸入" behind. "搜尋輸入框" becomes
    // "搜尋".
    for (const char *word : {"輸入框", "输入框", "欄位", "栏位", "框"}) cleaned.remove(QString::fromUtf8(word));
    cleaned = text::trimmed(cleaned);
    const bool speaksOfSearch = cleaned.contains(QStringLiteral("搜尋")) || cleaned.contains(QStringLiteral("搜索")) ||
                                cleaned.toLower().contains(QLatin1String("search"));
    // A query of nothing but removable words is matched as said.
    const QString matching = cleaned.isEmpty() ? fieldQuery : cleaned;

    const AXWindowCandidate *best = nullptr;
    double bestScore = 0;
    for (const AXWindowCandidate &c : candidates) {
        if (!c.isEnabled) continue;
        double score = isTextInputForField(c) ? kTextInputBonus : 0;
        // For the query "搜尋", a search input has 35 + 55 = 90 points before its texts are
        // compared, so it can be accepted without a matching label.
        if (speaksOfSearch && c.isSearchField()) score += kSearchFieldBonus;
        score += textMatchScore(matching, c);
        score += hintScore(spatial, c);
        // Strictly greater, so the earlier of two equal candidates stays and a score of 0 or less
        // never wins.
        if (score > bestScore) {
            best = &c;
            bestScore = score;
        }
    }
    if (!best || bestScore < kAcceptScore) return WindowVoiceGroundingResult::noMatch();
    // Only the winner is tested. When the best match is forbidden the command is refused; the text
    // does not go to the runner-up.
    if (WindowVoiceSafety::isForbiddenCandidate(*best)) return refusal();

    const QString label = best->displayLabel();
    const QString summary = submitReturn ? QStringLiteral("已在「") + label + QStringLiteral("」輸入並送出")
                                         : QStringLiteral("已在「") + label + QStringLiteral("」輸入文字");
    return WindowVoiceGroundingResult::planned(
        {WindowVoiceAction::TypeText{best->normX, best->normY, label, text, submitReturn}, summary,
         std::min(bestScore / kFieldScoreScale, 1.0), kSource});
}

WindowVoiceGroundingResult WindowVoiceGrounder::groundTap(const QString &target, std::optional<VoiceSpatialHint> spatial,
                                                          const std::vector<AXWindowCandidate> &candidates) {
    // Without a name the text score is 0 and an actionable element starts at 35 + 15 = 50. In the
    // named corner it reaches 84, in the neutral gap it is still accepted with 50, and on the
    // wrong side it drops to 25 and fails. Other elements get at most 34, too little to be tapped.
    const bool positionOnly = target.isEmpty() && spatial.has_value();
    const AXWindowCandidate *best = nullptr;
    // Two winners are tracked, one over all enabled candidates and one over those not forbidden.
    // With the second alone, a forbidden element that fits the command better would go unnoticed.
    const AXWindowCandidate *bestSafe = nullptr;
    double bestScore = 0;
    double bestSafeScore = 0;
    for (const AXWindowCandidate &c : candidates) {
        if (!c.isEnabled) continue;
        double score = textMatchScore(target, c);
        if (positionOnly) {
            if (c.isActionableRole()) score += kPositionOnlyActionableBonus;
        } else if (!target.isEmpty() && score <= 0) {
            continue;  // a named target must be named by the element
        }
        // Added after the name check, so neither kind nor position can bring in an element whose
        // texts do not match a named target.
        if (c.isActionableRole()) score += kActionableBonus;
        score += hintScore(spatial, c);
        if (score > bestScore) {
            best = &c;
            bestScore = score;
        }
        if (!WindowVoiceSafety::isForbiddenCandidate(c) && score > bestSafeScore) {
            bestSafe = &c;
            bestSafeScore = score;
        }
    }
    // A forbidden element that the command plausibly means, at least as well as any safe
    // one, refuses the tap instead of sliding to its neighbour.
    if (best && WindowVoiceSafety::isForbiddenCandidate(*best) && bestScore >= kRefuseForbiddenScore &&
        bestScore >= bestSafeScore)
        return refusal();
    // Past the refusal, an accepted bestSafe is also the overall best: a forbidden element scoring
    // higher would have had more than 45 points and been refused above.
    if (bestSafe && bestSafeScore >= kAcceptScore) {
        const QString label = bestSafe->displayLabel();
        return WindowVoiceGroundingResult::planned({WindowVoiceAction::Tap{bestSafe->normX, bestSafe->normY, label},
                                                    QStringLiteral("已點按「") + label + QStringLiteral("」"),
                                                    std::min(bestSafeScore / kTapScoreScale, 1.0), kSource});
    }
    return WindowVoiceGroundingResult::noMatch();
}

// The forbidden check reads the whole command before parsing, so it applies whatever kind of
// intent follows.
WindowVoiceGroundingResult WindowVoiceGrounder::ground(const QString &command, const std::vector<AXWindowCandidate> &candidates) {
    const QString trimmed = text::trimmed(command);
    if (!trimmed.isEmpty() && WindowVoiceSafety::isForbiddenText(trimmed)) return refusal();

    const std::optional<VoiceIntent> intent = WindowVoiceParser::parse(trimmed);
    if (!intent) return WindowVoiceGroundingResult::noMatch();

    // Needs no element and is planned even when the candidate list is empty; 0.5, 0.5 puts the
    // pointer in the middle of the window.
    if (const auto *s = intent->as<VoiceIntent::Scroll>())
        return WindowVoiceGroundingResult::planned(
            {WindowVoiceAction::Scroll{0.5, 0.5, s->dx, s->dy, s->summary}, s->summary, kDirectConfidence, kSource});
    if (const auto *k = intent->as<VoiceIntent::Key>())
        return WindowVoiceGroundingResult::planned(
            {WindowVoiceAction::Key{k->key, k->modifiers, k->summary}, k->summary, kDirectConfidence, kSource});
    if (const auto *t = intent->as<VoiceIntent::TypeText>()) {
        // Stands before the branch on the field, so the typed text is checked for named fields and
        // plain typing alike.
        if (WindowVoiceSafety::isForbiddenText(t->text)) return refusal();
        if (t->targetField && !t->targetField->isEmpty())
            return groundTextField(*t->targetField, t->text, t->submitReturn, t->spatial, candidates);
        return WindowVoiceGroundingResult::planned(
            {WindowVoiceAction::TypeText{std::nullopt, std::nullopt, std::nullopt, t->text, t->submitReturn},
             t->submitReturn ? QStringLiteral("已輸入文字並送出") : QStringLiteral("已輸入文字"), kPlainTypingConfidence,
             kSource});
    }
    // The three other alternatives have returned by now. A new kind of VoiceIntent needs its own
    // branch above, or std::get throws std::bad_variant_access here.
    const auto &tap = std::get<VoiceIntent::Tap>(intent->value);
    return groundTap(tap.target, tap.spatial, candidates);
}

}  // namespace kd
