#include "core/Notifier.h"

#include "core/Model.h"

namespace kd::Notifier {

namespace {
const QString kIdentifier = QStringLiteral("need");
const QString kIdKey = QStringLiteral("id");
}  // namespace

std::optional<Text> text(const DeskState::Need &need, const DeskState &snapshot) {
    if (need.kind == QLatin1String("ai")) {
        if (need.waiting <= 0) return std::nullopt;
        const std::optional<Vendor> vendor = Vendor::fromRawValue(need.id);
        if (!vendor) return std::nullopt;
        for (const auto &ai : snapshot.ais) {
            if (ai.vendor != *vendor) continue;
            const bool login = ai.state == DeskState::AIState::login || ai.why == DeskState::Why::login;
            return Text{vendor->name() + (login ? QStringLiteral(" 要重新登入") : QStringLiteral(" 沒有回話")),
                        QStringLiteral("有 ") + QString::number(need.waiting) +
                            QStringLiteral(" 件事停在這裡，點一下去處理")};
        }
        return std::nullopt;
    }
    if (need.kind == QLatin1String("github"))
        return Text{QStringLiteral("GitHub 登入過期了"), QStringLiteral("PR 先沒人顧，點一下去處理")};
    return std::nullopt;
}

void tell(Notifications &centre, const DeskState::Need &need, const DeskState &snapshot) {
    const std::optional<Text> t = text(need, snapshot);
    if (!t) return;
    centre.post(kIdentifier, t->title, t->body, {{kIdKey, need.id}});
}

void ask(Notifications &centre) { centre.requestAlertPermission(); }

void open(Model &model, const Notifications::UserInfo &userInfo) {
    const QVariant raw = userInfo.value(kIdKey);
    const QString id = raw.typeId() == QMetaType::QString ? raw.toString() : QString();
    model.setTab(Tab::connect);
    if (const std::optional<Vendor> vendor = Vendor::fromRawValue(id)) {
        const auto ai = model.ai(*vendor);
        model.setSheet(ai && ai->state == DeskState::AIState::login ? Sheet::aiLogin(*vendor) : Sheet::aiFail(*vendor));
    } else if (id == QLatin1String("github")) {
        model.setSheet(Sheet::githubOut());
    }
}

void install(Model &model, Notifications &centre, std::function<void()> showWindow) {
    model.setOnNeed([&model, &centre](const DeskState::Need &need, const DeskState &snapshot) {
        if (model.tells()) tell(centre, need, snapshot);
    });
    model.setOnAsk([&centre] { ask(centre); });
    centre.onTap = [&model, showWindow = std::move(showWindow)](const Notifications::UserInfo &info) {
        open(model, info);
        if (showWindow) showWindow();
    };
}

}  // namespace kd::Notifier
