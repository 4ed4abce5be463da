#include "testkit/Reaper.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <ftw.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kd::test {

namespace {

volatile sig_atomic_t testsPid = 0;

void forward(int sig) {
    if (testsPid > 0) ::kill(testsPid, sig);
}

// This process's children, from every one of its threads' lists.
std::vector<pid_t> children() {
    std::vector<pid_t> out;
    DIR *tasks = ::opendir("/proc/self/task");
    if (!tasks) return out;
    while (const dirent *t = ::readdir(tasks)) {
        if (t->d_name[0] == '.') continue;
        const std::string path = std::string("/proc/self/task/") + t->d_name + "/children";
        if (FILE *f = std::fopen(path.c_str(), "re")) {
            long pid;
            while (std::fscanf(f, "%ld", &pid) == 1) out.push_back(pid_t(pid));
            std::fclose(f);
        }
    }
    ::closedir(tasks);
    return out;
}

// Qt wants a private runtime folder; a test run without a session gets its own.
std::string ownRuntimeDir() {
    if (const char *d = std::getenv("XDG_RUNTIME_DIR"); d && *d) return {};
    const char *tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kd-test-run-XXXXXX";
    if (!::mkdtemp(templ.data())) return {};
    ::setenv("XDG_RUNTIME_DIR", templ.c_str(), 1);
    return templ;
}

void removeTree(const std::string &dir) {
    if (dir.empty()) return;
    ::nftw(
        dir.c_str(), [](const char *path, const struct stat *, int, FTW *) { return ::remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

void reapAll() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

[[noreturn]] void reap(pid_t tests, const std::string &runtimeDir) {
    int status = 0;
    for (;;) {
        const pid_t p = ::waitpid(-1, &status, 0);
        if (p == tests) break;
        if (p < 0 && errno != EINTR) {
            status = 1 << 8;
            break;
        }
    }
    testsPid = 0;
    // What the tests left behind, and what it started: its own process group first.
    for (int round = 0; round < 100; ++round) {
        reapAll();
        const std::vector<pid_t> left = children();
        if (left.empty()) break;
        for (pid_t pid : left) {
            if (::getpgid(pid) == pid) ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
        ::usleep(20 * 1000);
    }
    reapAll();
    removeTree(runtimeDir);
    if (WIFEXITED(status)) std::_Exit(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        std::signal(WTERMSIG(status), SIG_DFL);
        ::raise(WTERMSIG(status));
    }
    std::_Exit(1);
}

}  // namespace

void runUnderReaper() {
    const std::string runtimeDir = ownRuntimeDir();
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return;  // no reaper here: run the tests as they are
    const pid_t reaper = ::getpid();
    std::fflush(nullptr);
    const pid_t tests = ::fork();
    if (tests < 0) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        return;
    }
    if (tests == 0) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != reaper) std::_Exit(1);  // the reaper is already gone
        return;
    }
    testsPid = tests;
    struct sigaction sa = {};
    sa.sa_handler = forward;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(sig, &sa, nullptr);
    reap(tests, runtimeDir);
}

}  // namespace kd::test
