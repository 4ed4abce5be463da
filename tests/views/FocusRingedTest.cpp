// Which focus shows the kit's ring: only focus the keyboard brought, and only until the
// focus moves on; and none passed on when a view goes while it holds the focus.

#include "base/WaitFor.h"
#include "views/CardRig.h"
#include "views/Gallery.h"
#include "views/Ink.h"
#include "views/Motion.h"
#include "views/PanelView.h"
#include "views/Pill.h"
#include "views/Row.h"
#include "views/SheetHost.h"
#include "views/WindowView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QJsonArray>
#include <QPointer>
#include <QVBoxLayout>

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

using namespace kd;
using namespace kd::test;

TEST(FocusRinged, OnlyFocusFromTheKeyboardShowsTheRing) {
    QWidget window;
    auto *l = new QVBoxLayout(&window);
    auto *pill = new Pill(QStringLiteral("加入"));
    auto *row = new Row(nullptr, QStringLiteral("GitHub"), QStringLiteral("登入一次就好"), nullptr, [] {});
    auto *elsewhere = new Pill(QStringLiteral("取消"));
    for (QWidget *w : {static_cast<QWidget *>(pill), static_cast<QWidget *>(row), static_cast<QWidget *>(elsewhere)})
        l->addWidget(w);
    shoot(window, Ink::sheet(), 300);
    window.activateWindow();

    const struct {
        Qt::FocusReason reason;
        bool ring;
    } cases[] = {
        {Qt::TabFocusReason, true},           {Qt::BacktabFocusReason, true},  {Qt::MouseFocusReason, false},
        {Qt::ActiveWindowFocusReason, false}, {Qt::ShortcutFocusReason, false}, {Qt::OtherFocusReason, false},
    };
    const auto ringOf = [&](QWidget *w) { return w == pill ? pill->ring() : row->ring(); };
    for (QWidget *target : {static_cast<QWidget *>(pill), static_cast<QWidget *>(row)}) {
        for (const auto &c : cases) {
            elsewhere->setFocus(Qt::MouseFocusReason);
            target->setFocus(c.reason);
            ASSERT_EQ(QApplication::focusWidget(), target);
            EXPECT_EQ(ringOf(target), c.ring) << target->metaObject()->className() << " reason " << int(c.reason);
            // The focus moving on takes the ring along.
            elsewhere->setFocus(Qt::TabFocusReason);
            EXPECT_FALSE(ringOf(target)) << int(c.reason);
            EXPECT_TRUE(elsewhere->ring());
        }
    }
}

namespace {

QString u(const char *s) { return QString::fromUtf8(s); }

QString describe(const QWidget *w) {
    const auto *b = qobject_cast<const QAbstractButton *>(w);
    const auto *r = qobject_cast<const Row *>(w);
    return QString::fromLatin1(w->metaObject()->className()) + u(" ") + (b ? b->text() : r ? r->title() : w->objectName());
}

// Every kit control under `root` that shows its ring.
QStringList rings(const QWidget &root) {
    QStringList out;
    for (const QWidget *w : root.findChildren<QWidget *>())
        if (showsRing(w)) out << describe(w);
    return out;
}

QPointF centreIn(const QWidget &w, const QWidget &window) {
    return QPointF(w.mapTo(&window, QPoint(w.width() / 2, w.height() / 2)));
}

// The main window with a Model behind it, and the menu-bar panel over the same Model.
struct Scene {
    CardRig rig;
    std::unique_ptr<PanelView> panel;
    WindowView &window() { return rig.window(); }
};

// The rich snapshot with no project blocked: the projects page lists them.
QJsonObject listed() {
    QJsonObject s = CardRig::fixture();
    QJsonArray projects;
    for (const QJsonValue &p : s[u("projects")].toArray()) {
        QJsonObject o = p.toObject();
        o[u("blocked")] = false;
        projects.append(o);
    }
    s[u("projects")] = projects;
    return s;
}

QJsonObject withRecent(QJsonObject s) {
    QJsonArray recents = s[u("recents")].toArray();
    QJsonObject r = recents.first().toObject();
    r[u("path")] = u("/Users/lin/Downloads/new-site");
    r[u("name")] = u("new-site");
    recents.append(r);
    s[u("recents")] = recents;
    return s;
}

QJsonObject quiet(QJsonObject s) {
    s[u("runs")] = QJsonArray{};
    s.remove(u("need"));
    return s;
}

Row *rowTitled(QWidget &root, const QString &title) {
    for (Row *r : root.findChildren<Row *>())
        if (r->title() == title && r->isVisible()) return r;
    return nullptr;
}

void waitHostGone(QPointer<QWidget> host) {
    EXPECT_TRUE(waitUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return host.isNull();
        },
        std::chrono::seconds(10)));
}

}  // namespace

