#include "views/PageBody.h"

#include "views/FocusRinged.h"
#include "views/PlanRow.h"
#include "views/Retire.h"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace kd {

namespace {

// Where a view stands in a body: the names of it and its named ancestors below `root`.
QStringList address(const QWidget *w, const QWidget *root) {
    QStringList out;
    for (; w && w != root; w = w->parentWidget())
        if (!w->objectName().isEmpty()) out.prepend(w->objectName());
    return out;
}

// The body's scroller: the body itself, or one of its own views (a body whose foot stays
// put under the part that scrolls).
QScrollArea *scrollerOf(QWidget *body) {
    if (auto *scroll = qobject_cast<QScrollArea *>(body)) return scroll;
    return body ? body->findChild<QScrollArea *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

QWidget *at(QWidget *root, const QStringList &where) {
    for (QWidget *w : root->findChildren<QWidget *>())
        if (w->focusPolicy() != Qt::NoFocus && w->isVisibleTo(root) && address(w, root) == where) return w;
    return nullptr;
}

}  // namespace

PageBody::PageBody(QWidget *page) : page_(page), stack_(new QVBoxLayout(page)) {
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(0);
}

void PageBody::replace(QWidget *fresh, std::vector<PlanRow *> rows) {
    QWidget *old = body_;
    int offset = 0;
    QStringList focus;
    bool ring = false;
    if (old) {
        if (QScrollArea *scroll = scrollerOf(old)) offset = scroll->verticalScrollBar()->value();
        QWidget *f = QApplication::focusWidget();
        if (f && old->isAncestorOf(f)) {
            focus = address(f, old);
            ring = showsRing(f);
        }
        stack_->removeWidget(old);
        retire(old);
    }
    body_ = fresh;
    rows_.assign(rows.begin(), rows.end());
    stack_->addWidget(body_);
    if (!page_->isVisible()) return;
    // Laid out at once, so that it can be scrolled and focused before it is drawn.
    body_->show();
    stack_->activate();
    if (QScrollArea *scroll = scrollerOf(body_); scroll && offset > 0)
        scroll->verticalScrollBar()->setValue(offset);
    // The same view takes the focus, with the ring only if the keyboard had brought it.
    if (!focus.isEmpty())
        if (QWidget *w = at(body_, focus)) w->setFocus(ring ? Qt::TabFocusReason : Qt::OtherFocusReason);
}

void PageBody::take(const std::vector<const RowPlan *> &plans) {
    for (size_t i = 0; i < rows_.size() && i < plans.size(); ++i)
        if (rows_[i]) rows_[i]->take(*plans[i]);
}

}  // namespace kd
