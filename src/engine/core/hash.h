#pragma once
// The running hashes the keys and signatures of kept GPU work are made with (indirect records, a
// light's shadow maps, the mirror's output, the scene player's partition, the reflections): 64-bit
// FNV-1a a byte at a time, and WordHash a word at a time for long runs of values (a project's
// variables). Stable within a run; not for anything stored or shared between runs.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

struct Fnv1a {
  uint64_t value = 14695981039346656037ull;
  void bytes(const void* data, size_t size) {
    const auto* b = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) value = (value ^ b[i]) * 1099511628211ull;
  }
  template <class T>
  void add(const T& v) {
    bytes(&v, sizeof v);
  }
  // The length, then the characters: "ab" + "c" and "a" + "bc" differ.
  void text(const std::string& t) {
    add(t.size());
    bytes(t.data(), t.size());
  }
  // The hash, never 0 (for keys where 0 means nothing kept).
  uint64_t nonZero() const { return value ? value : 1; }
};

// A 64-bit hash taken eight bytes at a time: summing up a project's variables (some thousands of
// them, in a frame that may keep its work) a byte at a time costs a good part of a millisecond.
struct WordHash {
  uint64_t value = 0x9E3779B97F4A7C15ull;
  void word(uint64_t w) {
    value = (value ^ w) * 0xFF51AFD7ED558CCDull;
    value ^= value >> 32;
  }
  void bytes(const void* data, size_t size) {
    const auto* b = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i + 8 <= size; i += 8) {
      uint64_t w;
      std::memcpy(&w, b + i, 8);
      word(w);
    }
    if (size % 8) {
      uint64_t w = 0;
      std::memcpy(&w, b + size - size % 8, size % 8);
      word(w);
    }
  }
  template <class T>
  void add(const T& v) {
    bytes(&v, sizeof v);
  }
  void pointer(const void* p) { word(uint64_t(reinterpret_cast<uintptr_t>(p))); }
  // The hash, never 0 (for keys where 0 means nothing kept).
  uint64_t nonZero() const { return value ? value : 1; }
};
