#include "views/AddSheet.h"

#include "core/Model.h"
#include "views/Choice.h"
#include "views/Group_.h"
#include "views/Ink.h"
#include "views/Pill.h"
#include "views/SheetBody.h"
#include "views/Tile.h"
#include "views/Wide.h"

#include <QVBoxLayout>

namespace kd {

namespace {
QString txt(const char *utf8) { return QString::fromUtf8(utf8); }
}  // namespace

AddSheet::AddSheet(Model &m, Look look, QWidget *parent) : QWidget(parent), m_(m), look_(std::move(look)) {
    auto *group = new Group_(14, Ink::white(0.055));
    writeSwitch_ = new Choice(txt("AI 可以在這裡改東西"), txt("改在自己的副本裡，不動你正在開的檔案"), write_);
    writeSwitch_->applyWhenAsked([this](bool on) { write_ = on; });
    group->add(writeSwitch_);
    if (look_.github) {
        botSwitch_ = new Choice(txt("讓 GitHub bot 顧它的 PR"), txt("自己修 CI、照 review 改、解衝突。合併先問你"), bot_);
        botSwitch_->applyWhenAsked([this](bool on) { bot_ = on; });
        group->add(botSwitch_);
    }
    cancel_ = SheetBody::cancel(m_);
    add_ = new Pill(txt("加入"), true);
    // Without a repository there is no bot to ask for.
    connect(add_, &QAbstractButton::clicked, this, [this] { m_.add(look_, write_, look_.github && bot_); });

    const QString sub = look_.place + (look_.github ? txt(" · GitHub 已認出") : QString());
    card_ = new Wide(new Tile(Tile::Mark::symbol(txt("folder")), true, 32), look_.name, sub, false, group, {cancel_, add_});
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(card_);
    setFixedWidth(card_->width());
}

}  // namespace kd
