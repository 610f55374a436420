// The core's bus handlers: events forwarded to the host's callback slots, the callables that lend
// the core's services, and the answers the core gives itself. One core is built per test with the
// host callbacks of the test's own.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/bus/tx_core.h"
#include "core/cli/cli_engine.h"
#include "core/config/tx_config.h"
#include "core/online/version_manager.h"
#include "core/protection/orvane_component.h"
#include "core/reports/report_engine.h"
#include "core/scheduler/service_reference.h"
#include "tests/core/core/core_test_support.h"
#include "foundation/sync/event.h"

using sdk::core::EventSubscriptions;
using sdk::core::EventValue;
using sdk::core::EventValueList;
using sdk::core::EventValueMap;
using sdk::core::HostCallbacks;
using sdk::core::TXCore;

namespace {

// What the slots were called with, on the test's own thread only: the scheduler and the agent
// fire events of their own on their threads, which these tests ignore.
std::mutex g_calls_lock;
// Guarded by g_calls_lock. Each entry is the slot's number, then a colon and the arguments
// separated by commas if there are any, as in "4:5,6,0,0".
std::vector<std::wstring> g_calls;
// 0 is not the id of any thread, so nothing is recorded while it has that value.
DWORD g_test_thread = 0;
bool g_slot_answer = false;       // what every boolean slot answers
// 2 is binary 10: not zero, but with the lowest bit clear, so it tells a test of that bit from a
// test for nonzero.
uint8_t g_byte_answer = 2;        // what the two lowest-bit slots answer
bool g_permission_answer = true;  // slot 6
bool g_confirmation_answer = false;  // slot 7

void Record(const std::wstring& call) {
  // The thread is compared before the lock is taken. A slot is recorded only if it runs on the
  // thread that fired the event, so the tests rely on Fire calling its handlers directly.
  if (GetCurrentThreadId() != g_test_thread) return;
  std::lock_guard<std::mutex> hold(g_calls_lock);
  g_calls.push_back(call);
}

// Used for the recorded calls and for the expected ones, so the way %p prints a pointer does not
// matter.
std::wstring Hex(const void* pointer) { return utils::FormatString(L"%p", pointer); }
std::wstring Number(int64_t value) { return std::to_wstring(value); }

void Slot0(HostCallbacks*) { Record(L"0"); }
bool Slot4(HostCallbacks*, int64_t a, int64_t b, int64_t c, int64_t d) {
  Record(L"4:" + Number(a) + L"," + Number(b) + L"," + Number(c) + L"," + Number(d));
  return g_slot_answer;
}
bool Slot5(HostCallbacks*) { Record(L"5"); return g_slot_answer; }
bool Slot6(HostCallbacks*, const std::wstring& text) { Record(L"6:" + text); return g_permission_answer; }
bool Slot7(HostCallbacks*, const std::wstring& text) { Record(L"7:" + text); return g_confirmation_answer; }
bool Slot8(HostCallbacks*, const std::wstring& a, const std::wstring& b, int64_t c, int64_t d, int64_t e, int64_t f) {
  Record(L"8:" + a + L"," + b + L"," + Number(c) + L"," + Number(d) + L"," + Number(e) + L"," + Number(f));
  return g_slot_answer;
}
bool Slot9(HostCallbacks*, const std::wstring& a, const std::wstring& b) { Record(L"9:" + a + L"," + b); return g_slot_answer; }
bool Slot10(HostCallbacks*, const std::wstring& a, const std::wstring& b) { Record(L"10:" + a + L"," + b); return g_slot_answer; }
// One body for the slots that take a single pointer. N gives each its own function and prefix, so
// an event that ends up in the wrong slot is noticed.
template <int N>
bool PointerSlot(HostCallbacks*, void* data) { Record(std::to_wstring(N) + L":" + Hex(data)); return g_slot_answer; }
uint8_t Slot14(HostCallbacks*, int64_t a, int64_t b) { Record(L"14:" + Number(a) + L"," + Number(b)); return g_byte_answer; }
uint8_t Slot15(HostCallbacks*, int32_t value) { Record(L"15:" + Number(value)); return g_byte_answer; }
void Slot17(HostCallbacks*, void* data) { Record(L"17:" + Hex(data)); }
// The brackets make the host's answer differ from its argument, which tells it from the plain echo
// given when the slot is null.
std::wstring Slot19(HostCallbacks*, const std::wstring& text) { Record(L"19:" + text); return L"[" + text + L"]"; }
bool Slot20(HostCallbacks*, int32_t a, int64_t b) { Record(L"20:" + Number(a) + L"," + Number(b)); return g_slot_answer; }
void Slot25(HostCallbacks*) { Record(L"25"); }
bool Slot27(HostCallbacks*) { Record(L"27"); return g_slot_answer; }
// The parameter has 32 bits while events carry 64-bit integers; the rows with values above 32 bits
// show what arrives here.
bool Slot28(HostCallbacks*, int32_t value) { Record(L"28:" + Number(value)); return g_slot_answer; }
bool Slot29(HostCallbacks*) { Record(L"29"); return g_slot_answer; }
bool Slot30(HostCallbacks*) { Record(L"30"); return g_slot_answer; }
void Slot31(HostCallbacks*) { Record(L"31"); }
void Slot33(HostCallbacks*, bool connected) { Record(L"33:" + Number(connected ? 1 : 0)); }
void Slot34(HostCallbacks*) { Record(L"34"); }

// Ties each slot's name to the number its function records. ForwardRows names the same numbers, so
// the two have to be changed together.
void SetEverySlot(HostCallbacks& host) {
  host.config_changed = &Slot0;
  host.software_update_download_progress = &Slot4;
  host.scanner_start_requested = &Slot5;
  host.vtscanner_upload_permission = &Slot6;
  host.vtscanner_upload_confirmation = &Slot7;
  host.vtscanner_upload_progress = &Slot8;
  host.vtscanner_upload_started = &Slot9;
  host.vtscanner_upload_finished = &Slot10;
  host.scanner_scan_progress = &PointerSlot<11>;
  host.scanner_scan_detection = &PointerSlot<12>;
  host.scanner_scan_update_detection = &PointerSlot<13>;
  host.scanner_signatures_download_progress = &Slot14;
  host.scanner_signatures_changed = &Slot15;
  host.scanner_removal_detection = &PointerSlot<16>;
  host.advert_rotate = &Slot17;
  host.advert_notification = &PointerSlot<18>;
  host.scanner_report_translate = &Slot19;
  host.orvane_status = &Slot20;
  host.orvane_installed_program = &PointerSlot<21>;
  host.orvane_windows_update = &PointerSlot<22>;
  host.orvane_program_update = &PointerSlot<23>;
  host.orvane_downloadable_program = &PointerSlot<24>;
  host.orvane_cache_modified = &Slot25;
  host.rtp_detection = &PointerSlot<26>;
  host.software_update_available = &Slot27;
  host.scan_reminder = &Slot28;
  host.marketing_check = &Slot29;
  host.review_check = &Slot30;
  host.rtp_status_changed = &Slot31;
  host.new_event = &PointerSlot<32>;
  host.ipc_status_changed = &Slot33;
  host.scheduler_reloaded = &Slot34;
}

class CoreHandlersTest : public ::testing::Test {
 protected:
  static constexpr const wchar_t* kProgramName = L"TxCoreHandlerTest";

