// Message boxes and two-button questions on X: a small dialog window of the program's own, drawn
// with the desktop's sans font, that blocks the program until it is answered (as a system message
// box does: timers and posted work wait; the program's windows still repaint).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/gfx/surface.h"
#include "platform/gfx/text.h"
#include "platform/window/message_text.h"
#include "platform/window/window.h"
#include "platform/window/window_native.h"
#include "platform/window/x11_window.h"

// Xlib last: its macros would clash with ordinary names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

namespace vt::win {
namespace {

constexpr gfx::Pixel kFace = 0xF0F0F0;
constexpr gfx::Pixel kInk = 0x000000;
constexpr gfx::Pixel kButtonFace = 0xE1E1E1;
constexpr gfx::Pixel kButtonEdge = 0xADADAD;
constexpr gfx::Pixel kFocusEdge = 0x0078D7;
constexpr int kFontPixels = 13;
constexpr int kMargin = 16;
constexpr int kButtonHeight = 26;
constexpr int kButtonMinWidth = 80;
constexpr int kButtonGap = 8;
constexpr int kMinWidth = 240;

struct BoxButton {
  std::string label;
  bool result = false;
  Rect bounds;  // window pixels
};

// One open box: its window, its laid-out picture and what the user has done so far.
class MessageWindow {
 public:
  // Every button path reads the last entry and Escape reads the first, so `buttons` must not be
  // empty. The scale is at least 1, so every size below is at least its base value. If the font
  // cannot be opened, `font_` stays null and the drawing falls back to the X server's font.
  MessageWindow(std::string title, std::vector<std::string> lines, std::vector<BoxButton> buttons)
      : title_(std::move(title)), lines_(std::move(lines)), buttons_(std::move(buttons)) {
    scale_ = std::max(UiLoop().scale, 1);
    font_ = gfx::Font::OpenSans(kFontPixels * scale_);
    focused_ = buttons_.size() - 1;  // the default (the last) button
  }
  // The window exists only once Run has created it. The flush sends the destroy request at once,
  // so the box disappears without waiting for the program's next X request.
  ~MessageWindow() {
    if (xid_) {
      XDestroyWindow(XDisplay(), xid_);
      XFlush(XDisplay());
    }
  }
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  // Shows the box over `owner` (0 for none) and waits for an answer; the default button's result
  // when the box cannot be shown.
  bool Run(XWindowId owner) {
    Display* display = XDisplay();
    Layout();
    const int screen = DefaultScreen(display);
    // By default the box is centred on the screen. For example, a 1920-pixel-wide screen and a
    // 300-pixel-wide box give x = 810.
    Point at{(DisplayWidth(display, screen) - size_.w) / 2,
             (DisplayHeight(display, screen) - size_.h) / 2};
    // When an owner is given, its top-left corner is turned into root coordinates and the box is
    // centred over it. If either call fails, the screen-centred place is kept.
    if (owner) {
      XWindowAttributes attributes{};
      ::Window child = None;
      Point origin;
      if (XGetWindowAttributes(display, owner, &attributes) &&
          XTranslateCoordinates(display, owner, DefaultRootWindow(display), 0, 0, &origin.x,
                                &origin.y, &child)) {
        at = {origin.x + (attributes.width - size_.w) / 2,
              origin.y + (attributes.height - size_.h) / 2};
      }
    }
    XSetWindowAttributes attributes{};
    attributes.background_pixel = kFace;
    attributes.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | ButtonPressMask |
                            ButtonReleaseMask | FocusChangeMask;
    xid_ = XCreateWindow(display, DefaultRootWindow(display), at.x, at.y,
                         static_cast<unsigned>(size_.w), static_cast<unsigned>(size_.h), 0,
                         CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWEventMask,
                         &attributes);
    // If the window cannot be made, the answer is the default button's result, as if Enter had
    // been pressed.
    if (!xid_) return buttons_.back().result;
    // Setting minimum and maximum to the same size keeps a window manager from resizing the box.
    // USPosition asks it to keep the place computed above.
    XSizeHints size_hints{};
    size_hints.flags = USPosition | PMinSize | PMaxSize;
    size_hints.x = at.x;
    size_hints.y = at.y;
    size_hints.min_width = size_hints.max_width = size_.w;
    size_hints.min_height = size_hints.max_height = size_.h;
    XSetWMNormalHints(display, xid_, &size_hints);
    // The input hint asks the window manager to give the box keyboard focus.
    XWMHints wm_hints{};
    wm_hints.flags = InputHint;
    wm_hints.input = True;
    XSetWMHints(display, xid_, &wm_hints);
    SetOwnWindowProperties(xid_, title_);
    // With an owner, the box becomes a modal dialog of that window. Without one, it is only typed
    // as a dialog.
    if (owner) {
      MakeModalDialogOf(xid_, owner);
    } else {
      const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
      const Atom dialog = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
      XChangeProperty(display, xid_, type, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&dialog), 1);
    }
    // These two atoms let HandleOwn recognise the window manager's close request.
    delete_window_ = XInternAtom(display, "WM_DELETE_WINDOW", False);
    protocols_ = XInternAtom(display, "WM_PROTOCOLS", False);
    // The keyboard is taken only when the map was seen to complete.
    if (MapAndWait(xid_)) GiveKeyboard(xid_);
    // The first picture is drawn now rather than waiting for an Expose event.
    Paint();
    while (!answered_) WaitAndHandle(display);
    return answer_;
  }

