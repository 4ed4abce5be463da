#pragma once
// A session on Text's window (3001, pid 301, at 100,100 sized 1000 x 700) whose text field
// has the focus, on the manual clock; helpers to send the phone's input and read what was
// posted.

#include "ControllerRig.h"

#include <QCoro/QCoroTask>

#include <chrono>

namespace kd::test {

class InputRig : public ControllerRig {
protected:
    quint64 field = 0;  // Text's body field, focused

    void SetUp() override;

    // A control of a window; `frame` is relative to the window's top left.
    quint64 addControl(quint32 window, const QString &role, const QString &title, QRectF frame);
    // An application whose window floats in front of everything at `layer`.
    void addFloatingWindow(quint32 number, qint32 pid, const QString &name, const QString &bundleId, QRectF bounds,
                           int layer);

    // An input frame of the session's window.
    static WindowClientFrame input(const char *type, std::optional<quint32> windowId = 3001u);
    // Handles the frame to its ack, the manual clock moving on while anything sleeps.
    WindowServerFrame send(const WindowClientFrame &frame);
    template <class T>
    T await(QCoro::Task<T> task) {
        return run(std::move(task), std::chrono::milliseconds(5));
    }

    std::vector<sim::PostedEvent> posted(SyntheticEventType type) const;
    // Click states of the left-button downs posted, in order.
    std::vector<qint64> clickStates() const;
    QString fieldText(quint64 element) const { return world.text(element, QStringLiteral("AXValue")); }
    qint64 lastActivity() const { return controller->stateMachine.saved.at(3001).lastActivityAt; }
};

}  // namespace kd::test
