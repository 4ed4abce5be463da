#include "views/ConnectPage.h"

#include "core/Model.h"
#include "views/Cap.h"
#include "views/ConnectRows.h"
#include "views/Ground.h"
#include "views/Group_.h"
#include "views/Ink.h"
#include "views/KitFont.h"
#include "views/Label.h"
#include "views/PlanRow.h"
#include "views/Row.h"
#include "views/Scroll.h"
#include "views/Symbols.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace kd {

namespace {

QString txt(const char *utf8) { return QString::fromUtf8(utf8); }

// The amber "wifi.slash" glyph at the head of the offline banner.
class Glyph : public QWidget {
public:
    Glyph(QString name, qreal points, QColor colour) : name_(std::move(name)), points_(points), colour_(colour) {
        setFixedSize(int(points_ * 1.3), int(points_ * 1.3));
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        Symbols::draw(p, name_, points_, QFont::Normal, QRectF(rect()).center(), colour_);
    }

private:
    QString name_;
    qreal points_;
    QColor colour_;
};

// The offline banner's ground: amber, faint.
QColor bannerGround() {
    QColor fill = Ink::amber();
    fill.setAlphaF(0.12f);
    return fill;
}

class Banner : public Ground {
public:
    Banner() : Ground(bannerGround(), 13) {
        setObjectName(QStringLiteral("offline"));
        auto *l = new QHBoxLayout(this);
        l->setContentsMargins(14, 10, 14, 10);
        l->setSpacing(10);
        l->addWidget(new Glyph(txt("wifi.slash"), 13.5, Ink::amber()), 0, Qt::AlignVCenter);
        auto *text = new Label(txt("這台 Mac 沒有網路。AI 先停著，連上後自己接著做。"), KitFont::system(13.5), Ink::ink(),
                               Label::Lines::wrap);
        text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        l->addWidget(text, 1, Qt::AlignVCenter);
    }
};

}  // namespace

ConnectPage::ConnectPage(Model &m, QWidget *parent) : QWidget(parent), m_(m), body_(this) {
    connect(&m_, &Model::sChanged, this, &ConnectPage::redraw);
    connect(&m_, &Model::onlineChanged, this, &ConnectPage::redraw);
    connect(&m_, &Model::nowChanged, this, &ConnectPage::redraw);
    connect(&m_, &Model::justAnsweredChanged, this, &ConnectPage::redraw);
    redraw();
}

ConnectPage::Plan ConnectPage::plan() const {
    Plan p;
    p.online = m_.online();
    if (!m_.s()) return p;
    const DeskState &s = *m_.s();
    p.snapshot = true;
    for (const DeskState::AI &ai : s.ais)
        p.ais.push_back(ConnectRows::ai(ai, p.online, m_.justAnswered().contains(ai.vendor), m_.now()));
    p.services = {ConnectRows::github(s, p.online), ConnectRows::linear(s, p.online)};
    return p;
}

bool ConnectPage::Plan::sameFrame(const Plan &o) const {
    return snapshot == o.snapshot && online == o.online && PlanRow::sameRows(ais, o.ais) && PlanRow::sameRows(services, o.services);
}

std::vector<const RowPlan *> ConnectPage::Plan::rows() const {
    std::vector<const RowPlan *> out;
    for (const RowPlan &r : ais) out.push_back(&r);
    for (const RowPlan &r : services) out.push_back(&r);
    return out;
}

void ConnectPage::redraw() {
    body_.follow(shown_, plan(), [this](const Plan &p, std::vector<PlanRow *> &rows) { return make(p, rows); });
}

QWidget *ConnectPage::make(const Plan &plan, std::vector<PlanRow *> &rows) {
    if (!plan.snapshot) return new QWidget;
    const auto run = [this](const PageAction &a) { a.perform(m_); };
    auto *scroll = new Scroll;
    if (!plan.online) scroll->add(new Banner);
    auto *cap = new Cap(txt("做事的 AI"));
    // Without the banner the first caption sits 14 points higher.
    if (plan.online) cap->setContentsMargins(6, 18 - 14, 6, 7);
    scroll->add(cap);
    auto *ais = new Group_(56, Ink::row());
    for (const RowPlan &r : plan.ais) ais->add(rows.emplace_back(r.build(run)));
    scroll->add(ais);
    scroll->add(new Cap(txt("外面的服務")));
    auto *services = new Group_(56, Ink::row());
    for (const RowPlan &r : plan.services) services->add(rows.emplace_back(r.build(run)));
    scroll->add(services);

    scroll->addSpacing(8);
    auto *note = new Label(txt("你在手機上問到時，AI 會讀你專案的 PR、issue，和你選的 Linear 團隊。讀到的內容會送進你自己的 AI 帳號。"),
                           KitFont::system(12.5), Ink::ter(), Label::Lines::wrap);
    note->setObjectName(QStringLiteral("footnote"));
    note->setContentsMargins(6, 0, 6, 0);
    note->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroll->add(note);
    return scroll;
}

}  // namespace kd
