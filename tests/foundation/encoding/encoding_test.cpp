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

namespace {

// Decoding as the rules give it: characters in order up to the first "=" or the first byte
// outside the alphabet, four of them to three bytes, an unfinished group of two or three to one
// or two bytes.
std::string ReferenceDecode(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bits;
  for (char c : text) {
    const size_t position = c == '\0' ? std::string::npos : alphabet.find(c);
    if (position == std::string::npos) break;
    for (int bit = 5; bit >= 0; --bit) bits.push_back(((position >> bit) & 1) ? '1' : '0');
  }
  if (bits.size() % 24 == 6) bits.resize(bits.size() - 6);  // a lone final character
  std::string out;
  for (size_t i = 0; i + 8 <= bits.size(); i += 8) out.push_back(static_cast<char>(std::stoi(bits.substr(i, 8), nullptr, 2)));
  return out;
}

}  // namespace

TEST(Base64, DecodeTable) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"YWJjZGVm", "abcdef"},
      {"YWJjZGU=", "abcde"},
      {"YWJjZA==", "abcd"},
      {"YWJjZA", "abcd"},
      {"YWJjZ", "abc"},
      {"=YWJj", ""},
      {"Y===", ""},
      {"YW==YWJj", "a"},
      {"YWJjYWJjYWJj YWJj", "abcabcabc"},
      {"YWJjYWJjYWJj\nYWJj", "abcabcabc"},
      {"YWJjYWJjYW\r\nJj", "abcabca"},
      {"\tYWJj", ""},
      {" YWJj", ""},
      {"YWJj-_8", "abc"},
      {"YWJjYWJjYWJjYW*j", "abcabcabca"},
      {"YWJjYWJj\xC3\xA9YWJj", "abcabc"},
      {std::string("YWJjYWJj\0YWJj", 13), "abcabc"},
      {"////", "\xFF\xFF\xFF"},
      {"++++", "\xFB\xEF\xBE"},
      {"AAAA", std::string(3, '\0')},
      {"YWJjYWJjYWJjYWJjYWJjYWJjYWJjYWJjYWJjYWJj", "abcabcabcabcabcabcabcabcabcabc"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Base64Decode(c.text), c.expected) << "text '" << c.text << "'";
    EXPECT_EQ(ReferenceDecode(c.text), c.expected) << "text '" << c.text << "'";
  }
}

TEST(Base64, DecodeOfAnyTextFollowsTheRules) {
  // Mostly alphabet characters with junk, pads and white space here and there, at every length.
  std::mt19937 engine(31337);
  const std::string rare = std::string("= \t\r\n*-_.\x80\xFF", 11) + std::string(1, '\0');
  for (int trial = 0; trial < 3000; ++trial) {
    std::string text(engine() % 200, '\0');
    const unsigned junk_one_in = 20 + engine() % 400;
    for (char& c : text) {
      c = engine() % junk_one_in == 0 ? rare[engine() % rare.size()] : utils::Base64Alphabet[engine() % 64];
    }
    ASSERT_EQ(Base64Decode(text), ReferenceDecode(text)) << "text '" << text << "'";
  }
}

