// A question with the caller's own two answers. The system's message box cannot name its buttons:
// a task dialog does, where the common controls of today are loaded (the program's manifest asks
// for them); elsewhere a small dialog of our own in the system's message font.
#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "platform/win32/unicode.h"
#include "platform/window/message_text.h"
#include "platform/window/win32/win32_window.h"
#include "platform/window/window.h"

namespace vt::win {
namespace {

// This id is the accepting button in both dialogs. The decline id is the cancel id the system
// itself sends.
constexpr int kAccept = 100;
constexpr int kDecline = IDCANCEL;  // Escape and the close box decline

// The dialogs point into these strings, so a Question must outlive the dialog that shows it. A
// null owner means the dialog is unowned.
struct Question {
  std::wstring title;
  std::wstring text;
  std::wstring accept;
  std::wstring decline;
  HWND owner = nullptr;
};

using TaskDialogIndirectFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

// The module is not freed here, so the returned pointer stays callable. It is null where the
// module or its export is absent.
TaskDialogIndirectFunction FindTaskDialog() {
  HMODULE comctl = LoadLibraryW(L"comctl32.dll");
  if (!comctl) return nullptr;
  return reinterpret_cast<TaskDialogIndirectFunction>(
      reinterpret_cast<void*>(GetProcAddress(comctl, "TaskDialogIndirect")));
}

// 1: accepted, 0: declined, -1: no task dialog here.
int AskWithTaskDialog(const Question& q) {
  // The lookup happens once, on the first question. Every later call reuses it.
  static const TaskDialogIndirectFunction task_dialog = FindTaskDialog();
  if (!task_dialog) return -1;
  const TASKDIALOG_BUTTON buttons[] = {{kAccept, q.accept.c_str()}, {kDecline, q.decline.c_str()}};
  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.hwndParent = q.owner;
  // Allowing cancellation lets Escape and the close box end the dialog with the cancel id, which
  // counts as declining.
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | (q.owner ? TDF_POSITION_RELATIVE_TO_WINDOW : 0);
  config.pszWindowTitle = q.title.c_str();
  config.pszMainIcon = TD_WARNING_ICON;
  config.pszContent = q.text.c_str();
  config.cButtons = 2;
  config.pButtons = buttons;
  config.nDefaultButton = kAccept;
  int pressed = 0;
  // A failed call returns −1, the same as a missing task dialog, so the program's own dialog is
  // used instead.
  if (FAILED(task_dialog(&config, &pressed, nullptr, nullptr))) return -1;
  return pressed == kAccept ? 1 : 0;
}

// MulDiv rounds to the nearest pixel. For example, 12 pixels at 144 dpi gives 18, and 88 at 120
// dpi gives 110.
int Scaled(int pixels_at_96, UINT dpi) {
  return MulDiv(pixels_at_96, static_cast<int>(dpi), 96);
}

// Lays the dialog out around its words once it exists: icon, text, then the two buttons on the
// right, the accepting one first and the default.
void LayOut(HWND dialog, const Question& q) {
  HDC screen = GetDC(nullptr);
  const UINT dpi = static_cast<UINT>(GetDeviceCaps(screen, LOGPIXELSY));
  ReleaseDC(nullptr, screen);
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0);
  // The font is stored on the dialog as a property so that WM_DESTROY can delete it.
  HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);
  SetPropW(dialog, L"VoxtapeFont", font);

