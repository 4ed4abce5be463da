#pragma once
// What the phones page shows, decided from the snapshot, the time of the last poll and
// what the window bridge knows: each paired phone, the row for another one, the relay,
// the phone using this Mac's windows and the two permissions window control needs.

#include "client/DeskState.h"
#include "views/RowPlan.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace kd::PhonesRows {

QString phoneSub(const DeskState::Phone &p, const QDateTime &now);
RowPlan phone(const DeskState::Phone &p, const QDateTime &now);
RowPlan another();
RowPlan relay(const DeskState::Relay &r);

// The phone using the windows: the bridge's, else the first the snapshot lists.
std::optional<QString> usingPhone(const std::optional<QString> &bridgePhone, const DeskState &s);
// The phone and the app, each only when known, joined by " · ".
QString inUseSub(const std::optional<QString> &phone, const std::optional<QString> &app);
RowPlan inUse(const std::optional<QString> &phone, const std::optional<QString> &app);

RowPlan screenRecording(bool granted);
RowPlan accessibility(bool granted);
// Under the permission rows while accessibility is off on a desktop whose own switch grants
// it: what is off and how to turn it on. Empty otherwise.
QString accessibilityNote(bool granted, bool desktopSwitch);

QString switchTitle();
QString switchSub();

}  // namespace kd::PhonesRows
