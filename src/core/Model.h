#pragma once
// The hub's one state object. It holds the last snapshot of the background service, the
// link to it, the main window's page and card, the toast, the two persisted settings and
// the flags of running actions; it runs the poll loop and carries out every user action.
// Lives on the main thread for the life of the process. Every field notifies its NOTIFY
// signal only when an assignment changes its value.

#include "client/DeskState.h"
#include "client/Replies.h"
#include "client/Vendor.h"
#include "core/Service.h"
#include "core/Sheet.h"
#include "core/Tab.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace kd {

class Clipboard;
class Clock;
class DeskAPI;
class Defaults;
class Desktop;
class FolderPicker;
class Reachability;
class TaskHandle;
template <class T>
class Inbox;
class WindowBridge;

// The platform the Model works through. All are borrowed and must outlive the Model.
struct ModelPlatform {
    Clock *clock = nullptr;
    Defaults *defaults = nullptr;
    Reachability *reachability = nullptr;
    FolderPicker *folders = nullptr;
    // Workspace and permissions; may be null in a process without a desktop.
    Desktop *desktop = nullptr;
    // The user's own clipboard, whatever desktop the phone's windows come from; may be null.
    Clipboard *clipboard = nullptr;
};

class Model : public QObject {
    Q_OBJECT
public:
    enum class Link { looking, starting, on, off, missing, old, otherApp };
    Q_ENUM(Link)

