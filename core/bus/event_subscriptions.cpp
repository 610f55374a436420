#include "core/bus/event_subscriptions.h"

#include <algorithm>

namespace sdk {
namespace core {

namespace {

// Exclusive hold for the scope. A blocking acquire keeps the critical section whatever it
// answers, so the release always follows.
class ExclusiveHold {
 public:
  explicit ExclusiveHold(utils::system::SharedLock& lock) : lock_(lock) { lock_.AcquireExclusive(false, INFINITE); }
  ~ExclusiveHold() { lock_.ReleaseExclusive(); }
  ExclusiveHold(const ExclusiveHold&) = delete;
  ExclusiveHold& operator=(const ExclusiveHold&) = delete;

 private:
  utils::system::SharedLock& lock_;
};

class SharedHold {
 public:
  explicit SharedHold(utils::system::SharedLock& lock) : lock_(lock) { lock_.AcquireShared(false); }
  ~SharedHold() { Release(); }
  void Release() {
    if (held_) lock_.ReleaseShared();
    held_ = false;
  }
  SharedHold(const SharedHold&) = delete;
  SharedHold& operator=(const SharedHold&) = delete;

 private:
  utils::system::SharedLock& lock_;
  bool held_ = true;
};

}  // namespace

std::shared_ptr<EventSubscriptions> EventSubscriptions::Create() { return std::make_shared<EventSubscriptions>(); }

const EventSubscription* EventSubscriptions::FindSubscription(const EventSubscriptionList& list, int64_t owner,
                                                              size_t* index) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].owner == owner) {
      if (index != nullptr) *index = i;
      return &list[i];
    }
  }
  return nullptr;
}

namespace {

// A calling order on cache lines of its own: every Fire on every thread changes its reference
// count, and nothing that Fires read (the list, the map, other counts) may share a line with it.
// The alignment places the count alone at the start of its block and the list on the next line.
struct alignas(64) SpacedList {
  EventSubscriptionList list;
};

// The calling order of a list in subscription order: descending priority, ties as subscribed.
std::shared_ptr<const EventSubscriptionList> CallingOrder(const EventSubscriptionList& subscribed) {
  if (subscribed.empty()) return nullptr;
  auto spaced = std::make_shared<SpacedList>();
  spaced->list = subscribed;
  std::stable_sort(spaced->list.begin(), spaced->list.end(),
                   [](const EventSubscription& a, const EventSubscription& b) { return a.priority > b.priority; });
  return std::shared_ptr<const EventSubscriptionList>(spaced, &spaced->list);
}

}  // namespace

bool EventSubscriptions::Subscribe(const std::wstring& name, int64_t owner, EventHandler handler, void* context,
                                   int32_t priority) {
  ExclusiveHold hold(lock_);
  NameEntry& entry = names_[name];
  if (FindSubscription(entry.subscribed, owner) != nullptr) return false;
  EventSubscription subscription;
  subscription.priority = priority;
  subscription.owner = owner;
  subscription.context = context;
  subscription.handler = handler;
  // Both orders are built before either is changed, so a failed allocation changes nothing.
  EventSubscriptionList subscribed(entry.subscribed);
  subscribed.push_back(subscription);
  std::shared_ptr<const EventSubscriptionList> calling = CallingOrder(subscribed);
  entry.subscribed.swap(subscribed);
  entry.calling.swap(calling);
  return true;
}

EventValue EventSubscriptions::Fire(const std::wstring& name, const EventValueList& arguments) {
  std::shared_ptr<const EventSubscriptionList> handlers;
  {
    SharedHold hold(lock_);
    auto found = names_.find(name);
    if (found == names_.end()) return EventValue();
    handlers = found->second.calling;
  }
  if (!handlers) return EventValue();
  // Handlers run with no bus lock held, so they may fire, subscribe or unsubscribe themselves.
  for (const EventSubscription& subscription : *handlers) {
    if (subscription.handler == nullptr) continue;
    EventValue answer = subscription.handler(subscription.context, arguments);
    if (!answer.IsEmpty()) return answer;
  }
  return EventValue();
}

bool EventSubscriptions::UnsubscribeAll(int64_t owner) {
  ExclusiveHold hold(lock_);
  for (auto& named : names_) {
    NameEntry& entry = named.second;
    if (FindSubscription(entry.subscribed, owner) == nullptr) continue;
    EventSubscriptionList subscribed;
    subscribed.reserve(entry.subscribed.size());
    for (const EventSubscription& subscription : entry.subscribed) {
      if (subscription.owner != owner) subscribed.push_back(subscription);
    }
    std::shared_ptr<const EventSubscriptionList> calling = CallingOrder(subscribed);
    entry.subscribed.swap(subscribed);
    entry.calling.swap(calling);
  }
  return true;
}

bool EventSubscriptions::HasName(const std::wstring& name) {
  SharedHold hold(lock_);
  return names_.find(name) != names_.end();
}

size_t EventSubscriptions::NameCount() {
  SharedHold hold(lock_);
  return names_.size();
}

EventSubscriptionList EventSubscriptions::Subscriptions(const std::wstring& name) {
  SharedHold hold(lock_);
  auto found = names_.find(name);
  return found == names_.end() ? EventSubscriptionList() : found->second.subscribed;
}

}  // namespace core
}  // namespace sdk
