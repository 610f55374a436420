#pragma once
// The tagged value carried by the named-event bus (arguments and answers) and used for the
// defaults of the configuration tree. Every member is carried at once; the tag says which one is
// meaningful. An empty value (tag 0) means that nobody answered.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sdk {
namespace core {

enum EventValueType : int32_t {
  kEventValueEmpty = 0,
  kEventValueString = 1,
  kEventValueInt64 = 2,
  kEventValueBool = 4,
  kEventValueStringList = 5,
  kEventValueArray = 6,
  kEventValuePointer = 8,  // a function, a context object or a record the firer owns
};

class EventValue;
using EventValueList = std::vector<EventValue>;
using EventValueMap = std::map<std::wstring, EventValue>;

class EventValue {
 public:
  EventValue();
  EventValue(const std::wstring& value);
  EventValue(const wchar_t* value);  // null gives an empty text
  EventValue(int64_t value);
  EventValue(int32_t value) : EventValue(static_cast<int64_t>(value)) {}
  EventValue(uint32_t value) : EventValue(static_cast<int64_t>(value)) {}
  EventValue(long value) : EventValue(static_cast<int64_t>(value)) {}
  EventValue(unsigned long value) : EventValue(static_cast<int64_t>(value)) {}
  EventValue(uint64_t value) : EventValue(static_cast<int64_t>(value)) {}
  EventValue(bool value);
  EventValue(const std::vector<std::wstring>& value);
  EventValue(const EventValueList& value);
  EventValue(void* value);
  EventValue(const void* value) : EventValue(const_cast<void*>(value)) {}
  EventValue(std::nullptr_t) : EventValue(static_cast<void*>(nullptr)) {}

  EventValue(const EventValue& other);
  EventValue(EventValue&& other) noexcept;
  EventValue& operator=(const EventValue& other);
  EventValue& operator=(EventValue&& other) noexcept;
  ~EventValue();

  // A callable: an array of exactly two pointers, the function and the context passed to it.
  template <typename Function>
  static EventValue MakeCallable(Function* function, void* context) {
    EventValueList pair;
    pair.emplace_back(reinterpret_cast<void*>(function));
    pair.emplace_back(context);
    return EventValue(pair);
  }
  // The two pointers of a callable, or false when the value is not one.
  bool GetCallable(void** function, void** context) const;

  // Every member back to its empty state, tag 0.
  void Reset();

  int32_t Type() const { return type; }
  bool IsEmpty() const { return type == kEventValueEmpty; }

  // Copies of the text members.
  std::wstring GetText() const { return text; }
  std::vector<std::wstring> GetTexts() const { return texts; }
  EventValueList GetItems() const { return items; }
  EventValueMap GetMembers() const { return members; }

  // Members in the value's layout order; integer, flag and pointer are read directly.
  int64_t integer;
  double real;
  std::wstring text;
  bool flag;
  std::vector<std::wstring> texts;
  int32_t type;
  void* pointer;
  EventValueList items;
  EventValueMap members;

 private:
  void Clear();
};

}  // namespace core
}  // namespace sdk
