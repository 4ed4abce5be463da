// What the accessibility side costs on a real application (the Qt fixture window on Xvfb
// with openbox and the accessibility bus): the element at the button's centre, asked of the
// application as the controller's hit test asks, and the focus check every typed batch
// makes (the focused element anywhere, its process, and the role, subrole and texts the
// secure and forbidden tests read). For scale, the whole candidate walk of the window that
// voice grounding makes.

#include "BenchDesktop.h"
#include "platform/EmptyDesktop.h"
#include "platform/x11/AtspiAccessibility.h"
#include "platform/x11/X11Connection.h"
#include "windows/AXWindowSubtreeWalker.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QThread>

#include <memory>

namespace kd::bench {

namespace {

template <class T>
std::optional<T> read(Accessibility &ax, AXElement e, const char *name) {
    const auto v = ax.attribute(e, QLatin1String(name));
    if (!v) return std::nullopt;
    if (const T *t = std::get_if<T>(&*v)) return *t;
    return std::nullopt;
}

// One desktop for both benchmarks, made on first use and kept for the run.
struct Rig {
    BenchDesktop desktop;
    EmptyDesktop none;
    std::unique_ptr<x11::X11Connection> x;
    std::unique_ptr<x11::AtspiBus> bus;
    std::unique_ptr<x11::AtspiAccessibility> ax;
    AXElement app, window, button, entry;
    QRectF windowFrame;
    QPointF buttonCentre;
    QString why;

    Rig() {
        if (!desktop.ok()) {
            why = desktop.why();
            return;
        }
        x = x11::X11Connection::open(desktop.display());
        if (!x) {
            why = QStringLiteral("no X connection");
            return;
        }
        bus = std::make_unique<x11::AtspiBus>(desktop.sessionBus());
        ax = std::make_unique<x11::AtspiAccessibility>(*bus, *x, none.windowList());
        app = ax->application(qint32(desktop.fixturePid()));
        for (int i = 0; i < 200 && !(button && entry); ++i) {
            // The bus is joined on the event loop.
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(20);
            bus->up();
            const auto windows = read<AXElementList>(*ax, app, ax::windows);
            if (!windows || windows->empty()) continue;
            window = windows->front();
            for (AXElement e : read<AXElementList>(*ax, window, ax::children).value_or(AXElementList{})) {
                const auto role = read<QString>(*ax, e, ax::role);
                if (role == QLatin1String("AXButton")) button = e;
                if (role == QLatin1String("AXTextField")) entry = e;
            }
        }
        const auto p = read<QPointF>(*ax, button, ax::position);
        const auto s = read<QSizeF>(*ax, button, ax::size);
        if (!button || !entry || !p || !s) {
            why = QStringLiteral("the fixture's widgets were not found");
            return;
        }
        buttonCentre = QRectF(*p, *s).center();
        const auto wp = read<QPointF>(*ax, window, ax::position);
        const auto ws = read<QSizeF>(*ax, window, ax::size);
        if (wp && ws) windowFrame = QRectF(*wp, *ws);
        ax->setAttribute(entry, QLatin1String(ax::focused), true);
        for (int i = 0; i < 100; ++i) {
            if (read<AXElement>(*ax, ax->systemWide(), ax::focusedUIElement) == entry) return;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            QThread::msleep(20);
        }
        why = QStringLiteral("the entry never had the focus");
    }
};

std::unique_ptr<Rig> made;

// Ended while the application still stands: the bus connections and processes go with it.
Rig &rig() {
    if (!made) {
        made = std::make_unique<Rig>();
        qAddPostRoutine([] { made.reset(); });
    }
    return *made;
}

void BM_AtspiElementAtPosition(benchmark::State &state) {
    Rig &r = rig();
    if (!r.why.isEmpty()) {
        state.SkipWithError(r.why.toStdString().c_str());
        return;
    }
    const float x = float(r.buttonCentre.x()), y = float(r.buttonCentre.y());
    for (auto _ : state) {
        const auto hit = r.ax->elementAtPosition(r.app, x, y);
        if (hit != r.button) {
            state.SkipWithError("the hit test missed the button");
            return;
        }
    }
}
BENCHMARK(BM_AtspiElementAtPosition)->Name("Atspi/elementAtPosition")->Unit(benchmark::kMillisecond);

void BM_AtspiFocusCheck(benchmark::State &state) {
    Rig &r = rig();
    if (!r.why.isEmpty()) {
        state.SkipWithError(r.why.toStdString().c_str());
        return;
    }
    Accessibility &ax = *r.ax;
    for (auto _ : state) {
        const auto focused = read<AXElement>(ax, ax.systemWide(), ax::focusedUIElement);
        if (focused != r.entry) {
            state.SkipWithError("the focus moved off the entry");
            return;
        }
        benchmark::DoNotOptimize(ax.pid(*focused));
        for (const char *name : {ax::role, ax::subrole, ax::title, ax::description, ax::placeholderValue})
            benchmark::DoNotOptimize(ax.attribute(*focused, QLatin1String(name)));
    }
}
BENCHMARK(BM_AtspiFocusCheck)->Name("Atspi/focusCheck")->Unit(benchmark::kMillisecond);

void BM_AtspiWalk(benchmark::State &state) {
    Rig &r = rig();
    if (!r.why.isEmpty()) {
        state.SkipWithError(r.why.toStdString().c_str());
        return;
    }
    size_t found = 0;
    for (auto _ : state) found = AXWindowSubtreeWalker::collectCandidates(*r.ax, r.window, r.windowFrame).size();
    state.counters["candidates"] = double(found);
}
BENCHMARK(BM_AtspiWalk)->Name("Atspi/walk")->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace kd::bench
