#include "views/PhonesPage.h"

#include "bridge/WindowBridge.h"
#include "core/Model.h"
#include "views/Cap.h"
#include "views/Choice.h"
#include "views/Group_.h"
#include "views/Ink.h"
#include "views/KitFont.h"
#include "views/Label.h"
#include "views/PairView.h"
#include "views/PhonesRows.h"
#include "views/PlanRow.h"
#include "views/Row.h"
#include "views/Scroll.h"

#include <QVBoxLayout>

namespace kd {

namespace {
QString txt(const char *utf8) { return QString::fromUtf8(utf8); }

Cap *firstCap(const QString &text) {
    auto *cap = new Cap(text);
    // The first caption of the page sits 14 points higher.
    cap->setContentsMargins(6, 18 - 14, 6, 7);
    return cap;
}
}  // namespace

PhonesPage::PhonesPage(Model &m, QWidget *parent) : QWidget(parent), m_(m), body_(this) {
    connect(&m_, &Model::sChanged, this, &PhonesPage::redraw);
    connect(&m_, &Model::nowChanged, this, &PhonesPage::redraw);
    WindowBridge &bridge = m_.windowBridge();
    connect(&bridge, &WindowBridge::activePhoneNameChanged, this, &PhonesPage::redraw);
    connect(&bridge, &WindowBridge::activeAppNameChanged, this, &PhonesPage::redraw);
    connect(&bridge, &WindowBridge::screenRecordingChanged, this, &PhonesPage::redraw);
    connect(&bridge, &WindowBridge::accessibilityChanged, this, &PhonesPage::redraw);
    redraw();
}

PairView *PhonesPage::pairView() const { return pair_; }

Choice *PhonesPage::windowSwitch() const { return switch_; }

PhonesPage::Plan PhonesPage::plan() {
    Plan p;
    if (!m_.s()) return p;
    const DeskState &s = *m_.s();
    if (s.phones.empty()) {
        p.shape = Shape::card;
        return p;
    }
    p.shape = Shape::list;
    for (const DeskState::Phone &phone : s.phones) p.phones.push_back(PhonesRows::phone(phone, m_.now()));
    p.phones.push_back(PhonesRows::another());
    p.relay = PhonesRows::relay(s.relay);
    WindowBridge &bridge = m_.windowBridge();
    if (m_.isPhoneUsingWindows())
        p.windows.push_back(PhonesRows::inUse(PhonesRows::usingPhone(bridge.activePhoneName(), s), bridge.activeAppName()));
    p.windows.push_back(PhonesRows::screenRecording(bridge.screenRecording()));
    p.windows.push_back(PhonesRows::accessibility(bridge.accessibility()));
    p.accessibilityNote = PhonesRows::accessibilityNote(bridge.accessibility(), m_.accessibilityIsDesktopSwitch());
    return p;
}

bool PhonesPage::Plan::sameFrame(const Plan &o) const {
    return shape == o.shape && PlanRow::sameRows(phones, o.phones) && relay.id == o.relay.id &&
           PlanRow::sameRows(windows, o.windows) && accessibilityNote == o.accessibilityNote;
}

std::vector<const RowPlan *> PhonesPage::Plan::rows() const {
    std::vector<const RowPlan *> out;
    for (const RowPlan &r : phones) out.push_back(&r);
    out.push_back(&relay);
    for (const RowPlan &r : windows) out.push_back(&r);
    return out;
}

void PhonesPage::redraw() {
    body_.follow(shown_, plan(), [this](const Plan &p, std::vector<PlanRow *> &rows) { return make(p, rows); });
    // The switch follows the Model's copy, which it flips at once on a turn.
    if (switch_) switch_->setChecked(m_.macWindowsEnabled());
}

QWidget *PhonesPage::make(const Plan &plan, std::vector<PlanRow *> &rows) {
    pair_ = nullptr;
    switch_ = nullptr;
    const auto run = [this](const PageAction &a) { a.perform(m_); };
    switch (plan.shape) {
    case Shape::nothing: return new QWidget;
    case Shape::card: {
        auto *box = new QWidget;
        auto *l = new QVBoxLayout(box);
        l->setContentsMargins(26, 0, 26, 0);
        pair_ = new PairView(m_);
        // Each time the card comes on screen without a link, ask for one; the request is
        // the Model's, so it runs on if the page goes away.
        connect(pair_, &PairView::shown, this, [this] {
            if (!m_.code()) m_.newCode();
        });
        l->addWidget(pair_);
        return box;
    }
    case Shape::list: break;
    }

    auto *scroll = new Scroll;
    scroll->add(firstCap(txt("可以控制這台 Mac 的手機")));
    auto *phones = new Group_(56, Ink::row());
    for (const RowPlan &r : plan.phones) phones->add(rows.emplace_back(r.build(run)));
    scroll->add(phones);

    scroll->add(new Cap(txt("你出門的時候")));
    auto *relay = new Group_(56, Ink::row());
    relay->add(rows.emplace_back(plan.relay.build(run)));
    scroll->add(relay);

    scroll->add(new Cap(txt("在手機上用這台 Mac 的視窗")));
    auto *windows = new Group_(56, Ink::row());
    switch_ = new Choice(PhonesRows::switchTitle(), PhonesRows::switchSub(), m_.macWindowsEnabled());
    switch_->setObjectName(QStringLiteral("windowSwitch"));
    // The Model flips its copy at once, and the switch follows it (redraw).
    connect(switch_, &MintSwitch::asked, this, [this](bool on) { m_.setMacWindowsEnabled(on); });
    windows->add(switch_);
    for (const RowPlan &r : plan.windows) windows->add(rows.emplace_back(r.build(run)));
    scroll->add(windows);
    if (!plan.accessibilityNote.isEmpty()) {
        auto *note = new Label(plan.accessibilityNote, KitFont::system(13), Ink::ter(), Label::Lines::wrap);
        note->setObjectName(QStringLiteral("accessibilityNote"));
        note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        note->setContentsMargins(6, 8, 6, 0);
        scroll->add(note);
    }
    return scroll;
}

}  // namespace kd
