#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/bus/event_value.h"

using sdk::core::EventValue;
using sdk::core::EventValueList;

namespace {

void ExpectAllEmpty(const EventValue& value) {
  EXPECT_EQ(value.type, sdk::core::kEventValueEmpty);
  EXPECT_EQ(value.integer, 0);
  EXPECT_EQ(value.real, 0.0);
  EXPECT_TRUE(value.text.empty());
  EXPECT_FALSE(value.flag);
  EXPECT_TRUE(value.texts.empty());
  EXPECT_EQ(value.pointer, nullptr);
  EXPECT_TRUE(value.items.empty());
  EXPECT_TRUE(value.members.empty());
}

EventValue Nested() {
  EventValue value(EventValueList{EventValue(L"a"), EventValue(int64_t{7}),
                                  EventValue(EventValueList{EventValue(true), EventValue(L"deep")})});
  value.texts = {L"x", L"y"};
  value.members[L"key"] = EventValue(L"member");
  value.real = 2.5;
  return value;
}

}  // namespace

TEST(EventValueTest, EachConstructorSetsOneMemberAndItsTag) {
  int target = 0;
  struct Case {
    EventValue value;
    int32_t tag;
  } cases[] = {
      {EventValue(), 0},
      {EventValue(std::wstring(L"text")), 1},
      {EventValue(L"literal"), 1},
      {EventValue(int64_t{-5}), 2},
      {EventValue(42), 2},
      {EventValue(true), 4},
      {EventValue(false), 4},
      {EventValue(std::vector<std::wstring>{L"a", L"b"}), 5},
      {EventValue(EventValueList{EventValue(1), EventValue(L"two")}), 6},
      {EventValue(static_cast<void*>(&target)), 8},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value.Type(), c.tag);
  EXPECT_EQ(cases[1].value.GetText(), L"text");
  EXPECT_EQ(cases[3].value.integer, -5);
  EXPECT_EQ(cases[4].value.integer, 42);
  EXPECT_TRUE(cases[5].value.flag);
  EXPECT_FALSE(cases[6].value.flag);
  EXPECT_FALSE(cases[6].value.IsEmpty()) << "false is an answer";
  EXPECT_EQ(cases[7].value.GetTexts(), (std::vector<std::wstring>{L"a", L"b"}));
  EXPECT_EQ(cases[8].value.GetItems().size(), 2u);
  EXPECT_EQ(cases[9].value.pointer, &target);
  // Members other than the tagged one stay empty.
  EXPECT_TRUE(cases[3].value.text.empty());
  EXPECT_EQ(cases[1].value.integer, 0);
  ExpectAllEmpty(cases[0].value);
}

TEST(EventValueTest, CopyIsDeep) {
  EventValue original = Nested();
  EventValue copy(original);
  copy.items[2].items[1].text = L"changed";
  copy.members[L"key"].text = L"changed";
  copy.texts[0] = L"changed";
  EXPECT_EQ(original.items[2].items[1].text, L"deep");
  EXPECT_EQ(original.members[L"key"].text, L"member");
  EXPECT_EQ(original.texts[0], L"x");
  EXPECT_EQ(copy.real, 2.5);

  EventValue assigned;
  assigned = original;
  EXPECT_EQ(assigned.items.size(), 3u);
  EXPECT_EQ(assigned.items[2].items[1].text, L"deep");
  EXPECT_EQ(assigned.Type(), sdk::core::kEventValueArray);
}

TEST(EventValueTest, MoveEmptiesTheSourceContainers) {
  EventValue source = Nested();
  source.text = L"moved text";
  EventValue moved(std::move(source));
  EXPECT_EQ(moved.items.size(), 3u);
  EXPECT_EQ(moved.text, L"moved text");
  EXPECT_EQ(moved.members.size(), 1u);
  EXPECT_TRUE(source.items.empty());
  EXPECT_TRUE(source.texts.empty());
  EXPECT_TRUE(source.members.empty());
  EXPECT_TRUE(source.text.empty());

  EventValue target(L"old");
  target = std::move(moved);
  EXPECT_EQ(target.Type(), sdk::core::kEventValueArray);
  EXPECT_EQ(target.items.size(), 3u);
  EXPECT_TRUE(moved.items.empty());
}

TEST(EventValueTest, SelfAssignmentAndAssignmentFromOwnElementAreSafe) {
  EventValue value = Nested();
  EventValue& alias = value;
  value = alias;
  EXPECT_EQ(value.items.size(), 3u);
  value = std::move(alias);
  EXPECT_EQ(value.items.size(), 3u);
  EXPECT_EQ(value.items[2].items[1].text, L"deep");

  // Replacing a value by one of its own elements must not read freed memory.
  value = value.items[2];
  EXPECT_EQ(value.items.size(), 2u);
  EXPECT_EQ(value.items[1].text, L"deep");
  value = std::move(value.items[1]);
  EXPECT_EQ(value.Type(), sdk::core::kEventValueString);
  EXPECT_EQ(value.text, L"deep");
}

TEST(EventValueTest, ResetEmptiesEveryTag) {
  int target = 0;
  EventValue values[] = {EventValue(L"t"), EventValue(3), EventValue(true), EventValue(std::vector<std::wstring>{L"a"}),
                         Nested(), EventValue(static_cast<void*>(&target))};
  for (EventValue& value : values) {
    value.Reset();
    ExpectAllEmpty(value);
  }
}

namespace {
int Twice(int x) { return 2 * x; }
}  // namespace

TEST(EventValueTest, CallableIsAnArrayOfTwoPointers) {
  int context = 0;
  EventValue callable = EventValue::MakeCallable(&Twice, &context);
  EXPECT_EQ(callable.Type(), sdk::core::kEventValueArray);
  void* function = nullptr;
  void* ctx = nullptr;
  ASSERT_TRUE(callable.GetCallable(&function, &ctx));
  EXPECT_EQ(ctx, &context);
  EXPECT_EQ(reinterpret_cast<int (*)(int)>(function)(21), 42);

  EventValue three(EventValueList{EventValue(nullptr), EventValue(nullptr), EventValue(nullptr)});
  EXPECT_FALSE(three.GetCallable(&function, &ctx));
  EventValue wrong(EventValueList{EventValue(nullptr), EventValue(1)});
  EXPECT_FALSE(wrong.GetCallable(&function, &ctx));
}
