#include "views/PageAction.h"

#include "core/Model.h"

#include <QUrl>

namespace kd {

void PageAction::perform(Model &m) const {
    switch (kind) {
    case Kind::sheet: m.setSheet(sheet); break;
    case Kind::tryAI:
        if (vendor) m.tryAI({*vendor});
        break;
    case Kind::consider: m.consider(text); break;
    case Kind::pickFolder: m.pickFolder(); break;
    case Kind::openUrl: m.openUrl(QUrl(text)); break;
    case Kind::linearKey:
        m.setLinearWrong(std::nullopt);
        m.setSheet(Sheet::linear());
        break;
    case Kind::linearTeams: m.openLinearTeams(); break;
    case Kind::pairAnother:
        m.setCode(std::nullopt);
        m.setSheet(Sheet::pair());
        // The Model keeps the request running whatever becomes of this page.
        m.newCode();
        break;
    case Kind::disconnectWindows: m.disconnectMacWindows(); break;
    case Kind::screenRecordingSettings: m.openScreenRecordingSettings(); break;
    case Kind::accessibilitySettings: m.openAccessibilitySettings(); break;
    }
}

}  // namespace kd
