/*
 * Drives a private user-interface library context from scripted input and reads back the text each
 * frame drew. Input calls only queue keys, buttons, characters and wheel steps; applyInput hands
 * them to the library at a frame's start, and finishFrame renders, captures the drawn texts and
 * queues the releases that press and click promised. shows, find and dump only search that
 * captured list.
 */
#include "support/imgui_harness.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

// The earlier context is kept for the destructor; the atlas is built here because drawn text is
// later identified by its atlas coordinates.
ImGuiHarness::ImGuiHarness(float width, float height) {
  previous_ = ImGui::GetCurrentContext();
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // tests never write the library's own settings file
  io.LogFilename = nullptr;
  io.DisplaySize = ImVec2(width, height);
  io.DeltaTime = deltaTime;
  // As the GLFW back end maps them: the library's keys are GLFW key codes.
  io.KeyMap[ImGuiKey_Tab] = GLFW_KEY_TAB;
  io.KeyMap[ImGuiKey_LeftArrow] = GLFW_KEY_LEFT;
  io.KeyMap[ImGuiKey_RightArrow] = GLFW_KEY_RIGHT;
  io.KeyMap[ImGuiKey_UpArrow] = GLFW_KEY_UP;
  io.KeyMap[ImGuiKey_DownArrow] = GLFW_KEY_DOWN;
  io.KeyMap[ImGuiKey_PageUp] = GLFW_KEY_PAGE_UP;
  io.KeyMap[ImGuiKey_PageDown] = GLFW_KEY_PAGE_DOWN;
  io.KeyMap[ImGuiKey_Home] = GLFW_KEY_HOME;
  io.KeyMap[ImGuiKey_End] = GLFW_KEY_END;
  io.KeyMap[ImGuiKey_Insert] = GLFW_KEY_INSERT;
  io.KeyMap[ImGuiKey_Delete] = GLFW_KEY_DELETE;
  io.KeyMap[ImGuiKey_Backspace] = GLFW_KEY_BACKSPACE;
  io.KeyMap[ImGuiKey_Space] = GLFW_KEY_SPACE;
  io.KeyMap[ImGuiKey_Enter] = GLFW_KEY_ENTER;
  io.KeyMap[ImGuiKey_Escape] = GLFW_KEY_ESCAPE;
  io.KeyMap[ImGuiKey_KeyPadEnter] = GLFW_KEY_KP_ENTER;
  io.KeyMap[ImGuiKey_A] = GLFW_KEY_A;
  io.KeyMap[ImGuiKey_C] = GLFW_KEY_C;
  io.KeyMap[ImGuiKey_V] = GLFW_KEY_V;
  io.KeyMap[ImGuiKey_X] = GLFW_KEY_X;
  io.KeyMap[ImGuiKey_Y] = GLFW_KEY_Y;
  io.KeyMap[ImGuiKey_Z] = GLFW_KEY_Z;
  io.Fonts->AddFontDefault();
  io.Fonts->Build();
}

// The earlier context is made current again, even when it was null.
ImGuiHarness::~ImGuiHarness() {
  ImGui::DestroyContext(context_);
  ImGui::SetCurrentContext(previous_);
}

void ImGuiHarness::keyDown(int glfwKey) { pendingKeys_.push_back({glfwKey, true}); }
void ImGuiHarness::keyUp(int glfwKey) { pendingKeys_.push_back({glfwKey, false}); }
// The release is queued only after the frame ends, so the key is down for exactly one applied
// frame.
void ImGuiHarness::press(int glfwKey) {
  keyDown(glfwKey);
  releaseAfterFrame_.push_back(glfwKey);
}
void ImGuiHarness::type(const std::string& text) { pendingChars_ += text; }
void ImGuiHarness::mouseMove(float x, float y) {
  mouseX_ = x;
  mouseY_ = y;
}
void ImGuiHarness::mouseButton(int button, bool down) { pendingButtons_.push_back({button, down}); }
// The position persists for later frames, since mouseMove only stores it and applyInput reapplies
// it each frame.
void ImGuiHarness::click(float x, float y) {
  mouseMove(x, y);
  mouseButton(0, true);
  releaseButtonsAfterFrame_.push_back(0);
}

