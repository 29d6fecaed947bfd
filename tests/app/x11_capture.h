#pragma once
// Reads what the X server shows in a GLFW window (kept apart: Xlib's macros clash with others).
#include <cstdint>
#include <string>
#include <vector>

struct GLFWwindow;

struct Rgb8 {
  int r = 0, g = 0, b = 0;
};
// The pixel at (x, y) of the window's contents, after the server has handled every request.
Rgb8 x11WindowPixel(GLFWwindow* window, int x, int y);
// The w by h pixels from (x, y) of the window's contents, row by row; empty when the server
// cannot give them (a rectangle off the screen).
std::vector<Rgb8> x11WindowPixels(GLFWwindow* window, int x, int y, int w, int h);

// What the screen shows of the window: its contents from the top-left corner, cut where the
// window leaves the screen; empty when nothing of it is on the screen.
struct WindowShot {
  int width = 0, height = 0;
  std::vector<Rgb8> pixels;  // row by row
  const Rgb8& at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};
// Takes the shot and, when `pngPath` is not empty, writes it there as a PNG for a person to look
// at (a shot that cannot be written fails the calling test).
WindowShot x11WindowShot(GLFWwindow* window, const std::string& pngPath = "");
