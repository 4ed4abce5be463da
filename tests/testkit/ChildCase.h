#pragma once
// Runs one case of the running test program in a fresh process of its own, for what a
// process binds to once: the session bus, the display and its platform plugin. The cases
// so run are named DISABLED_<suite>.<name>, so that only this helper runs them.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <map>

namespace kd::test {

struct ChildResult {
    int status = -1;     // the exit status; -1 when it crashed or timed out
    QByteArray output;   // standard output and error together
    // It ran its one case, and the case passed.
    bool passed() const { return status == 0 && output.contains("[  PASSED  ] 1 test"); }
};

// `env` is added to this process's environment (an empty value removes the variable).
ChildResult runChildCase(const QString &suite, const QString &name, const std::map<QString, QString> &env = {},
                         std::chrono::milliseconds timeout = std::chrono::minutes(2));

}  // namespace kd::test
