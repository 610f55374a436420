#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/bus/event_subscriptions.h"
#include "foundation/sync/synchronization.h"

using sdk::core::EventSubscriptions;
using sdk::core::EventValue;
using sdk::core::EventValueList;

namespace {

// A handler's context: who it is, what it answers, and where it records that it ran.
struct Recorder {
  int id;
  EventValue answer;
  std::vector<int>* calls;
  EventValueList seen_arguments;
};

EventValue RecordingHandler(void* context, const EventValueList& arguments) {
  auto* recorder = static_cast<Recorder*>(context);
  recorder->calls->push_back(recorder->id);
  recorder->seen_arguments = arguments;
  return recorder->answer;
}

struct Registration {
  int id;  // also the owner
  int32_t priority;
  EventValue answer;
  bool null_handler;
};

struct FireCase {
  const char* label;
  std::vector<Registration> registrations;
  std::vector<int> expected_calls;
  EventValue expected_answer;
};

void ExpectSameValue(const EventValue& actual, const EventValue& expected) {
  EXPECT_EQ(actual.Type(), expected.Type());
  EXPECT_EQ(actual.text, expected.text);
  EXPECT_EQ(actual.integer, expected.integer);
  EXPECT_EQ(actual.flag, expected.flag);
}

}  // namespace

TEST(EventSubscriptionsTest, HandlersRunByPriorityThenSubscriptionOrderUntilOneAnswers) {
  const EventValue none;
  const FireCase cases[] = {
      {"nobody subscribed", {}, {}, none},
      {"higher priority answers first", {{1, 1, EventValue(L"low"), false}, {2, 10, EventValue(L"high"), false}}, {2},
       EventValue(L"high")},
      {"empty answer passes the event on", {{1, 10, none, false}, {2, 1, EventValue(int64_t{5}), false}}, {1, 2},
       EventValue(int64_t{5})},
      {"ties keep subscription order", {{1, 3, none, false}, {2, 3, EventValue(L"second"), false}, {3, 3, EventValue(L"third"), false}},
       {1, 2}, EventValue(L"second")},
      {"false is an answer", {{1, 9, EventValue(false), false}, {2, 1, EventValue(true), false}}, {1}, EventValue(false)},
      {"null handler is skipped", {{1, 9, EventValue(L"never"), true}, {2, 1, EventValue(L"ok"), false}}, {2},
       EventValue(L"ok")},
      {"nobody answers", {{1, 0, none, false}, {2, -4, none, false}, {3, 8, none, false}}, {3, 1, 2}, none},
      {"mixed", {{1, 5, none, false}, {2, 10, none, false}, {3, 5, EventValue(L"x"), false}, {4, -1, EventValue(7), false}},
       {2, 1, 3}, EventValue(L"x")},
  };
  for (const FireCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto bus = EventSubscriptions::Create();
    std::vector<int> calls;
    std::vector<std::unique_ptr<Recorder>> recorders;
    for (const Registration& r : c.registrations) {
      recorders.emplace_back(new Recorder{r.id, r.answer, &calls, {}});
      ASSERT_TRUE(bus->Subscribe(L"event", int64_t{r.id}, r.null_handler ? nullptr : &RecordingHandler,
                                 recorders.back().get(), r.priority));
    }
    const size_t names = bus->NameCount();
    EventValue answer = bus->Fire(L"event", {EventValue(L"arg"), EventValue(3)});
    EXPECT_EQ(calls, c.expected_calls);
    ExpectSameValue(answer, c.expected_answer);
    EXPECT_EQ(bus->NameCount(), names) << "firing creates no entry";
    for (const auto& recorder : recorders) {
      if (recorder->seen_arguments.empty()) continue;
      ASSERT_EQ(recorder->seen_arguments.size(), 2u);
      EXPECT_EQ(recorder->seen_arguments[0].text, L"arg");
      EXPECT_EQ(recorder->seen_arguments[1].integer, 3);
    }
  }
}

