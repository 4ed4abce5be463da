#pragma once
// What the first-run setup shows, decided apart from any widget: which face (a problem
// card, the done screen or the step list), the step the user is at, the three step rows
// with their texts and trailing parts, the recent folders or the footnote, and whether the
// skip row shows. Worked out afresh from the Model's values on every change.

#include "client/DeskState.h"
#include "client/Vendor.h"
#include "core/Model.h"
#include "core/Service.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace kd {

struct SetupPlan {
    enum class Face { problem, done, list };
    enum class Mark { done, current, later };
    enum class Trailing { none, spinner, button };

    struct StepRow {
        int n = 0;
        QString title;
        QString sub;
        Mark mark = Mark::later;
        Trailing trailing = Trailing::none;
        QString button;        // when trailing is a button
        bool operator==(const StepRow &) const = default;
    };
    struct Recent {
        QString path;
        QString name;
        QString sub;
        bool operator==(const Recent &) const = default;
    };

    // The Model's values the setup reads.
    struct Inputs {
        Model::Link link = Model::Link::looking;
        std::optional<DeskState> s;
        bool installing = false;
        std::optional<Service::SetupResult> installProblem;
        bool trying = false;
        QDateTime now;
        static Inputs of(const Model &m);
    };

    Face face = Face::list;
    int step = 1;
    std::vector<StepRow> rows;
    // The first two recent folders at step 1; otherwise none, and the footnote shows.
    std::vector<Recent> recents;
    QString footnote;
    bool skip = false;
    // The tools "試一次" asks: every one not missing, in the state's order.
    std::vector<Vendor> tries;

    static SetupPlan of(const Inputs &in);

    // The same face with the same parts, rows and controls, whatever their words: the step
    // rows' subtitles, the recent folders' names and lines and the footnote may differ.
    bool sameFrame(const SetupPlan &o) const;

    // 1 to 4: a project, an AI tool that answered, a phone, done.
    static int stepOf(Model::Link link, const std::optional<DeskState> &s);
    // The tools that answered, by the step rule's own test: " 回話了" or " 都回話了" after
    // their names.
    static QString answered(const std::optional<DeskState> &s);
    // The tools that failed or must log in, with " 沒有回話"; none when there are none.
    static std::optional<QString> triedInVain(const std::optional<DeskState> &s);
    // The tools "試一次" asks for a state: every one not missing, in its order.
    static std::vector<Vendor> triesOf(const std::optional<DeskState> &s);
    // A recent folder's line: when, with which tool, where.
    static QString recentSub(const DeskState::Recent &r, const QDateTime &now);
};

}  // namespace kd
