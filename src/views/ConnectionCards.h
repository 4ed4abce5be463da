#pragma once
// The cards for the AI tools, GitHub, Linear's teams, the phones, the relay and this Mac's
// two switches. Each reads the Model as it is now.

#include "client/DeskState.h"
#include "client/Vendor.h"

#include <QString>

#include <optional>

class QWidget;

namespace kd {

class Model;

namespace ConnectionCards {

QWidget *aiMissing(Model &m, const Vendor &v);
QWidget *aiLogin(Model &m, const Vendor &v);
QWidget *paired(Model &m, const QString &phoneName);
QWidget *removePhone(Model &m, const QString &phoneId);
QWidget *github(Model &m);
QWidget *githubOut(Model &m);
QWidget *linearTeams(Model &m);
QWidget *pair(Model &m);
QWidget *relay(Model &m);
QWidget *general(Model &m);

// "用你自己的 " maker " 帳號", and for Gemini the name of Google's tool.
QString aiMissingSub(const Vendor &v);
// How many tasks wait for the tool's login, when the waiting need is this tool's.
QString aiLoginSub(const Vendor &v, const std::optional<DeskState::Need> &need);
// Whether a project's pull requests are left without their bot.
bool githubBotsStranded(const std::optional<DeskState> &s);
// The GitHub CLI's web login for github.com, typed into Terminal.
QString githubLogin();
// Heights of the scrolled lists: 57 points a row, up to a cap.
int githubListHeight(int projects);
int teamListHeight(int teams);

}  // namespace ConnectionCards
}  // namespace kd
