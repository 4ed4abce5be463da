/*
 * Builds the card that belongs to one Sheet value and keeps it up to date. make() maps the kind to
 * a builder. Unless the card follows the Model itself, the Model's signals run redraw(), which
 * builds a second card, compares what the two draw and swaps them only on a difference. Each swap
 * ends with redrawn(), on which the host measures and places the card again. The sheet is fixed at
 * construction, so another sheet needs another body.
 */
#include "views/SheetBody.h"

#include "core/Model.h"
#include "views/AddSheet.h"
#include "views/AIFailSheet.h"
#include "views/ConnectionCards.h"
#include "views/DrawnParts.h"
#include "views/Ground.h"
#include "views/Ink.h"
#include "views/KitFont.h"
#include "views/Label.h"
#include "views/LinearSheet.h"
#include "views/Pill.h"
#include "views/ProjectCards.h"
#include "views/Retire.h"
#include "views/Step.h"

#include <QAbstractButton>
#include <QVBoxLayout>

namespace kd {

namespace {

QString txt(const char *utf8) { return QString::fromUtf8(utf8); }

using K = Sheet::Kind;

// Cards that keep input of their own and follow the Model themselves; the body builds
// them once.
bool followsItself(K kind) { return kind == K::add || kind == K::aiFail || kind == K::linear || kind == K::pair; }

}  // namespace

SheetBody::SheetBody(Model &m, Sheet sheet, QWidget *parent)
    : QWidget(parent), m_(m), sheet_(std::move(sheet)), stack_(new QVBoxLayout(this)) {
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(0);
    // May be null, and then the body stays empty. No signal announces this first card; whoever
    // creates the body has to place it.
    card_ = make();
    if (card_) stack_->addWidget(card_);
    // Without this return a Model signal would rebuild such a card and throw away what the user
    // had typed.
    if (followsItself(sheet_.kind())) return;
    // Everything the other cards read; need() follows the snapshot and the link.
    for (auto signal : {&Model::sChanged, &Model::linkChanged, &Model::linearTeamsChanged, &Model::linearWrongChanged,
                        &Model::startsWithMacChanged, &Model::tellsChanged})
        connect(&m_, signal, this, &SheetBody::redraw);
}

Pill *SheetBody::cancel(Model &m) {
    auto *p = new Pill(txt("取消"));
    connect(p, &QAbstractButton::clicked, p, [&m] { m.setSheet(std::nullopt); });
    return p;
}

QWidget *SheetBody::steps(const QStringList &texts) {
    auto *column = new QWidget;
    auto *l = new QVBoxLayout(column);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);
    // Raised before each use, so the steps count from 1.
    qint64 n = 0;
    for (const QString &t : texts) l->addWidget(new Step(++n, t));
    return column;
}

// Splitting keeps empty parts: a blank line in `list` becomes an empty label, and an empty `list`
// gives one such label.
QWidget *SheetBody::does(const QString &heading, const QString &list) {
    auto *box = new Ground(Ink::white(0.055), 13);
    box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *l = new QVBoxLayout(box);
    l->setContentsMargins(13, 13, 13, 13);
    l->setSpacing(4);
    l->addWidget(new Label(heading, KitFont::system(12.5), Ink::sec()));
    // One label a line, 4 points apart: the lines' extra spacing.
    auto *lines = new QVBoxLayout;
    lines->setSpacing(4);
    for (const QString &line : list.split(QLatin1Char('\n')))
        lines->addWidget(new Label(line, KitFont::system(13.5), Ink::ink()));
    l->addLayout(lines);
    // Keeps the text at the top when the box is made taller than it needs.
    l->addStretch(1);
    return box;
}

// The sheet's optional parts are dereferenced without a test, so a sheet of a kind that uses
// look() or vendor() must have been made with one. Text kinds pass their string on to the builder.
QWidget *SheetBody::make() {
    Model &m = m_;
    const Sheet &s = sheet_;
    switch (s.kind()) {
    case K::add: return new AddSheet(m, *s.look());
    case K::history: return ProjectCards::history(m, *s.look());
    case K::folder: return ProjectCards::folder(m, *s.look());
    case K::project: return ProjectCards::project(m, s.text());
    case K::moved: return ProjectCards::moved(m, s.text());
    case K::removeProject: return ProjectCards::removeProject(m, s.text());
    case K::stop: return ProjectCards::stop(m, s.text());
    case K::aiFail: return new AIFailSheet(m, *s.vendor());
    case K::aiMissing: return ConnectionCards::aiMissing(m, *s.vendor());
    case K::aiLogin: return ConnectionCards::aiLogin(m, *s.vendor());
    case K::paired: return ConnectionCards::paired(m, s.text());
    case K::removePhone: return ConnectionCards::removePhone(m, s.text());
    case K::github: return ConnectionCards::github(m);
    case K::githubOut: return ConnectionCards::githubOut(m);
    case K::linear: return new LinearSheet(m);
    case K::linearTeams: return ConnectionCards::linearTeams(m);
    case K::pair: return ConnectionCards::pair(m);
    case K::relay: return ConnectionCards::relay(m);
    case K::general: return ConnectionCards::general(m);
    }
    return nullptr;
}

void SheetBody::redraw() {
    QWidget *fresh = make();
    // Null is compared first, so a card that appears or vanishes counts as a change whatever its
    // parts are. When a project leaves the list, for instance, `fresh` is null, the old card is
    // retired and the host hides its surface.
    if ((fresh == nullptr) == (card_ == nullptr) && drawnParts(fresh) == drawnParts(card_)) {
        // Nothing shown changed: keep the card on screen, with hover, focus and any press.
        delete fresh;
        return;
    }
    if (card_) {
        // The old card may hold the switch or button whose click led here.
        stack_->removeWidget(card_);
        retire(card_);
    }
    card_ = fresh;
    if (card_) {
        stack_->addWidget(card_);
        card_->show();
    }
    // Tells the layout around the body that its size hint may have changed. The signal comes last
    // because the host's slot reads card() and measures it, so the new card must already be in the
    // layout.
    updateGeometry();
    emit redrawn();
}

}  // namespace kd
