#pragma once
// What the projects page shows, decided from the snapshot alone: which state, the blocked
// folder's texts and buttons, each project and recent-folder row, and which of the dropped
// items is the folder to add.

#include "client/DeskState.h"
#include "views/RowPlan.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace kd::ProjectsRows {

enum class State {
    nothing,  // no snapshot
    blocked,  // a project macOS privacy keeps the service out of
    empty,    // no projects and no recent folders
    list,
};

State state(const DeskState *s);
// The first blocked project, in list order.
const DeskState::Project *firstBlocked(const DeskState &s);

struct BlockedPlan {
    QString title;
    QString text;
    RowPlan::Button open;   // large primary
    RowPlan::Button later;  // small secondary, 8 points below
    bool operator==(const BlockedPlan &) const = default;
};
BlockedPlan blocked(const DeskState::Project &p);

// The privacy pane for files and folders.
QString filesAndFoldersPane();

QString projectSub(const DeskState::Project &p);
RowPlan project(const DeskState::Project &p);

QString recentSub(const DeskState::Recent &r, const QDateTime &now);
// `first`: there is no project yet, so adding is the page's main action.
RowPlan recent(const DeskState::Recent &r, bool first, const QDateTime &now);
QString recentCaption(bool hasProjects);

// The first dropped item that is a local folder, as a path; none when only files (or
// nothing local) came.
std::optional<QString> folderIn(const QList<QUrl> &urls);
// The toast for a drop without a folder.
QString filesRefused();

}  // namespace kd::ProjectsRows
