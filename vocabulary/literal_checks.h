#pragma once
// Compile-time helpers for the vocabulary's literals: composing one constant from another and
// checking the forms of the build settings (a setting of the wrong form stops the build).

#include <cstddef>

namespace sdk {
namespace vocabulary {

// A zero-terminated text held by value, so that a composed constant is an array of its own.
template <typename Char, size_t N>
struct LiteralText {
  Char text[N];
};

// The first literal followed by the second, no separator.
template <typename Char, size_t A, size_t B>
constexpr LiteralText<Char, A + B - 1> JoinLiterals(const Char (&first)[A], const Char (&second)[B]) {
  LiteralText<Char, A + B - 1> joined{};
  for (size_t i = 0; i + 1 < A; ++i) joined.text[i] = first[i];
  for (size_t i = 0; i < B; ++i) joined.text[A - 1 + i] = second[i];
  return joined;
}

template <typename Char>
constexpr size_t LiteralLength(const Char* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  return length;
}

// Exactly `length` characters, each 0-9 or a-f.
template <typename Char>
constexpr bool IsLowerHex(const Char* text, size_t length) {
  if (LiteralLength(text) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    const Char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Exactly `length` characters, each A-Z, a-z or 0-9.
template <typename Char>
constexpr bool IsAlphanumeric(const Char* text, size_t length) {
  if (LiteralLength(text) != length) return false;
  for (size_t i = 0; i < length; ++i) {
    const Char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

// A bare DNS host name: dot-separated labels of letters, digits and inner hyphens; no scheme,
// port, path or trailing separator.
template <typename Char>
constexpr bool IsHostName(const Char* text) {
  const size_t length = LiteralLength(text);
  if (length == 0 || length > 253) return false;
  size_t label = 0;
  for (size_t i = 0; i <= length; ++i) {
    const Char c = text[i];
    if (c == 0 || c == '.') {
      if (label == 0 || label > 63 || text[i - 1] == '-') return false;
      label = 0;
      continue;
    }
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && !(c == '-' && label > 0)) return false;
    ++label;
  }
  return true;
}

}  // namespace vocabulary
}  // namespace sdk
