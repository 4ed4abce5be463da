#include "views/KitAccessible.h"

#include "views/MintSwitch.h"
#include "views/Row.h"
#include "views/TabBar.h"

#include <QLabel>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

namespace kd {

namespace {

// A switch row: a toggle whose name is the row's label.
class SwitchAccessible : public QAccessibleWidget {
public:
    explicit SwitchAccessible(MintSwitch *w) : QAccessibleWidget(w, QAccessible::CheckBox) {}
    MintSwitch *sw() const { return static_cast<MintSwitch *>(widget()); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && sw()->accessibleName().isEmpty())
            if (auto *label = qobject_cast<QLabel *>(sw()->label())) return label->text();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = sw()->isChecked();
        return s;
    }
    QStringList actionNames() const override {
        return {QAccessibleActionInterface::toggleAction(), QAccessibleActionInterface::pressAction()};
    }
    void doAction(const QString &name) override {
        if (!sw()->isEnabled()) return;
        if (name == QAccessibleActionInterface::toggleAction() || name == QAccessibleActionInterface::pressAction())
            sw()->click();
    }
};

// A row with an action is a button named by its title.
class RowAccessible : public QAccessibleWidget {
public:
    explicit RowAccessible(Row *r) : QAccessibleWidget(r, r->isButton() ? QAccessible::Button : QAccessible::Grouping) {}
    Row *row() const { return static_cast<Row *>(widget()); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return row()->title();
        if (t == QAccessible::Description) return row()->sub();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override {
        if (!row()->isButton()) return {};
        return {QAccessibleActionInterface::pressAction()};
    }
    void doAction(const QString &name) override {
        if (row()->isButton() && name == QAccessibleActionInterface::pressAction()) row()->activate();
    }
};

// A tab of the main window: a page tab, selected while its page shows.
class TabAccessible : public QAccessibleWidget {
public:
    explicit TabAccessible(TabButton *b) : QAccessibleWidget(b, QAccessible::PageTab) {}
    TabButton *tab() const { return static_cast<TabButton *>(widget()); }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = tab()->selected();
        return s;
    }
    QStringList actionNames() const override { return {QAccessibleActionInterface::pressAction()}; }
    void doAction(const QString &name) override {
        if (name == QAccessibleActionInterface::pressAction()) tab()->click();
    }
};

// Decoration: present, but neither named nor visible to assistive technology.
class HiddenAccessible : public QAccessibleWidget {
public:
    explicit HiddenAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::NoRole) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.invisible = true;
        s.focusable = false;
        return s;
    }
    QString text(QAccessible::Text) const override { return {}; }
};

class BusyAccessible : public QAccessibleWidget {
public:
    explicit BusyAccessible(QWidget *w) : QAccessibleWidget(w, QAccessible::ProgressBar) {}
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.busy = true;
        return s;
    }
};

QAccessibleInterface *factory(const QString &cls, QObject *object) {
    auto *w = qobject_cast<QWidget *>(object);
    if (!w) return nullptr;
    if (cls == QLatin1String("kd::MintSwitch")) return new SwitchAccessible(static_cast<MintSwitch *>(w));
    if (cls == QLatin1String("kd::TabButton")) return new TabAccessible(static_cast<TabButton *>(w));
    if (cls == QLatin1String("kd::Row")) return new RowAccessible(static_cast<Row *>(w));
    if (cls == QLatin1String("kd::Tile") || cls == QLatin1String("kd::Chevron")) return new HiddenAccessible(w);
    if (cls == QLatin1String("kd::Cap")) return new QAccessibleWidget(w, QAccessible::Heading);
    if (cls == QLatin1String("kd::Spin")) return new BusyAccessible(w);
    if (cls == QLatin1String("kd::Status")) return new QAccessibleWidget(w, QAccessible::StaticText);
    return nullptr;
}

}  // namespace

void KitAccessible::install() {
    static const bool done = [] {
        QAccessible::installFactory(&factory);
        return true;
    }();
    (void)done;
}

}  // namespace kd
