#pragma once
// Values of the views' tests as plain strings, so that a failure reads as text. (Other
// tests of this program print Qt strings byte by byte; a printer of our own for them would
// clash with those.)

#include "core/Sheet.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

namespace kd::test {

inline std::string plain(const QString &s) { return s.toStdString(); }

inline std::vector<std::string> plain(const QStringList &l) {
    std::vector<std::string> out;
    for (const QString &s : l) out.push_back(s.toStdString());
    return out;
}

// A card by case and payload; none reads "closed".
inline std::string plain(const std::optional<Sheet> &s) {
    static const char *names[] = {"add",     "history",   "folder",  "project", "moved",       "removeProject", "stop",
                                  "aiFail",  "aiMissing", "aiLogin", "paired",  "removePhone", "github",        "githubOut",
                                  "linear",  "linearTeams", "pair",  "relay",   "general"};
    if (!s) return "closed";
    std::string out = names[int(s->kind())];
    if (const Look *l = s->look())
        out += "(" + l->path.toStdString() + " " + l->name.toStdString() + " " + l->place.toStdString() + " github:" +
               l->github.value_or(QStringLiteral("-")).toStdString() + " history:" + (l->history ? "1" : "0") +
               " added:" + (l->added ? "1" : "0") + ")";
    else if (const Vendor *v = s->vendor()) out += "(" + v->wire().toStdString() + ")";
    else if (!s->text().isEmpty()) out += "(" + s->text().toStdString() + ")";
    return out;
}

}  // namespace kd::test