// Steps accumulate until the next frame and are then cleared, so the wheel never carries over.
void ImGuiHarness::wheel(float steps) { pendingWheel_ += steps; }

// Makes the harness's context current again, so a frame works even after other code switched
// contexts; keys outside the KeysDown array are dropped.
void ImGuiHarness::applyInput() {
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.DeltaTime = deltaTime;
  std::vector<int> released;
  for (auto [key, down] : pendingKeys_) {
    if (key < 0 || key >= int(IM_ARRAYSIZE(io.KeysDown))) continue;
    io.KeysDown[key] = down;
    // Released and pressed again between two frames: still a new press for the library.
    if (!down) released.push_back(key);
    // A duration below zero reads to the library as not held the frame before, so the next
    // NewFrame counts a fresh press.
    if (down && std::find(released.begin(), released.end(), key) != released.end()) io.KeysDownDuration[key] = -1.0f;
  }
  pendingKeys_.clear();
  // The modifiers as the GLFW back end derives them from the keys.
  io.KeyCtrl = io.KeysDown[GLFW_KEY_LEFT_CONTROL] || io.KeysDown[GLFW_KEY_RIGHT_CONTROL];
  io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
  io.KeyAlt = io.KeysDown[GLFW_KEY_LEFT_ALT] || io.KeysDown[GLFW_KEY_RIGHT_ALT];
  io.KeySuper = io.KeysDown[GLFW_KEY_LEFT_SUPER] || io.KeysDown[GLFW_KEY_RIGHT_SUPER];
  if (!pendingChars_.empty()) io.AddInputCharactersUTF8(pendingChars_.c_str());
  pendingChars_.clear();
  io.MousePos = ImVec2(mouseX_, mouseY_);
  for (auto [button, down] : pendingButtons_) {
    if (button < 0 || button >= int(IM_ARRAYSIZE(io.MouseDown))) continue;
    io.MouseDown[button] = down;
  }
  pendingButtons_.clear();
  io.MouseWheel = pendingWheel_;
  pendingWheel_ = 0;
}

// Render comes first because the draw data exists only after it; releases queued here land in the
// pending lists and take effect at the next applyInput.
void ImGuiHarness::finishFrame() {
  ImGui::Render();
  readTexts();
  for (int key : releaseAfterFrame_) keyUp(key);
  releaseAfterFrame_.clear();
  for (int button : releaseButtonsAfterFrame_) mouseButton(button, false);
  releaseButtonsAfterFrame_.clear();
}

void ImGuiHarness::frame(const std::function<void()>& body) {
  applyInput();
  ImGui::NewFrame();
  if (body) body();
  finishFrame();
}

// Here body must be non-empty and must start the library's frame itself.
void ImGuiHarness::step(const std::function<void()>& body) {
  applyInput();
  body();
  finishFrame();
}