// A view that goes while it holds the focus, after a click or a poll, passes no ring on:
// Qt hands such focus to the next control as if Tab had been pressed. Tab afterwards still
// brings the ring, and a control the keyboard had reached keeps it when it is made afresh.
TEST(FocusRinged, AViewThatGoesUnderTheFocusPassesNoRingOn) {
    struct Case {
        const char *name;
        bool reducedMotion;
        // Brings the scene to where the focus sits inside a view about to go.
        std::function<void(Scene &)> before;
        std::function<void(Scene &)> act;
        // Where the Tab key goes afterwards while nothing holds the focus.
        std::function<QWidget *(Scene &)> tabFrom;
        // A control that must show the ring after the act, else none may.
        std::function<QWidget *(Scene &)> keepsRing;
    };
    const auto windowTab = [](Scene &s) -> QWidget * { return &s.window(); };
    const auto noneKept = [](Scene &) -> QWidget * { return nullptr; };
    const auto cardButtonByTab = [](Scene &s) {
        s.rig.open(Sheet::removeProject(u("/Users/lin/code/kelp-web")));
        ASSERT_TRUE(s.rig.host());
        ASSERT_TRUE(s.rig.host()->hasFocus());
        press(*s.rig.host(), Qt::Key_Tab);
        ASSERT_TRUE(showsRing(QApplication::focusWidget()));
    };
    const auto clickBackdrop = [](Scene &s) {
        QPointer<QWidget> host = s.rig.host();
        click(s.window(), QPointF(20, 20));
        ASSERT_FALSE(s.rig.model->sheet());
        waitHostGone(host);
    };
    const auto focusRow = [](const char *title, Qt::FocusReason reason) {
        return [title, reason](Scene &s) {
            s.rig.serve(listed());
            s.rig.layOut();
            Row *r = rowTitled(*s.window().pageView(), u(title));
            ASSERT_TRUE(r);
            r->setFocus(reason);
            ASSERT_EQ(QApplication::focusWidget(), r);
        };
    };
    const auto addRecent = [](Scene &s) {
        QPointer<QWidget> old = rowTitled(*s.window().pageView(), u("kelp-web"));
        s.rig.serve(withRecent(listed()));
        QApplication::processEvents();
        ASSERT_TRUE(rowTitled(*s.window().pageView(), u("new-site"))) << "the page was not made afresh";
        ASSERT_NE(rowTitled(*s.window().pageView(), u("kelp-web")), old.data());
    };
    const auto panelPill = [](Scene &s) {
        s.panel = std::make_unique<PanelView>(*s.rig.model, [] {}, [] {});
        s.panel->move(20000, 20000);
        s.panel->show();
        QApplication::setActiveWindow(s.panel.get());
        Pill *stop = nullptr;
        for (Row *r : s.panel->middle()->findChildren<Row *>())
            if (auto *p = qobject_cast<Pill *>(r->right())) stop = p;
        ASSERT_TRUE(stop);
        // As the panel's opening or a click elsewhere leaves it: focused, no ring.
        stop->setFocus(Qt::OtherFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), stop);
    };
    const Case cases[] = {
        {"a click on the setup's skip row", true,
         [](Scene &s) {
             // A phone still to pair: the setup's list, with its skip row.
             QJsonObject state = CardRig::fixture();
             state[u("phones")] = QJsonArray{};
             s.rig.serve(state);
             s.rig.model->setSetupDone(false);
             s.rig.layOut();
             ASSERT_EQ(s.window().page(), WindowView::Page::setup);
             // As the window's opening leaves it: the first control focused, no ring.
             QWidget *first = s.window().pageView()->findChild<QAbstractButton *>();
             ASSERT_TRUE(first);
             first->setFocus(Qt::ActiveWindowFocusReason);
             ASSERT_TRUE(s.window().pageView()->isAncestorOf(QApplication::focusWidget()));
         },
         [](Scene &s) {
             auto *skip = s.window().pageView()->findChild<QAbstractButton *>(u("skip"));
             ASSERT_TRUE(skip);
             click(s.window(), centreIn(*skip, s.window()));
             ASSERT_EQ(s.window().page(), WindowView::Page::projects);
             QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         },
         windowTab, noneKept},
        {"a click on the backdrop, a card's button reached by Tab, no motion", true, cardButtonByTab, clickBackdrop,
         windowTab, noneKept},
        {"a click on the backdrop, a card's button reached by Tab, fading", false, cardButtonByTab, clickBackdrop,
         windowTab, noneKept},
        {"a click on the card's own button", true,
         [](Scene &s) {
             s.rig.open(Sheet::removeProject(u("/Users/lin/code/kelp-web")));
             ASSERT_TRUE(s.rig.host());
             // Reached by Tab, then clicked.
             press(*s.rig.host(), Qt::Key_Tab);
             ASSERT_TRUE(s.rig.button(u("取消")));
         },
         [](Scene &s) {
             QPointer<QWidget> host = s.rig.host();
             click(s.window(), centreIn(*s.rig.button(u("取消")), s.window()));
             ASSERT_FALSE(s.rig.model->sheet());
             waitHostGone(host);
         },
         windowTab, noneKept},
        {"a poll that makes the page's rows afresh under a row the window focused", true,
         focusRow("kelp-web", Qt::ActiveWindowFocusReason), addRecent, windowTab, noneKept},
        {"a poll that makes the page's rows afresh under a row reached by Tab", true,
         focusRow("kelp-web", Qt::TabFocusReason), addRecent, windowTab,
         [](Scene &s) -> QWidget * { return rowTitled(*s.window().pageView(), u("kelp-web")); }},
        {"a poll that makes the panel's rows afresh", true, panelPill,
         [](Scene &s) {
             s.rig.serve(quiet(CardRig::fixture()));
             QApplication::processEvents();
             ASSERT_TRUE(s.panel->middle()->findChildren<Row *>().isEmpty());
             QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         },
         [](Scene &s) -> QWidget * { return s.panel.get(); }, noneKept},
    };
    struct MotionAsBefore {
        bool was = Motion::shared().reduced();
        ~MotionAsBefore() { Motion::shared().setReduced(was); }
    } motionAsBefore;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Motion::shared().setReduced(c.reducedMotion);
        {
            Scene s;
            c.before(s);
            if (testing::Test::HasFatalFailure()) return;
            c.act(s);
            if (testing::Test::HasFatalFailure()) return;
            QWidget *kept = c.keepsRing(s);
            QStringList shown = rings(s.window());
            if (s.panel) shown += rings(*s.panel);
            EXPECT_EQ(shown.join(u(", ")).toStdString(), kept ? describe(kept).toStdString() : std::string());
            if (kept) {
                EXPECT_EQ(QApplication::focusWidget(), kept);
            }

            // The keyboard still brings the ring.
            QWidget *from = QApplication::focusWidget() ? QApplication::focusWidget() : c.tabFrom(s);
            press(*from, Qt::Key_Tab);
            EXPECT_TRUE(showsRing(QApplication::focusWidget()))
                << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "no focus");
        }
    }
}
