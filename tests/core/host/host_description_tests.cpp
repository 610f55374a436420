#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/bus/host_callbacks.h"
#include "core/bus/program_config.h"
#include "foundation/sync/event.h"

using sdk::core::HostCallbacks;
using sdk::core::IProgramConfigItem;
using sdk::core::ProgramConfig;
using sdk::core::ProgramConfigStringPair;
using utils::system::Event;

namespace {

struct ItemCase {
  const char* label;
  const IProgramConfigItem* item;
  bool unset;
};

std::vector<ItemCase> Items(const ProgramConfig& c) {
  return {
      {"program_name", &c.program_name, true},
      {"service_name", &c.service_name, true},
      {"name_pair.first", &c.name_pair.first, true},
      {"name_pair.second", &c.name_pair.second, true},
      {"program_version", &c.program_version, true},
      {"secondary_version", &c.secondary_version, true},
      {"company", &c.company, true},
      {"internal_name", &c.internal_name, true},
      {"secondary_name", &c.secondary_name, true},
      {"module", &c.module, false},
      {"reserved_text", &c.reserved_text, true},
      {"installation.directory", &c.installation.directory, true},
      {"installation.reserved_text", &c.installation.reserved_text, true},
      {"installation.keep_installation_folder", &c.installation.keep_installation_folder, false},
      {"installation.no_startup_registration", &c.installation.no_startup_registration, false},
      {"allowed_types", &c.allowed_types, true},
      {"updater_disabled", &c.updater_disabled, false},
      {"reserved_switch", &c.reserved_switch, false},
      {"report_limit", &c.report_limit, false},
      {"report_load_whole", &c.report_load_whole, false},
      {"reserved_flag", &c.reserved_flag, false},
  };
}

// The factory's callback: signals the host event named in the record it is handed.
bool SignalCoreInitialized(HostCallbacks* callbacks) {
  Event* event = callbacks->FindEvent(HostCallbacks::kCoreInitializedEvent);
  return event != nullptr && event->Set();
}

}  // namespace

TEST(ProgramConfigTest, DefaultsAreAssignedAndEverythingElseIsUnsetAndEmpty) {
  const ProgramConfig config;
  for (const ItemCase& c : Items(config)) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.item->IsUnset(), c.unset);
    EXPECT_EQ(c.item->reserved, 0);
  }
  EXPECT_EQ(config.report_limit.Get(), 25);
  EXPECT_TRUE(config.report_load_whole.Get());
  EXPECT_FALSE(config.installation.keep_installation_folder.Get());
  EXPECT_FALSE(config.installation.no_startup_registration.Get());
  EXPECT_FALSE(config.updater_disabled.Get());
  EXPECT_FALSE(config.reserved_switch.Get());
  EXPECT_FALSE(config.reserved_flag.Get());
  EXPECT_EQ(config.module.Get(), nullptr);
  EXPECT_EQ(config.program_name.Get(), L"");
  EXPECT_TRUE(config.allowed_types.Get().empty());
  EXPECT_TRUE(config.named_pairs.empty());
}

TEST(ProgramConfigTest, CopyIsIndependentAndKeepsMarks) {
  ProgramConfig original;
  original.program_name.Set(L"TarvexDLL");
  original.installation.directory.Set(L"C:\\Program Files\\Tarvex");
  original.module.Set(reinterpret_cast<HMODULE>(static_cast<intptr_t>(0x10000000)));
  original.allowed_types.Set({L"a", L"b"});
  ProgramConfigStringPair pair;
  pair.first.Set(L"x");
  original.named_pairs[L"key"] = pair;

  const ProgramConfig copy(original);
  original.program_name.Set(L"changed");
  original.allowed_types.Set({});
  original.named_pairs.clear();

  EXPECT_EQ(copy.program_name.Get(), L"TarvexDLL");
  EXPECT_EQ(copy.installation.directory.Get(), L"C:\\Program Files\\Tarvex");
  EXPECT_EQ(copy.module.Value(), 0x10000000);
  EXPECT_EQ(copy.allowed_types.Get(), (std::vector<std::wstring>{L"a", L"b"}));
  ASSERT_EQ(copy.named_pairs.count(L"key"), 1u);
  EXPECT_EQ(copy.named_pairs.at(L"key").first.Get(), L"x");
  EXPECT_FALSE(copy.named_pairs.at(L"key").first.IsUnset());
  EXPECT_TRUE(copy.named_pairs.at(L"key").second.IsUnset());
  const ProgramConfig fresh;
  const std::vector<ItemCase> copied = Items(copy);
  const std::vector<ItemCase> defaults = Items(fresh);
  for (size_t i = 0; i < copied.size(); ++i) {
    SCOPED_TRACE(copied[i].label);
    const bool assigned_here = copied[i].item == &copy.program_name || copied[i].item == &copy.installation.directory ||
                               copied[i].item == &copy.allowed_types;
    EXPECT_EQ(copied[i].item->IsUnset(), defaults[i].unset && !assigned_here);
  }
}

TEST(HostCallbacksTest, FreshRecordHasNoSlotsAndNoEvents) {
  const HostCallbacks callbacks;
  for (size_t slot = 0; slot < HostCallbacks::kSlotCount; ++slot) EXPECT_FALSE(callbacks.IsSlotSet(slot)) << slot;
  EXPECT_FALSE(callbacks.IsSlotSet(HostCallbacks::kSlotCount));
  EXPECT_TRUE(callbacks.events.empty());
  EXPECT_EQ(callbacks.FindEvent(HostCallbacks::kCoreInitializedEvent), nullptr);
}

TEST(HostCallbacksTest, CopiesShareTheHostsEventsAndSlots) {
  Event host_event;
  ASSERT_NE(host_event.Handle(), nullptr);
  HostCallbacks host;
  host.core_initialized = SignalCoreInitialized;
  host.events[HostCallbacks::kCoreInitializedEvent] = &host_event;

  auto copy = std::make_unique<HostCallbacks>(host);
  EXPECT_TRUE(copy->IsSlotSet(1));
  EXPECT_EQ(copy->FindEvent(HostCallbacks::kCoreInitializedEvent), &host_event);
  EXPECT_TRUE(copy->core_initialized(copy.get()));
  copy.reset();
  // Signalled through the copy, and still open after the copy is gone.
  EXPECT_TRUE(host_event.IsSet());

  HostCallbacks without_event;
  without_event.core_initialized = SignalCoreInitialized;
  EXPECT_FALSE(without_event.core_initialized(&without_event));
}
