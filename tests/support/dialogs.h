// Watches the dialogs and message boxes that this thread opens, through a
// CBT hook, and acts on each one once it is up: by default it closes the
// box with IDOK, as a user would.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace zvtest {

struct SeenDialog {
    HWND hwnd = nullptr;
    HWND owner = nullptr;
    std::string caption;
    std::string text; // a message box's text (its static 0xFFFF)
    RECT rect{};      // screen rectangle when it was acted on
};

class DialogWatcher {
public:
    using Action = std::function<void(HWND)>;
    explicit DialogWatcher(Action action = {});
    ~DialogWatcher();
    DialogWatcher(const DialogWatcher &) = delete;
    DialogWatcher &operator=(const DialogWatcher &) = delete;

    const std::vector<SeenDialog> &seen() const { return seen_; }

    // Closes a dialog as its OK button would.
    static void PressOk(HWND dialog);

private:
    static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam);
    static void CALLBACK Act(HWND, UINT, UINT_PTR, DWORD);
    HHOOK hook_ = nullptr;
    Action action_;
    std::vector<SeenDialog> seen_;
};

// A window's text, in UTF-8.
std::string WindowText(HWND hwnd);

// From now on a crash of this process ends it at once, with a line on
// stderr, where Wine would start a debugger and wait: for tests in which a
// window may run on in code of a module that was freed under it.
void ExitOnCrash();

} // namespace zvtest