 private:
  // Sizes everything from the text. Without a font, a line is taken as 6 pixels per byte. For
  // example, at scale 1 two buttons whose labels are narrower than 56 pixels are each 80 wide, so
  // the button row is 80 + 8 + 80 = 168 and the box is at least max(240, 168 + 32) = 240 wide.
  void Layout() {
    const int line_height = font_ ? font_->LineHeight() : kFontPixels * scale_ + 3 * scale_;
    int text_width = 0;
    for (const std::string& line : lines_)
      text_width = std::max(
          text_width, font_ ? font_->Measure(line).w : static_cast<int>(line.size()) * 6 * scale_);
    int buttons_width = 0;
    for (BoxButton& b : buttons_) {
      const int label =
          font_ ? font_->Measure(b.label).w : static_cast<int>(b.label.size()) * 6 * scale_;
      b.bounds.w = std::max(kButtonMinWidth * scale_, label + 24 * scale_);
      b.bounds.h = kButtonHeight * scale_;
      buttons_width += b.bounds.w + kButtonGap * scale_;
    }
    // Each pass of the loop added a gap after its button, so the one after the last button is
    // taken off again.
    buttons_width -= kButtonGap * scale_;
    const int margin = kMargin * scale_;
    size_.w = std::max({kMinWidth * scale_, text_width + 2 * margin, buttons_width + 2 * margin});
    text_top_ = margin;
    const int text_bottom = text_top_ + line_height * static_cast<int>(lines_.size());
    size_.h = text_bottom + margin + kButtonHeight * scale_ + margin;
    line_height_ = line_height;
    // The buttons in a row at the bottom right, the default one last.
    int x = size_.w - margin - buttons_width;
    // Continuing the example, at width 240 the row starts at x = 240 − 16 − 168 = 56. The buttons
    // span 56–136 and 144–224, both sitting one margin above the bottom edge.
    for (BoxButton& b : buttons_) {
      b.bounds.x = x;
      b.bounds.y = size_.h - margin - b.bounds.h;
      x += b.bounds.w + kButtonGap * scale_;
    }
  }

