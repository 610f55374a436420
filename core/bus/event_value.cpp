#include "core/bus/event_value.h"

#include <utility>

namespace sdk {
namespace core {

EventValue::EventValue()
    : integer(0), real(0.0), flag(false), type(kEventValueEmpty), pointer(nullptr) {}

EventValue::EventValue(const std::wstring& value) : EventValue() {
  text = value;
  type = kEventValueString;
}

EventValue::EventValue(const wchar_t* value) : EventValue() {
  if (value != nullptr) text = value;
  type = kEventValueString;
}

EventValue::EventValue(int64_t value) : EventValue() {
  integer = value;
  type = kEventValueInt64;
}

EventValue::EventValue(bool value) : EventValue() {
  flag = value;
  type = kEventValueBool;
}

EventValue::EventValue(const std::vector<std::wstring>& value) : EventValue() {
  texts = value;
  type = kEventValueStringList;
}

EventValue::EventValue(const EventValueList& value) : EventValue() {
  items = value;
  type = kEventValueArray;
}

EventValue::EventValue(void* value) : EventValue() {
  pointer = value;
  type = kEventValuePointer;
}

EventValue::EventValue(const EventValue& other)
    : integer(other.integer),
      real(other.real),
      text(other.text),
      flag(other.flag),
      texts(other.texts),
      type(other.type),
      pointer(other.pointer),
      items(other.items),
      members(other.members) {}

EventValue::EventValue(EventValue&& other) noexcept
    : integer(other.integer),
      real(other.real),
      text(std::move(other.text)),
      flag(other.flag),
      texts(std::move(other.texts)),
      type(other.type),
      pointer(other.pointer),
      items(std::move(other.items)),
      members(std::move(other.members)) {
  other.text.clear();
  other.texts.clear();
  other.items.clear();
  other.members.clear();
}

EventValue& EventValue::operator=(const EventValue& other) {
  if (this == &other) return *this;
  // Copy first: other may be an element of this value's own array or map.
  EventValue copy(other);
  *this = std::move(copy);
  return *this;
}

EventValue& EventValue::operator=(EventValue&& other) noexcept {
  if (this == &other) return *this;
  integer = other.integer;
  real = other.real;
  flag = other.flag;
  type = other.type;
  pointer = other.pointer;
  // Take the containers out of other before ours are replaced: other may live inside them.
  std::wstring moved_text(std::move(other.text));
  std::vector<std::wstring> moved_texts(std::move(other.texts));
  EventValueList moved_items(std::move(other.items));
  EventValueMap moved_members(std::move(other.members));
  other.text.clear();
  other.texts.clear();
  other.items.clear();
  other.members.clear();
  text.swap(moved_text);
  texts.swap(moved_texts);
  items.swap(moved_items);
  members.swap(moved_members);
  return *this;
}

EventValue::~EventValue() {}

void EventValue::Clear() {
  integer = 0;
  real = 0.0;
  text.clear();
  flag = false;
  texts.clear();
  type = kEventValueEmpty;
  pointer = nullptr;
  items.clear();
  members.clear();
}

void EventValue::Reset() {
  // Detach first: destroying the array may reach values that refer back into it.
  EventValueList old_items;
  old_items.swap(items);
  EventValueMap old_members;
  old_members.swap(members);
  Clear();
}

bool EventValue::GetCallable(void** function, void** context) const {
  if (type != kEventValueArray || items.size() != 2) return false;
  if (items[0].type != kEventValuePointer || items[1].type != kEventValuePointer) return false;
  if (function != nullptr) *function = items[0].pointer;
  if (context != nullptr) *context = items[1].pointer;
  return true;
}

}  // namespace core
}  // namespace sdk
