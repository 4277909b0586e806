#include "dialogs.h"

#include <cstdio>

#include "../../tools/standin/fm_standin.h"

namespace zvtest {

namespace {
DialogWatcher *current = nullptr; // one watcher per test at a time
HWND pending = nullptr;           // activated, not yet acted on
}

std::string WindowText(HWND hwnd)
{
    WCHAR text[4096] = L"";
    GetWindowTextW(hwnd, text, 4096);
    return standin::Utf8(text);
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

void CALLBACK DialogWatcher::Act(HWND, UINT, UINT_PTR timer, DWORD)
{
    KillTimer(nullptr, timer);
    HWND hwnd = pending;
    pending = nullptr;
    if (!current || !hwnd || !IsWindow(hwnd))
        return;
    GetWindowRect(hwnd, &current->seen_.back().rect);
    if (current->action_)
        current->action_(hwnd);
    else
        PressOk(hwnd);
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
            current->seen_.push_back(d);
            // Act once the box is up and its modal loop is running, as a
            // user would: from a timer that the loop dispatches.
            pending = hwnd;
            SetTimer(nullptr, 0, 10, Act);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

namespace {

LONG WINAPI ReportCrash(EXCEPTION_POINTERS *info)
{
    std::fprintf(stderr, "exception 0x%lx at %p: a window ran on in a module that was freed\n",
                 static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                 info->ExceptionRecord->ExceptionAddress);
    std::fflush(stderr);
    ExitProcess(3);
}

} // namespace

void ExitOnCrash() { SetUnhandledExceptionFilter(ReportCrash); }

} // namespace zvtest