  // Redraws the whole box into a fresh surface on every call, then copies it to the window in one
  // piece.
  void Paint() {
    Surface picture(size_.w, size_.h, kFace);
    const int margin = kMargin * scale_;
    if (font_) {
      for (std::size_t i = 0; i < lines_.size(); ++i)
        font_->Draw(picture,
                    {margin, text_top_ + static_cast<int>(i) * line_height_, size_.w - 2 * margin,
                     line_height_},
                    lines_[i], kInk, gfx::TextAlign::kLeftTop);
    }
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
      const BoxButton& b = buttons_[i];
      const bool focused = i == focused_;
      const int edge = (focused ? 2 : 1) * scale_;
      // The button is filled in its edge colour, then an inset fill leaves a ring 1 pixel wide, or
      // 2 for the focused button. The inner face is darker while the mouse button is held on it.
      gfx::FillRect(picture, b.bounds, focused ? kFocusEdge : kButtonEdge);
      gfx::FillRect(
          picture,
          {b.bounds.x + edge, b.bounds.y + edge, b.bounds.w - 2 * edge, b.bounds.h - 2 * edge},
          i == pressed_ ? kButtonEdge : kButtonFace);
      if (font_) font_->Draw(picture, b.bounds, b.label, kInk, gfx::TextAlign::kCentre);
    }
    PutPixels(xid_, picture, {0, 0, size_.w, size_.h});
    // The server font draws straight onto the window, so it must come after PutPixels, or the copy
    // would cover it.
    if (!font_) DrawWithServerFont();
  }

  // Without the font libraries the words still show, in the X server's own font.
  void DrawWithServerFont() {
    // Each baseline sits 3 pixels (scaled) above the bottom of its line's slot. Labels start 12
    // pixels inside the button, slightly below its middle.
    Display* display = XDisplay();
    GC gc = DefaultGC(display, DefaultScreen(display));
    XSetForeground(display, gc, kInk);
    const int margin = kMargin * scale_;
    for (std::size_t i = 0; i < lines_.size(); ++i)
      XDrawString(display, xid_, gc, margin,
                  text_top_ + static_cast<int>(i + 1) * line_height_ - 3 * scale_,
                  lines_[i].c_str(), static_cast<int>(lines_[i].size()));
    for (const BoxButton& b : buttons_)
      XDrawString(display, xid_, gc, b.bounds.x + 12 * scale_,
                  b.bounds.y + b.bounds.h / 2 + 4 * scale_, b.label.c_str(),
                  static_cast<int>(b.label.size()));
    XFlush(display);
  }

  // Setting `answered_` ends both Run's loop and WaitAndHandle's draining loop.
  void Answer(bool result) {
    answer_ = result;
    answered_ = true;
  }

  // Returns the first button containing the point, or kNone when the point is outside all of them.
  std::size_t ButtonAt(int x, int y) const {
    for (std::size_t i = 0; i < buttons_.size(); ++i)
      if (buttons_[i].bounds.Contains({x, y})) return i;
    return kNone;
  }

  void HandleOwn(XEvent& e) {
    switch (e.type) {
      case Expose:
        // Only the last Expose in a series repaints; the box is always drawn whole anyway.
        if (e.xexpose.count == 0) Paint();
        break;
      case KeyPress: {
        // Index 0 ignores Shift, so Shift+Tab is detected through the state mask below. Enter
        // takes the default (last) button, Escape the first, and Space the focused one.
        const KeySym sym = XLookupKeysym(&e.xkey, 0);
        if (sym == XK_Return || sym == XK_KP_Enter) {
          Answer(buttons_.back().result);
        } else if (sym == XK_Escape) {
          Answer(buttons_.front().result);
        } else if (sym == XK_space) {
          Answer(buttons_[focused_].result);
        } else if (sym == XK_Tab || sym == XK_ISO_Left_Tab || sym == XK_Left || sym == XK_Right) {
          const bool back = sym == XK_Left || sym == XK_ISO_Left_Tab || (e.xkey.state & ShiftMask);
          // Stepping back adds size − 1, which wraps around modulo the count. With two buttons and
          // the focus on 1, either direction gives (1 + 1) % 2 = 0.
          focused_ = (focused_ + (back ? buttons_.size() - 1 : 1)) % buttons_.size();
          Paint();
        }
        break;
      }
      // A press only marks the button and moves the focus to it; nothing is answered yet.
      case ButtonPress:
        if (e.xbutton.button == Button1) {
          pressed_ = ButtonAt(e.xbutton.x, e.xbutton.y);
          if (pressed_ != kNone) focused_ = pressed_;
          Paint();
        }
        break;
      case ButtonRelease:
        if (e.xbutton.button == Button1 && pressed_ != kNone) {
          const std::size_t released = ButtonAt(e.xbutton.x, e.xbutton.y);
          const std::size_t was = pressed_;
          pressed_ = kNone;
          // A button answers only when the release lands on the same button that was pressed.
          // Dragging off it cancels the press and just repaints.
          if (released == was)
            Answer(buttons_[was].result);
          else
            Paint();
        }
        break;
      case ClientMessage:
        // Closed by the window manager: as Escape.
        if (e.xclient.message_type == protocols_ &&
            static_cast<Atom>(e.xclient.data.l[0]) == delete_window_)
          Answer(buttons_.front().result);
        break;
      default:
        break;
    }
  }