namespace {

// An atlas rectangle used as a map key and compared as exact floats, so a drawn quad matches a
// glyph only when its corners equal the glyph's.
struct GlyphKey {
  float u0, v0, u1, v1;
  bool operator<(const GlyphKey& o) const { return std::tie(u0, v0, u1, v1) < std::tie(o.u0, o.v0, o.u1, o.v1); }
};
struct GlyphInfo {
  unsigned codepoint;
  float x0, y0, advance, space;
};

// Encodes a codepoint as UTF-8 in one to four bytes; for example 0xE9 becomes the two bytes 0xC3
// 0xA9.
void appendUtf8(std::string& out, unsigned c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

}  // namespace

// Glyphs are the quads whose corners carry a glyph's atlas rectangle; consecutive glyphs on one
// line, at most three spaces apart, form one text.
void ImGuiHarness::readTexts() { texts_ = imguiDrawnTexts(ImGui::GetDrawData()); }

std::vector<HarnessText> imguiDrawnTexts(const ImDrawData* data) {
  std::vector<HarnessText> texts;
  if (!data) return texts;
  std::map<GlyphKey, GlyphInfo> glyphs;
  for (ImFont* font : ImGui::GetIO().Fonts->Fonts) {
    const ImFontGlyph* spaceGlyph = font->FindGlyphNoFallback(' ');
    // Invisible glyphs such as the space are never drawn, so each glyph keeps its font's space
    // advance (half the font size when absent) to rebuild gaps.
    const float space = spaceGlyph ? spaceGlyph->AdvanceX : font->FontSize * 0.5f;
    for (const ImFontGlyph& g : font->Glyphs)
      if (g.Visible) glyphs[{g.U0, g.V0, g.U1, g.V1}] = {g.Codepoint, g.X0, g.Y0, g.AdvanceX, space};
  }
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* list = data->CmdLists[l];
    const ImDrawIdx* idx = list->IdxBuffer.Data;
    const ImDrawVert* vtx = list->VtxBuffer.Data;
    const int count = list->IdxBuffer.Size;
    HarnessText* current = nullptr;
    float nextPen = 0, lineY = 0, space = 0;
    // Triangles not in the quad index pattern n, n+1, n+2, n, n+2, n+3 are skipped three indices
    // at a time.
    for (int k = 0; k + 2 < count;) {
      const bool quad = k + 5 < count && idx[k + 1] == idx[k] + 1 && idx[k + 2] == idx[k] + 2 && idx[k + 3] == idx[k] &&
                        idx[k + 4] == idx[k] + 2 && idx[k + 5] == idx[k] + 3;
      if (!quad) {
        k += 3;
        continue;
      }
      const ImDrawVert& a = vtx[idx[k]];
      const ImDrawVert& c = vtx[idx[k] + 2];
      auto it = glyphs.find({a.uv.x, a.uv.y, c.uv.x, c.uv.y});
      k += 6;
      if (it == glyphs.end()) continue;
      const GlyphInfo& g = it->second;
      // Subtracting the glyph's own offset gives the pen position and line top, so glyphs of one
      // line share y.
      const float pen = a.pos.x - g.x0;
      const float y = a.pos.y - g.y0;
      bool joined = false;
      if (current && std::fabs(y - lineY) < 0.5f) {
        const float gap = pen - nextPen;
        if (gap > -0.5f && gap < 3.5f * space) {
          // With a space advance of 7, a gap of 14 adds two spaces; a gap of 2 rounds to none and
          // the glyph joins directly.
          for (int s = int(std::lround(gap / space)); s > 0; --s) current->text += ' ';
          joined = true;
        }
      }
      if (!joined) {
        // A new text starts at this glyph, named by the draw list's owner window, and takes this
        // font's space width for later gaps.
        texts.push_back({"", pen, y, list->_OwnerName ? list->_OwnerName : ""});
        current = &texts.back();
        lineY = y;
        space = g.space;
      }
      appendUtf8(current->text, g.codepoint);
      nextPen = pen + g.advance;
    }
  }
  return texts;
}

bool ImGuiHarness::shows(const std::string& text, bool whole) const {
  for (const HarnessText& t : texts_)
    if (whole ? t.text == text : t.text.find(text) != std::string::npos) return true;
  return false;
}

const HarnessText* ImGuiHarness::find(const std::string& part, const std::string& window) const {
  for (const HarnessText& t : texts_)
    if (t.text.find(part) != std::string::npos && (window.empty() || t.window == window)) return &t;
  return nullptr;
}

std::string ImGuiHarness::dump() const {
  std::string out;
  for (const HarnessText& t : texts_)
    out += "[" + t.window + "] " + t.text + " @" + std::to_string(int(t.x)) + "," + std::to_string(int(t.y)) + "\n";
  return out;
}
