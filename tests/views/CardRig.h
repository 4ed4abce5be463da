#pragma once
// A Model served by a kd-standin with a rich snapshot, the main window over it (setup done,
// so its pages show behind the cards), and readers for what a card shows and what its
// buttons did: the service requests, the Terminal commands, the workspace calls and the
// card that followed.

#include "testkit/ModelRig.h"
#include "platform/sim/RecordingNotifications.h"

#include <QJsonObject>
#include <QList>
#include <QWidget>

#include <memory>
#include <optional>

namespace kd {
class Pill;
class SheetHost;
class SheetBody;
class WindowView;
}  // namespace kd

namespace kd::test {

class CardRig : public ModelRig {
public:
    // Serves `snapshot` (the rich fixture when none is given) and polls once.
    explicit CardRig(std::optional<QJsonObject> snapshot = {});
    ~CardRig();

    // The rich snapshot of tests/fixtures/desk-state.json, as the poll reads it.
    static QJsonObject fixture();

    // Opens a card, laid out over the 900 x 700 window.
    SheetBody *open(const Sheet &sheet);
    // The open card's host: the window builds one for each card.
    SheetHost *host() const;
    SheetBody *body() const;
    QWidget *card() const;
    // Lays the window out and shows it, as a shot does.
    void layOut();
    // The card's footer buttons, left to right: the lowest row of pills on the card.
    QList<Pill *> foot();
    Pill *button(const QString &text) const;
    // The card's title as shown.
    QString title() const;

    // Forgets what was sent, typed and opened so far.
    void forget();
    // Requests to the service since forget(), but for the state poll: "path {body}".
    QStringList requests() const;
    // Commands written into Terminal scripts since forget().
    QStringList terminalCommands() const;
    // Workspace calls since forget(), as "op target".
    QStringList workspaceCalls() const;

    sim::RecordingNotifications centre;
    WindowView &window() const { return *window_; }

private:
    std::unique_ptr<WindowView> window_;
    qsizetype terminalSeen_ = 0;
    size_t workspaceSeen_ = 0;
};

}  // namespace kd::test
