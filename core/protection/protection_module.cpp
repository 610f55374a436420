#include "core/protection/protection_module.h"

using utils::system::ScopedLock;

namespace sdk {
namespace core {

ProtectionModule::ProtectionModule(std::shared_ptr<EventSubscriptions> bus) : bus_(std::move(bus)) {}

ProtectionModule::~ProtectionModule() = default;

void ProtectionModule::SetEnabled(bool enabled) {
  ScopedLock outer(lock_);
  {
    ScopedLock inner(lock_);
    enabled_ = enabled;
    confirmed_ = false;
    change_date_ = utils::DateTime();
    NotifyStatusChanged();
  }
  NotifyStatusChanged();
}

void ProtectionModule::NotifyStatusChanged() {
  if (bus_) bus_->Fire(kRtpStatusChangedEvent);
}

bool ProtectionModule::IsEnabled() {
  ScopedLock hold(lock_);
  return enabled_;
}

bool ProtectionModule::IsConfirmed() {
  ScopedLock hold(lock_);
  return confirmed_;
}

void ProtectionModule::SetConfirmed(bool confirmed) {
  ScopedLock hold(lock_);
  confirmed_ = confirmed;
}

utils::DateTime ProtectionModule::ChangeDate() {
  ScopedLock hold(lock_);
  return change_date_;
}

void ProtectionModule::SetChangeDate(const utils::DateTime& date) {
  ScopedLock hold(lock_);
  change_date_ = date;
}

bool ProtectionModuleList::Add(std::shared_ptr<ProtectionModule> module) {
  if (!module) return false;
  ScopedLock hold(lock_);
  try {
    modules_.push_back(std::move(module));
  } catch (...) {
    return false;
  }
  return true;
}

size_t ProtectionModuleList::Count() {
  ScopedLock hold(lock_);
  return modules_.size();
}

std::vector<std::shared_ptr<ProtectionModule>> ProtectionModuleList::Modules() {
  ScopedLock hold(lock_);
  return modules_;
}

bool ProtectionModuleList::SetAll(bool enabled) {
  ScopedLock hold(lock_);
  for (const std::shared_ptr<ProtectionModule>& module : modules_) module->SetEnabled(enabled);
  return true;
}

}  // namespace core
}  // namespace sdk