  void SetUp() override {
    // Set before a core exists, so that calls made on this thread while it starts are recorded
    // too; ForwardRows tests clear them before each event.
    g_test_thread = GetCurrentThreadId();
    // The answers are globals shared by all tests in the process, so a value changed by one test
    // has to be put back here before the next.
    g_slot_answer = false;
    g_byte_answer = 2;
    g_permission_answer = true;
    g_confirmation_answer = false;
    ClearCalls();
    ASSERT_TRUE(directory_.Created());
  }

  void TearDown() override {
    // The core goes first, while the slots' globals and the fixture's members are still there for
    // anything it calls as it ends. A test may already have reset it; a second reset does nothing.
    core_.reset();
    g_test_thread = 0;
  }

  // A core with the given slots (slot 1 always signals the test's event), as the factory builds
  // one but with the test's own description and callbacks.
  void StartCore(const HostCallbacks& slots) {
    // The method returns void because the ASSERT macros below need that. The program name and
    // version set here are the ones get_client_info must report.
    sdk::core::ProgramConfig program;
    program.program_name.Set(kProgramName);
    program.program_version.Set(L"4.1.2.3");
    program.company.Set(L"Calvion Software");
    program.internal_name.Set(L"txcorehandlertest");
    program.installation.directory.Set(directory_.Path());
    program.installation.keep_installation_folder.Set(true);
    program.installation.no_startup_registration.Set(true);

    // A copy, so the caller's slots keep their own values while the initialization slot and its
    // event are replaced.
    HostCallbacks callbacks = slots;
    callbacks.core_initialized = &sdk::core::OnCoreInitializedHost;
    callbacks.events[HostCallbacks::kCoreInitializedEvent] = &initialized_;

    // The configuration and the command line start on a bus of their own, not the core's.
    // CallablesLendTheCoresServices checks that the command line has moved to the core's bus.
    auto first_bus = EventSubscriptions::Create();
    config_ = std::make_shared<sdk::core::TXConfig>(kProgramName, L"Calvion Software", directory_.Join(L"config.ini"),
                                                    std::wstring(), sdk::core::ConfigurationKey(), true, first_bus);
    std::shared_ptr<sdk::core::CLIEngine> cli(new sdk::core::TXCLIEngine(first_bus));
    core_ = std::make_unique<TXCore>(program, callbacks, config_, cli);
    // Waits up to 30 seconds for the core to report that it is initialized; the tests fire their
    // events only after that.
    ASSERT_EQ(initialized_.Wait(30000), static_cast<DWORD>(WAIT_OBJECT_0));
    // The fixture shares ownership of the bus, so a test can still fire events after the core is
    // gone.
    bus_ = core_->GetBus();
    ASSERT_TRUE(bus_);
  }

