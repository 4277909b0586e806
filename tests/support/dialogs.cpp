#include "dialogs.h"

namespace zvtest {

namespace {
DialogWatcher *current = nullptr; // one watcher per test at a time
}

std::string WindowText(HWND hwnd)
{
    char text[1024] = "";
    GetWindowTextA(hwnd, text, sizeof text);
    return text;
}

DialogWatcher::DialogWatcher(Action action) : action_(std::move(action))
{
    current = this;
    hook_ = SetWindowsHookExA(WH_CBT, Hook, nullptr, GetCurrentThreadId());
}

DialogWatcher::~DialogWatcher()
{
    UnhookWindowsHookEx(hook_);
    current = nullptr;
}

void DialogWatcher::PressOk(HWND dialog)
{
    PostMessageA(dialog, WM_COMMAND, IDOK, 0);
}

LRESULT CALLBACK DialogWatcher::Hook(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_ACTIVATE && current) {
        HWND hwnd = reinterpret_cast<HWND>(wParam);
        char cls[64] = "";
        GetClassNameA(hwnd, cls, sizeof cls);
        bool known = false;
        for (const SeenDialog &d : current->seen_)
            known = known || d.hwnd == hwnd;
        if (!known && std::string(cls) == "#32770") {
            SeenDialog d;
            d.hwnd = hwnd;
            d.owner = GetWindow(hwnd, GW_OWNER);
            d.caption = WindowText(hwnd);
            if (HWND text = GetDlgItem(hwnd, 0xFFFF))
                d.text = WindowText(text);
            GetWindowRect(hwnd, &d.rect);
            current->seen_.push_back(d);
            if (current->action_)
                current->action_(hwnd);
            else
                PressOk(hwnd);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

} // namespace zvtest
