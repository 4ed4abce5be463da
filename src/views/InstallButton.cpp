#include "views/InstallButton.h"

#include "core/Model.h"
#include "views/Spin.h"

namespace kd {

InstallButton::InstallButton(Model &m, QString title, QWidget *parent)
    : Pill(title, true, true, parent), m_(m), title_(std::move(title)) {
    setAccessibleName(title_);
    connect(this, &QAbstractButton::clicked, this, [this] { m_.install(false); });
    connect(&m_, &Model::installingChanged, this, &InstallButton::follow);
    follow();
}

void InstallButton::follow() {
    const bool busy = m_.installing();
    setText(busy ? QStringLiteral("正在裝…") : title_);
    // The spinner sits on the light ground of a primary pill, so it is drawn dark.
    setLeading(busy ? new Spin(13, Spin::Ground::light) : nullptr);
    setEnabled(!busy);
    updateGeometry();
}

}  // namespace kd