TEST(EventSubscriptionsTest, SecondSubscriptionOfAnOwnerUnderOneNameIsRefused) {
  auto bus = EventSubscriptions::Create();
  std::vector<int> calls;
  Recorder first{1, EventValue(L"first"), &calls, {}};
  Recorder second{2, EventValue(L"second"), &calls, {}};
  int owner = 0;
  ASSERT_TRUE(bus->Subscribe(L"a", &owner, &RecordingHandler, &first, 1));
  EXPECT_FALSE(bus->Subscribe(L"a", &owner, &RecordingHandler, &second, 100));
  EXPECT_TRUE(bus->Subscribe(L"b", &owner, &RecordingHandler, &second, 1)) << "other names are fine";
  EXPECT_EQ(bus->Fire(L"a").text, L"first");
  ASSERT_EQ(bus->Subscriptions(L"a").size(), 1u);
  EXPECT_EQ(bus->Subscriptions(L"a")[0].priority, 1);
  size_t index = 99;
  const auto list = bus->Subscriptions(L"b");
  EXPECT_NE(EventSubscriptions::FindSubscription(list, EventSubscriptions::OwnerId(&owner), &index), nullptr);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(EventSubscriptions::FindSubscription(list, 12345), nullptr);
}

TEST(EventSubscriptionsTest, UnsubscribeAllRemovesTheOwnerEverywhereAndKeepsNames) {
  auto bus = EventSubscriptions::Create();
  std::vector<int> calls;
  Recorder leaving{1, EventValue(L"leaving"), &calls, {}};
  Recorder staying{2, EventValue(L"staying"), &calls, {}};
  ASSERT_TRUE(bus->Subscribe(L"x", int64_t{1}, &RecordingHandler, &leaving, 10));
  ASSERT_TRUE(bus->Subscribe(L"x", int64_t{2}, &RecordingHandler, &staying, 1));
  ASSERT_TRUE(bus->Subscribe(L"y", int64_t{1}, &RecordingHandler, &leaving, 1));
  EXPECT_TRUE(bus->UnsubscribeAll(int64_t{1}));
  EXPECT_EQ(bus->Fire(L"x").text, L"staying");
  EXPECT_TRUE(bus->Fire(L"y").IsEmpty());
  EXPECT_EQ(calls, std::vector<int>{2});
  EXPECT_TRUE(bus->HasName(L"y"));
  EXPECT_TRUE(bus->Subscriptions(L"y").empty());
  EXPECT_TRUE(bus->UnsubscribeAll(int64_t{777})) << "an unknown owner is no error";
  EXPECT_TRUE(bus->Subscribe(L"y", int64_t{1}, &RecordingHandler, &leaving, 1));
  EXPECT_EQ(bus->Fire(L"y").text, L"leaving");
}

// --- Handlers that use the bus while it fires ---------------------------------------------------

namespace {

struct Reentrant {
  std::shared_ptr<EventSubscriptions> bus;
  std::vector<std::wstring> log;
  int depth = 0;
};

EventValue OuterHandler(void* context, const EventValueList&) {
  auto* r = static_cast<Reentrant*>(context);
  r->log.push_back(L"outer");
  // Nested fire, subscribe and unsubscribe: each needs the bus lock, which must not be held.
  EventValue inner = r->bus->Fire(L"inner", {EventValue(L"from outer")});
  r->bus->Subscribe(L"late", r, [](void*, const EventValueList&) { return EventValue(L"late"); }, nullptr, 0);
  r->bus->UnsubscribeAll(int64_t{42});
  return EventValue(L"outer saw " + inner.text);
}

EventValue InnerHandler(void* context, const EventValueList& arguments) {
  auto* r = static_cast<Reentrant*>(context);
  r->log.push_back(L"inner:" + (arguments.empty() ? std::wstring() : arguments[0].text));
  return EventValue(L"inner");
}

}  // namespace