TEST(Base64, EncodeOfAnyBytesFollowsTheRules) {
  std::mt19937 engine(4242);
  for (size_t length = 0; length < 100; ++length) {
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(engine());
    std::string bits;
    for (char c : bytes) {
      for (int bit = 7; bit >= 0; --bit) bits.push_back(((static_cast<unsigned char>(c) >> bit) & 1) ? '1' : '0');
    }
    while (bits.size() % 6 != 0) bits.push_back('0');
    std::string expected;
    for (size_t i = 0; i < bits.size(); i += 6) expected.push_back(utils::Base64Alphabet[std::stoi(bits.substr(i, 6), nullptr, 2)]);
    while (expected.size() % 4 != 0) expected.push_back('=');
    ASSERT_EQ(Base64Encode(bytes.data(), bytes.size()), expected) << "length " << length;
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

namespace {

// The scrambling rule itself, one byte at a time, reading each source byte just before its
// destination byte is written.
uint32_t ReferenceXor(const uint8_t* in, uint8_t* out, size_t count, const uint8_t* key, uint32_t key_length,
                      uint32_t index) {
  for (size_t i = 0; i < count; ++i) {
    out[i] = static_cast<uint8_t>(in[i] ^ key[index]);
    if (++index == key_length) index = 0;
  }
  return index;
}

}  // namespace

TEST(XorBuffer, EveryMethodGivesTheBytesOfTheByteLoop) {
  struct Method {
    const char* name;
    void (*xor_fn)(const void*, void*, uint64_t, const void*, uint32_t, uint32_t*);
  };
  const Method methods[] = {
      {"XorBuffer", XorBuffer},
      {"bytes", [](const void* s, void* d, uint64_t n, const void* k, uint32_t l, uint32_t* i) {
         utils::XorBufferWith(utils::XorMethod::kBytes, s, d, n, k, l, i);
       }},
      {"words", [](const void* s, void* d, uint64_t n, const void* k, uint32_t l, uint32_t* i) {
         utils::XorBufferWith(utils::XorMethod::kWords, s, d, n, k, l, i);
       }},
      {"vectors", [](const void* s, void* d, uint64_t n, const void* k, uint32_t l, uint32_t* i) {
         utils::XorBufferWith(utils::XorMethod::kVectors, s, d, n, k, l, i);
       }},
  };
  const size_t counts[] = {0,   1,   2,   3,   15,  16,  17,  31,  32,  63,   64,   65,   100,  127,
                           128, 129, 255, 256, 257, 319, 320, 321, 513, 1000, 1023, 1024, 1025, 4099};
  std::vector<uint32_t> key_lengths;
  for (uint32_t length = 1; length <= 33; ++length) key_lengths.push_back(length);
  for (uint32_t length : {48u, 63u, 64u, 65u, 80u, 100u, 128u, 200u, 255u, 256u, 257u, 1000u, 1024u, 5000u}) {
    key_lengths.push_back(length);
  }

  std::mt19937 engine(2024);
  std::vector<uint8_t> key(5000), source(4099 + 16);
  for (uint8_t& b : key) b = static_cast<uint8_t>(engine());
  for (uint8_t& b : source) b = static_cast<uint8_t>(engine());
  std::vector<uint8_t> expected(source.size()), actual(source.size() + 16);
  for (uint32_t key_length : key_lengths) {
    std::vector<uint32_t> indexes;
    if (key_length <= 33) {
      for (uint32_t i = 0; i < key_length; ++i) indexes.push_back(i);
    } else {
      indexes = {0, 1, key_length / 2, key_length - 1};
    }
    for (uint32_t start : indexes) {
      for (size_t count : counts) {
        // Buffers at every offset within a word and a vector.
        const size_t offset = (start + count) % 16;
        const uint8_t* in = source.data() + offset;
        const uint32_t expected_index = ReferenceXor(in, expected.data(), count, key.data(), key_length, start);
        for (const Method& method : methods) {
          SCOPED_TRACE(testing::Message() << method.name << ", key length " << key_length << ", index " << start
                                          << ", count " << count);
          std::fill(actual.begin(), actual.end(), 0xA5);
          uint32_t index = start;
          method.xor_fn(in, actual.data() + (16 - offset), count, key.data(), key_length, &index);
          ASSERT_EQ(index, expected_index);
          ASSERT_TRUE(std::equal(expected.begin(), expected.begin() + count, actual.begin() + (16 - offset)));
          // Nothing written past the count.
          ASSERT_EQ(actual[16 - offset + count], 0xA5);

          // In place.
          std::vector<uint8_t> buffer(in, in + count);
          index = start;
          method.xor_fn(buffer.data(), buffer.data(), count, key.data(), key_length, &index);
          ASSERT_EQ(index, expected_index);
          ASSERT_TRUE(std::equal(expected.begin(), expected.begin() + count, buffer.begin()));
        }
      }
    }
  }
}

TEST(XorBuffer, LongStreamsAndOverlappingBuffersFollowTheByteLoop) {
  std::mt19937 engine(99);
  std::vector<uint8_t> key(20);
  for (uint8_t& b : key) b = static_cast<uint8_t>(engine());
  std::vector<uint8_t> plain(300001);
  for (uint8_t& b : plain) b = static_cast<uint8_t>(engine());

  std::vector<uint8_t> expected(plain.size()), actual(plain.size());
  const uint32_t expected_index = ReferenceXor(plain.data(), expected.data(), plain.size(), key.data(), 20, 13);
  uint32_t index = 13;
  XorBuffer(plain.data(), actual.data(), plain.size(), key.data(), 20, &index);
  EXPECT_EQ(index, expected_index);
  EXPECT_EQ(actual, expected);

  // Destination one byte before or after the source within one buffer: every byte is read after
  // the bytes before it were written, as the byte loop does.
  for (int shift : {1, -1, 7, -16}) {
    std::vector<uint8_t> reference(plain.begin(), plain.begin() + 5000), buffer = reference;
    const size_t from = shift > 0 ? 0 : size_t(-shift), to = shift > 0 ? size_t(shift) : 0;
    const size_t count = reference.size() - 16;
    const uint32_t reference_index =
        ReferenceXor(reference.data() + from, reference.data() + to, count, key.data(), 20, 5);
    index = 5;
    XorBuffer(buffer.data() + from, buffer.data() + to, count, key.data(), 20, &index);
    EXPECT_EQ(index, reference_index) << "shift " << shift;
    EXPECT_EQ(buffer, reference) << "shift " << shift;
  }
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
