#pragma once
// Identifiers that survive across runs.
//
// `uuidCounter` hands out the 64-bit uuids of components and of cvars (a cvar gets one the first
// time it needs one). It starts at the current time in whole seconds since 1970-01-01 shifted
// left by 10 bits, so uuids made in a later run do not collide with stored ones, and is advanced
// atomically. It is never reset and never persisted.

#include <atomic>
#include <cstdint>

extern std::atomic<uint64_t> uuidCounter;

// The next uuid: the counter's value before an atomic increment of 1.
inline uint64_t uuidNext() { return uuidCounter.fetch_add(1); }

// The counter's start value for a time in whole seconds since 1970-01-01.
constexpr uint64_t uuidStartValue(uint64_t seconds) { return seconds << 10; }
