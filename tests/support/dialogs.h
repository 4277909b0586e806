// Watches the dialogs and message boxes that this thread opens, through a
// CBT hook, and acts on each one as it is activated: by default it closes
// the box with IDOK, as a user would.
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
    RECT rect{};      // screen rectangle when it was activated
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
    HHOOK hook_ = nullptr;
    Action action_;
    std::vector<SeenDialog> seen_;
};

std::string WindowText(HWND hwnd);

} // namespace zvtest
