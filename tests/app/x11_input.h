#pragma once
// Drives a GLFW window the way a user does, through the X server's test extension (XTest): the
// pointer, the buttons, keys with Ctrl and Shift, typed text, and the close a window manager asks
// for. Every call ends with XSync on GLFW's own connection, so the events are queued for the
// program's next glfwPollEvents: sent from a frame's hook, buttons and keys land in the next
// frame. The pointer's place is different: the user interface asks the server for it as its frame
// begins, so a move sent from a frame's hook is seen by that same frame (a press followed by a
// move needs a frame between them to be seen where it was made).
// Kept apart from Xlib's macros, like x11_capture.h; positions are in the window's contents, the
// user interface's screen coordinates.
#include <string>

struct GLFWwindow;

namespace x11input {

// X key symbols of the keys the tests press (the server's own values).
enum Key : unsigned long {
  kSpace = 0x0020,
  kReturn = 0xff0d,
  kEscape = 0xff1b,
  kBackSpace = 0xff08,
  kDelete = 0xffff,
  kLeft = 0xff51,
  kRight = 0xff53,
  kShiftL = 0xffe1,
  kControlL = 0xffe3,
};
// Modifier bits for keyChord.
inline constexpr unsigned kCtrl = 1u, kShift = 2u;

// True when the server offers the test extension.
bool available();
// Moves the pointer to (x, y) of the window's contents.
void pointerTo(GLFWwindow* window, float x, float y);
// Presses (down) or releases button 1 (left), 2 (middle) or 3 (right) where the pointer is.
void button(int which, bool down);
// Presses or releases the key of an X key symbol (a Key, or a Latin-1 character's code).
void key(unsigned long keysym, bool down);
// Presses or releases the modifiers of `mods` (kCtrl, kShift), in that order; released in reverse.
void modifiers(unsigned mods, bool down);
// Types `text` (printable ASCII) as key presses and releases, with Shift where a character needs
// it. The library queues typed characters, so a whole text may go in one frame; keys whose held
// state is read (Enter, arrows, shortcuts) need their press and release in different frames.
void type(const std::string& text);
// Asks the window to close as a window manager does: a WM_PROTOCOLS client message carrying
// WM_DELETE_WINDOW.
void closeWindow(GLFWwindow* window);

}  // namespace x11input
