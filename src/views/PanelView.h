#pragma once
// The menu-bar panel: one status line for the background service, what the AI tools are
// doing now and the one step that waits for the user, and the few commands that make
// sense from the menu bar. It shows no card and no toast: where a card or a page is
// needed it sets them in the Model and asks the caller to open the main window.
//
// Keeps no state of its own: everything it shows is read from the Model (and its window
// bridge) and drawn again whenever one of the properties it reads changes.

#include "core/Model.h"
#include "core/Sheet.h"
#include "core/Tab.h"

#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace kd {

class Status;

class PanelView : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 300;

    // `open` brings up the main window; `quit` ends the application (the application's
    // quit when none is given).
    PanelView(Model &m, std::function<void()> open, std::function<void()> quit = {}, QWidget *parent = nullptr);

    Status *head() const { return head_; }
    QToolButton *more() const { return more_; }
    QMenu *menu() const { return menu_; }
    // The body under the header. Its texts change in place; it is made afresh only when
    // its rows or buttons change, and never while the panel is hidden.
    QWidget *middle() const { return middle_; }
    QAbstractButton *openButton() const { return openButton_; }

    // Shows a page, and a card over it or none, in the main window, then opens it.
    void go(Tab tab, std::optional<Sheet> sheet);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void redraw();
    void orderFocus();
    void drawHead();
    QWidget *makeMiddle();
    void addOn(QVBoxLayout *stack, const DeskState &s);
    QWidget *phoneBanner(const DeskState &s);
    QWidget *needRow(const DeskState::Need &need, const DeskState &s);
    QWidget *runRow(const DeskState::Run &run);

    Model &m_;
    std::function<void()> open_;
    std::function<void()> quit_;
    QVBoxLayout *stack_;
    Status *head_;
    QToolButton *more_;
    QMenu *menu_;
    QWidget *middle_ = nullptr;
    QAbstractButton *openButton_;
    // Something the panel shows changed while it was hidden.
    bool stale_ = false;
};

}  // namespace kd
