#pragma once
// The card for an AI tool that did not answer: since when and where, the reason in the
// user's words with what to do, the tool's own message behind a toggle, a retry and, for
// a lost login, the login in Terminal. It follows the Model while open: a poll that
// changes the tool's entry changes the texts in place, and the message box keeps its
// scroll and selection. Whether the message shows is the card's own state; a card shown
// again starts with it closed.

#include "client/DeskState.h"
#include "client/Vendor.h"

#include <QWidget>

#include <optional>

class QPlainTextEdit;
class QVBoxLayout;

namespace kd {

class Label;
class Model;
class Pill;
class Wide;

class AIFailSheet : public QWidget {
    Q_OBJECT
public:
    AIFailSheet(Model &m, Vendor v, QWidget *parent = nullptr);

    // The card's subtitle for an entry at `now`: the time since the failure and where it
    // happened, whichever of the two there is, joined by "，".
    static QString subtitle(const std::optional<DeskState::AI> &entry, const QDateTime &now);

    bool raw() const { return raw_; }
    Wide *card() const { return card_; }
    Label *reasonLabel() const { return reason_; }
    Label *helpLabel() const { return help_; }
    // The tool's own message; hidden while the toggle is closed.
    QPlainTextEdit *rawBox() const { return rawBox_; }
    Pill *toggleButton() const { return toggle_; }
    Pill *retryButton() const { return retry_; }
    // Null unless the tool lost its login.
    Pill *terminalButton() const { return terminal_; }

private:
    void redraw();
    void frame(const QString &sub, bool login);

    Model &m_;
    Vendor v_;
    bool raw_ = false;
    QWidget *content_;
    Label *reason_;
    Label *help_;
    QWidget *rawGap_;
    QPlainTextEdit *rawBox_;
    QVBoxLayout *outer_;
    Wide *card_ = nullptr;
    Pill *toggle_ = nullptr;
    Pill *retry_ = nullptr;
    Pill *terminal_ = nullptr;
    std::optional<bool> framedLogin_;
};

}  // namespace kd
