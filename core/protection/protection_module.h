#pragma once
// The protection modules of the real-time protection, as far as switching them off goes. Every
// change of a module's state is announced on the bus as "rtp_status_changed".

#include <memory>
#include <vector>

#include "core/bus/event_subscriptions.h"
#include "foundation/sync/synchronization.h"
#include "foundation/sync/templ.h"
#include "foundation/time/date_time.h"

namespace sdk {
namespace core {

// Fired with no arguments on every change of a protection module; the core passes it to the host.
constexpr wchar_t kRtpStatusChangedEvent[] = L"rtp_status_changed";

class ProtectionModule : public utils::templ::INonCopyable {
 public:
  explicit ProtectionModule(std::shared_ptr<EventSubscriptions> bus = nullptr);
  ~ProtectionModule() override;

  // Sets the state, clears the confirmation flag and the change date, and announces the change
  // twice, both times with the module's lock held: a handler must not wait for another thread
  // that takes this module's lock.
  void SetEnabled(bool enabled);
  // "rtp_status_changed" on the module's bus, when it has one.
  void NotifyStatusChanged();

  bool IsEnabled();
  // Kept by the module's owner; every change of the state clears it.
  bool IsConfirmed();
  void SetConfirmed(bool confirmed);
  utils::DateTime ChangeDate();
  void SetChangeDate(const utils::DateTime& date);
  const std::shared_ptr<EventSubscriptions>& Bus() const { return bus_; }

 private:
  std::shared_ptr<EventSubscriptions> bus_;
  bool enabled_ = false;
  bool confirmed_ = false;
  utils::DateTime change_date_;
  utils::system::Synchronization lock_;  // re-entrant
};

class ProtectionModuleList : public utils::templ::INonCopyable {
 public:
  ProtectionModuleList() = default;
  ~ProtectionModuleList() override = default;

  // False for a null module or when it cannot be stored.
  bool Add(std::shared_ptr<ProtectionModule> module);
  size_t Count();
  std::vector<std::shared_ptr<ProtectionModule>> Modules();

  // SetEnabled on every module in order, under the list's lock. True.
  bool SetAll(bool enabled);

 private:
  utils::system::Synchronization lock_;
  std::vector<std::shared_ptr<ProtectionModule>> modules_;
};

}  // namespace core
}  // namespace sdk
