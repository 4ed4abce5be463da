#pragma once
// The cards for project folders and running work: a folder without version history, the
// one-time notice about the protected folders, one project's switches, a moved project,
// taking a project off the list and stopping a run. Each reads the Model as it is now.

#include "client/DeskState.h"
#include "client/Replies.h"

#include <QString>

class QWidget;

namespace kd {

class Model;

namespace ProjectCards {

QWidget *history(Model &m, const Look &look);
QWidget *folder(Model &m, const Look &look);
// The card for the project listed at `path`; null when it is not listed.
QWidget *project(Model &m, const QString &path);
QWidget *project(Model &m, const DeskState::Project &project);
QWidget *moved(Model &m, const QString &path);
QWidget *removeProject(Model &m, const QString &path);
QWidget *stop(Model &m, const QString &runId);

// The project card's subtitle: its place, and the tools now working in it.
QString subtitle(const DeskState::Project &project);

}  // namespace ProjectCards
}  // namespace kd
