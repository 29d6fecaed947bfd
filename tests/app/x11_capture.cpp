#include "x11_capture.h"

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/Xutil.h>

Rgb8 x11WindowPixel(GLFWwindow* window, int x, int y) {
  Display* display = glfwGetX11Display();
  XSync(display, False);
  XImage* image = XGetImage(display, glfwGetX11Window(window), x, y, 1, 1, AllPlanes, ZPixmap);
  Rgb8 out;
  if (!image) return Rgb8{-1, -1, -1};
  const unsigned long p = XGetPixel(image, 0, 0);
  out.r = (int)((p & image->red_mask) >> __builtin_ctzl(image->red_mask));
  out.g = (int)((p & image->green_mask) >> __builtin_ctzl(image->green_mask));
  out.b = (int)((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
  XDestroyImage(image);
  return out;
}
