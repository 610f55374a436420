#pragma once
// Behaviour-free base classes.

namespace utils {
namespace templ {

// Base of classes whose objects own a resource and must never be copied or moved by value.
class INonCopyable {
 public:
  INonCopyable() = default;
  INonCopyable(const INonCopyable&) = delete;
  INonCopyable& operator=(const INonCopyable&) = delete;
  virtual ~INonCopyable() = 0;
};

inline INonCopyable::~INonCopyable() {}

// Base of classes used through base pointers: gives them a virtual destructor.
class IPolymorphic {
 public:
  virtual ~IPolymorphic() = 0;
};

inline IPolymorphic::~IPolymorphic() {}

}  // namespace templ
}  // namespace utils
