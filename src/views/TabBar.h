#pragma once
// The main window's tab bar: one capsule button per page, in the pages' order, on a
// faint capsule of its own. The chosen page's button is lit; a page that waits for the
// user carries an amber dot. A click chooses its page and forgets which tools answered
// the last try, also when the page was chosen already.

#include "core/Tab.h"
#include "views/FocusRinged.h"

#include <QAbstractButton>
#include <QWidget>

#include <vector>

namespace kd {

class Model;

class TabButton : public FocusRinged<QAbstractButton> {
    Q_OBJECT
public:
    TabButton(Tab tab, QWidget *parent = nullptr);

    Tab tab() const { return tab_; }
    bool selected() const { return selected_; }
    void setSelected(bool on);
    bool dot() const { return dot_; }
    void setDot(bool on);
    QRectF dotRect() const;
    QColor textColour() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Tab tab_;
    bool selected_ = false;
    bool dot_ = false;
};

class TabBar : public QWidget {
    Q_OBJECT
public:
    explicit TabBar(Model &m, QWidget *parent = nullptr);

    const std::vector<TabButton *> &buttons() const { return buttons_; }
    TabButton *button(Tab tab) const;

    // The page's label and symbol.
    static QString label(Tab tab);
    static QString symbol(Tab tab);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();

    Model &m_;
    std::vector<TabButton *> buttons_;
};

}  // namespace kd
