// The text editor widget on the CPU, without window or GPU:
//   BM_Colour/<lines>: colouring a GLSL text of that many lines to the end (comment scan and every
//     token, 10 lines a step), against
//   BM_RegexOnly/<lines>: the same nine token rules tried with std::regex_search alone, anchored at
//     each token start, over the same text (the cost of the expressions by themselves);
//   BM_EditorRender/<lines>: one library frame drawing a text of that many lines with
//     TextEditor::Render, against
//   BM_InputTextMultiline/<lines>: the same frame with the library's own multi-line text field on
//     the same text.
#include <benchmark/benchmark.h>
#include <imgui.h>

// GCC 12 with the sanitizers reports a false "may be used uninitialized" inside <regex>.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#include <string>
#include <vector>

#include "editor/widgets/text_editor.h"

#include "imgui_bench.h"

namespace {

// A GLSL-looking text of `lines` lines, cycling through typical statements.
std::string glslText(int lines) {
  static const char* const body[] = {
      "#version 450",
      "// lighting of one fragment",
      "layout(location = 0) in vec3 normal;",
      "uniform float strength; /* from the node */",
      "float glow(float x, float k) {",
      "  return sqrt(max(x, 0.0)) * k + -1.5e3f;",
      "}",
      "void main() {",
      "\tvec3 n = normalize(normal);",
      "\toutColor = vec4(n * 0.5 + 0.5, 1.0); // \"packed\"",
      "}",
  };
  std::string text;
  for (int i = 0; i < lines; ++i) {
    text += body[i % (sizeof(body) / sizeof(body[0]))];
    text += '\n';
  }
  return text;
}

void BM_Colour(benchmark::State& state) {
  const std::string text = glslText(int(state.range(0)));
  TextEditor editor(TextEditorGlslLanguage());
  int steps = 0;
  for (auto _ : state) {
    editor.SetText(text);
    steps = 0;
    while (editor.PendingColorMin() < editor.PendingColorMax()) {
      editor.ColorizeStep();
      ++steps;
    }
    benchmark::DoNotOptimize(editor.Lines().data());
  }
  state.counters["steps"] = steps;
}
BENCHMARK(BM_Colour)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_RegexOnly(benchmark::State& state) {
  const std::string text = glslText(int(state.range(0)));
  std::vector<std::string> lines;
  for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  std::vector<std::regex> rules;
  for (const auto& rule : TextEditorGlslLanguage().tokenRules)
    rules.emplace_back(rule.first, std::regex_constants::ECMAScript | std::regex_constants::optimize);
  int tokens = 0;
  for (auto _ : state) {
    tokens = 0;
    for (const std::string& line : lines) {
      const char* p = line.data();
      const char* end = p + line.size();
      while (p < end) {
        std::cmatch match;
        bool found = false;
        for (const std::regex& rule : rules)
          if (std::regex_search(p, end, match, rule, std::regex_constants::match_continuous) && match.length(0) > 0) {
            p += match.length(0);
            found = true;
            ++tokens;
            break;
          }
        if (!found) ++p;
      }
    }
    benchmark::DoNotOptimize(tokens);
  }
  state.counters["tokens"] = tokens;
}
BENCHMARK(BM_RegexOnly)->Arg(10000)->Unit(benchmark::kMillisecond);

void makeContext() { benchImGuiContext(); }

// One frame with a 1000 x 800 window holding `body`.
template <typename Body>
void frame(Body&& body) {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(1000, 800));
  ImGui::Begin("Bench");
  body();
  ImGui::End();
  ImGui::Render();
}

void BM_EditorRender(benchmark::State& state) {
  makeContext();
  TextEditor editor(TextEditorGlslLanguage());
  editor.SetText(glslText(int(state.range(0))));
  while (editor.PendingColorMin() < editor.PendingColorMax()) editor.ColorizeStep();
  for (int warm = 0; warm < 3; ++warm) frame([&] { editor.Render(980, 760); });
  int vertices = 0;
  for (auto _ : state) {
    frame([&] { editor.Render(980, 760); });
    vertices = ImGui::GetDrawData()->TotalVtxCount;
  }
  state.counters["vertices"] = vertices;
}
BENCHMARK(BM_EditorRender)->Arg(5000);

void BM_InputTextMultiline(benchmark::State& state) {
  makeContext();
  std::string text = glslText(int(state.range(0)));
  text.reserve(text.size() * 2);
  for (int warm = 0; warm < 3; ++warm)
    frame([&] { ImGui::InputTextMultiline("##text", text.data(), text.capacity() + 1, ImVec2(980, 760)); });
  int vertices = 0;
  for (auto _ : state) {
    frame([&] { ImGui::InputTextMultiline("##text", text.data(), text.capacity() + 1, ImVec2(980, 760)); });
    vertices = ImGui::GetDrawData()->TotalVtxCount;
  }
  state.counters["vertices"] = vertices;
}
BENCHMARK(BM_InputTextMultiline)->Arg(5000);

}  // namespace