  static void ClearCalls() {
    std::lock_guard<std::mutex> hold(g_calls_lock);
    g_calls.clear();
  }
  // Hands over the recorded calls and leaves the list empty in one locked step, so a second call
  // returns only what was recorded in between.
  static std::vector<std::wstring> TakeCalls() {
    std::lock_guard<std::mutex> hold(g_calls_lock);
    std::vector<std::wstring> calls;
    calls.swap(g_calls);
    return calls;
  }

  void SetChoice(const wchar_t* choice) {
    // Asserted because a choice that was not stored would leave the previous one in effect for the
    // case that follows.
    ASSERT_TRUE(config_->SetString(L"/config/settings/scanner/virus_total_upload_choice", choice, false, true));
  }

  // Members are destroyed in reverse order. The scratch directory and the offline services
  // therefore outlast the core, and so does the event, whose address the core's callbacks hold.
  core_test::ScratchDirectory directory_{L"tx-core-handlers"};
  core_test::OfflineServices offline_;
  core_test::ScratchRunKey run_key_;
  utils::system::Event initialized_;
  std::shared_ptr<sdk::core::TXConfig> config_;
  std::unique_ptr<TXCore> core_;
  std::shared_ptr<EventSubscriptions> bus_;
};

// kSlot stands for whatever the slot returned; ExpectAnswer turns it into kTrue or kFalse before
// comparing.
enum Answer { kEmpty, kTrue, kFalse, kSlot };

struct ForwardRow {
  const wchar_t* event;
  // Rows with fewer arguments than the event needs show that the slot is then not called and the
  // null answer is given.
  EventValueList arguments;
  Answer answer;        // with a slot (kSlot: whatever the slot answered)
  Answer null_answer;   // with the slot null, or with too few arguments
  std::wstring call;    // the slot call it makes when the slot is set; empty for none
};

// Only its address is used, as a recognizable pointer argument; the slots print it and do not read
// through it.
int g_data = 0;
void* const kData = &g_data;

// Built at run time because the expected calls contain the printed address of g_data.
std::vector<ForwardRow> ForwardRows() {
  const std::wstring data = Hex(kData);
  EventValue pointer(kData);
  // Example: software_update_download_progress with 5 and 6 calls slot 4 as "4:5,6,0,0", the two
  // missing values being zero; with 5 alone the slot is not called and the answer is true.
  // 0x100000007 reaches a 32-bit slot as its low half, 7. Slots without a result, such as 17 or
  // 25, leave the answer to the core: true for advert_rotate, false for orvane_cache_modified.
  return {
      {L"config_changed", {}, kEmpty, kEmpty, L"0"},
      {L"software_update_download_progress", {int64_t{5}, int64_t{6}}, kSlot, kTrue, L"4:5,6,0,0"},
      {L"software_update_download_progress", {int64_t{5}}, kTrue, kTrue, L""},
      {L"scanner_start_requested", {}, kSlot, kTrue, L"5"},
      {L"software_update_available", {}, kSlot, kTrue, L"27"},
      {L"scan_reminder", {int64_t{0x100000007}}, kSlot, kTrue, L"28:7"},
      {L"review_check", {}, kSlot, kTrue, L"30"},
      {L"advert_notification", {pointer}, kSlot, kTrue, L"18:" + data},
      {L"advert_rotate", {pointer}, kTrue, kTrue, L"17:" + data},
      {L"orvane_cache_modified", {}, kFalse, kFalse, L"25"},
      {L"orvane_status", {int64_t{0x100000003}, int64_t{9}}, kSlot, kTrue, L"20:3,9"},
      {L"orvane_status", {int64_t{3}}, kTrue, kTrue, L""},
      {L"orvane_installed_program", {pointer}, kSlot, kTrue, L"21:" + data},
      {L"orvane_windows_update", {pointer}, kSlot, kTrue, L"22:" + data},
      {L"orvane_downloadable_program", {pointer}, kSlot, kTrue, L"24:" + data},
      {L"orvane_program_update", {pointer}, kSlot, kTrue, L"23:" + data},
      {L"vtscanner_upload_progress",
       {L"a", L"b", int64_t{1}, int64_t{2}, int64_t{3}, int64_t{4}},
       kSlot,
       kTrue,
       L"8:a,b,1,2,3,4"},
      {L"vtscanner_upload_progress", {L"a", L"b", int64_t{1}, int64_t{2}, int64_t{3}}, kTrue, kTrue, L""},
      {L"vtscanner_upload_started", {L"a", L"b"}, kSlot, kTrue, L"9:a,b"},
      {L"vtscanner_upload_started", {L"a"}, kTrue, kTrue, L""},
      {L"vtscanner_upload_finished", {L"a", L"b"}, kSlot, kTrue, L"10:a,b"},
      {L"scanner_signatures_changed", {int64_t{7}}, kFalse, kTrue, L"15:7"},  // byte 2: lowest bit clear
      {L"scanner_signatures_download_progress", {int64_t{1}, int64_t{2}}, kFalse, kTrue, L"14:1,2"},
      {L"scanner_exclusions_changed", {}, kTrue, kTrue, L""},
      {L"scanner_scan_progress", {pointer}, kSlot, kTrue, L"11:" + data},
      {L"scanner_scan_detection", {pointer}, kSlot, kTrue, L"12:" + data},
      {L"scanner_scan_update_detection", {pointer}, kSlot, kTrue, L"13:" + data},
      {L"scanner_removal_detection", {pointer}, kSlot, kTrue, L"16:" + data},
      {L"scanner_removal_detection", {}, kTrue, kTrue, L""},
      {L"marketing_check", {}, kSlot, kTrue, L"29"},
      {L"telemetry_populate", {}, kEmpty, kEmpty, L""},
      {L"rtp_detection", {pointer}, kSlot, kTrue, L"26:" + data},
      {L"rtp_status_changed", {}, kTrue, kTrue, L"31"},
      {L"new_event", {pointer}, kSlot, kTrue, L"32:" + data},
      {L"ipc_status_changed", {true}, kTrue, kTrue, L"33:1"},
      {L"scheduler_reloaded", {}, kTrue, kTrue, L"34"},
  };
}

void ExpectAnswer(const EventValue& value, Answer expected, bool slot_answer, const std::wstring& what) {
  // Must come first, since the comparisons below know only empty, true and false.
  if (expected == kSlot) expected = slot_answer ? kTrue : kFalse;
  if (expected == kEmpty) {
    EXPECT_TRUE(value.IsEmpty()) << what;
    return;
  }
  // The type is asserted before the flag is read: a value of another type could have a matching
  // flag without being a boolean answer.
  ASSERT_EQ(value.Type(), sdk::core::kEventValueBool) << what;
  EXPECT_EQ(value.flag, expected == kTrue) << what;
}

}  // namespace

