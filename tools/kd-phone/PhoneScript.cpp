/*
 * Turns command-line words or script text into a list of steps, and rejects the whole input at the
 * first mistake. Both routes end in check(), which tests the number and form of the arguments, so
 * the code that runs the steps can index them without testing again. They differ in how steps are
 * divided: fromWords() starts a step at each step word, fromScript() at each line, which words()
 * splits.
 */
#include "PhoneScript.h"

namespace phone {

// Quotes are not put back: a step read from open "a b" gives open a b.
QString Step::text() const { return args.isEmpty() ? name : name + QLatin1Char(' ') + args.join(QLatin1Char(' ')); }

const QStringList &PhoneScript::stepNames() {
    // fromWords() divides its input by this list. A name added here also needs a branch in
    // check(), which otherwise calls it unknown, and one in PhoneSession::run().
    static const QStringList names = {QStringLiteral("list"),  QStringLiteral("open"),  QStringLiteral("frames"),
                                      QStringLiteral("tap"),   QStringLiteral("scroll"), QStringLiteral("key"),
                                      QStringLiteral("text"),  QStringLiteral("send"),  QStringLiteral("voice"),
                                      QStringLiteral("close"), QStringLiteral("ping")};
    return names;
}

std::optional<QStringList> PhoneScript::words(const QString &line, QString *error) {
    QStringList out;
    QString word;
    // Kept apart from word being empty, so that "" yields an empty argument instead of nothing.
    bool inWord = false;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < line.size() &&
                (line.at(i + 1) == QLatin1Char('"') || line.at(i + 1) == QLatin1Char('\\'))) {
                word.append(line.at(++i));
            } else if (c == QLatin1Char('"')) {
                // Closing a quote does not end the word: ab"c d"e is the one word abc de.
                quoted = false;
            } else {
                word.append(c);
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            inWord = true;
        } else if (c.isSpace()) {
            if (inWord) out.append(word);
            word.clear();
            inWord = false;
        } else {
            word.append(c);
            inWord = true;
        }
    }
    if (quoted) {
        *error = QStringLiteral("a quote is not closed");
        return std::nullopt;
    }
    // The last word has no blank after it to add it in the loop.
    if (inWord) out.append(word);
    return out;
}

bool PhoneScript::check(const Step &step, QString *error) {
    const qsizetype n = step.args.size();
    const auto number = [](const QString &s) {
        bool ok = false;
        s.toDouble(&ok);
        return ok;
    };
    // Hands its condition back, so that a branch can set the error and return in one statement.
    const auto need = [&](bool fits, const char *form) {
        if (!fits) *error = QStringLiteral("%1: expected %2").arg(step.name, QLatin1String(form));
        return fits;
    };
    const QString &s = step.name;
    if (s == QStringLiteral("list") || s == QStringLiteral("close") || s == QStringLiteral("ping"))
        return need(n == 0, "no arguments");
    if (s == QStringLiteral("open")) return true;  // an id, a title, or nothing: the first listed window
    if (s == QStringLiteral("frames")) {
        bool ok = false;
        // With a wrong number of arguments ok stays false and nothing is indexed. "0" does parse,
        // but fails the test for a positive count.
        const int count = n == 2 ? step.args[0].toInt(&ok) : 0;
        return need(ok && count > 0, "frames COUNT FOLDER");
    }
    if (s == QStringLiteral("tap")) {
        // Starts as true because CLICKS may be left out.
        bool clicksOk = true;
        if (n == 3) step.args[2].toInt(&clicksOk);
        return need((n == 2 || n == 3) && number(step.args[0]) && number(step.args[1]) && clicksOk, "tap X Y [CLICKS]");
    }
    if (s == QStringLiteral("scroll")) return need(n == 2 && number(step.args[0]) && number(step.args[1]), "scroll DX DY");
    if (s == QStringLiteral("key")) return need(n >= 1, "key NAME [MODIFIER...]");
    if (s == QStringLiteral("text") || s == QStringLiteral("voice")) return need(n >= 1, "some text");
    if (s == QStringLiteral("send")) return need(n == 1, "send FILE");
    *error = QStringLiteral("unknown step %1").arg(s);
    return false;
}

std::optional<std::vector<Step>> PhoneScript::fromWords(const QStringList &words, QString *error) {
    std::vector<Step> steps;
    for (const QString &word : words) {
        // Tested before anything else, so a step word is never taken as an argument: text list
        // becomes two steps, and the first then fails for lack of text.
        if (stepNames().contains(word)) {
            steps.push_back({word, {}});
        } else if (steps.empty()) {
            *error = QStringLiteral("unknown step %1").arg(word);
            return std::nullopt;
        } else {
            steps.back().args.append(word);
        }
    }
    // Has to wait until the grouping is done, since a step's arguments are complete only when the
    // next step starts.
    for (const Step &step : steps)
        if (!check(step, error)) return std::nullopt;
    return steps;
}

std::optional<std::vector<Step>> PhoneScript::fromScript(const QString &text, QString *error) {
    std::vector<Step> steps;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        // Filled by words() or by check(); either failure falls through to the one error message,
        // with the line number in front. That number counts blank and comment lines too.
        QString problem;
        const std::optional<QStringList> w = words(line, &problem);
        if (w && !w->isEmpty()) {
            // The first word is taken as the name and the rest as arguments, so here text list is
            // one step with the argument list.
            Step step{w->first(), w->mid(1)};
            if (check(step, &problem)) {
                steps.push_back(std::move(step));
                continue;
            }
        }
        *error = QStringLiteral("line %1: %2").arg(i + 1).arg(problem);
        return std::nullopt;
    }
    return steps;
}

}  // namespace phone
