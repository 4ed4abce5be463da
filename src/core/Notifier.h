#pragma once
// The hub's one user notification: "need", shown when work waits for the user, and what
// a tap on it opens.

#include "client/DeskState.h"
#include "platform/Notifications.h"

#include <QString>

#include <functional>
#include <optional>

namespace kd {

class Model;

namespace Notifier {

struct Text {
    QString title;
    QString body;
    bool operator==(const Text &) const = default;
};

// The words for a need, or none when it is not worth a notification.
std::optional<Text> text(const DeskState::Need &need, const DeskState &snapshot);

// Posts the "need" notification (replacing the last one), or nothing when text() gives none.
void tell(Notifications &centre, const DeskState::Need &need, const DeskState &snapshot);

// Asks for permission to show alerts.
void ask(Notifications &centre);

// A tap on the notification: the connections page, with the card for the tool or for
// GitHub that the notification was about.
void open(Model &model, const Notifications::UserInfo &userInfo);

// Start-up's wiring: the Model's need hook posts the notification while `tells` is on at
// that moment, the Model's asks for alert permission go to `centre`, and a tap opens its
// card and then calls `showWindow`.
void install(Model &model, Notifications &centre, std::function<void()> showWindow);

}  // namespace Notifier
}  // namespace kd
