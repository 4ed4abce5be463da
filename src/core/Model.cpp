#include "core/Model.h"

#include "base/Clock.h"
#include "base/Inbox.h"
#include "base/TaskHandle.h"
#include "client/DeskAPI.h"
#include "client/DeskError.h"
#include "client/RecordEquality.h"
#include "core/VendorLinks.h"
#include "platform/Clipboard.h"
#include "platform/Defaults.h"
#include "platform/Desktop.h"
#include "platform/FolderPicker.h"
#include "platform/Places.h"
#include "platform/Reachability.h"
#include "bridge/WindowBridge.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>

using namespace std::chrono_literals;

namespace kd {

namespace {

// GCC 12 cannot keep QStringLiteral's array inside coroutine frames; plain UTF-8 text works.
QString txt(const char *utf8) { return QString::fromUtf8(utf8); }

// A body with one key, made outside coroutine frames (GCC 12 mishandles the array behind
// a braced list there).
QJsonObject body1(const char *key, const QJsonValue &value) {
    QJsonObject o;
    o.insert(QString::fromUtf8(key), value);
    return o;
}

const QString kSetupDone = txt("setupDone");
const QString kTells = txt("tells");
const QString kToldAboutFolders = txt("toldAboutFolders");
const QString kTryAgain = txt("剛剛沒有成功，再試一次");
constexpr qint64 kStartingWindowMs = 30'000;

// The exception can be inspected only by throwing it again. A null pointer and exceptions other
// than DeskError give false.
bool isCode(const std::exception_ptr &e, const QString &code) {
    try {
        if (e) std::rethrow_exception(e);
    } catch (const DeskError &d) {
        return d.code == code;
    } catch (...) {
    }
    return false;
}

// The last path component, as a file URL made from the path names it ("/a/b/" -> "b").
QString lastComponent(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
    // The root path "/" has no file name, so the path itself serves as the name.
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

}  // namespace

Model::Model(Service service, std::shared_ptr<DeskAPI> api, ModelPlatform platform, QObject *parent)
    : QObject(parent), service_(std::move(service)), api_(std::move(api)), platform_(platform) {
    // The clock has to be settled first: now_ and the window bridge below both use it.
    if (!platform_.clock) platform_.clock = &Clock::system();
    if (platform_.defaults) {
        // Saved settings are read even without an api, though the setters then write nothing back.
        // A key with no stored value leaves setup as not done and alerts as on.
        setupDone_ = platform_.defaults->boolValue(kSetupDone).value_or(false);
        tells_ = platform_.defaults->boolValue(kTells).value_or(true);
    }
    now_ = QDateTime::fromMSecsSinceEpoch(platform_.clock->wallMs());
    std::optional<QString> dir;
    if (api_) dir = service_.dataDir();
    windowBridge_ = new WindowBridge(api_, dir, platform_.desktop, *platform_.clock, this);
    // isPhoneUsingWindows reads the bridge's phone as well as the snapshot.
    connect(windowBridge_, &WindowBridge::activePhoneNameChanged, this, &Model::sChanged);
}

Model::~Model() { end(); }

void Model::end() {
    if (loop_) loop_->cancel();
    if (toastTask_) toastTask_->cancel();
    // A folder chooser left open answers none, so the task awaiting it ends too.
    if (platform_.folders) platform_.folders->cancel();
}

// --- setters ----------------------------------------------------------------------------
// Each observable field notifies only when an assignment changes it.

namespace {
// Records compare field by field, strings by canonical equivalence.
constexpr auto sameRecord = [](const auto &a, const auto &b) { return records::same(a, b); };
}  // namespace

// The field is stored before the signal goes out, so a slot that reads it back gets the new value.
// Types whose equality should follow the record rules pass sameRecord; the others use plain ==.
template <class T, class Eq>
void Model::assign(T &field, T value, void (Model::*changed)(), Eq same) {
    if (same(field, value)) return;
    field = std::move(value);
    (this->*changed)();
}

void Model::setLink(Link l) {
    assign(link_, std::move(l), &Model::linkChanged);
}

void Model::setS(OptState s) {
    assign(s_, std::move(s), &Model::sChanged, sameRecord);
}

void Model::setOnline(bool v) {
    assign(online_, std::move(v), &Model::onlineChanged);
}

void Model::setTab(Tab t) {
    assign(tab_, std::move(t), &Model::tabChanged);
}

void Model::setSheet(OptSheet sheet) {
    assign(sheet_, std::move(sheet), &Model::sheetChanged);
}

void Model::setToast(QString t) {
    assign(toast_, std::move(t), &Model::toastChanged);
}

void Model::setJustAnswered(Vendors v) {
    assign(justAnswered_, std::move(v), &Model::justAnsweredChanged);
}

void Model::setCode(OptCode c) {
    assign(code_, std::move(c), &Model::codeChanged, sameRecord);
}

// Changes only what is shown. setStartsWithMac() is the way in for a user's wish, which also has
// to reach the service.
void Model::assignStartsWithMac(bool v) {
    assign(startsWithMac_, std::move(v), &Model::startsWithMacChanged);
}

void Model::setSetupDone(bool v) {
    if (api_ && platform_.defaults) platform_.defaults->setBool(kSetupDone, v);
    assign(setupDone_, std::move(v), &Model::setupDoneChanged);
}

void Model::setTells(bool v) {
    if (api_ && platform_.defaults) platform_.defaults->setBool(kTells, v);
    assign(tells_, std::move(v), &Model::tellsChanged);
}

void Model::setInstalling(bool v) {
    assign(installing_, std::move(v), &Model::installingChanged);
}

void Model::setInstallProblem(OptSetup p) {
    assign(installProblem_, std::move(p), &Model::installProblemChanged);
}

void Model::setTrying(bool v) {
    assign(trying_, std::move(v), &Model::tryingChanged);
}

void Model::setLinearWrong(OptText t) {
    assign(linearWrong_, std::move(t), &Model::linearWrongChanged);
}

void Model::setLinearTeams(OptTeams t) {
    assign(linearTeams_, std::move(t), &Model::linearTeamsChanged, sameRecord);
}

void Model::setNow(QDateTime d) {
    assign(now_, std::move(d), &Model::nowChanged);
}

void Model::setVisible(int v) {
    assign(visible_, std::move(v), &Model::visibleChanged);
}

void Model::setStartingSince(std::optional<qint64> monoMs) {
    assign(startingSince_, std::move(monoMs), &Model::startingSinceChanged);
}

// Function objects cannot be compared with each other, so this setter signals on every call.
void Model::setOnNeed(NeedHook hook) {
    onNeed_ = std::move(hook);
    emit onNeedChanged();
}

bool Model::toldAboutFolders() const {
    return platform_.defaults && platform_.defaults->boolValue(kToldAboutFolders).value_or(false);
}

// --- queries ----------------------------------------------------------------------------

std::optional<DeskState::AI> Model::ai(const Vendor &v) const {
    // Gives a copy, which stays valid when the next poll replaces the snapshot. Before the first
    // snapshot and after a failed poll there is nothing to search.
    if (!s_) return std::nullopt;
    for (const auto &a : s_->ais)
        if (a.vendor == v) return a;
    return std::nullopt;
}

std::optional<DeskState::Project> Model::project(const QString &path) const {
    if (!s_) return std::nullopt;
    for (const auto &p : s_->projects)
        if (records::same(p.path, path)) return p;
    return std::nullopt;
}

// Either source is enough: the bridge may know of a phone that the last snapshot does not list,
// and the other way round.
bool Model::isPhoneUsingWindows() const {
    if (windowBridge_->activePhoneName()) return true;
    return s_ && s_->macWindows && !s_->macWindows->activePhones.empty();
}

std::optional<DeskState::Need> Model::need() const {
    // The link is checked as well because look() keeps the last snapshot when the service answers
    // "old", and a need from that snapshot must not be offered as current.
    if (link_ != Link::on || !s_) return std::nullopt;
    return s_->need;
}

bool Model::macWindowsEnabled() const { return s_ && s_->macWindows && s_->macWindows->enabled; }

// --- tasks ------------------------------------------------------------------------------

QCoro::Task<> Model::tracked(QCoro::Task<> task) {
    ++inFlight_;
    emit tasksInFlightChanged();
    try {
        co_await std::move(task);
    } catch (...) {
        // Nobody awaits these tasks; an escaped exception must not vanish silently into
        // a dangling frame.
    }
    // Reached after a failure too, since the handler above swallows it; otherwise the count would
    // never return to zero.
    --inFlight_;
    emit tasksInFlightChanged();
}

// --- start and polling ------------------------------------------------------------------

void Model::begin() {
    // An existing loop_ marks the Model as started, so a second call cannot run two poll loops
    // side by side.
    if (!api_ || loop_) return;
    windowBridge_->start();
    if (platform_.reachability) {
        // The reachability object outlives the Model, so its callback may come after the Model is
        // gone. The guarded pointer turns such a call into nothing.
        QPointer<Model> self(this);
        platform_.reachability->start([self](bool online) {
            if (self) self->setOnline(online);
        });
    }
    loop_ = std::make_unique<TaskHandle>();
    emit loopChanged();
    tracked(pollLoop(loop_->token()));
}

QCoro::Task<> Model::pollLoop(std::stop_token stop) {
    // Asked once, before the first poll, to replace the default of true with the agent's real
    // setting.
    const bool starts = co_await service_.startsWithMac();
    assignStartsWithMac(starts);
    while (!stop.stop_requested()) {
        co_await look();
        // The slow pace applies only when nothing is on view and the link is on. With a panel
        // open, or while the service is starting, off or missing, the next look comes after 2 s,
        // so a change shows soon.
        const auto pause = visible_ > 0 ? 2s : (link_ == Link::on ? 8s : 2s);
        co_await platform_.clock->sleep(pause, stop);
    }
}

QCoro::Task<> Model::look() {
    if (!api_) co_return;
    std::shared_ptr<DeskAPI> api = api_;
    Clock &clock = *platform_.clock;
    setNow(QDateTime::fromMSecsSinceEpoch(clock.wallMs()));
    // Taken before the request, so the time spent waiting for an answer does not count against the
    // starting window below.
    const qint64 startedAt = clock.monotonicMs();
    windowBridge_->pollPermissionsAndSync();

    // The outcome is carried out of the try block in these two variables, because a coroutine may
    // not co_await inside a catch handler and the failure path has to ask the service manager.
    OptState fresh;
    std::exception_ptr failure;
    try {
        DeskState first = co_await api->state();
        if (first.app == QLatin1String("new")) {
            co_await api->enroll();
            // The second snapshot counts whatever it says; there is no second enrolment.
            DeskState second = co_await api->state();
            fresh = std::move(second);
        } else {
            fresh = std::move(first);
        }
    } catch (...) {
        failure = std::current_exception();
    }

    if (fresh) {
        // The previous snapshot is copied before setS() replaces it; new phones and new needs are
        // found by comparing the two.
        const OptState old = s_;
        const DeskState &snap = *fresh;
        setS(fresh);
        // An answer ends the starting period, so a later outage begins a fresh one.
        setStartingSince(std::nullopt);
        setLink(snap.app == QLatin1String("other") ? Link::otherApp : Link::on);
        // Without an earlier snapshot every listed phone would look newly paired, so the
        // comparison is skipped. That also holds for the first success after a failed poll, which
        // cleared the snapshot.
        if (old) {
            for (const auto &phone : snap.phones) {
                const bool known = std::any_of(old->phones.begin(), old->phones.end(),
                                               [&](const DeskState::Phone &p) { return records::same(p.id, phone.id); });
                if (known) continue;
                // A phone that was not there before means the pairing went through, so the code is
                // dropped and an open pairing card becomes the confirmation with the phone's name.
                // Other cards are left alone, and the first new phone ends the search.
                setCode(std::nullopt);
                if (sheet_ && sheet_->kind() == Sheet::Kind::pair) setSheet(Sheet::paired(phone.name));
                break;
            }
        }
        // A need that stays the same from poll to poll is reported once. It is reported again if
        // it changes, if it went away and came back, or if a failed poll cleared the snapshot in
        // between.
        if (snap.need && (!old || !old->need || !(*old->need == *snap.need))) {
            if (onNeed_) onNeed_(*snap.need, snap);
        }
        co_return;
    }

    // This service is running but answers with the code "old", so the last snapshot is kept and
    // the checks for a stopped service are skipped.
    if (isCode(failure, txt("old"))) {
        setLink(Link::old);
        co_return;
    }
    setS(std::nullopt);
    // While an install runs, the plist may not exist yet. Without this check, placed before the
    // next one, the link would flip to missing halfway through.
    if (installing_) {
        setLink(Link::starting);
        co_return;
    }
    if (!QFileInfo::exists(service_.plist())) {
        setLink(Link::missing);
        co_return;
    }
    const bool loaded = co_await service_.loaded();
    if (loaded) {
        if (!startingSince_) setStartingSince(startedAt);
        // The agent is loaded but does not answer, which counts as starting for 30 s. If the
        // period began at 100000, a look begun at 129999 still says starting and one at 130000
        // says off. The start time is kept after that, so further failures stay off instead of
        // starting a new period.
        setLink(startedAt - *startingSince_ < kStartingWindowMs ? Link::starting : Link::off);
    } else {
        // An agent that is not loaded has no starting period; once it is loaded, it gets the full
        // 30 s.
        setStartingSince(std::nullopt);
        setLink(Link::off);
    }
}

void Model::shown(bool appeared) {
    // Counts open views, since a panel and the main window can be up together. A disappearance
    // without a matching appearance stops at zero instead of going negative and hiding the next
    // appearance.
    setVisible(appeared ? visible_ + 1 : std::max(0, visible_ - 1));
    if (appeared) tracked(look());
}

void Model::say(const QString &text) {
    setToast(text);
    // The timer of the previous toast is cancelled, or it would clear this newer text before its
    // own time was up.
    if (toastTask_) toastTask_->cancel();
    toastTask_ = std::make_unique<TaskHandle>();
    emit toastTaskChanged();
    tracked(showToast(toastTask_->token()));
}

QCoro::Task<> Model::showToast(std::stop_token stop) {
    const bool slept = co_await platform_.clock->sleep(2400ms, stop);
    // Only a sleep that ran its full length clears the text. After a cancel, the toast on screen
    // belongs to a newer say().
    if (slept && !stop.stop_requested()) setToast(QString());
}

QString Model::problem(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const DeskError &e) {
        // The service's own wording is used unless it is empty or the code is "internal". Those
        // cases, other exception types and a null pointer get the general request to try again.
        if (!e.message.isEmpty() && e.code != QLatin1String("internal")) return e.message;
    } catch (...) {
    }
    return kTryAgain;
}

void Model::act(OptText text, QString path, QJsonObject body, std::chrono::seconds timeout) {
    if (!api_) return;
    tracked(actTask(std::move(text), std::move(path), std::move(body), timeout));
}

// The arguments are held by value because the coroutine goes on after act() and its caller have
// returned. The local api pointer keeps the client alive across the suspensions.
QCoro::Task<> Model::actTask(OptText text, QString path, QJsonObject body, std::chrono::seconds timeout) {
    std::shared_ptr<DeskAPI> api = api_;
    std::exception_ptr failure;
    note(path, timeout);
    try {
        co_await api->post<DeskAPI::Nothing>(path, body, timeout);
    } catch (...) {
        failure = std::current_exception();
    }
    // A failure is always told; success is told only when the caller gave a text.
    if (failure) say(problem(failure));
    else if (text) say(*text);
    // Runs after a failure too, so that an optimistic edit the service refused is replaced by the
    // real state.
    co_await look();
}

// --- service and window control ---------------------------------------------------------

void Model::restart() {
    if (!api_) return;
    // The link and the start time are set before the service is touched, so a poll that fails
    // during the restart finds a running starting period rather than an old one that has expired.
    setLink(Link::starting);
    setStartingSince(platform_.clock->monotonicMs());
    setS(std::nullopt);
    tracked(startTask());
}

QCoro::Task<> Model::startTask() { co_await service_.start(); }

void Model::stopService() {
    if (!api_) return;
    setS(std::nullopt);
    setLink(Link::off);
    tracked(stopTask());
}

QCoro::Task<> Model::stopTask() { co_await service_.stop(); }

void Model::install(bool withNode) {
    // The flag is raised before the task starts, so a second press during the install is ignored.
    if (!api_ || installing_) return;
    setInstalling(true);
    setInstallProblem(std::nullopt);
    tracked(installTask(withNode));
}

QCoro::Task<> Model::installTask(bool withNode) {
    const Service::SetupResult result = co_await service_.install(withNode);
    // Lowered before the look() below, which would otherwise take its installing branch and report
    // starting even after a failed install.
    setInstalling(false);
    if (result.kind() == Service::SetupResult::Kind::ok) {
        setStartingSince(platform_.clock->monotonicMs());
        setLink(Link::starting);
    } else {
        // The whole result is kept, so the view can tell which kind of problem it was.
        setInstallProblem(result);
    }
    co_await look();
}

void Model::takeOver() {
    if (!api_) return;
    setLink(Link::starting);
    setStartingSince(platform_.clock->monotonicMs());
    tracked(takeOverTask());
}

QCoro::Task<> Model::takeOverTask() {
    const bool ok = co_await service_.forgetApp();
    if (!ok) say(txt("沒有成功，再試一次"));
    // Decides the link from the service's real answer, replacing the starting state that was shown
    // in advance, whether or not the app was forgotten.
    co_await look();
}

void Model::setStartsWithMac(bool on) {
    // The switch moves at once to what was asked; startsWithMacTask() corrects it later if the
    // agent ends up differently.
    assignStartsWithMac(on);
    if (!api_) return;
    ++startsWithMacChanges_;
    if (!applyingStartsWithMac_) tracked(startsWithMacTask());
}

QCoro::Task<> Model::startsWithMacTask() {
    // Two launchctl runs at once could finish in either order and leave the agent with the
    // older wish: a change that comes while one is applied waits, and only the latest runs.
    applyingStartsWithMac_ = true;
    bool real = startsWithMac_;
    // Starting from 0 while the count is at least 1 ensures one run. If two more changes arrive
    // during the first run, the count goes from 1 to 3: applied is 1, so the loop runs again,
    // takes 3 and applies the newest wish, and the middle one is skipped.
    for (quint64 applied = 0; applied != startsWithMacChanges_;) {
        applied = startsWithMacChanges_;
        co_await service_.setStartsWithMac(startsWithMac_);
        // The switch shows what the agent really says, not what was asked of it.
        real = co_await service_.startsWithMac();
    }
    applyingStartsWithMac_ = false;
    // Assigned only after the loop, because storing the agent's answer earlier would overwrite a
    // newer wish still waiting in startsWithMac_.
    assignStartsWithMac(real);
}

void Model::openLog() {
    if (!api_) return;
    const QString path = Places::logs() + txt("/KelpDrum Hub/hub.log");
    if (!QFileInfo::exists(path)) {
        say(txt("還沒有記錄檔"));
        return;
    }
    if (platform_.desktop) platform_.desktop->workspace().openFile(path);
}

void Model::setMacWindowsEnabled(bool on) {
    // The edited copy makes the switch respond before the request returns. Without window data in
    // the snapshot there is nothing to edit and just the request goes out.
    if (s_ && s_->macWindows) {
        DeskState edited = *s_;
        edited.macWindows->enabled = on;
        setS(std::move(edited));
    }
    QJsonObject body{{txt("enabled"), on}};
    act(on ? txt("已開啟手機操作視窗") : txt("已關閉手機操作視窗"), txt("windows/settings"),
        body, 60s);
}

void Model::disconnectMacWindows() {
    // The windows are restored locally first, so this does not depend on the service answering the
    // request.
    windowBridge_->controller().restoreAll(txt("disconnected_by_mac"));
    act(txt("已斷開手機視窗連線，視窗已還原"), txt("windows/disconnect"), QJsonObject{}, 60s);
}

void Model::openScreenRecordingSettings() {
    if (platform_.desktop) platform_.desktop->permissions().requestScreenRecording();
    // Polled after the permission request, so the bridge sees any change the request brought
    // before the settings pane opens.
    windowBridge_->pollPermissionsAndSync();
    if (platform_.desktop)
        platform_.desktop->workspace().openUrl(
            QUrl(txt("x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture")));
}

void Model::openAccessibilitySettings() {
    if (platform_.desktop) platform_.desktop->permissions().requestAccessibility();
    windowBridge_->pollPermissionsAndSync();
    if (platform_.desktop)
        platform_.desktop->workspace().openUrl(
            QUrl(txt("x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility")));
}

bool Model::accessibilityIsDesktopSwitch() const {
    return platform_.desktop &&
           platform_.desktop->permissions().accessibilitySwitch() == AccessibilitySwitch::desktopSwitch;
}

void Model::openUrl(const QUrl &url) {
    if (platform_.desktop) platform_.desktop->workspace().openUrl(url);
}

void Model::copy(const QString &text) {
    // Never the phone's desktop's pasteboard: that one may be a simulated desktop's.
    if (platform_.clipboard) platform_.clipboard->setText(text);
}

void Model::reveal(const QString &path) {
    if (platform_.desktop) platform_.desktop->workspace().revealInFileManager(path);
}

void Model::askToNotify() {
    if (onAsk_) onAsk_();
}

void Model::setOnAsk(std::function<void()> hook) { onAsk_ = std::move(hook); }

// --- projects ---------------------------------------------------------------------------

void Model::pickFolder() {
    if (!api_ || !platform_.folders) return;
    tracked(pickFolderTask());
}

QCoro::Task<> Model::pickFolderTask() {
    FolderRequest request{txt("挑這個"), txt("挑一個資料夾，讓 AI 在裡面做事")};
    const std::optional<QString> chosen = co_await platform_.folders->chooseFolder(request);
    if (chosen) consider(*chosen);
}

void Model::consider(const QString &path) {
    const QString home = Places::home();
    // The trailing slash limits the match to what lies inside the folder: "/Desktop/work" under
    // the home folder counts, while "/DesktopOld" and the Desktop folder itself do not and go
    // straight to inspect().
    const QString desktop = home + txt("/Desktop/");
    const QString documents = home + txt("/Documents/");
    const QString downloads = home + txt("/Downloads/");
    const bool personal = path.startsWith(desktop) || path.startsWith(documents) || path.startsWith(downloads);
    // The explaining card comes first until inspect() has recorded that it was seen. No request is
    // sent yet; the card holds only what can be told from the path.
    if (personal && !toldAboutFolders()) {
        const QString place = path.startsWith(desktop)     ? txt("桌面")
                              : path.startsWith(documents) ? txt("文件")
                                                           : txt("下載項目");
        Look look;
        look.path = path;
        look.name = lastComponent(path);
        look.place = place;
        look.history = true;
        look.added = false;
        setSheet(Sheet::folder(std::move(look)));
        return;
    }
    inspect(path);
}

void Model::inspect(QString path) {
    if (!api_) return;
    // The open card has to be examined before it is closed below. Going on from the folder card is
    // what records the explanation as given; a path inspected without that card records nothing.
    if (sheet_ && sheet_->kind() == Sheet::Kind::folder && platform_.defaults)
        platform_.defaults->setBool(kToldAboutFolders, true);
    setSheet(std::nullopt);
    tracked(inspectTask(std::move(path)));
}

QCoro::Task<> Model::inspectTask(QString path) {
    std::shared_ptr<DeskAPI> api = api_;
    std::optional<Look> look;
    std::exception_ptr failure;
    try {
        note(txt("project/look"), 300s);
        Look got = co_await api->ask<Look>(txt("project/look"), body1("path", path),
                                           300s);
        look = std::move(got);
    } catch (...) {
        failure = std::current_exception();
    }
    // An empty result means the request threw, so failure is set here.
    if (!look) {
        say(problem(failure));
        co_return;
    }
    if (look->added) {
        say(txt("「") + look->name + txt("」已經在清單裡了"));
        co_return;
    }
    // A folder whose history flag is set can be added directly; otherwise the history card comes
    // first.
    setSheet(look->history ? Sheet::add(*look) : Sheet::history(*look));
}

void Model::add(Look look, bool write, bool bot) {
    setSheet(std::nullopt);
    // The history key is sent as true whatever look.history holds.
    QJsonObject body{{txt("path"), look.path},
                     {txt("write"), write},
                     {txt("bot"), bot},
                     {txt("history"), true}};
    act(txt("「") + look.name + txt("」加好了，手機上馬上看得到"), txt("project/add"), body,
        60s);
}

void Model::set(const DeskState::Project &project, std::optional<bool> write, std::optional<bool> bot) {
    QJsonObject body{{txt("path"), project.path}};
    // Only the settings the caller gave are sent, so the other one keeps its value at the service.
    if (write) body.insert(txt("write"), *write);
    if (bot) body.insert(txt("bot"), *bot);
    if (s_) {
        DeskState edited = *s_;
        // The search compares whole records. If a poll has changed the project since the view took
        // its copy, nothing matches, the local edit is skipped and the request alone makes the
        // change.
        auto it = std::find(edited.projects.begin(), edited.projects.end(), project);
        if (it != edited.projects.end()) {
            if (write) it->write = *write;
            if (bot) it->bot = *bot;
            setS(std::move(edited));
        }
    }
    act(std::nullopt, txt("project/update"), body, 60s);
}

void Model::move(const QString &path) {
    if (!api_ || !platform_.folders) return;
    tracked(moveTask(path));
}

QCoro::Task<> Model::moveTask(QString path) {
    const FolderRequest request{txt("就是這個"), QString()};
    const std::optional<QString> chosen = co_await platform_.folders->chooseFolder(request);
    // Cancelling the picker leaves the open card in place; it closes only once a folder has been
    // chosen.
    if (!chosen) co_return;
    setSheet(std::nullopt);
    QJsonObject body = body1("path", path);
    body.insert(txt("moveTo"), *chosen);
    act(txt("找到了"), txt("project/update"), body, 60s);
}

void Model::remove(QString path) {
    setSheet(std::nullopt);
    act(txt("移除了，檔案沒有動"), txt("project/remove"), body1("path", path),
        60s);
}

void Model::stopRun(QString id) {
    setSheet(std::nullopt);
    act(txt("停下了，做到一半的留著"), txt("run/stop"), QJsonObject{{txt("id"), id}}, 60s);
}

// --- AI tools, Linear, phones -----------------------------------------------------------

void Model::tryAI(std::vector<Vendor> vendors) {
    if (!api_) return;
    // Only the failure card is closed, since a new try answers it; a different open card stays.
    if (sheet_ && sheet_->kind() == Sheet::Kind::aiFail) setSheet(std::nullopt);
    setTrying(true);
    tracked(tryAITask(std::move(vendors)));
}

QCoro::Task<> Model::tryAITask(std::vector<Vendor> vendors) {
    auto answers = std::make_shared<TryAnswers>();
    // The tries run side by side, so one slow tool does not hold up the others. The inbox is
    // shared with them and lives until its last user is done.
    for (const Vendor &v : vendors) tracked(tryOne(v, answers));
    // Show the snapshot taken while the tries are under way.
    co_await platform_.clock->sleep(300ms);
    co_await look();
    // Answers may have arrived during the sleep and the look, so the inbox is drained before
    // waiting. With three vendors and two answers ready, left falls from 3 to 1, next() waits for
    // the last one, and the drain brings it to 0. An empty list skips the loop.
    for (size_t left = vendors.size(); left > 0;) {
        while (!answers->empty()) {
            const auto [vendor, answered] = answers->take();
            --left;
            if (answered && !justAnswered_.contains(vendor)) {
                // The set is changed in a copy: inserting into the field directly would leave the
                // setter no difference to see, and no signal would go out.
                Vendors more = justAnswered_;
                more.insert(vendor);
                setJustAnswered(std::move(more));
            }
        }
        if (left > 0) co_await answers->next();
    }
    setTrying(false);
    co_await look();
}

QCoro::Task<> Model::tryOne(Vendor vendor, std::shared_ptr<TryAnswers> answers) {
    std::shared_ptr<DeskAPI> api = api_;
    bool answered = false;
    try {
        note(txt("ai/try"), 120s);
        std::optional<TryResult> r = co_await api->post<TryResult>(
            txt("ai/try"), body1("vendor", vendor.wire()), 120s);
        // No reply, or a reply that is not ok, counts as not answered.
        answered = r && r->ok;
    } catch (...) {
    }
    // Reached on every path, failures included. tryAITask() waits for one answer per vendor and
    // would never finish if one were missing.
    answers->put({vendor, answered});
}

void Model::installAI(Vendor vendor) {
    setSheet(std::nullopt);
    if (!api_) return;
    if (platform_.desktop) platform_.desktop->workspace().openUrl(VendorLinks().download(vendor));
    // The installation happens outside the hub, so the watch keeps asking the service to refresh
    // while the user works through it.
    tracked(watchTask());
}

void Model::runInTerminal(QString command) {
    setSheet(std::nullopt);
    if (!api_) return;
    service_.terminal(command);
    tracked(watchTask());
}

QCoro::Task<> Model::watchTask() {
    // Thirty pauses of 10 s make at least five minutes, plus the time the requests take. A failed
    // refresh is ignored and the next pass tries again.
    for (int pass = 0; pass < 30; ++pass) {
        co_await platform_.clock->sleep(10s);
        if (!api_) continue;
        std::shared_ptr<DeskAPI> api = api_;
        try {
            note(txt("refresh"), 60s);
            co_await api->post<DeskAPI::Nothing>(txt("refresh"), QJsonObject{}, 60s);
        } catch (...) {
        }
    }
}

void Model::linkLinear(const QString &key) {
    if (!api_) return;
    // The message from an earlier attempt is removed before the new key is tried.
    setLinearWrong(std::nullopt);
    tracked(linkLinearTask(key));
}

QCoro::Task<> Model::linkLinearTask(QString key) {
    std::shared_ptr<DeskAPI> api = api_;
    std::exception_ptr failure;
    try {
        note(txt("linear/link"), 60s);
        co_await api->post<DeskAPI::Nothing>(txt("linear/link"), body1("key", key),
                                             60s);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        say(txt("Linear 連上了"));
        // A working key leads straight on to choosing teams: this opens that card and starts
        // loading its list.
        openLinearTeams();
    } else if (isCode(failure, txt("bad_key"))) {
        setLinearWrong(txt("Linear 不認得這把金鑰。可能少複製了幾個字，或已經被刪掉。"));
    } else {
        setLinearWrong(problem(failure));
    }
    co_await look();
}

void Model::openLinearTeams() {
    // Cleared before the card opens, so it does not show the previous list or message while the
    // new one loads.
    setLinearTeams(std::nullopt);
    setLinearWrong(std::nullopt);
    setSheet(Sheet::linearTeams());
    tracked(teamsTask());
}

QCoro::Task<> Model::teamsTask() {
    if (!api_) co_return;
    std::shared_ptr<DeskAPI> api = api_;
    std::exception_ptr failure;
    OptTeams teams;
    try {
        note(txt("linear/teams"), 30s);
        std::vector<LinearTeam> got =
            co_await api->ask<std::vector<LinearTeam>>(txt("linear/teams"), QJsonObject{}, 30s);
        teams = std::move(got);
    } catch (...) {
        failure = std::current_exception();
    }
    // The card ends up with either a list or a message. An empty list still counts as a success.
    if (teams) setLinearTeams(std::move(teams));
    else if (isCode(failure, txt("bad_key")))
        setLinearWrong(txt("Linear 不認得現在這把金鑰了，換一把就好。"));
    else
        setLinearWrong(txt("現在讀不到團隊，等一下再打開一次。"));
}

void Model::read(const LinearTeam &team, bool on) {
    // Nothing is sent when no list is loaded or the team is no longer in it.
    if (!linearTeams_) return;
    std::vector<LinearTeam> teams = *linearTeams_;
    auto it = std::find_if(teams.begin(), teams.end(), [&](const LinearTeam &t) { return records::same(t.id, team.id); });
    if (it == teams.end()) return;
    it->on = on;
    // The request carries the full set of teams switched on, not just the change. With A on and B
    // off, switching B on sends A and B; switching the last one off sends an empty array. The ids
    // are collected before the list is moved into the setter.
    QJsonArray ids;
    for (const auto &t : teams)
        if (t.on) ids.append(t.id);
    setLinearTeams(std::move(teams));
    act(std::nullopt, txt("linear/read"), QJsonObject{{txt("ids"), ids}}, 60s);
}

// The caller may await the returned task, for instance to show progress, or drop it.
QCoro::Task<> Model::newCode() { return tracked(newCodeTask()); }

QCoro::Task<> Model::newCodeTask() {
    if (!api_) co_return;
    std::shared_ptr<DeskAPI> api = api_;
    OptCode got;
    try {
        note(txt("phone/pair"), 30s);
        std::optional<PairCode> c = co_await api->post<PairCode>(txt("phone/pair"), QJsonObject{}, 30s);
        got = std::move(c);
    } catch (...) {
    }
    // A failed request leaves no code, so a previous one is removed rather than shown as if it
    // were new.
    setCode(std::move(got));
}

void Model::removePhone(QString id) {
    setSheet(std::nullopt);
    act(txt("移除了，它已經連不進來"), txt("phone/remove"), QJsonObject{{txt("id"), id}}, 60s);
}

}  // namespace kd

