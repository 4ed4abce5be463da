#include "views/CardRig.h"

#include "base/WaitFor.h"
#include "core/Notifier.h"
#include "views/Label.h"
#include "views/LinearSheet.h"
#include "views/PairView.h"
#include "views/Pill.h"
#include "views/SheetBody.h"
#include "views/SheetHost.h"
#include "views/Small.h"
#include "views/Wide.h"
#include "views/WindowView.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>

namespace kd::test {

CardRig::CardRig(std::optional<QJsonObject> snapshot) {
    clock.setWallMs(1718006400000);  // 2024-06-10 08:00 UTC, after every time in the fixture
    make();
    Notifier::install(*model, centre, {});
    EXPECT_TRUE(standin.start()) << qPrintable(standin.output());
    look();  // enrols the key, as the first poll does
    model->setSetupDone(true);
    serve(snapshot ? *snapshot : fixture());
    window_ = std::make_unique<WindowView>(*model);
    window_->resize(900, 700);
    window_->move(20000, 20000);  // far from the offscreen pointer
    // Drops the requests made while starting up, so a test's first look at the log shows just its
    // own.
    forget();
}

CardRig::~CardRig() {
    // The window holds a reference to the Model and must go before the Model ends.
    window_.reset();
    while (folders.waiting() > 0) folders.answer(std::nullopt);
    model->end();
    // The watches after a Terminal login or a download page wait on the clock.
    waitUntil(
        [&] {
            // Each check moves the simulated clock ten seconds on, so long watches run out without
            // real waiting.
            clock.advance(std::chrono::seconds(10));
            return model->tasksInFlight() == 0;
        },
        std::chrono::seconds(60));
    // Widgets given to deleteLater would otherwise wait for an event loop; this deletes them while
    // the rig's members still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QJsonObject CardRig::fixture() {
    QFile f(sourcePath(QStringLiteral("tests/fixtures/desk-state.json")));
    f.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(f.readAll()).object();
}

SheetBody *CardRig::open(const Sheet &sheet) {
    // Closing first makes opening the sheet that is already shown a real change.
    model->setSheet(std::nullopt);
    model->setSheet(sheet);
    layOut();
    return body();
}

SheetHost *CardRig::host() const { return qobject_cast<SheetHost *>(window_->sheetHost()); }

SheetBody *CardRig::body() const { return host() ? host()->body() : nullptr; }

QWidget *CardRig::card() const { return body() ? body()->card() : nullptr; }

void CardRig::layOut() {
    if (!window_->isVisible()) {
        window_->show();
        QApplication::setActiveWindow(window_.get());
    }
    QApplication::processEvents();
    // The second pass handles events posted during the first, such as layout requests.
    QApplication::processEvents();
}

// The foot is the lowest row of visible buttons. With vertical centres at 40, 200 and 200, the two
// at 200 are kept and sorted from left to right.
QList<Pill *> CardRig::foot() {
    layOut();
    QList<Pill *> pills;
    if (!card()) return pills;
    for (Pill *p : card()->findChildren<Pill *>())
        if (p->isVisibleTo(card())) pills << p;
    const auto y = [this](const Pill *p) { return p->mapTo(card(), QPoint(0, p->height() / 2)).y(); };
    int lowest = -1;
    for (Pill *p : pills) lowest = std::max(lowest, y(p));
    pills.erase(std::remove_if(pills.begin(), pills.end(), [&](Pill *p) { return y(p) != lowest; }), pills.end());
    std::sort(pills.begin(), pills.end(),
              [this](Pill *a, Pill *b) { return a->mapTo(card(), QPoint()).x() < b->mapTo(card(), QPoint()).x(); });
    return pills;
}

Pill *CardRig::button(const QString &text) const {
    // Goes by text alone and takes the first match, so a hidden button can be returned too.
    if (!card()) return nullptr;
    for (Pill *p : card()->findChildren<Pill *>())
        if (p->text() == text) return p;
    return nullptr;
}

QString CardRig::title() const {
    QWidget *c = card();
    if (!c) return {};
    if (auto *w = qobject_cast<Wide *>(c) ? qobject_cast<Wide *>(c) : c->findChild<Wide *>()) return w->titleLabel()->text();
    if (auto *s = qobject_cast<Small *>(c)) return s->titleLabel()->text();
    if (auto *p = c->findChild<PairView *>()) return p->titleLabel()->text();
    const QList<Label *> labels = c->findChildren<Label *>();
    return labels.isEmpty() ? QString() : labels.first()->text();
}

void CardRig::forget() {
    // Settling comes first; a request still on its way would otherwise land in the log after it
    // was cleared.
    settle();
    standin.clearLog();
    terminalSeen_ = terminal.opened.size();
    workspaceSeen_ = desktop.world().workspaceCalls.size();
}

QStringList CardRig::requests() const {
    QStringList out;
    for (const QJsonObject &r : actions()) {
        // Cuts the six characters of "/desk/", so "/desk/run/stop" reads "run/stop".
        const QString path = r.value(QStringLiteral("path")).toString().mid(int(qstrlen("/desk/")));
        if (path == QLatin1String("refresh")) continue;  // the watches' pokes
        out << path + QLatin1Char(' ') +
                   QString::fromUtf8(QJsonDocument(r.value(QStringLiteral("body")).toObject()).toJson(QJsonDocument::Compact));
    }
    return out;
}

QStringList CardRig::terminalCommands() const {
    QStringList out;
    for (qsizetype i = terminalSeen_; i < terminal.opened.size(); ++i) {
        QFile f(terminal.opened[i]);
        f.open(QIODevice::ReadOnly);
        const QByteArray script = f.readAll();
        // The command is the script's one line of its own; the rest is the Service's frame.
        const QString command = QString::fromUtf8(script).section(QLatin1Char('\n'), 2, 2);
        // Building the script again from the command and comparing it whole also checks the frame
        // around it.
        out << (Service::terminalScript(command) == script ? command : QStringLiteral("(not a login script)"));
    }
    return out;
}

QStringList CardRig::workspaceCalls() const {
    QStringList out;
    const auto &calls = const_cast<sim::SimDesktop &>(desktop).world().workspaceCalls;
    for (size_t i = workspaceSeen_; i < calls.size(); ++i) out << calls[i].op + QLatin1Char(' ') + calls[i].target;
    return out;
}

}  // namespace kd::test
