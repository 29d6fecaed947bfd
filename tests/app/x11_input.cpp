/*
 * Acts like a user at the keyboard and mouse by sending fake input through the XTest extension on
 * the X connection GLFW opened. Every public call sends its events and then calls sync(), so the
 * server has handled them before the program polls again. type() looks up each character with
 * keysymOf() and presses Shift around it when the keymap needs it. modifiers() presses Ctrl then
 * Shift, and releases them in the reverse order. closeWindow() sends the same client message a
 * window manager sends to ask a window to close.
 */
#include "x11_input.h"

#include <cstring>

#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3.h>
#include <GLFW/glfw3native.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace x11input {
namespace {

// Using GLFW's connection means XSync here also orders these requests with the program's own
// requests.
Display* display() { return glfwGetX11Display(); }

void sync() { XSync(display(), False); }

// A character's key symbol and whether Shift is needed to type it on the server's keymap.
bool keysymOf(char c, KeySym& sym, bool& shift) {
  // Space is answered directly, without a keymap lookup, and never needs Shift.
  if (c == ' ') {
    sym = kSpace;
    shift = false;
    return true;
  }
  // The cast through unsigned char keeps bytes above 127 in 0..255 instead of making them
  // negative.
  sym = KeySym(static_cast<unsigned char>(c));  // Latin-1 characters are their own key symbols
  const KeyCode code = XKeysymToKeycode(display(), sym);
  // Keycode 0 means no key on the server's keymap makes this symbol, so the caller skips the
  // character.
  if (code == 0) return false;
  // Shift is needed when the key's unshifted symbol (group 0, level 0) differs from the wanted
  // one. For example, where the 'A' key gives 'a' (0x61) unshifted, 0x41 needs Shift.
  shift = XkbKeycodeToKeysym(display(), code, 0, 0) != sym;
  return true;
}

}  // namespace

bool available() {
  // With no X11 display there is nothing to ask, so this returns false before querying the
  // extension.
  if (!display()) return false;
  int event = 0, error = 0, major = 0, minor = 0;
  return XTestQueryExtension(display(), &event, &error, &major, &minor) != 0;
}

void pointerTo(GLFWwindow* window, float x, float y) {
  Display* d = display();
  const Window root = DefaultRootWindow(d);
  int rootX = 0, rootY = 0;
  Window child = 0;
  // Window-content coordinates are turned into root-window coordinates. int() cuts off the
  // fraction, so (10.7, 5.2) becomes (10, 5) before the window's position is added.
  XTranslateCoordinates(d, glfwGetX11Window(window), root, int(x), int(y), &rootX, &rootY, &child);
  XTestFakeMotionEvent(d, DefaultScreen(d), rootX, rootY, CurrentTime);
  sync();
}

void button(int which, bool down) {
  XTestFakeButtonEvent(display(), unsigned(which), down ? True : False, CurrentTime);
  sync();
}

void key(unsigned long keysym, bool down) {
  const KeyCode code = XKeysymToKeycode(display(), KeySym(keysym));
  // A symbol with no keycode sends nothing, so an unknown key is ignored without an error.
  if (code == 0) return;
  XTestFakeKeyEvent(display(), code, down ? True : False, CurrentTime);
  sync();
}

void modifiers(unsigned mods, bool down) {
  if (down) {
    if (mods & kCtrl) key(kControlL, true);
    if (mods & kShift) key(kShiftL, true);
  } else {
    if (mods & kShift) key(kShiftL, false);
    if (mods & kCtrl) key(kControlL, false);
  }
}

void type(const std::string& text) {
  for (char c : text) {
    KeySym sym = 0;
    bool shift = false;
    // An unmappable character is skipped, and the rest of the text is still typed.
    if (!keysymOf(c, sym, shift)) continue;
    if (shift) key(kShiftL, true);
    key(sym, true);
    key(sym, false);
    if (shift) key(kShiftL, false);
  }
}

void closeWindow(GLFWwindow* window) {
  Display* d = display();
  XEvent event;
  // Zeroing first leaves every client-message field not set below at 0.
  std::memset(&event, 0, sizeof event);
  event.xclient.type = ClientMessage;
  event.xclient.window = glfwGetX11Window(window);
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  // The data field data.l[0] carries the WM_DELETE_WINDOW atom and data.l[1] a timestamp, which
  // GLFW turns into a close request for the window.
  event.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask, the server delivers the event to the client that created the window,
  // which is GLFW's connection here.
  XSendEvent(d, event.xclient.window, False, NoEventMask, &event);
  sync();
}

}  // namespace x11input
