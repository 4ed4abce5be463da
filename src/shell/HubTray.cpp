#include "shell/HubTray.h"

#include "base/Clock.h"
#include "bridge/WindowBridge.h"
#include "core/Model.h"
#include "shell/PanelPopup.h"
#include "views/MenuIcon.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <QPalette>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

namespace kd {

HubTray::HubTray(Model &m, Actions actions, std::optional<bool> trayAvailable, QObject *parent)
    : QObject(parent), m_(m), actions_(std::move(actions)) {
    const bool tray = trayAvailable.value_or(QSystemTrayIcon::isSystemTrayAvailable());
    panel_ = new PanelPopup(m_, tray ? PanelPopup::Kind::popup : PanelPopup::Kind::window, actions_.open, actions_.quit);
    if (tray) makeIcon();
    else if (!trayAvailable) {
        watches_ = true;
        // The watch's last wake needs the event loop: end it while the loop still runs.
        connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { watch_.cancel(); });
    }
    // Everything the icon state reads.
    connect(&m_, &Model::linkChanged, this, &HubTray::redraw);
    connect(&m_, &Model::sChanged, this, &HubTray::redraw);
    connect(&m_.windowBridge(), &WindowBridge::activePhoneNameChanged, this, &HubTray::redraw);
    // A new desktop theme may change the tray's colour.
    qGuiApp->installEventFilter(this);
    redraw();
}

void HubTray::makeIcon() {
    icon_ = std::make_unique<QSystemTrayIcon>();
    connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
        if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::Context || why == QSystemTrayIcon::DoubleClick)
            togglePanel();
    });
}

QCoro::Task<> HubTray::watchForTray(std::stop_token stop) {
    // The desktop's panel may come after the hub (both started at login) or come back
    // after a crash: until a tray is there, look for one now and then.
    QPointer<HubTray> self(this);
    Clock &clock = m_.clock();
    for (;;) {
        const bool slept = co_await clock.sleep(kTrayWatch, stop);
        if (!slept || !self) co_return;
        if (QSystemTrayIcon::isSystemTrayAvailable()) {
            takeTray();
            co_return;
        }
    }
}

void HubTray::takeTray() {
    // The panel moves from its own window into the popup by the icon.
    PanelPopup *window = panel_;
    panel_ = new PanelPopup(m_, PanelPopup::Kind::popup, actions_.open, actions_.quit);
    window->hide();
    delete window;
    makeIcon();
    redraw();
    if (inserted_) icon_->show();
}

HubTray::~HubTray() {
    watch_.cancel();
    delete panel_;
}

bool HubTray::eventFilter(QObject *watched, QEvent *event) {
    if (watched == qGuiApp && event->type() == QEvent::ApplicationPaletteChange) redraw();
    return QObject::eventFilter(watched, event);
}

QColor HubTray::trayInk() const { return QGuiApplication::palette().color(QPalette::Active, QPalette::WindowText); }

QImage HubTray::picture(IconState state) const { return MenuIcon::draw(state, 2, trayInk()); }

void HubTray::redraw() {
    state_ = iconState(m_);
    if (!icon_) return;
    QPixmap px = QPixmap::fromImage(picture(state_));
    icon_->setIcon(QIcon(px));
    icon_->setToolTip(MenuIcon::label(state_));
}

void HubTray::insert() {
    if (inserted_) return;
    inserted_ = true;
    if (icon_) icon_->show();
    else panel_->show();
    if (watches_) watchForTray(watch_.token());
    // The icon is on screen once the tray has taken it, after this turn.
    QTimer::singleShot(0, this, [this] {
        if (actions_.appeared) actions_.appeared();
    });
}

void HubTray::togglePanel() {
    if (panel_->isVisible()) {
        panel_->hide();
        return;
    }
    if (panel_->kind() == PanelPopup::Kind::window) {
        panel_->show();
        panel_->raise();
        panel_->activateWindow();
        return;
    }
    panel_->popUp(icon_ ? icon_->geometry() : QRect());
}

}  // namespace kd
