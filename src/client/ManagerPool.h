#pragma once
// The network managers the service client sends through. Qt's manager opens at most six
// connections to one host and holds any further request unsent, its time-out already
// running, until one of them ends; the service is one host, and no request may wait for
// another. So each request takes a manager with a free connection, and a new manager (with
// six connections of its own) is made when every one is busy. Managers are kept for later
// requests. All of them use no proxy and follow no redirect. Main thread only.

#include <memory>
#include <utility>
#include <vector>

class QNetworkAccessManager;

namespace kd {

class ManagerPool {
public:
    // Connections Qt opens to one host through one manager.
    static constexpr int kConnectionsPerHost = 6;

    ManagerPool();
    ~ManagerPool();
    ManagerPool(const ManagerPool &) = delete;
    ManagerPool &operator=(const ManagerPool &) = delete;

    // One request's use of a manager, from its send to the end of its reply.
    class Lease {
    public:
        Lease(ManagerPool &pool, int index) : pool_(&pool), index_(index) {}
        Lease(Lease &&o) noexcept : pool_(std::exchange(o.pool_, nullptr)), index_(o.index_) {}
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        ~Lease();
        QNetworkAccessManager &manager() const;

    private:
        ManagerPool *pool_;
        int index_;
    };

    Lease acquire();
    int managers() const { return int(slots_.size()); }

private:
    struct Slot {
        std::unique_ptr<QNetworkAccessManager> manager;
        int inFlight = 0;
    };
    std::vector<Slot> slots_;
};

}  // namespace kd
