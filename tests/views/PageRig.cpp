#include "views/PageRig.h"

#include "base/Json.h"

namespace kd::test {

namespace {
QString u(const char *s) { return QString::fromUtf8(s); }
}  // namespace

PageRig::PageRig() {
    clock.setWallMs(1718006400000);  // 2024-06-10 08:00 UTC
    make();
}

void PageRig::push() {
    if (!standin.isRunning()) {
        const bool started = standin.start();
        if (!started) qWarning("stand-in did not start: %s", qPrintable(standin.output()));
    }
    standin.setKnobs(QJsonObject{{u("replies"), replies_}});
}

void PageRig::serve(const DeskState &s) {
    replies_[u("/desk/state")] =
        QJsonObject{{u("status"), 200}, {u("json"), QJsonObject{{u("ok"), true}, {u("result"), json::writeRecord(s)}}}};
    push();
    look();
}

void PageRig::answer(const QString &path, const QJsonObject &result) {
    replies_[u("/desk/") + path] =
        QJsonObject{{u("status"), 200}, {u("json"), QJsonObject{{u("ok"), true}, {u("result"), result}}}};
    push();
}

void PageRig::fail(const QString &path, const QString &code, const QString &message) {
    replies_[u("/desk/") + path] = QJsonObject{
        {u("status"), 400},
        {u("json"), QJsonObject{{u("ok"), false}, {u("error"), QJsonObject{{u("code"), code}, {u("message"), message}}}}}};
    push();
}

std::vector<QString> PageRig::sentPaths() const {
    std::vector<QString> out;
    for (const auto &[path, timeout] : sent) out.push_back(path);
    return out;
}

DeskState PageRig::state() {
    DeskState s;
    s.app = u("known");
    s.version = u("1");
    s.name = u("desk");
    s.awake = true;
    s.github.installed = true;
    s.github.state = u("in");
    s.lan = true;
    return s;
}

}  // namespace kd::test
