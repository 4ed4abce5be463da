#include "views/WindowView.h"

#include "views/Blank.h"
#include "views/Ink.h"
#include "views/InstallButton.h"
#include "views/KitFont.h"
#include "views/Label.h"
#include "views/Motion.h"
#include "views/Pill.h"
#include "views/Retire.h"
#include "views/SetupSlot.h"
#include "views/SheetSlot.h"
#include "views/Spin.h"
#include "views/Spring.h"
#include "views/TabBar.h"
#include "views/TabPages.h"
#include "views/Tile.h"
#include "views/Toast.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QShowEvent>
#include <QVariantAnimation>
#include <QVBoxLayout>

namespace kd {

namespace {
QString txt(const char *utf8) { return QString::fromUtf8(utf8); }
constexpr qreal kSpringResponse = 0.18;
}  // namespace

bool WindowView::inSetup(Model::Link link, bool setupDone, bool installing) {
    if (link == Model::Link::missing) return true;
    if (setupDone) return false;
    return link == Model::Link::on || installing;
}

WindowView::Page WindowView::pageFor(Model::Link link, bool setupDone, bool installing, Tab tab) {
    using L = Model::Link;
    if (inSetup(link, setupDone, installing)) return Page::setup;
    switch (link) {
    case L::on:
        switch (tab) {
        case Tab::projects: return Page::projects;
        case Tab::connect: return Page::connect;
        case Tab::phones: return Page::phones;
        }
        break;
    case L::off: return Page::stopped;
    case L::missing: return Page::setup;
    case L::old: return Page::outdated;
    case L::otherApp: return Page::otherManager;
    case L::looking:
    case L::starting: return Page::waiting;
    }
    return Page::waiting;
}

bool WindowView::needs(Tab tab, const std::optional<DeskState::Need> &need) {
    if (!need) return false;
    if (need->kind == QLatin1String("project")) return tab == Tab::projects;
    return tab == Tab::connect;
}

WindowView::WindowView(Model &m, QWidget *parent) : QWidget(parent), m_(m) {
    setMinimumSize(windowWidth, windowHeight);
    setAttribute(Qt::WA_OpaquePaintEvent);
    stack_ = new QVBoxLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(0);

    header_ = new QWidget;
    auto *hl = new QHBoxLayout(header_);
    hl->setContentsMargins(0, 0, 0, 0);
    tabs_ = new TabBar(m_);
    hl->addWidget(tabs_, 0, Qt::AlignCenter);
    stack_->addWidget(header_);

    toast_ = new Toast(this);

    connect(&m_, &Model::linkChanged, this, &WindowView::followPage);
    connect(&m_, &Model::setupDoneChanged, this, &WindowView::followPage);
    connect(&m_, &Model::installingChanged, this, &WindowView::followPage);
    connect(&m_, &Model::tabChanged, this, &WindowView::followPage);
    connect(&m_, &Model::sheetChanged, this, &WindowView::followSheet);
    connect(&m_, &Model::toastChanged, this, &WindowView::followToast);
    followPage();
    followSheet();
    followToast();
}

void WindowView::followPage() {
    const bool tabsShown = m_.link() == Model::Link::on && !inSetup(m_.link(), m_.setupDone(), m_.installing());
    header_->setFixedHeight(tabsShown ? 66 : 44);
    tabs_->setVisible(tabsShown);

    const Page want = pageFor(m_.link(), m_.setupDone(), m_.installing(), m_.tab());
    if (built_ && want == page_) return;
    built_ = true;
    page_ = want;
    if (pageView_) {
        // The old page may hold the button whose click led here: drop it once that is done.
        stack_->removeWidget(pageView_);
        retire(pageView_);
    }
    pageView_ = makePage(want);
    stack_->addWidget(pageView_, 1);
    // Keyboard focus moves from the tab bar into the page, top to bottom.
    if (sheetHost_) sheetHost_->raise();
    toast_->raise();
}

QWidget *WindowView::makePage(Page page) {
    switch (page) {
    case Page::setup: return makeSetupView(m_, this);
    case Page::projects: return makeTabPage(Tab::projects, m_, this);
    case Page::connect: return makeTabPage(Tab::connect, m_, this);
    case Page::phones: return makeTabPage(Tab::phones, m_, this);
    case Page::stopped:
    case Page::outdated:
    case Page::otherManager: return problemPage(page);
    case Page::waiting: return waitingPage();
    }
    return new QWidget(this);
}

QWidget *WindowView::problemPage(Page page) {
    QString symbol, title, text;
    bool tint = false;
    auto *below = new QWidget;
    auto *bl = new QVBoxLayout(below);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->setSpacing(8);
    switch (page) {
    case Page::stopped: {
        symbol = txt("power");
        title = txt("tavelo 沒有在跑");
        text = txt("手機現在連不到這台 Mac。說過的話都還在。");
        auto *restart = new Pill(txt("重新啟動"), true, true);
        connect(restart, &QAbstractButton::clicked, this, [this] { m_.restart(); });
        auto *log = new Pill(txt("看記錄檔"));
        connect(log, &QAbstractButton::clicked, this, [this] { m_.openLog(); });
        bl->addWidget(restart, 0, Qt::AlignHCenter);
        bl->addWidget(log, 0, Qt::AlignHCenter);
        break;
    }
    case Page::outdated:
        symbol = txt("arrow.down.circle");
        tint = true;
        title = txt("背景服務要更新");
        text = txt("這台 Mac 上的版本比較舊，還不認得這個視窗。更新會重新啟動它，設定和對話都會留著。");
        bl->addWidget(new InstallButton(m_, txt("更新")), 0, Qt::AlignHCenter);
        break;
    default: {
        symbol = txt("laptopcomputer.and.arrow.down");
        title = txt("這台 Mac 由另一個 tavelo 管理");
        text = txt("可能是重裝過，或換了一個版本。改由這個管理之後，另一個就不能再改設定。");
        auto *take = new Pill(txt("改由這個管理"), true, true);
        connect(take, &QAbstractButton::clicked, this, [this] { m_.takeOver(); });
        bl->addWidget(take, 0, Qt::AlignHCenter);
        break;
    }
    }
    return new Blank(new BigIcon(new Tile(Tile::Mark::symbol(symbol), tint, 68)), title, text, below, this);
}

QWidget *WindowView::waitingPage() {
    auto *page = new QWidget(this);
    auto *l = new QVBoxLayout(page);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(12);
    l->addStretch(1);
    l->addWidget(new Spin(22), 0, Qt::AlignHCenter);
    l->addWidget(new Label(txt("正在啟動，等幾秒就好"), KitFont::system(14), Ink::sec()), 0, Qt::AlignHCenter);
    l->addStretch(1);
    // The header band is part of the window, so the stack centres in what is left below it.
    return page;
}

void WindowView::followSheet() {
    const std::optional<Sheet> &want = m_.sheet();
    if (want == hostedSheet_ && bool(sheetHost_) == bool(want)) return;
    hostedSheet_ = want;
    if (sheetHost_) {
        // Fades out and goes once its own click, if that is what closed it, has ended.
        QWidget *old = sheetHost_;
        sheetHost_ = nullptr;
        old->setAttribute(Qt::WA_TransparentForMouseEvents);
        letGoOfFocus(old);
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(old->graphicsEffect());
        if (Motion::shared().reduced() || !effect || !isVisible()) {
            old->hide();
            old->deleteLater();
        } else {
            auto *fade = new QVariantAnimation(old);
            fade->setStartValue(effect->opacity());
            fade->setEndValue(0.0);
            fade->setDuration(Spring::duration(kSpringResponse));
            fade->setEasingCurve(Spring::curve());
            connect(fade, &QVariantAnimation::valueChanged, effect, [effect](const QVariant &v) { effect->setOpacity(v.toReal()); });
            connect(fade, &QVariantAnimation::finished, old, [old] {
                old->hide();
                old->deleteLater();
            });
            fade->start();
        }
    }
    if (want) {
        sheetHost_ = makeSheetHost(m_, *want, this);
        sheetHost_->setGeometry(rect());
        sheetHost_->show();
        fadeIn(sheetHost_);
    }
    toast_->raise();
}

void WindowView::fadeIn(QWidget *overlay) {
    auto *effect = new QGraphicsOpacityEffect(overlay);
    overlay->setGraphicsEffect(effect);
    if (Motion::shared().reduced() || !isVisible()) {
        effect->setOpacity(1);
        return;
    }
    effect->setOpacity(0);
    auto *fade = new QVariantAnimation(overlay);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setDuration(Spring::duration(kSpringResponse));
    fade->setEasingCurve(Spring::curve());
    connect(fade, &QVariantAnimation::valueChanged, effect, [effect](const QVariant &v) { effect->setOpacity(v.toReal()); });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

void WindowView::followToast() {
    toast_->setText(m_.toast());
    toast_->raise();
}

void WindowView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (event->spontaneous() || onScreen_) return;
    onScreen_ = true;
    m_.shown(true);
}

void WindowView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    if (event->spontaneous() || !onScreen_) return;
    onScreen_ = false;
    m_.shown(false);
    m_.setJustAnswered({});
}

void WindowView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    if (sheetHost_) sheetHost_->setGeometry(rect());
    toast_->place();
}

void WindowView::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), Ink::win());
}

}  // namespace kd
