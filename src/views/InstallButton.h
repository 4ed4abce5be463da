#pragma once
// The large primary button that installs the background service: its title while idle;
// while an installation runs, a small progress indicator and "正在裝…", disabled.

#include "views/Pill.h"

namespace kd {

class Model;

class InstallButton : public Pill {
    Q_OBJECT
public:
    InstallButton(Model &m, QString title, QWidget *parent = nullptr);

    const QString &title() const { return title_; }

private:
    void follow();

    Model &m_;
    QString title_;
};

}  // namespace kd
