// The setup program and its uninstaller run as a user runs them, page by
// page, with the default button pressed on each: what the pages say, that
// the progress bar ends full, and that an uninstall started as "Apps"
// starts it leaves nothing in %TEMP%.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include "support/setup_fixture.h"

namespace {

using namespace setuptest;

// What the pages showed.
struct Pages {
    std::vector<std::string> texts; // every text of every page
    int shown = 0;                  // the pages whose default button was pressed
    bool sawProgress = false;
    int progress = -1, progressEnd = -1; // the bar when the work was done
};

std::string ControlText(HWND hwnd)
{
    wchar_t text[4096] = L"";
    SendMessageTimeoutW(hwnd, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 5000, nullptr);
    return Utf8(text);
}

BOOL CALLBACK CollectText(HWND hwnd, LPARAM texts)
{
    if (IsWindowVisible(hwnd)) {
        std::string text = ControlText(hwnd);
        if (!text.empty())
            reinterpret_cast<std::vector<std::string> *>(texts)->push_back(text);
    }
    return TRUE;
}

struct Search {
    std::string prefix;
    HWND found = nullptr;
};

BOOL CALLBACK FindByCaption(HWND hwnd, LPARAM search)
{
    auto *s = reinterpret_cast<Search *>(search);
    if (IsWindowVisible(hwnd) && ControlText(hwnd).rfind(s->prefix, 0) == 0) {
        s->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

// The visible top-level window whose caption starts with a text (NSIS adds
// each page's name to it).
HWND FindCaption(const std::string &prefix)
{
    Search search{prefix};
    EnumWindows(FindByCaption, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Presses the default button (1: Next, I Agree, Install, Uninstall, Close,
// Finish) of each page of the window whose caption starts so, once the page lets
// it be pressed, until the window has gone, and process, when given, has
// ended.
Pages PressThrough(const std::string &caption, HANDLE process)
{
    Pages pages;
    HWND pressedOn = nullptr;
    int since = 0; // how long ago it was pressed, in turns of 50 ms
    bool seen = false;
    for (int i = 0; i < 2400; i++) { // two minutes
        HWND main = FindCaption(caption);
        if (!main) {
            bool ended = process ? WaitForSingleObject(process, 0) == WAIT_OBJECT_0 : seen;
            if (ended)
                break;
            Sleep(50);
            continue;
        }
        seen = true;
        HWND page = FindWindowExA(main, nullptr, "#32770", nullptr);
        HWND button = GetDlgItem(main, IDOK);
        const bool ready = page && button && IsWindowEnabled(button) && IsWindowVisible(button);
        if (ready && page != pressedOn) {
            EnumChildWindows(main, CollectText, reinterpret_cast<LPARAM>(&pages.texts));
            pages.texts.push_back(ControlText(main));
            HWND bar = GetDlgItem(page, 1004);
            if (bar && IsWindowVisible(bar)) {
                pages.sawProgress = true;
                pages.progress = int(SendMessageA(bar, PBM_GETPOS, 0, 0));
                pages.progressEnd = int(SendMessageA(bar, PBM_GETRANGE, FALSE, 0));
            }
            pages.shown++;
            pressedOn = page;
            since = 0;
            PostMessageA(main, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(button));
        } else if (ready && ++since >= 40) {
            // A press that the page took before it was ready, once more.
            since = 0;
            PostMessageA(main, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(button));
        }
        Sleep(50);
    }
    return pages;
}

bool AnyHolds(const std::vector<std::string> &texts, const std::string &part)
{
    for (const std::string &text : texts)
        if (text.find(part) != std::string::npos)
            return true;
    return false;
}

// Setup, page by page: its own welcome text, which says what is installed
// and that File Manager may stay open, its own branding, and a progress
// bar that ends full. Then the uninstaller, started as "Apps" starts it:
// through NSIS's copy in %TEMP%, its own progress bar ending full, and
// nothing of it left in %TEMP%.
TEST_F(Setup, PagesOfSetupAndUninstaller)
{
    MakeListFolder();
    const std::set<std::string> temp = Listing(TempFolder());
    const std::string name = "Zolvane File Manager Extension " ZV_VERSION;

    HANDLE setup = Start("\"" + SetupProgram() + "\"");
    Pages pages = PressThrough(name + " Setup", setup);
    EXPECT_EQ(Finish(setup), kOk);
    EXPECT_EQ(pages.shown, 5) << "welcome, license, folder, progress, finish";
    EXPECT_TRUE(AnyHolds(pages.texts, "File Manager may stay open")) << "the welcome text of our own";
    EXPECT_TRUE(AnyHolds(pages.texts, "\"Hex\" menu"));
    EXPECT_FALSE(AnyHolds(pages.texts, "close all other applications")) << "the stock welcome text";
    EXPECT_FALSE(AnyHolds(pages.texts, "Nullsoft")) << "the stock branding";
    EXPECT_TRUE(AnyHolds(pages.texts, name)) << "our own branding";
    ASSERT_TRUE(pages.sawProgress);
    EXPECT_GT(pages.progress, 0);
    EXPECT_EQ(pages.progress, pages.progressEnd) << "the progress bar ends full";
    EXPECT_EQ(Registered(), installDir + kNativeDll);

    const std::string uninstaller = RegString("UninstallString").value_or("");
    ASSERT_FALSE(uninstaller.empty());
    EXPECT_EQ(Run(uninstaller), kOk) << "NSIS's copy returns at once";
    Pages un = PressThrough(name + " Uninstall", nullptr);
    EXPECT_EQ(un.shown, 2) << "confirm, progress";
    EXPECT_FALSE(AnyHolds(un.texts, "Nullsoft"));
    ASSERT_TRUE(un.sawProgress);
    EXPECT_EQ(un.progress, un.progressEnd) << "the progress bar ends full";
    EXPECT_TRUE(Gone(installDir));
    EXPECT_FALSE(UninstallEntryExists());
    EXPECT_EQ(Registered(), "");
    EXPECT_TRUE(Eventually([&] { return Listing(TempFolder()) == temp; })) << "left in %TEMP%";
}

struct BoxSearch {
    DWORD process;
    HWND found = nullptr;
};

BOOL CALLBACK FindMessageBox(HWND hwnd, LPARAM search)
{
    auto *s = reinterpret_cast<BoxSearch *>(search);
    DWORD process = 0;
    GetWindowThreadProcessId(hwnd, &process);
    char cls[16] = "";
    GetClassNameA(hwnd, cls, sizeof cls);
    if (process == s->process && IsWindowVisible(hwnd) && strcmp(cls, "#32770") == 0 && GetDlgItem(hwnd, 0xFFFF)) {
        s->found = hwnd;
        return FALSE;
    }
    return TRUE;
}

// A message box that a process shows, waited for up to a minute.
HWND WaitForMessageBox(HANDLE process)
{
    BoxSearch search{GetProcessId(process)};
    Eventually([&] {
        EnumWindows(FindMessageBox, reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
    });
    return search.found;
}

// The folder page refuses what /D= refuses, when the user leaves it: a
// name ending in a dot (which Windows reads as another folder) and one
// with ".." (which would make a folder on the way that nothing removes).
// A message says what is wrong, the page stays, and once setup is
// cancelled nothing was made.
TEST_F(Setup, FolderPageRefusesWhatDRefuses)
{
    MakeListFolder();
    const std::string name = "Zolvane File Manager Extension " ZV_VERSION " Setup";
    for (const char *folder : {"C:\\Zolvane.", "C:\\Tools\\..\\Zolvane"}) {
        SCOPED_TRACE(folder);
        HANDLE setup = Start("\"" + SetupProgram() + "\"");
        ASSERT_TRUE(setup);
        struct Ender { // a setup left showing its pages when the test fails
            HANDLE process;
            ~Ender()
            {
                if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT)
                    TerminateProcess(process, 1);
                CloseHandle(process);
            }
        } ender{setup};
        // Next on the welcome and license pages, up to the folder page.
        HWND main = nullptr, edit = nullptr, pressedOn = nullptr;
        int since = 0; // turns of 50 ms since the press on this page
        ASSERT_TRUE(Eventually([&] {
            main = FindCaption(name);
            if (!main)
                return false;
            HWND page = FindWindowExA(main, nullptr, "#32770", nullptr);
            edit = page ? GetDlgItem(page, 1019) : nullptr;
            if (edit && IsWindowVisible(edit))
                return true;
            HWND next = GetDlgItem(main, IDOK);
            // Once a page, and once more should the page have taken it
            // before it was ready.
            if (page && (page != pressedOn || ++since >= 40) && next && IsWindowEnabled(next)) {
                pressedOn = page;
                since = 0;
                PostMessageA(main, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(next));
            }
            return false;
        })) << "the folder page";
        SendMessageW(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(Wide(folder).c_str()));
        PostMessageA(main, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(main, IDOK)));

        HWND box = WaitForMessageBox(setup);
        ASSERT_TRUE(box) << "no message";
        const std::string text = ControlText(GetDlgItem(box, 0xFFFF));
        EXPECT_NE(text.find(std::string("Cannot install to \"") + folder + "\""), std::string::npos) << text;
        EXPECT_NE(text.find("full path"), std::string::npos) << text;
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        EXPECT_TRUE(Eventually([&] { return !IsWindow(box); }));
        HWND page = FindWindowExA(main, nullptr, "#32770", nullptr);
        EXPECT_TRUE(page && GetDlgItem(page, 1019) && IsWindowVisible(GetDlgItem(page, 1019))) << "the folder page stays";

        // Cancel, and yes to "Are you sure you want to quit".
        PostMessageA(main, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(main, IDCANCEL)));
        HWND sure = WaitForMessageBox(setup);
        ASSERT_TRUE(sure) << "no question on cancel";
        PostMessageA(sure, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0);
        DWORD code = DWORD(-1);
        WaitForSingleObject(setup, 120000);
        GetExitCodeProcess(setup, &code);
        EXPECT_EQ(code, 1u) << "cancelled by the user";
        EXPECT_FALSE(UninstallEntryExists());
        EXPECT_FALSE(Exists("C:\\Zolvane")) << "nothing made";
        EXPECT_FALSE(Exists("C:\\Tools")) << "nothing made on the way";
    }
}

} // namespace
