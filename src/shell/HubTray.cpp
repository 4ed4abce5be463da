#include "shell/HubTray.h"

#include "bridge/WindowBridge.h"
#include "core/Model.h"
#include "shell/PanelPopup.h"
#include "views/MenuIcon.h"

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
    if (tray) {
        icon_ = std::make_unique<QSystemTrayIcon>();
        connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
            if (why == QSystemTrayIcon::Trigger || why == QSystemTrayIcon::Context || why == QSystemTrayIcon::DoubleClick)
                togglePanel();
        });
    }
    // Everything the icon state reads.
    connect(&m_, &Model::linkChanged, this, &HubTray::redraw);
    connect(&m_, &Model::sChanged, this, &HubTray::redraw);
    connect(&m_.windowBridge(), &WindowBridge::activePhoneNameChanged, this, &HubTray::redraw);
    // A new desktop theme may change the tray's colour.
    qGuiApp->installEventFilter(this);
    redraw();
}

HubTray::~HubTray() { delete panel_; }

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
