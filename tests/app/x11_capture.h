#pragma once
// Reads what the X server shows in a GLFW window (kept apart: Xlib's macros clash with others).
#include <cstdint>

struct GLFWwindow;

struct Rgb8 {
  int r = 0, g = 0, b = 0;
};
// The pixel at (x, y) of the window's contents, after the server has handled every request.
Rgb8 x11WindowPixel(GLFWwindow* window, int x, int y);
