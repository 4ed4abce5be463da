#pragma once
// What a button or a whole row of a main-window page does, as a value: the pages decide
// their actions apart from any widget, so the decision can be read and compared, and one
// function carries an action out against the Model.

#include "client/Vendor.h"
#include "core/Sheet.h"

#include <QString>

#include <optional>

namespace kd {

class Model;

struct PageAction {
    enum class Kind {
        sheet,                  // show `sheet` over the window
        tryAI,                  // ask `vendor` for one answer
        consider,               // offer the folder at `text` as a project
        pickFolder,             // choose a folder to offer
        openUrl,                // open the page or settings pane at `text`
        linearKey,              // the Linear key card, with no error left from before
        linearTeams,            // the Linear team card, loading its list
        pairAnother,            // a fresh pairing link in the pair card
        disconnectWindows,      // end the phone's use of this Mac's windows
        screenRecordingSettings,
        accessibilitySettings,
    };

    Kind kind = Kind::sheet;
    std::optional<Sheet> sheet;
    std::optional<Vendor> vendor;
    QString text;

    static PageAction show(Sheet s) { return {Kind::sheet, std::move(s), {}, {}}; }
    static PageAction tryAI(Vendor v) { return {Kind::tryAI, {}, std::move(v), {}}; }
    static PageAction consider(QString path) { return {Kind::consider, {}, {}, std::move(path)}; }
    static PageAction open(QString url) { return {Kind::openUrl, {}, {}, std::move(url)}; }
    static PageAction of(Kind k) { return {k, {}, {}, {}}; }

    bool operator==(const PageAction &) const = default;

    // Carries the action out. Sheets and the Model's own actions take effect at once; the
    // ones that talk to the service run as the Model's tasks.
    void perform(Model &m) const;
};

}  // namespace kd
