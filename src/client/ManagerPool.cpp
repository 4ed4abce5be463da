#include "client/ManagerPool.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>

namespace kd {

ManagerPool::ManagerPool() = default;
ManagerPool::~ManagerPool() = default;

ManagerPool::Lease::~Lease() {
    if (pool_) --pool_->slots_[size_t(index_)].inFlight;
}

QNetworkAccessManager &ManagerPool::Lease::manager() const { return *pool_->slots_[size_t(index_)].manager; }

ManagerPool::Lease ManagerPool::acquire() {
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].inFlight < kConnectionsPerHost) {
            ++slots_[i].inFlight;
            return Lease(*this, int(i));
        }
    }
    Slot slot;
    slot.manager = std::make_unique<QNetworkAccessManager>();
    slot.manager->setProxy(QNetworkProxy::NoProxy);
    slot.manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    slot.inFlight = 1;
    slots_.push_back(std::move(slot));
    return Lease(*this, int(slots_.size() - 1));
}

}  // namespace kd
