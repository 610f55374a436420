#include "system/com/com_object.h"

#include "system/com/com_support.h"

namespace utils {
namespace com {

IComBasic::~IComBasic() {
  // Not the virtual call: a derived part is gone by now.
  if (pointer_) pointer_->Release();
  pointer_ = nullptr;
}

void IComBasic::Release() {
  if (pointer_) pointer_->Release();
  pointer_ = nullptr;
}

void IComBasic::Attach(IUnknown* pointer) {
  if (pointer_ == pointer) return;
  if (pointer_) pointer_->Release();
  pointer_ = pointer;
}

bool ITaskSchedulerCom::Create() {
  void* object = nullptr;
  if (!CreateComObject(class_id_, interface_id_, &object)) return false;
  Attach(static_cast<IUnknown*>(object));
  return true;
}

}  // namespace com
}  // namespace utils
