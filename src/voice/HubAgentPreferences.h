#pragma once
// The user's choices for the local AI tools, from the `agents` block of "config.json" in
// the data directory (the service writes that file; the hub only reads it): a tool may be
// switched off, or pointed at a command line of the user's own.

#include "base/Json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace kd {

struct HubAgentPreference {
    std::optional<bool> disabled;  // true switches the tool off
    std::optional<QString> bin;    // the program, then arguments put before the stage's own

    bool operator==(const HubAgentPreference &) const = default;
    static auto jsonFields() {
        return std::make_tuple(json::field("disabled", &HubAgentPreference::disabled),
                               json::field("bin", &HubAgentPreference::bin));
    }
};

struct HubAgentPreferences {
    std::optional<HubAgentPreference> antigravity;  // for agy
    std::optional<HubAgentPreference> claude;

    bool operator==(const HubAgentPreferences &) const = default;

    // Never fails: no folder, no file, a file that is not JSON or has a member of the wrong
    // type anywhere in what is read all give empty preferences, for both tools.
    static HubAgentPreferences load(const std::optional<QString> &dataDir);

    // Words of a command line: blanks separate words; single quotes keep everything
    // literally; double quotes keep blanks, and a backslash in them or outside quotes makes
    // the next character literal. Quotes join with what touches them; an empty pair gives
    // no word; an unclosed quote keeps the rest; a lone backslash at the end stays.
    static QStringList splitArgv(const QString &commandLine);
};

}  // namespace kd
