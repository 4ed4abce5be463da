#pragma once
// The main window's content. From the link to the service and the first-run state it
// chooses what fills the window: the setup, the tab bar with the chosen tab's page, a
// full page for a stopped, outdated or foreign service, or a waiting page. Over that it
// holds the open card's overlay and, above everything, the toast. It tells the Model when
// it comes on screen and when it leaves. It keeps no state of its own.

#include "core/Model.h"
#include "core/Tab.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QVBoxLayout;
class QVariantAnimation;
class QGraphicsOpacityEffect;

namespace kd {

class TabBar;
class Toast;

class WindowView : public QWidget {
    Q_OBJECT
public:
    static constexpr int windowWidth = 600;
    static constexpr int windowHeight = 468;

    enum class Page { setup, projects, connect, phones, stopped, outdated, otherManager, waiting };

    explicit WindowView(Model &m, QWidget *parent = nullptr);

    // The window's rules, over what they read.
    static bool inSetup(Model::Link link, bool setupDone, bool installing);
    static Page pageFor(Model::Link link, bool setupDone, bool installing, Tab tab);
    static bool needs(Tab tab, const std::optional<DeskState::Need> &need);

    Page page() const { return page_; }
    QWidget *pageView() const { return pageView_; }
    QWidget *header() const { return header_; }
    TabBar *tabBar() const { return tabs_; }
    // The open card's overlay, or null while no card is open.
    QWidget *sheetHost() const { return sheetHost_; }
    Toast *toast() const { return toast_; }
    // True between a show that reported itself to the Model and the hide that follows.
    bool onScreen() const { return onScreen_; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void followPage();
    void followSheet();
    void followToast();
    QWidget *makePage(Page page);
    QWidget *problemPage(Page page);
    QWidget *waitingPage();
    void fadeIn(QWidget *overlay);

    Model &m_;
    QVBoxLayout *stack_;
    QWidget *header_;
    TabBar *tabs_;
    Page page_ = Page::waiting;
    QPointer<QWidget> pageView_;
    bool built_ = false;
    QPointer<QWidget> sheetHost_;
    std::optional<Sheet> hostedSheet_;
    Toast *toast_;
    bool onScreen_ = false;
};

}  // namespace kd
