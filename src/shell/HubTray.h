#pragma once
// The hub's place in the desktop's tray: the tray icon drawing the icon state's picture
// with its spoken name as tool tip, redrawn whenever what it shows changes, and the panel
// it opens. Where the desktop has no tray the panel is a plain window instead, until a tray
// comes (the desktop's panel may start after the hub): then the icon goes there and the
// panel into its popup. Once the icon (or that window) is on screen, `appeared` runs, as
// the menu-bar icon's appearance does.

#include "base/TaskHandle.h"
#include "views/IconState.h"

#include <QCoro/QCoroTask>

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>

class QSystemTrayIcon;

namespace kd {

class Model;
class PanelPopup;

class HubTray : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> open;      // shows the main window
        std::function<void()> quit;      // ends the application
        std::function<void()> appeared;  // the icon came on screen
    };

    // `trayAvailable`: none asks the desktop, and, while it has no tray, watches for one.
    HubTray(Model &m, Actions actions, std::optional<bool> trayAvailable = std::nullopt, QObject *parent = nullptr);
    ~HubTray() override;

    // Puts the icon in the tray, or shows the panel's own window where there is no tray.
    void insert();

    bool hasTray() const { return bool(icon_); }
    QSystemTrayIcon *icon() const { return icon_.get(); }
    PanelPopup *panel() const { return panel_; }
    IconState state() const { return state_; }
    // The picture the tray shows for a state, with templates in the tray's own colour.
    QImage picture(IconState state) const;
    // The colour the tray draws its own glyphs in.
    QColor trayInk() const;

    // Opens the panel by the icon, or closes it when it is open.
    void togglePanel();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static constexpr std::chrono::milliseconds kTrayWatch{2000};
    void makeIcon();
    QCoro::Task<> watchForTray(std::stop_token stop);
    void takeTray();
    void redraw();

    Model &m_;
    Actions actions_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    PanelPopup *panel_ = nullptr;
    TaskHandle watch_;
    bool watches_ = false;
    IconState state_ = IconState::starting;
    bool inserted_ = false;
};

}  // namespace kd
