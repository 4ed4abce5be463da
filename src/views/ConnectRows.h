#pragma once
// What the connections page shows, decided from the snapshot, the network flag, the time
// of the last poll and the tools that just answered: one row per AI tool, the GitHub row
// and the Linear row.

#include "client/DeskState.h"
#include "views/RowPlan.h"

#include <QDateTime>
#include <QSet>
#include <QString>

namespace kd::ConnectRows {

// The official page of GitHub's command-line tool, opened when it is missing.
QString githubCliPage();

// "回過話" after the time of the last answer; empty without one.
QString answered(const DeskState::AI &ai, const QDateTime &now);
// "沒有回話" after the time of the last failure, or alone without one.
QString failed(const DeskState::AI &ai, const QDateTime &now);

RowPlan ai(const DeskState::AI &ai, bool online, bool justAnswered, const QDateTime &now);
RowPlan github(const DeskState &s, bool online);
RowPlan linear(const DeskState &s, bool online);

}  // namespace kd::ConnectRows
