/*
 * Renders a SPIR-V compilation output as one text: a line for each buffer, uniform buffer, image
 * and sampled resource, then the workgroup size, each message in angle brackets, and the word
 * count with a hash of the words. Each resource table is first copied into a std::map, so names
 * come out sorted whatever order the source container iterates in. Two builds then compare by
 * plain string equality.
 */
#pragma once
// A canonical text of a compilation output (maps sorted by name), for comparing builds.
#include <map>
#include <string>

#include "engine/shaders/shader.h"
#include "engine/shaders/shader_compile.h"

inline std::string describe_output(const SpirvCompilationOutput& o) {
  std::string s;
  // Flags print as 1 or 0, so a read-only buffer reads as "ro1 wo0".
  auto b = [](bool v) { return v ? "1" : "0"; };
  for (const auto& [n, r] : std::map(o.buffer_resources.begin(), o.buffer_resources.end()))
    s += "buffer " + n + " b" + std::to_string(r.binding) + " ro" + b(r.read_only) + " wo" + b(r.write_only) +
         " ref" + b(r.referenced) + "\n";
  for (const auto& [n, r] : std::map(o.uniform_buffer_resources.begin(), o.uniform_buffer_resources.end()))
    s += "uniform " + n + " b" + std::to_string(r.binding) + " ref" + b(r.referenced) + "\n";
  for (const auto& [n, r] : std::map(o.image_resources.begin(), o.image_resources.end()))
    s += "image " + n + " b" + std::to_string(r.binding) + " n" + std::to_string(r.array_size) + " ro" +
         b(r.read_only) + " wo" + b(r.write_only) + " ref" + b(r.referenced) + "\n";
  for (const auto& [n, r] : std::map(o.sampled_resources.begin(), o.sampled_resources.end()))
    s += "sampled " + n + " b" + std::to_string(r.binding) + " n" + std::to_string(r.array_size) + " ref" +
         b(r.referenced) + "\n";
  s += "local " + std::to_string(o.local_size_x) + " " + std::to_string(o.local_size_y) + " " +
       std::to_string(o.local_size_z) + "\n";
  for (const auto& m : o.messages) s += "message <" + m + ">\n";
  uint64_t h[2] = {0, 0};
  // Hashes the words' bytes, four per word, with seed 0, into the two 64-bit halves of h.
  MurmurHash3_x64_128(o.words.data(), int(o.words.size() * 4), 0, h);
  s += "words " + std::to_string(o.words.size()) + " " + std::to_string(h[0]) + " " + std::to_string(h[1]) + "\n";
  return s;
}