TEST_F(CoreHandlersTest, EveryForwardedEventReachesItsSlotWithItsArguments) {
  HostCallbacks slots;
  SetEverySlot(slots);
  StartCore(slots);

  // Two passes, because with one a fixed answer could look like the slot's. Rows marked kSlot must
  // change with it, the others must not.
  for (bool answer : {false, true}) {
    g_slot_answer = answer;
    for (const ForwardRow& row : ForwardRows()) {
      // Drops calls from the core's start or from the previous row, so that what is taken below
      // belongs to this event alone.
      ClearCalls();
      const EventValue value = bus_->Fire(row.event, row.arguments);
      const std::wstring what = std::wstring(row.event) + L" with " + std::to_wstring(row.arguments.size()) +
                                L" arguments, slots answering " + (answer ? L"true" : L"false");
      ExpectAnswer(value, row.answer, answer, what);
      const std::vector<std::wstring> calls = TakeCalls();
      if (row.call.empty()) {
        EXPECT_TRUE(calls.empty()) << what;
      } else {
        // Compared with a list of one, so a second call to the same slot or to another fails as
        // well.
        EXPECT_EQ(calls, std::vector<std::wstring>{row.call}) << what;
      }
    }
  }

  // Only the lowest bit of the signature slots' byte counts.
  g_byte_answer = 3;
  EXPECT_TRUE(bus_->Fire(L"scanner_signatures_changed", {int64_t{1}}).flag);
  EXPECT_TRUE(bus_->Fire(L"scanner_signatures_download_progress", {int64_t{1}, int64_t{2}}).flag);
}

