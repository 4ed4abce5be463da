#include "views/InstallButton.h"

#include "core/Model.h"
#include "views/LightSpin.h"

namespace kd {

InstallButton::InstallButton(Model &m, QString title, QWidget *parent)
    : Pill(title, true, true, parent), m_(m), title_(std::move(title)) {
    connect(this, &QAbstractButton::clicked, this, [this] { m_.install(false); });
    connect(&m_, &Model::installingChanged, this, &InstallButton::follow);
    follow();
}

void InstallButton::follow() {
    const bool installing = m_.installing();
    setText(installing ? QString::fromUtf8("正在裝…") : title_);
    setEnabled(!installing);
    if (installing != bool(leading())) setLeading(installing ? new LightSpin : nullptr);
    updateGeometry();
    update();
}

}  // namespace kd
