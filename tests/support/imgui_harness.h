#pragma once
// A user-interface library context without a window or GPU, for the editor's tests: a built
// font atlas, io.KeyMap filled as the GLFW back end fills it (keys are GLFW key codes), a
// scripted mouse, GLFW keys and typed characters per frame, and the texts each frame drew,
// read back from its draw lists.
//
//   ImGuiHarness ui;                 // context made current, 1280 x 720
//   ui.press(GLFW_KEY_F9);           // down for the next frame only
//   ui.step(uiFrame);                // the callee starts the library's frame itself
//   ui.frame([] { ImGui::Text("x"); });  // a bare NewFrame / body / Render
//   EXPECT_TRUE(ui.shows("x"));
#include <functional>
#include <string>
#include <vector>

struct ImGuiContext;

// One run of glyphs drawn on one line (gaps of up to three spaces read as spaces).
struct HarnessText {
  std::string text;
  float x = 0, y = 0;  // top-left of the line the text sits on
  std::string window;  // name of the window whose draw list holds it
};

struct ImDrawData;
// The texts drawn in `data` with the current context's fonts (the program's own frame too).
std::vector<HarnessText> imguiDrawnTexts(const ImDrawData* data);

class ImGuiHarness {
 public:
  explicit ImGuiHarness(float width = 1280, float height = 720);
  ~ImGuiHarness();
  ImGuiHarness(const ImGuiHarness&) = delete;
  ImGuiHarness& operator=(const ImGuiHarness&) = delete;

  ImGuiContext* context() const { return context_; }

  // ---- input for the next frame ---------------------------------------------------------------
  // A GLFW key held down from the next frame on, or released.
  void keyDown(int glfwKey);
  void keyUp(int glfwKey);
  // Down for the next frame, released after it.
  void press(int glfwKey);
  // Characters typed during the next frame (UTF-8).
  void type(const std::string& text);
  void mouseMove(float x, float y);
  void mouseButton(int button, bool down);
  // Moves there and presses the left button for one frame, released the frame after (buttons
  // and menu items act on the release: run two frames).
  void click(float x, float y);
  // Wheel steps during the next frame (positive: away from the user).
  void wheel(float steps);
  // Frame length given to the library (seconds).
  float deltaTime = 1.0f / 60.0f;

  // ---- frames ----------------------------------------------------------------------------------
  // Input applied, then NewFrame, body, Render; the texts drawn are then read back.
  void frame(const std::function<void()>& body);
  // Input applied, then `body` (which starts the library's frame itself, as uiFrame does),
  // Render and the read-back.
  void step(const std::function<void()>& body);

  // ---- what the last frame drew ---------------------------------------------------------------
  const std::vector<HarnessText>& texts() const { return texts_; }
  // True when a text of the last frame equals `text` (or, with `whole` false, contains it).
  bool shows(const std::string& text, bool whole = true) const;
  // The first text holding `part` (in the window named `window`, when given), or null.
  const HarnessText* find(const std::string& part, const std::string& window = "") const;
  // Every text of the last frame, one a line (for failure messages).
  std::string dump() const;

 private:
  void applyInput();
  void finishFrame();
  void readTexts();

  ImGuiContext* context_ = nullptr;
  ImGuiContext* previous_ = nullptr;
  std::vector<int> releaseAfterFrame_;
  std::vector<std::pair<int, bool>> pendingKeys_;
  std::string pendingChars_;
  std::vector<std::pair<int, bool>> pendingButtons_;
  std::vector<int> releaseButtonsAfterFrame_;
  float pendingWheel_ = 0;
  float mouseX_ = -1, mouseY_ = -1;
  std::vector<HarnessText> texts_;
};
