#pragma once
// Owners of one COM interface reference each. The service wrappers create their object through
// CreateComObject; the object wrappers adopt a reference that a method of another wrapper
// obtained. Destroying a wrapper releases its reference.

#include <windows.h>
#include <objbase.h>

#include <memory>
#include <new>

#include "foundation/sync/templ.h"

namespace utils {
namespace com {

class IComBasic : public templ::INonCopyable {
 public:
  // Adopts one reference (null for an empty wrapper).
  explicit IComBasic(IUnknown* pointer = nullptr) : pointer_(pointer) {}
  ~IComBasic() override;

  // Releases the held reference and leaves the wrapper empty.
  virtual void Release();

  bool IsEmpty() const { return pointer_ == nullptr; }

 protected:
  IUnknown* Pointer() const { return pointer_; }
  // Adopts a reference, releasing the one held before.
  void Attach(IUnknown* pointer);

 private:
  IUnknown* pointer_;
};

class IComObject : public IComBasic {
 public:
  using IComBasic::IComBasic;
};

// A Task Scheduler service object, created from its class and interface identifiers.
class ITaskSchedulerCom : public IComObject {
 public:
  ITaskSchedulerCom(REFCLSID class_id, REFIID interface_id) : class_id_(class_id), interface_id_(interface_id) {}

  // Creates the object (in-process) into the wrapper; false when COM creation is off or fails.
  virtual bool Create();

  bool IsReady() const { return ready_; }

 protected:
  void SetReady(bool ready) { ready_ = ready; }

 private:
  CLSID class_id_;
  IID interface_id_;
  bool ready_ = false;
};

// The wrapper for a reference a COM method handed out, or null when the method did not answer
// S_OK or handed out nothing; a reference that is not kept is released.
template <typename Wrapper, typename Interface>
std::unique_ptr<Wrapper> AdoptInterface(HRESULT result, Interface* pointer) {
  if (!pointer) return nullptr;
  std::unique_ptr<Wrapper> wrapper(new (std::nothrow) Wrapper(pointer));
  if (!wrapper) {
    pointer->Release();
    return nullptr;
  }
  if (result != S_OK) return nullptr;
  return wrapper;
}

}  // namespace com
}  // namespace utils
