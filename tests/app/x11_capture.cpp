/*
 * Reads back what the X server shows in a GLFW window, through XGetImage on GLFW's own display
 * connection. x11WindowPixels splits each server pixel into red, green and blue using the image's
 * channel masks. x11WindowPixel reads a 1 by 1 rectangle through x11WindowPixels. x11WindowShot
 * first clips the window to the primary monitor, reads that clipped area, and can also save it as
 * an opaque PNG.
 */
#include "x11_capture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/gpu/draw_fixture.h"

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/Xutil.h>

Rgb8 x11WindowPixel(GLFWwindow* window, int x, int y) {
  std::vector<Rgb8> pixels = x11WindowPixels(window, x, y, 1, 1);
  // A failed read gives -1 in every channel, which no 8-bit channel can hold, so callers can tell
  // it apart from a real pixel.
  return pixels.empty() ? Rgb8{-1, -1, -1} : pixels[0];
}

std::vector<Rgb8> x11WindowPixels(GLFWwindow* window, int x, int y, int w, int h) {
  Display* display = glfwGetX11Display();
  // Waits until the server has handled every request already sent, so the image includes the
  // drawing that came before this call.
  XSync(display, False);
  XImage* image = XGetImage(display, glfwGetX11Window(window), x, y, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
  std::vector<Rgb8> out;
  // A null image means the server could not give the rectangle, and the caller gets an empty
  // vector.
  if (!image) return out;
  out.reserve(size_t(w) * size_t(h));
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col) {
      const unsigned long p = XGetPixel(image, col, row);
      // Each channel is masked, then shifted down by its mask's count of trailing zero bits. For
      // example, red_mask 0xff0000 has 16 trailing zeros, so pixel 0x12ab34 gives red 0x12.
      out.push_back({(int)((p & image->red_mask) >> __builtin_ctzl(image->red_mask)),
                     (int)((p & image->green_mask) >> __builtin_ctzl(image->green_mask)),
                     (int)((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask))});
    }
  XDestroyImage(image);
  return out;
}

WindowShot x11WindowShot(GLFWwindow* window, const std::string& pngPath) {
  WindowShot shot;
  const GLFWvidmode* screen = glfwGetVideoMode(glfwGetPrimaryMonitor());
  if (!screen) return shot;
  int x = 0, y = 0, w = 0, h = 0;
  glfwGetWindowPos(window, &x, &y);
  glfwGetWindowSize(window, &w, &h);
  // Only the right and bottom edges are clipped, and reading starts at the window's own (0, 0).
  // For example, a 300 wide window at x 1800 on a 1920 wide screen keeps w = 120.
  w = std::min(w, screen->width - x);
  h = std::min(h, screen->height - y);
  if (w <= 0 || h <= 0) return shot;
  shot.pixels = x11WindowPixels(window, 0, 0, w, h);
  // A read of the wrong size is thrown away, so the shot stays empty with width and height 0 and
  // at() is never used on it.
  if (shot.pixels.size() != size_t(w) * size_t(h)) {
    shot.pixels.clear();
    return shot;
  }
  shot.width = w;
  shot.height = h;
  if (!pngPath.empty()) {
    std::vector<uint8_t> rgba;
    rgba.reserve(shot.pixels.size() * 4);
    // Alpha is always 255, so the PNG is opaque.
    for (const Rgb8& p : shot.pixels) rgba.insert(rgba.end(), {uint8_t(p.r), uint8_t(p.g), uint8_t(p.b), 255});
    // A failed write fails the calling test, but the shot is still returned.
    EXPECT_TRUE(writePng(pngPath, rgba, uint32_t(w), uint32_t(h))) << pngPath;
  }
  return shot;
}