  // When nothing is queued, waits up to one second on the connection, then drains the queue until
  // an answer arrives. Run calls it again each time.
  void WaitAndHandle(Display* display) {
    if (XPending(display) == 0) {
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, 1000);
    }
    while (!answered_ && XPending(display) > 0) {
      XEvent e;
      XNextEvent(display, &e);
      if (e.xany.window == xid_) {
        HandleOwn(e);
        continue;
      }
      // Only picture, structure and focus events reach the program's other windows. Their keys and
      // clicks are dropped.
      switch (e.type) {
        // The program's other windows keep their picture and their state; their input waits for
        // the answer.
        case Expose:
        case ConfigureNotify:
        case MapNotify:
        case UnmapNotify:
        case FocusIn:
        case FocusOut:
          HandleXEvent(e);
          break;
        case ButtonPress:
          // A click on another of the program's windows hands the keyboard back to the box.
          GiveKeyboard(xid_);
          break;
        default:
          break;
      }
    }
    // Sends what the handled events made the other windows repaint to the screen.
    PresentDirtyWindows();
  }

  // Marks "no button" for `pressed_` and ButtonAt's result.
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::string title_;
  std::vector<std::string> lines_;
  std::vector<BoxButton> buttons_;
  std::unique_ptr<gfx::Font> font_;
  int scale_ = 1;
  Size size_;
  int text_top_ = 0;
  int line_height_ = 0;
  std::size_t focused_ = 0;
  std::size_t pressed_ = kNone;
  XWindowId xid_ = 0;
  Atom delete_window_ = 0;
  Atom protocols_ = 0;
  bool answered_ = false;
  bool answer_ = false;
};

// Splits the wrapped text at each '\n'. Empty text gives one empty line, and a trailing newline
// gives an empty last line. For example, "a\n" becomes "a" and "".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  const std::string wrapped = WrapMessageText(text);
  std::size_t start = 0;
  while (start <= wrapped.size()) {
    const std::size_t end = wrapped.find('\n', start);
    lines.push_back(wrapped.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

bool RunBox(const std::string& title, const std::string& text, std::vector<BoxButton> buttons) {
  // Without a display, the first button's result is returned: decline for a question, and true for
  // a plain box, whose only button is OK.
  if (!UiLoop().display || !XDisplay()) {
    std::fprintf(stderr, "(no display to show the message)\n");
    return buttons.front().result;
  }
  // Owned by the innermost open dialog, so a window manager keeps it above that dialog.
  MessageWindow box(title, Lines(text), std::move(buttons));
  const bool answer = box.Run(XWindowOf(InnermostModal()));
  // The dialog underneath has the keyboard back.
  if (Window* owner = InnermostModal(); owner && owner->HasNative()) GiveKeyboard(XWindowOf(owner));
  return answer;
}

}  // namespace

// The text goes to standard error as well. The icon has no effect on X, and the single OK button
// means the result is always true, so it is dropped.
void ShowMessageBox(const std::string& title, const std::string& text, MessageIcon) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  RunBox(title, text, {{"OK", true, {}}});
}

bool AskQuestion(const std::string& title, const std::string& text, const std::string& accept,
                 const std::string& decline) {
  // The question is echoed to standard error, so it is seen even when no box can be shown.
  std::fprintf(stderr, "%s: %s [%s / %s]\n", title.c_str(), text.c_str(), accept.c_str(),
               decline.c_str());
  // The default (Enter) last, on the right; Escape takes the first.
  return RunBox(title, text, {{decline, false, {}}, {accept, true, {}}});
}

}  // namespace vt::win
