#pragma once
// The steps a kd-phone run carries out, read from its command line or from a script file.
//
// On the command line each step word (list, open, frames, tap, scroll, key, text, send,
// voice, close, ping) starts a step and the words after it, up to the next step word, are
// its arguments: `kd-phone ping list open "會議記錄.txt" frames 3 out close`. A script file
// has one step per line; words are separated by blanks, "double quotes" group them (with \"
// and \\ inside), and # starts a comment line. An argument that is itself a step word needs
// the script file.

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace phone {

struct Step {
    QString name;
    QStringList args;
    QString text() const;  // the step as written, for messages
};

class PhoneScript {
public:
    static const QStringList &stepNames();
    // Words of one script line; none (with `error`) for an unclosed quote.
    static std::optional<QStringList> words(const QString &line, QString *error);
    // Command-line words grouped into steps, each checked.
    static std::optional<std::vector<Step>> fromWords(const QStringList &words, QString *error);
    // A script file's text: one step per line.
    static std::optional<std::vector<Step>> fromScript(const QString &text, QString *error);
    // Whether the arguments fit the step; `error` says how they do not.
    static bool check(const Step &step, QString *error);
};

}  // namespace phone
