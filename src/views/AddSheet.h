#pragma once
// The card that confirms adding an inspected folder as a project, with its two questions:
// may the AI change files here, and may the GitHub bot look after the pull requests (only
// for a folder GitHub knows). The answers live in the card until "加入" hands them to the
// Model; a card shown again starts from "yes" and "no".

#include "client/Replies.h"

#include <QWidget>

namespace kd {

class Choice;
class Model;
class Pill;
class Wide;

class AddSheet : public QWidget {
    Q_OBJECT
public:
    AddSheet(Model &m, Look look, QWidget *parent = nullptr);

    bool write() const { return write_; }
    bool bot() const { return bot_; }
    Wide *card() const { return card_; }
    Choice *writeSwitch() const { return writeSwitch_; }
    // Null when the folder has no GitHub repository.
    Choice *botSwitch() const { return botSwitch_; }
    Pill *cancelButton() const { return cancel_; }
    Pill *addButton() const { return add_; }

private:
    Model &m_;
    Look look_;
    bool write_ = true;
    bool bot_ = false;
    Choice *writeSwitch_;
    Choice *botSwitch_ = nullptr;
    Pill *cancel_;
    Pill *add_;
    Wide *card_;
};

}  // namespace kd
