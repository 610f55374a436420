#pragma once
// COM for the calling thread and the creation of in-process COM objects.
//
// Object creation is switched off for the whole process when the registrations of two COM
// classes that are known targets of hijacking look tampered with; once off it stays off until
// the process ends, and every wrapper built on CreateComObject then stays empty.
//
// Nothing here throws or logs.

#include <windows.h>
#include <objbase.h>

#include <string>

#include "foundation/buffer/byte_buffer.h"

namespace utils {
namespace com {

// COM on the calling thread, for as long as the thread uses COM objects. Build it before the
// first wrapper, keep it until the last one is gone, then call Uninitialize on the same thread.
class ComInitializer {
 public:
  // Checks the COM registrations first; initialises apartment-threaded unless multithreaded,
  // and then sets the process's default COM security (the first setting in a process wins).
  explicit ComInitializer(bool multithreaded);
  // Balances the initialisation when Uninitialize was not called.
  ~ComInitializer();
  ComInitializer(const ComInitializer&) = delete;
  ComInitializer& operator=(const ComInitializer&) = delete;

  // CoUninitialize when this object's initialisation must be balanced; always true.
  bool Uninitialize();

  // COM can be used on this thread (initialised here or already, in either model).
  bool IsInitialized() const { return initialized_; }
  // This object's CoInitializeEx call is balanced by Uninitialize.
  bool MustUninitialize() const { return must_uninitialize_; }

 private:
  bool initialized_ = false;
  bool must_uninitialize_ = false;
};

// Reads the registrations of the two watched COM classes and switches COM object creation off
// for the process at the first sign of tampering. Never switches it back on.
void CheckComHijack();
bool IsComDisabled();

// An in-process object of the class with the interface asked for; false (nothing created) when
// COM creation is switched off or the creation's HRESULT is negative.
bool CreateComObject(REFCLSID class_id, REFIID interface_id, void** object);

// The default value of a key below a root given by name ("HKEY_CLASSES_ROOT"), read in the
// 64-bit registry view; an empty buffer when the key or the value is missing.
using ComRegistryReader = containers::ByteBuffer (*)(const std::wstring& root_name, const std::wstring& key);
containers::ByteBuffer ReadComRegistration(const std::wstring& root_name, const std::wstring& key);

// Number (1 to 8, in reading order) of the first registration that counts as tampered with,
// 0 when none does.
int FindComHijack(ComRegistryReader reader);

// Seams for tests. The reader replaces the registry for CheckComHijack; the creator replaces
// CoCreateInstance for CreateComObject (the switch-off still applies). Null restores the real
// call. Set them before the threads that use COM start.
ComRegistryReader SetComRegistryReader(ComRegistryReader reader);
using ComObjectCreator = HRESULT (*)(void* context, REFCLSID class_id, REFIID interface_id, void** object);
void SetComObjectCreator(ComObjectCreator creator, void* context);

}  // namespace com
}  // namespace utils
