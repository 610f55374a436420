#pragma once
// The named-event bus shared by the core and every service. Handlers of a name run by
// descending priority, ties in subscription order, on the firing thread and with no bus lock
// held; the first non-empty answer ends the chain.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/bus/event_value.h"
#include "foundation/sync/synchronization.h"
#include "foundation/sync/templ.h"

namespace sdk {
namespace core {

// A handler answers with a value, or with an empty value to pass the event on.
using EventHandler = EventValue (*)(void* context, const EventValueList& arguments);

struct EventSubscription {
  int32_t priority = 0;  // higher runs earlier
  int64_t owner = 0;     // the subscriber's address as a number: duplicate detection and removal
  void* context = nullptr;
  EventHandler handler = nullptr;  // a null handler is stored and skipped
};

using EventSubscriptionList = std::vector<EventSubscription>;

class EventSubscriptions : public utils::templ::INonCopyable {
 public:
  // The bus lives as long as its last holder.
  static std::shared_ptr<EventSubscriptions> Create();
  static int64_t OwnerId(const void* owner) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(owner)); }

  EventSubscriptions() = default;
  ~EventSubscriptions() override = default;

  // False when this owner already has a registration under the name (the first one stays).
  bool Subscribe(const std::wstring& name, int64_t owner, EventHandler handler, void* context, int32_t priority);
  bool Subscribe(const std::wstring& name, const void* owner, EventHandler handler, void* context, int32_t priority) {
    return Subscribe(name, OwnerId(owner), handler, context, priority);
  }

  // The first non-empty answer, or an empty value when nobody answered.
  EventValue Fire(const std::wstring& name, const EventValueList& arguments = EventValueList());

  // Removes every registration of the owner; names keep their (possibly empty) entries. True.
  bool UnsubscribeAll(int64_t owner);
  bool UnsubscribeAll(const void* owner) { return UnsubscribeAll(OwnerId(owner)); }

  // The owner's registration in one name's list, or null; its position goes to *index.
  static const EventSubscription* FindSubscription(const EventSubscriptionList& list, int64_t owner,
                                                   size_t* index = nullptr);

  // Inspection: whether the name has an entry, and its registrations in subscription order.
  bool HasName(const std::wstring& name);
  size_t NameCount();
  EventSubscriptionList Subscriptions(const std::wstring& name);

 private:
  // One name's registrations in subscription order, and the same ones in the order Fire calls
  // them (descending priority, ties in subscription order). The calling order is rebuilt on
  // every change and never altered afterwards, so a Fire keeps the one it took, without a copy,
  // for as long as its handlers run, whatever they subscribe or unsubscribe meanwhile.
  struct NameEntry {
    EventSubscriptionList subscribed;
    std::shared_ptr<const EventSubscriptionList> calling;
  };

  utils::system::SharedLock lock_;
  std::map<std::wstring, NameEntry> names_;
};

}  // namespace core
}  // namespace sdk
