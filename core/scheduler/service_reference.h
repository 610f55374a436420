#pragma once
// How a task reaches another service of the core: it fires the service's request event
// ("get_config_callback", "get_version_callback", ...) and calls the callable that the core
// answers. The callable's function fills an output slot with a shared reference to the service
// (left empty when the core has none) and receives the callable's context, the core.

#include <memory>

#include "core/bus/event_subscriptions.h"
#include "core/bus/event_value.h"

namespace sdk {
namespace scheduler {

template <typename Service>
using ServiceReferenceFunction = void (*)(std::shared_ptr<Service>* reference, void* context);

// The service behind the request event, or an empty reference when there is no bus, nobody
// answered, the answer is not a callable or the core has no such service.
template <typename Service>
std::shared_ptr<Service> RequestService(const std::shared_ptr<core::EventSubscriptions>& bus, const wchar_t* event) {
  std::shared_ptr<Service> reference;
  if (!bus) return reference;
  core::EventValue answer = bus->Fire(event);
  void* function = nullptr;
  void* context = nullptr;
  if (!answer.GetCallable(&function, &context) || function == nullptr) return reference;
  reinterpret_cast<ServiceReferenceFunction<Service>>(function)(&reference, context);
  return reference;
}

}  // namespace scheduler
}  // namespace sdk