TEST_F(CoreHandlersTest, NullSlotsGiveEachEventItsDefaultAnswer) {
  StartCore(HostCallbacks());
  for (const ForwardRow& row : ForwardRows()) {
    const EventValue value = bus_->Fire(row.event, row.arguments);
    // The true passed as the slot's answer has no effect: no row has kSlot as its null answer.
    ExpectAnswer(value, row.null_answer, true, row.event);
  }
  EXPECT_TRUE(TakeCalls().empty());

  // Translation without a slot echoes its argument.
  EXPECT_EQ(bus_->Fire(L"scanner_report_translate", {L"Threats found"}).text, L"Threats found");
  // Without an argument the answer is an empty string, not an empty value, so a caller can use the
  // text either way.
  EXPECT_EQ(bus_->Fire(L"scanner_report_translate").Type(), sdk::core::kEventValueString);
  EXPECT_EQ(bus_->Fire(L"scanner_report_translate").text, L"");
}

TEST_F(CoreHandlersTest, TranslationGoesThroughTheHost) {
  HostCallbacks slots;
  slots.scanner_report_translate = &Slot19;
  StartCore(slots);
  EXPECT_EQ(bus_->Fire(L"scanner_report_translate", {L"Threats found"}).text, L"[Threats found]");
  EXPECT_EQ(TakeCalls(), std::vector<std::wstring>{L"19:Threats found"});
  // The slot is set, but without an argument it is not called: the answer is empty, not the "[]"
  // that Slot19 would give.
  EXPECT_EQ(bus_->Fire(L"scanner_report_translate").text, L"");
  EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(CoreHandlersTest, UploadRequestAsksPermissionThenTheChoiceThenTheUser) {
  struct Case {
    // False leaves the permission slot null, which counts as permission given; the permission
    // field then has no effect.
    bool permission_slot;
    bool permission;
    const wchar_t* choice;
    bool confirmation_slot;
    bool confirmation;
    bool expected;
    // The slots that must be called, in this order: permission (6) before confirmation (7).
    std::vector<std::wstring> calls;
  };
  // With permission, "always" gives true and "never" false without asking the user. Any other
  // choice goes to the confirmation slot, and a null slot there counts as yes. "Always" with a
  // capital is such another choice, so slot 7 is asked and its false is the answer.
  const std::vector<Case> cases = {
      {false, true, L"always", false, false, true, {}},
      {false, true, L"never", false, false, false, {}},
      {false, true, L"ask", false, false, true, {}},
      {false, true, L"ask", true, false, false, {L"7:sample.exe"}},
      {true, true, L"always", true, false, true, {L"6:sample.exe"}},
      {true, true, L"never", true, true, false, {L"6:sample.exe"}},
      {true, true, L"Always", true, false, false, {L"6:sample.exe", L"7:sample.exe"}},  // exact comparison
      // Without permission the choice is not read: the user is asked.
      {true, false, L"always", true, false, false, {L"6:sample.exe", L"7:sample.exe"}},
      {true, false, L"never", true, true, true, {L"6:sample.exe", L"7:sample.exe"}},
  };
  HostCallbacks slots;
  slots.vtscanner_upload_permission = &Slot6;
  slots.vtscanner_upload_confirmation = &Slot7;
  StartCore(slots);

  // A reference to the core's own slots: a change counts from the next event, so one core can
  // serve all cases.
  HostCallbacks& host = core_->GetHostCallbacks();
  for (const Case& c : cases) {
    host.vtscanner_upload_permission = c.permission_slot ? &Slot6 : nullptr;
    host.vtscanner_upload_confirmation = c.confirmation_slot ? &Slot7 : nullptr;
    g_permission_answer = c.permission;
    g_confirmation_answer = c.confirmation;
    // The choice is stored before the calls are cleared, so that nothing the store sets off can be
    // taken for a call of the request.
    SetChoice(c.choice);
    ClearCalls();
    const EventValue value = bus_->Fire(L"vtscanner_upload_request", {L"sample.exe"});
    const std::wstring what = std::wstring(L"choice ") + c.choice + L", permission slot " +
                              (c.permission_slot ? L"set" : L"null") + L", permission " +
                              (c.permission ? L"true" : L"false");
    ASSERT_EQ(value.Type(), sdk::core::kEventValueBool) << what;
    EXPECT_EQ(value.flag, c.expected) << what;
    EXPECT_EQ(TakeCalls(), c.calls) << what;
  }

  // No argument: true, nobody asked.
  EXPECT_TRUE(bus_->Fire(L"vtscanner_upload_request").flag);
  EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(CoreHandlersTest, CallablesLendTheCoresServices) {
  StartCore(HostCallbacks());
  using sdk::scheduler::RequestService;

  // Compares the pointers, so the callable has to lend the very object the core holds, not an
  // equal copy.
  EXPECT_EQ(RequestService<sdk::core::SDKConfig>(bus_, L"get_config_callback"), core_->GetConfig());
  EXPECT_EQ(RequestService<sdk::core::VersionManager>(bus_, L"get_version_callback"), core_->GetVersionManager());
  // Two null pointers would also have passed the comparison above; this rules that out. The report
  // engine and the command line get the same check.
  EXPECT_TRUE(core_->GetVersionManager());
  EXPECT_EQ(RequestService<sdk::reporting::ReportEngine>(bus_, L"get_reporting_callback"), core_->GetReportEngine());
  EXPECT_TRUE(core_->GetReportEngine());
  EXPECT_EQ(core_->GetReportEngine()->GetPath(), directory_.Join(L"reports"));
  EXPECT_EQ(RequestService<sdk::core::CLIEngine>(bus_, L"get_cli_callback"), core_->GetCommandLine());
  EXPECT_TRUE(core_->GetCommandLine());
  // The command line moved onto the core's bus.
  EXPECT_EQ(core_->GetCommandLine()->Bus(), bus_);

  // The Orvane component is lent only once someone hands it over.
  EXPECT_FALSE(RequestService<sdk::core::OrvaneComponent>(bus_, L"get_orvane_callback"));
  auto orvane = std::make_shared<sdk::core::OrvaneComponent>();
  // Watches the component without owning it. Once the test drops its own pointer below, the core's
  // is what keeps the object alive.
  std::weak_ptr<sdk::core::OrvaneComponent> watched = orvane;
  core_->SetOrvaneComponent(orvane);
  orvane.reset();
  // Both temporary pointers are gone at the end of the statement, so the check after it shows that
  // the core still holds the component.
  EXPECT_EQ(RequestService<sdk::core::OrvaneComponent>(bus_, L"get_orvane_callback"), watched.lock());
  EXPECT_FALSE(watched.expired());

  core_.reset();
  EXPECT_TRUE(watched.expired());  // released at clean-up
  // The bus outlives the core because the fixture holds it, but the callable is gone, so the event
  // has no answer at all.
  EXPECT_TRUE(bus_->Fire(L"get_orvane_callback").IsEmpty());
}

TEST_F(CoreHandlersTest, ClientInfoFillsTheCallersMap) {
  StartCore(HostCallbacks());

  // The map belongs to the caller and travels as a plain pointer inside the event, so it must
  // exist until Fire returns. The handler overwrites the keys it knows and leaves others, such as
  // scanstep, as they are.
  EventValueMap info;
  info[L"status"] = EventValue(L"stale");
  info[L"scanstep"] = EventValue(L"kept");
  // The cast makes the argument a pointer value, which is how the event expects its map.
  const EventValue answer = bus_->Fire(L"get_client_info", {static_cast<void*>(&info)});
  ASSERT_EQ(answer.Type(), sdk::core::kEventValueBool);
  EXPECT_TRUE(answer.flag);
  EXPECT_EQ(info[L"status"].text, L"Online");
  EXPECT_EQ(info[L"name"].text, kProgramName);
  EXPECT_EQ(info[L"version"].text, L"4.1.2.3");
  EXPECT_EQ(info[L"available"].text, L"0.0.0.0");  // the check failed: nothing named
  EXPECT_EQ(info[L"outdated"].Type(), sdk::core::kEventValueBool);
  EXPECT_FALSE(info[L"outdated"].flag);
  // These two depend on the machine the test runs on, so only their presence can be checked.
  EXPECT_FALSE(info[L"machineid"].text.empty());
  EXPECT_FALSE(info[L"operatingsystem"].text.empty());
  EXPECT_EQ(info[L"scanstep"].text, L"kept");

  // No map, or no argument: no answer.
  EXPECT_TRUE(bus_->Fire(L"get_client_info", {static_cast<void*>(nullptr)}).IsEmpty());
  EXPECT_TRUE(bus_->Fire(L"get_client_info").IsEmpty());

  // Not outdated: no update is launched.
  const EventValue update = bus_->Fire(L"software_update_requested");
  ASSERT_EQ(update.Type(), sdk::core::kEventValueBool);
  EXPECT_FALSE(update.flag);
}

TEST_F(CoreHandlersTest, ProxySettingsAndConfigurationReloadComeFromTheStore) {
  StartCore(HostCallbacks());
  ASSERT_TRUE(config_->SetString(L"/config/network/proxy_url", L"http://proxy.test:8080", false, true));
  ASSERT_TRUE(config_->SetString(L"/config/network/proxy_user", L"someone", false, true));
  EXPECT_EQ(bus_->Fire(L"get_proxy_url").text, L"http://proxy.test:8080");
  EXPECT_EQ(bus_->Fire(L"get_proxy_user").text, L"someone");
  // No password was stored: the answer is still of string type, with an empty text, rather than an
  // empty value.
  EXPECT_EQ(bus_->Fire(L"get_proxy_password").Type(), sdk::core::kEventValueString);
  EXPECT_EQ(bus_->Fire(L"get_proxy_password").text, L"");

  // "rtp_client_initialized" reloads the store: the read-only store's in-memory change is gone.
  SetChoice(L"never");
  // Shows that the change took effect first; otherwise the "always" read after the reload would
  // prove nothing.
  EXPECT_EQ(config_->GetVirusTotalUploadChoice(), L"never");
  EXPECT_TRUE(bus_->Fire(L"rtp_client_initialized").IsEmpty());
  EXPECT_EQ(config_->GetVirusTotalUploadChoice(), L"always");
  // The reload drops the proxy address as well: it had been set only in memory, like the choice.
  EXPECT_EQ(bus_->Fire(L"get_proxy_url").text, L"");
}
