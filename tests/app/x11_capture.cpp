#include "x11_capture.h"

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/Xutil.h>

Rgb8 x11WindowPixel(GLFWwindow* window, int x, int y) {
  std::vector<Rgb8> pixels = x11WindowPixels(window, x, y, 1, 1);
  return pixels.empty() ? Rgb8{-1, -1, -1} : pixels[0];
}

std::vector<Rgb8> x11WindowPixels(GLFWwindow* window, int x, int y, int w, int h) {
  Display* display = glfwGetX11Display();
  XSync(display, False);
  XImage* image = XGetImage(display, glfwGetX11Window(window), x, y, (unsigned)w, (unsigned)h, AllPlanes, ZPixmap);
  std::vector<Rgb8> out;
  if (!image) return out;
  out.reserve(size_t(w) * size_t(h));
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col) {
      const unsigned long p = XGetPixel(image, col, row);
      out.push_back({(int)((p & image->red_mask) >> __builtin_ctzl(image->red_mask)),
                     (int)((p & image->green_mask) >> __builtin_ctzl(image->green_mask)),
                     (int)((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask))});
    }
  XDestroyImage(image);
  return out;
}