  HDC dc = GetDC(dialog);
  HGDIOBJ old = SelectObject(dc, font);
  RECT text{0, 0, 0, 0};
  // With DT_CALCRECT on an empty rectangle, the text is only measured, giving the size of its
  // already-wrapped lines.
  DrawTextW(dc, q.text.c_str(), -1, &text, DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS);
  auto width_of = [dc](const std::wstring& s) {
    SIZE size{};
    GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &size);
    return static_cast<int>(size.cx);
  };
  // Both buttons get the width of the wider label.
  const int label = std::max(width_of(q.accept), width_of(q.decline));
  SelectObject(dc, old);
  ReleaseDC(dialog, dc);

  const int margin = Scaled(12, dpi);
  const int icon = GetSystemMetrics(SM_CXICON);
  const int button_w = std::max(Scaled(88, dpi), label + Scaled(24, dpi));
  const int button_h = Scaled(26, dpi);
  const int gap = Scaled(8, dpi);
  const int text_w = text.right - text.left;
  const int text_h = text.bottom - text.top;
  const int content_h = std::max(icon, text_h);
  // The width is the wider of two rows. At 96 dpi with a 32-pixel icon and 200-pixel text, the
  // icon row is 12 + 32 + 12 + 200 + 12 = 268 and the button row is 12 + 88 + 8 + 88 + 12 = 208,
  // so the client area is 268 wide.
  const int client_w =
      std::max(margin + icon + margin + text_w + margin, margin + 2 * button_w + gap + margin);
  const int client_h = margin + content_h + margin + button_h + margin;

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  // Creates a visible child with the given id and hands it the message font, without a redraw.
  auto child = [&](const wchar_t* cls, const std::wstring& caption, DWORD style, int id, int x,
                   int y, int w, int h) {
    HWND made =
        CreateWindowExW(0, cls, caption.c_str(), WS_CHILD | WS_VISIBLE | style, x, y, w, h, dialog,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return made;
  };
  HWND icon_control = child(L"STATIC", L"", SS_ICON, -1, margin, margin, icon, icon);
  SendMessageW(icon_control, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_WARNING)),
               0);
  child(L"STATIC", q.text, SS_LEFT | SS_NOPREFIX, -1, margin + icon + margin,
        margin + (content_h - text_h) / 2, text_w, text_h);
  const int buttons_y = margin + content_h + margin;
  child(L"BUTTON", q.accept, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, kAccept,
        client_w - margin - 2 * button_w - gap, buttons_y, button_w, button_h);
  child(L"BUTTON", q.decline, BS_PUSHBUTTON | WS_TABSTOP, kDecline, client_w - margin - button_w,
        buttons_y, button_w, button_h);
  // This makes Enter press the accepting button.
  SendMessageW(dialog, DM_SETDEFID, kAccept, 0);

  // Grows the client size to the whole window size for the dialog's own styles.
  RECT frame{0, 0, client_w, client_h};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE)));
  const int w = frame.right - frame.left;
  const int h = frame.bottom - frame.top;
  // Centred over its owner, else on the screen's work area.
  RECT around{};
  if (!q.owner || !GetWindowRect(q.owner, &around))
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &around, 0);
  SetWindowPos(dialog, nullptr, around.left + (around.right - around.left - w) / 2,
               around.top + (around.bottom - around.top - h) / 2, w, h, SWP_NOZORDER);
  SetWindowTextW(dialog, q.title.c_str());
}

// On WM_INITDIALOG, `lparam` is the Question that DialogBoxIndirectParamW passed in. Returning
// FALSE keeps the focus that SetFocus just set.
INT_PTR CALLBACK QuestionProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      LayOut(dialog, *reinterpret_cast<const Question*>(lparam));
      SetFocus(GetDlgItem(dialog, kAccept));
      return FALSE;  // the focus is set
    case WM_COMMAND:
      // Enter arrives as IDOK or as the default id, and both accept. The cancel id is sent by
      // Escape and the close box, and declines.
      if (LOWORD(wparam) == kAccept || LOWORD(wparam) == IDOK) {
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wparam) == kDecline) {
        EndDialog(dialog, 0);
        return TRUE;
      }
      return FALSE;
    case WM_DESTROY:
      // RemovePropW hands back the font that LayOut stored, so it can be deleted here.
      if (HANDLE font = RemovePropW(dialog, L"VoxtapeFont")) DeleteObject(font);
      return FALSE;
    default:
      return FALSE;
  }
}

bool AskWithOwnDialog(const Question& q) {
  // An empty template (style, extended style, no items, no place, no menu, class or title): the
  // controls are made and placed once the words are measured.
  constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  // These 12 words follow the dialog template layout: style and extended style as two words each,
  // then the item count, x, y, cx, cy, menu, class and title. The template must be DWORD-aligned.
  alignas(DWORD) const WORD dialog_template[12] = {
      LOWORD(kStyle), HIWORD(kStyle), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const INT_PTR result = DialogBoxIndirectParamW(
      GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(dialog_template), q.owner,
      &QuestionProc, reinterpret_cast<LPARAM>(&q));
  // A creation failure returns −1, which counts as declining, as the close box does.
  return result == 1;
}

}  // namespace

bool AskQuestion(const std::string& title, const std::string& text, const std::string& accept,
                 const std::string& decline) {
  std::fprintf(stderr, "%s: %s [%s / %s]\n", title.c_str(), text.c_str(), accept.c_str(),
               decline.c_str());
  // Without a display the answer is "decline".
  if (!DisplayAvailable()) return false;
  Question q;
  q.title = win32::Widen(title);
  // The text is wrapped the same way as the message boxes before being widened.
  q.text = win32::Widen(WrapMessageText(text));
  q.accept = win32::Widen(accept);
  q.decline = win32::Widen(decline);
  q.owner = ModalOwnerHwnd();
  // This scope is held across both dialogs, so the program's timers and posted work keep running
  // while the system's modal loop has the thread.
  const ForeignLoopScope serve_timers;
  const int answer = AskWithTaskDialog(q);
  if (answer >= 0) return answer == 1;
  return AskWithOwnDialog(q);
}

}  // namespace vt::win