    using OptState = std::optional<DeskState>;
    using OptSheet = std::optional<Sheet>;
    using OptCode = std::optional<PairCode>;
    using OptSetup = std::optional<Service::SetupResult>;
    using OptText = std::optional<QString>;
    using OptTeams = std::optional<std::vector<LinearTeam>>;
    using Vendors = QSet<Vendor>;
    using NeedHook = std::function<void(const DeskState::Need &, const DeskState &)>;

private:
    Q_PROPERTY(Link link READ link NOTIFY linkChanged)
    Q_PROPERTY(OptState s READ s NOTIFY sChanged)
    Q_PROPERTY(bool online READ online NOTIFY onlineChanged)
    Q_PROPERTY(kd::Tab tab READ tab WRITE setTab NOTIFY tabChanged)
    Q_PROPERTY(OptSheet sheet READ sheet WRITE setSheet NOTIFY sheetChanged)
    Q_PROPERTY(QString toast READ toast NOTIFY toastChanged)
    Q_PROPERTY(Vendors justAnswered READ justAnswered WRITE setJustAnswered NOTIFY justAnsweredChanged)
    Q_PROPERTY(OptCode code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(bool startsWithMac READ startsWithMac WRITE setStartsWithMac NOTIFY startsWithMacChanged)
    Q_PROPERTY(bool setupDone READ setupDone WRITE setSetupDone NOTIFY setupDoneChanged)
    Q_PROPERTY(bool tells READ tells WRITE setTells NOTIFY tellsChanged)
    Q_PROPERTY(bool installing READ installing NOTIFY installingChanged)
    Q_PROPERTY(OptSetup installProblem READ installProblem NOTIFY installProblemChanged)
    Q_PROPERTY(bool trying READ trying NOTIFY tryingChanged)
    Q_PROPERTY(OptText linearWrong READ linearWrong WRITE setLinearWrong NOTIFY linearWrongChanged)
    Q_PROPERTY(OptTeams linearTeams READ linearTeams NOTIFY linearTeamsChanged)
    Q_PROPERTY(QDateTime now READ now NOTIFY nowChanged)
    Q_PROPERTY(int visible READ visible NOTIFY visibleChanged)
    Q_PROPERTY(bool isPhoneUsingWindows READ isPhoneUsingWindows NOTIFY sChanged)
    Q_PROPERTY(bool macWindowsEnabled READ macWindowsEnabled NOTIFY sChanged)

public:
    // `api` is null in a process that must not poll, enrol, post or persist.
    Model(Service service, std::shared_ptr<DeskAPI> api, ModelPlatform platform, QObject *parent = nullptr);
    ~Model() override;

    // --- observed state ---------------------------------------------------------------
    Link link() const { return link_; }
    const OptState &s() const { return s_; }
    bool online() const { return online_; }
    Tab tab() const { return tab_; }
    void setTab(Tab t);
    const OptSheet &sheet() const { return sheet_; }
    void setSheet(OptSheet sheet);
    const QString &toast() const { return toast_; }
    const Vendors &justAnswered() const { return justAnswered_; }
    void setJustAnswered(Vendors v);
    const OptCode &code() const { return code_; }
    void setCode(OptCode c);
    bool startsWithMac() const { return startsWithMac_; }
    bool setupDone() const { return setupDone_; }
    // Persisted under "setupDone" on every assignment when a service client exists.
    void setSetupDone(bool v);
    bool tells() const { return tells_; }
    // Persisted under "tells" on every assignment when a service client exists.
    void setTells(bool v);
    bool installing() const { return installing_; }
    const OptSetup &installProblem() const { return installProblem_; }
    bool trying() const { return trying_; }
    const OptText &linearWrong() const { return linearWrong_; }
    void setLinearWrong(OptText t);
    const OptTeams &linearTeams() const { return linearTeams_; }
    const QDateTime &now() const { return now_; }
    int visible() const { return visible_; }

    const Service &service() const { return service_; }
    WindowBridge &windowBridge() { return *windowBridge_; }
    // The clock every timer of the hub runs on, the views' included.
    Clock &clock() const { return *platform_.clock; }

    // Called by look() with a new need and the whole new snapshot.
    void setOnNeed(NeedHook hook);

    // --- queries ------------------------------------------------------------------------
    std::optional<DeskState::AI> ai(const Vendor &v) const;
    std::optional<DeskState::Project> project(const QString &path) const;
    bool isPhoneUsingWindows() const;
    std::optional<DeskState::Need> need() const;
    bool macWindowsEnabled() const;

    // --- start and polling --------------------------------------------------------------
    // Starts the window channel, the network watch and the poll loop, once.
    void begin();
    // One poll of the service with all its consequences; never fails.
    QCoro::Task<> look();
    // A panel or the main window appeared (true) or went away (false).
    void shown(bool appeared);
    // Shows a toast for 2.4 s.
    void say(const QString &text);

    // --- service and window control -----------------------------------------------------
    void restart();
    void stopService();
    void install(bool withNode);
    void takeOver();
    void setStartsWithMac(bool on);
    void openLog();
    void setMacWindowsEnabled(bool on);
    void disconnectMacWindows();
    void openScreenRecordingSettings();
    void openAccessibilitySettings();
    // Accessibility is granted by the desktop's switch (AT-SPI) rather than a privacy pane.
    bool accessibilityIsDesktopSwitch() const;
    // Hands a web page or a settings pane to its default handler; nothing without a desktop.
    void openUrl(const QUrl &url);
    // Replaces the user's clipboard's contents with `text` as plain text; nothing without
    // a clipboard.
    void copy(const QString &text);
    // Shows a folder or file selected in the file manager; nothing without a desktop.
    void reveal(const QString &path);
    // Asks for permission to show alerts through the hook the notification wiring sets
    // (Notifier::install); nothing without one.
    void askToNotify();
    void setOnAsk(std::function<void()> hook);

    // --- projects -----------------------------------------------------------------------
    void pickFolder();
    void consider(const QString &path);
    // The methods that close the open card take their arguments by value: callers pass the
    // card's own payload, which closing the card frees.
    void inspect(QString path);
    void add(Look look, bool write, bool bot);
    void set(const DeskState::Project &project, std::optional<bool> write, std::optional<bool> bot);
    void move(const QString &path);
    void remove(QString path);
    void stopRun(QString id);

    // --- AI tools, Linear, phones -------------------------------------------------------
    void tryAI(std::vector<Vendor> vendors);
    void installAI(Vendor vendor);
    void runInTerminal(QString command);
    void linkLinear(const QString &key);
    void openLinearTeams();
    void read(const LinearTeam &team, bool on);
    // Fetches a pairing link into `code`. The work belongs to the Model, so a view that
    // goes away while it runs leaves it running.
    QCoro::Task<> newCode();
    void removePhone(QString id);

    // The user's words for a failed action.
    static QString problem(std::exception_ptr error);

    // Sees every action request as it is sent: its path under "/desk/" and its time-out.
    std::function<void(const QString &path, std::chrono::seconds timeout)> requestObserver;

    // Tasks the Model started and that have not ended yet, the poll loop included.
    int tasksInFlight() const { return inFlight_; }
    // Cancels the poll loop and the toast timer and closes an open folder chooser, so that
    // every task can end (exit, tests).
    void end();

signals:
    void linkChanged();
    void sChanged();
    void onlineChanged();
    void tabChanged();
    void sheetChanged();
    void toastChanged();
    void justAnsweredChanged();
    void codeChanged();
    void startsWithMacChanged();
    void setupDoneChanged();
    void tellsChanged();
    void installingChanged();
    void installProblemChanged();
    void tryingChanged();
    void linearWrongChanged();
    void linearTeamsChanged();
    void nowChanged();
    void visibleChanged();
    void startingSinceChanged();
    void onNeedChanged();
    void loopChanged();
    void toastTaskChanged();
    void tasksInFlightChanged();

private:
    QCoro::Task<> pollLoop(std::stop_token stop);
    QCoro::Task<> showToast(std::stop_token stop);
    void act(OptText text, QString path, QJsonObject body, std::chrono::seconds timeout);
    QCoro::Task<> actTask(OptText text, QString path, QJsonObject body, std::chrono::seconds timeout);
    QCoro::Task<> startTask();
    QCoro::Task<> stopTask();
    QCoro::Task<> installTask(bool withNode);
    QCoro::Task<> takeOverTask();
    QCoro::Task<> startsWithMacTask();
    QCoro::Task<> pickFolderTask();
    QCoro::Task<> inspectTask(QString path);
    QCoro::Task<> moveTask(QString path);
    QCoro::Task<> tryAITask(std::vector<Vendor> vendors);
    // The children of one AI check hand their answers in here, in the order they finish.
    using TryAnswers = Inbox<std::pair<Vendor, bool>>;
    QCoro::Task<> tryOne(Vendor vendor, std::shared_ptr<TryAnswers> answers);
    QCoro::Task<> watchTask();
    QCoro::Task<> linkLinearTask(QString key);
    QCoro::Task<> teamsTask();
    QCoro::Task<> newCodeTask();
    // Counts a task the Model started, so tests and shutdown can tell when all have ended.
    QCoro::Task<> tracked(QCoro::Task<> task);

    void note(const QString &path, std::chrono::seconds timeout) const {
        if (requestObserver) requestObserver(path, timeout);
    }
    template <class T, class Eq = std::equal_to<>>
    void assign(T &field, T value, void (Model::*changed)(), Eq same = {});
    void setLink(Link l);
    void setS(OptState s);
    void setOnline(bool v);
    void setToast(QString t);
    void assignStartsWithMac(bool v);
    void setInstalling(bool v);
    void setInstallProblem(OptSetup p);
    void setTrying(bool v);
    void setLinearTeams(OptTeams t);
    void setNow(QDateTime d);
    void setVisible(int v);
    void setStartingSince(std::optional<qint64> monoMs);
    bool toldAboutFolders() const;

    // Constants.
    Service service_;
    WindowBridge *windowBridge_ = nullptr;
    std::shared_ptr<DeskAPI> api_;
    ModelPlatform platform_;

    Link link_ = Link::looking;
    OptState s_;
    bool online_ = true;
    Tab tab_ = Tab::projects;
    OptSheet sheet_;
    QString toast_;
    Vendors justAnswered_;
    OptCode code_;
    bool startsWithMac_ = true;
    bool setupDone_ = false;
    bool tells_ = true;
    bool installing_ = false;
    OptSetup installProblem_;
    bool trying_ = false;
    OptText linearWrong_;
    OptTeams linearTeams_;
    QDateTime now_;
    std::unique_ptr<TaskHandle> loop_;
    int visible_ = 0;
    // Monotonic milliseconds of the clock when the current starting period began.
    std::optional<qint64> startingSince_;
    std::unique_ptr<TaskHandle> toastTask_;
    NeedHook onNeed_;
    std::function<void()> onAsk_;
    // Start-with-Mac changes are applied one at a time, the latest wish last; the count
    // tells the running application that another change came meanwhile.
    quint64 startsWithMacChanges_ = 0;
    bool applyingStartsWithMac_ = false;
    int inFlight_ = 0;
};

}  // namespace kd