TEST(EventSubscriptionsTest, HandlersMayFireSubscribeAndUnsubscribeWithoutDeadlock) {
  Reentrant r;
  r.bus = EventSubscriptions::Create();
  ASSERT_TRUE(r.bus->Subscribe(L"outer", &r, &OuterHandler, &r, 0));
  ASSERT_TRUE(r.bus->Subscribe(L"inner", &r, &InnerHandler, &r, 0));
  EventValue answer;
  bool finished = false;
  // A deadlock would hang here; run the fire on a thread so the test fails instead.
  struct Job {
    Reentrant* r;
    EventValue* answer;
    bool* finished;
  } job{&r, &answer, &finished};
  struct Run {
    static DWORD WINAPI Fire(void* p) {
      auto* j = static_cast<Job*>(p);
      *j->answer = j->r->bus->Fire(L"outer");
      *j->finished = true;
      return 0;
    }
  };
  HANDLE thread = CreateThread(nullptr, 0, &Run::Fire, &job, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  const DWORD waited = WaitForSingleObject(thread, 30000);
  CloseHandle(thread);
  ASSERT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "nested use of the bus deadlocked";
  ASSERT_TRUE(finished);
  EXPECT_EQ(answer.text, L"outer saw inner");
  EXPECT_EQ(r.log, (std::vector<std::wstring>{L"outer", L"inner:from outer"}));
  EXPECT_EQ(r.bus->Fire(L"late").text, L"late");
}

namespace {

struct Unsubscriber {
  std::shared_ptr<EventSubscriptions> bus;
  std::vector<int>* calls;
};

EventValue UnsubscribesOthers(void* context, const EventValueList&) {
  auto* u = static_cast<Unsubscriber*>(context);
  u->calls->push_back(1);
  u->bus->UnsubscribeAll(int64_t{2});
  return EventValue();
}

}  // namespace

TEST(EventSubscriptionsTest, UnsubscribeDuringFireTakesEffectFromTheNextFire) {
  auto bus = EventSubscriptions::Create();
  std::vector<int> calls;
  Unsubscriber unsubscriber{bus, &calls};
  Recorder victim{2, EventValue(L"victim"), &calls, {}};
  ASSERT_TRUE(bus->Subscribe(L"e", int64_t{1}, &UnsubscribesOthers, &unsubscriber, 10));
  ASSERT_TRUE(bus->Subscribe(L"e", int64_t{2}, &RecordingHandler, &victim, 1));
  // The running fire works on its copy: the victim still answers this time.
  EXPECT_EQ(bus->Fire(L"e").text, L"victim");
  EXPECT_EQ(calls, (std::vector<int>{1, 2}));
  calls.clear();
  EXPECT_TRUE(bus->Fire(L"e").IsEmpty());
  EXPECT_EQ(calls, std::vector<int>{1});
}

// --- Concurrency --------------------------------------------------------------------------------

namespace {

struct StressState {
  std::shared_ptr<EventSubscriptions> bus = EventSubscriptions::Create();
  std::atomic<long> stable_answers{0};
  std::atomic<long> wrong_answers{0};
  std::atomic<long> handler_calls{0};
  std::atomic<long> refused{0};
};

EventValue CountingHandler(void* context, const EventValueList& arguments) {
  auto* state = static_cast<StressState*>(context);
  state->handler_calls.fetch_add(1);
  if (!arguments.empty() && arguments[0].integer % 16 == 0) state->bus->Fire(L"nested");
  return EventValue();
}

EventValue StableHandler(void*, const EventValueList&) { return EventValue(L"stable"); }

struct Worker {
  StressState* state;
  int index;
  bool firer;
};

DWORD WINAPI StressThread(void* p) {
  auto* w = static_cast<Worker*>(p);
  StressState* state = w->state;
  for (int i = 0; i < 3000; ++i) {
    if (w->firer) {
      EventValue answer = state->bus->Fire(L"stress", {EventValue(int64_t{i})});
      if (answer.text == L"stable") {
        state->stable_answers.fetch_add(1);
      } else {
        state->wrong_answers.fetch_add(1);
      }
    } else {
      // Each subscriber thread uses owners of its own; priority above the stable answerer's so
      // its handlers run (and pass) first.
      const int64_t owner = 1000 + w->index * 10 + (i % 3);
      if (!state->bus->Subscribe(L"stress", owner, &CountingHandler, state, 5 + (i % 4))) state->refused.fetch_add(1);
      state->bus->Subscribe(L"nested", owner, &CountingHandler, state, 0);
      if (i % 2 == 1) state->bus->UnsubscribeAll(owner);
    }
  }
  if (!w->firer) {
    for (int k = 0; k < 3; ++k) state->bus->UnsubscribeAll(int64_t{1000 + w->index * 10 + k});
  }
  return 0;
}

}  // namespace

TEST(EventSubscriptionsTest, ConcurrentSubscribeFireAndUnsubscribeStayConsistent) {
  // Heap and leaked on a time-out, so that wedged threads never touch a destroyed bus.
  StressState* state = new StressState();
  ASSERT_TRUE(state->bus->Subscribe(L"stress", int64_t{1}, &StableHandler, nullptr, 0));
  std::vector<Worker> workers;
  for (int i = 0; i < 4; ++i) workers.push_back({state, i, true});
  for (int i = 0; i < 4; ++i) workers.push_back({state, i, false});
  std::vector<HANDLE> threads;
  for (Worker& worker : workers) {
    HANDLE thread = CreateThread(nullptr, 0, &StressThread, &worker, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    threads.push_back(thread);
  }
  const DWORD waited =
      WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, 240000);
  for (HANDLE thread : threads) CloseHandle(thread);
  ASSERT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0)) << "the stress run did not finish in time";
  EXPECT_EQ(state->stable_answers.load(), 4 * 3000);
  EXPECT_EQ(state->wrong_answers.load(), 0);
  EXPECT_GT(state->handler_calls.load(), 0);
  // Every worker owner is gone; only the stable answerer is left.
  const auto left = state->bus->Subscriptions(L"stress");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].owner, 1);
  EXPECT_TRUE(state->bus->Subscriptions(L"nested").empty());
  delete state;
}

