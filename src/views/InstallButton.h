#pragma once
// The large primary button that installs the background service. While an installation
// runs it shows a spinner and "正在裝…" and takes no clicks; otherwise its title.

#include "views/Pill.h"

namespace kd {

class Model;

class InstallButton : public Pill {
    Q_OBJECT
public:
    InstallButton(Model &m, QString title, QWidget *parent = nullptr);

    QString title() const { return title_; }

private:
    void follow();

    Model &m_;
    QString title_;
};

}  // namespace kd
