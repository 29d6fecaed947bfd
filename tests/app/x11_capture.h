#pragma once
// Reads what the X server shows in a GLFW window (kept apart: Xlib's macros clash with others).
#include <cstdint>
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