// --- Handlers that change the name's list while it fires -----------------------------------------

namespace {

struct ListChanger {
  std::shared_ptr<EventSubscriptions> bus;
  std::vector<int>* calls;
  Recorder* newcomer;
};

// Subscribes a newcomer above itself and removes itself and the owner below it.
EventValue ChangesTheList(void* context, const EventValueList&) {
  auto* c = static_cast<ListChanger*>(context);
  c->calls->push_back(1);
  c->bus->Subscribe(L"e", int64_t{9}, &RecordingHandler, c->newcomer, 100);
  c->bus->UnsubscribeAll(int64_t{1});
  c->bus->UnsubscribeAll(int64_t{3});
  return EventValue();
}

}  // namespace

TEST(EventSubscriptionsTest, AFireCallsTheListAsItWasWhenItStarted) {
  auto bus = EventSubscriptions::Create();
  std::vector<int> calls;
  Recorder newcomer{9, EventValue(L"newcomer"), &calls, {}};
  Recorder middle{2, EventValue(), &calls, {}};
  Recorder last{3, EventValue(L"last"), &calls, {}};
  ListChanger changer{bus, &calls, &newcomer};
  ASSERT_TRUE(bus->Subscribe(L"e", int64_t{1}, &ChangesTheList, &changer, 10));
  ASSERT_TRUE(bus->Subscribe(L"e", int64_t{2}, &RecordingHandler, &middle, 5));
  ASSERT_TRUE(bus->Subscribe(L"e", int64_t{3}, &RecordingHandler, &last, 1));
  EXPECT_EQ(bus->Fire(L"e").text, L"last");
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 3})) << "removed owners still answer the fire that had begun";
  calls.clear();
  EXPECT_EQ(bus->Fire(L"e").text, L"newcomer");
  EXPECT_EQ(calls, std::vector<int>{9});
  const auto left = bus->Subscriptions(L"e");
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0].owner, 2) << "inspection keeps subscription order";
  EXPECT_EQ(left[1].owner, 9);
}

TEST(EventSubscriptionsTest, ManyEqualPrioritiesKeepSubscriptionOrder) {
  auto bus = EventSubscriptions::Create();
  std::vector<int> calls;
  std::vector<std::unique_ptr<Recorder>> recorders;
  std::vector<int> expected;
  // Subscribed interleaved: 40 at priority 2, 40 at priority 7; none answers.
  for (int i = 0; i < 80; ++i) {
    recorders.emplace_back(new Recorder{i, EventValue(), &calls, {}});
    ASSERT_TRUE(bus->Subscribe(L"many", int64_t{i}, &RecordingHandler, recorders.back().get(), i % 2 ? 7 : 2));
  }
  for (int i = 1; i < 80; i += 2) expected.push_back(i);
  for (int i = 0; i < 80; i += 2) expected.push_back(i);
  EXPECT_TRUE(bus->Fire(L"many").IsEmpty());
  EXPECT_EQ(calls, expected);
}

// --- Cost of a fire ---------------------------------------------------------------------------

namespace {
thread_local bool g_count_allocations = false;
thread_local long g_allocations = 0;
}  // namespace

// Counts this program's allocations on threads that ask for it; the runtime's delete frees them.
void* operator new(size_t size) {
  if (g_count_allocations) ++g_allocations;
  void* memory = malloc(size == 0 ? 1 : size);
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

namespace {
EventValue PassingHandler(void*, const EventValueList&) { return EventValue(); }
}  // namespace

TEST(EventSubscriptionsTest, FireAllocatesNothingWhenNobodyAnswers) {
  auto bus = EventSubscriptions::Create();
  const std::wstring name = L"read_config_bool";
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(bus->Subscribe(name, int64_t{i}, i == 4 ? nullptr : &PassingHandler, nullptr, i % 3));
  }
  const EventValueList arguments{EventValue(L"section"), EventValue(L"key")};
  EXPECT_TRUE(bus->Fire(name, arguments).IsEmpty());
  g_allocations = 0;
  g_count_allocations = true;
  for (int i = 0; i < 100; ++i) bus->Fire(name, arguments);
  g_count_allocations = false;
  EXPECT_EQ(g_allocations, 0) << "a fire copies nothing";
}
