#pragma once
// 64-bit FNV-1a: the one running hash the keys and signatures of kept GPU work are made with
// (indirect records, a light's shadow maps, the mirror's output, the scene player's partition).
// Fast and stable within a run; not for anything stored or shared between runs.
#include <cstddef>
#include <cstdint>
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
