#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cwchar>
#include <random>
#include <string>
#include <vector>

#include "foundation/encoding/base64.h"
#include "foundation/encoding/random.h"
#include "foundation/encoding/xor_buffer.h"

using utils::Base64Decode;
using utils::Base64DecodeW;
using utils::Base64Encode;
using utils::Base64EncodeW;
using utils::IsBase64;
using utils::XorBuffer;

TEST(Base64, KnownVectors) {
  EXPECT_EQ(Base64Encode("abc", 3), "YWJj");
  EXPECT_EQ(Base64Encode("ab", 2), "YWI=");
  EXPECT_EQ(Base64Encode("a", 1), "YQ==");
  EXPECT_EQ(Base64Encode("", 0), "");
  EXPECT_EQ(Base64Encode(nullptr, 5), "");
  EXPECT_EQ(Base64EncodeW("\xff\xfe\xfd", 3), L"//79");
  EXPECT_EQ(Base64Decode("YWJj"), "abc");
  EXPECT_EQ(Base64Decode("YWI="), "ab");
  EXPECT_EQ(Base64Decode("YQ=="), "a");
  EXPECT_EQ(Base64Decode(""), "");
  EXPECT_EQ(Base64DecodeW(L"//79"), L"\xff\xfe\xfd");
}

TEST(Base64, DecodeStopsAtPadOrForeignCharacter) {
  // Six valid characters, then one outside the alphabet: three bytes plus one from "YW".
  EXPECT_EQ(Base64Decode("YWJjYW*YWJj"), std::string("abca"));
  EXPECT_EQ(Base64Decode("YWJj YWJj"), "abc");
  EXPECT_EQ(Base64Decode("YWI=YWJj"), "ab");
  // A final lone character gives nothing; three give two bytes.
  EXPECT_EQ(Base64Decode("YWJjY"), "abc");
  EXPECT_EQ(Base64Decode("YWJjYWJ"), "abcab");
  // A wide code unit above 0xFF becomes "?" and ends the text.
  EXPECT_EQ(Base64DecodeW(L"YWJj\x0416YWJj"), L"abc");
}

TEST(Base64, RoundTripsRandomBytes) {
  std::mt19937 engine(12345);
  for (size_t length = 0; length < 300; ++length) {
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(engine() & 0xFF);
    const std::string text = Base64Encode(bytes.data(), bytes.size());
    ASSERT_EQ(text.size() % 4, 0u);
    ASSERT_EQ(text.find('\n'), std::string::npos);
    ASSERT_EQ(Base64Decode(text), bytes) << "length " << length;
    ASSERT_TRUE(IsBase64(std::wstring(text.begin(), text.end())));
  }
}

TEST(Base64, IsBase64) {
  struct Case {
    const wchar_t* text;
    bool expected;
  } cases[] = {
      {L"", true},          {L"YWJj", true},     {L"ywjj", true},  {L"YWI=", true},  {L"YQ==", true},
      {L"====", true},      {L"YWJ", false},     {L"YW=j", false}, {L"YW==YWJj", false},
      {L"YW J", false},     {L"YW-_", false},    {L"+/+/", true},  {L"========", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsBase64(c.text), c.expected) << "text '" << std::string(c.text, c.text + wcslen(c.text)) << "'";
  }
}

TEST(XorBuffer, KeyPositionsAndCarriedIndex) {
  const uint8_t key[3] = {0x01, 0x02, 0x04};
  uint8_t data[4] = {0, 0, 0, 0};
  uint32_t index = 2;
  XorBuffer(data, data, 4, key, 3, &index);
  const uint8_t expected[4] = {0x04, 0x01, 0x02, 0x04};  // key positions 2, 0, 1, 2
  EXPECT_EQ(std::vector<uint8_t>(data, data + 4), std::vector<uint8_t>(expected, expected + 4));
  EXPECT_EQ(index, 0u);

  // A count of 0 writes nothing and keeps the index.
  index = 1;
  XorBuffer(data, data, 0, key, 3, &index);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(data[0], 0x04);
}

TEST(XorBuffer, SplitAcrossCallsEqualsOneCallAndRestores) {
  std::mt19937 engine(777);
  std::vector<uint8_t> plain(5000);
  for (uint8_t& b : plain) b = static_cast<uint8_t>(engine());
  std::vector<uint8_t> key(20);
  for (uint8_t& b : key) b = static_cast<uint8_t>(engine());

  std::vector<uint8_t> whole(plain.size());
  uint32_t whole_index = 7;
  XorBuffer(plain.data(), whole.data(), whole.size(), key.data(), 20, &whole_index);

  for (int trial = 0; trial < 50; ++trial) {
    std::vector<uint8_t> pieces(plain.size());
    uint32_t index = 7;
    size_t done = 0;
    while (done < plain.size()) {
      size_t step = std::min<size_t>(plain.size() - done, engine() % 97);
      XorBuffer(plain.data() + done, pieces.data() + done, step, key.data(), 20, &index);
      done += step;
    }
    ASSERT_EQ(pieces, whole);
    ASSERT_EQ(index, whole_index);
  }
  EXPECT_EQ(whole_index, (7 + 5000) % 20);

  // The same operation from the same index restores the input, in place.
  uint32_t index = 7;
  XorBuffer(whole.data(), whole.data(), whole.size(), key.data(), 20, &index);
  EXPECT_EQ(whole, plain);
}

TEST(XorBuffer, RefusedArgumentsWriteNothing) {
  uint8_t data[2] = {0x11, 0x22};
  uint8_t key[1] = {0xFF};
  uint32_t index = 0;
  XorBuffer(data, data, 2, key, 0, &index);
  XorBuffer(data, data, 2, nullptr, 1, &index);
  XorBuffer(data, data, 2, key, 1, nullptr);
  EXPECT_EQ(data[0], 0x11);
  EXPECT_EQ(data[1], 0x22);
}

TEST(Random, RangeAndHexDigits) {
  EXPECT_EQ(utils::RandomInRange(5, 5, false), 5u);
  EXPECT_EQ(utils::RandomInRange(9, 3, true), 9u);
  EXPECT_EQ(utils::RandomInRange(40000, 100000, false), 40000u);  // minimum above the cap
  for (int i = 0; i < 2000; ++i) {
    EXPECT_LE(utils::RandomInRange(0, 100000, false), 0x7FFFu);
    const uint32_t r = utils::RandomInRange(10, 12, false);
    EXPECT_TRUE(r >= 10 && r <= 12);
  }
  for (size_t length : {0u, 1u, 4u, 5u, 8u, 33u}) {
    const std::wstring hex = utils::RandomHexString(length, true);
    ASSERT_EQ(hex.size(), length);
    for (wchar_t c : hex) EXPECT_TRUE((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F')) << "digit " << c;
  }
}

TEST(Random, ReseedsWithinOneTickDiffer) {
  // The previous draw enters the seed: back-to-back reseeded strings rarely coincide.
  std::wstring first = utils::RandomHexString(8, true);
  int same = 0;
  for (int i = 0; i < 20; ++i) same += utils::RandomHexString(8, true) == first ? 1 : 0;
  EXPECT_LT(same, 20);
}
