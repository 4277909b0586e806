// The setup program and its uninstaller run as a user runs them, page by
// page, with the default button pressed on each: what the pages say, that
// the progress bar ends full, and that an uninstall started as "Apps"
// starts it leaves nothing in %TEMP%.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "support/setup_fixture.h"

namespace {

using namespace setuptest;


// What the pages showed.
struct Pages {
    std::vector<std::string> texts;    // every text of every page
    std::vector<std::string> captions; // the window's title on each page
    std::vector<std::string> boxes;    // the message boxes' texts, each pressed
    std::vector<std::string> cut;      // status lines wider than their line
    int shown = 0;                     // the pages whose default button was pressed
    bool sawProgress = false;
    int progress = -1, progressEnd = -1; // the bar when the work was done
    std::vector<COLORREF> picture;       // the first picture a page showed, by rows from the top
    int pictureWidth = 0, pictureHeight = 0;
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
    HWND found = nullptr, box = nullptr;
};

BOOL CALLBACK FindByCaption(HWND hwnd, LPARAM search)
{
    auto *s = reinterpret_cast<Search *>(search);
    if (IsWindowVisible(hwnd) && ControlText(hwnd).rfind(s->prefix, 0) == 0) {
        if (GetDlgItem(hwnd, 0xFFFF) && !FindWindowExA(hwnd, nullptr, "#32770", nullptr))
            s->box = hwnd;
        else if (!s->found)
            s->found = hwnd;
    }
    return TRUE;
}

// The visible top-level window whose caption starts with a text (NSIS adds
// each page's name to it): a message box of the program first.
HWND FindCaption(const std::string &prefix)
{
    Search search{prefix};
    EnumWindows(FindByCaption, reinterpret_cast<LPARAM>(&search));
    return search.box ? search.box : search.found;
}

// A picture's pixels, rows from the top.
std::vector<COLORREF> Pixels(HBITMAP bitmap, int &width, int &height)
{
    BITMAP bm{};
    if (!GetObjectW(bitmap, sizeof bm, &bm))
        return {};
    width = bm.bmWidth;
    height = bm.bmHeight;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    std::vector<COLORREF> pixels(size_t(width) * height);
    HDC dc = GetDC(nullptr);
    GetDIBits(dc, bitmap, 0, height, pixels.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    return pixels;
}

// What a window shows on the screen, as a picture of its own.
std::vector<COLORREF> Shown(HWND hwnd, int &width, int &height)
{
    RECT rc{};
    GetClientRect(hwnd, &rc);
    POINT origin{0, 0};
    ClientToScreen(hwnd, &origin);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP copy = CreateCompatibleBitmap(screen, rc.right, rc.bottom);
    HGDIOBJ old = SelectObject(memory, copy);
    BitBlt(memory, 0, 0, rc.right, rc.bottom, screen, origin.x, origin.y, SRCCOPY);
    SelectObject(memory, old);
    std::vector<COLORREF> pixels = Pixels(copy, width, height);
    DeleteObject(copy);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return pixels;
}

BOOL CALLBACK FindPicture(HWND hwnd, LPARAM found)
{
    if ((GetWindowLongW(hwnd, GWL_STYLE) & SS_TYPEMASK) == SS_BITMAP && IsWindowVisible(hwnd)) {
        *reinterpret_cast<HWND *>(found) = hwnd;
        return FALSE;
    }
    return TRUE;
}

// Whether a status line's text fits its control, in the font of setup's
// pages (MS Shell Dlg, 8 points).
bool Fits(HWND control)
{
    std::wstring text = Wide(ControlText(control));
    RECT rc{};
    GetClientRect(control, &rc);
    HDC dc = GetDC(control);
    HFONT font = CreateFontW(-MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, 0, 0, 0,
                             DEFAULT_CHARSET, 0, 0, 0, 0, L"MS Shell Dlg");
    HGDIOBJ old = SelectObject(dc, font);
    SIZE size{};
    GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &size);
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(control, dc);
    return size.cx <= rc.right - rc.left;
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
        if (!page && GetDlgItem(main, IDYES) && !button)
            button = GetDlgItem(main, IDYES); // "Are you sure you want to quit?"
        if (!page && button && IsWindowVisible(button) && GetDlgItem(main, 0xFFFF)) {
            // A message box of setup's: its text, and OK (or Yes).
            pages.boxes.push_back(ControlText(GetDlgItem(main, 0xFFFF)));
            PostMessageA(main, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED), reinterpret_cast<LPARAM>(button));
            while (IsWindow(main) && IsWindowVisible(main))
                Sleep(50);
            continue;
        }
        bool ready = page && button && IsWindowEnabled(button) && IsWindowVisible(button);
        HWND cancel = GetDlgItem(main, IDCANCEL);
        if (page && !ready && cancel && IsWindowEnabled(cancel) && IsWindowVisible(cancel) &&
            ControlText(main).find("Stopped") != std::string::npos) {
            // A stopped run: "Cancel" is its last button.
            button = cancel;
            ready = true;
        }
        if (ready && page != pressedOn) {
            EnumChildWindows(main, CollectText, reinterpret_cast<LPARAM>(&pages.texts));
            pages.texts.push_back(ControlText(main));
            pages.captions.push_back(ControlText(main));
            HWND bar = GetDlgItem(page, 1004);
            if (bar && IsWindowVisible(bar)) {
                pages.sawProgress = true;
                pages.progress = int(SendMessageA(bar, PBM_GETPOS, 0, 0));
                pages.progressEnd = int(SendMessageA(bar, PBM_GETRANGE, FALSE, 0));
                HWND status = GetDlgItem(page, 1006);
                if (status && IsWindowVisible(status) && !Fits(status))
                    pages.cut.push_back(ControlText(status));
            }
            HWND picture = nullptr;
            EnumChildWindows(page, FindPicture, reinterpret_cast<LPARAM>(&picture));
            if (picture && pages.picture.empty()) {
                UpdateWindow(picture);
                pages.picture = Shown(picture, pages.pictureWidth, pages.pictureHeight);
                // Only what the page itself shows of it.
                RECT inPage{}, ofPicture{};
                GetWindowRect(page, &inPage);
                GetWindowRect(picture, &ofPicture);
                pages.pictureHeight = std::min<int>(pages.pictureHeight, inPage.bottom - ofPicture.top);
            }
            pages.shown++;
            pressedOn = page;
            since = 0;
            PostMessageA(main, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED), reinterpret_cast<LPARAM>(button));
        } else if (ready && ++since >= 40) {
            // A press that the page took before it was ready, once more.
            since = 0;
            PostMessageA(main, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(button), BN_CLICKED), reinterpret_cast<LPARAM>(button));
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
    EXPECT_EQ(pages.shown, 6) << "welcome, license, folder, File Manager, progress, finish";
    for (const std::string &caption : pages.captions) {
        EXPECT_EQ(caption.rfind(name + " Setup", 0), 0u) << caption;
        EXPECT_NE(caption.back(), ' ') << "a title that ends in a space: \"" << caption << "\"";
    }
    EXPECT_TRUE(AnyHolds(pages.texts, "is installed for you, the current user")) << "the finish text of our own";
    EXPECT_FALSE(AnyHolds(pages.texts, "has been installed on your computer")) << "the stock finish text";
    EXPECT_TRUE(AnyHolds(pages.texts, "No File Manager runs now")) << "which File Manager it registers for";
    EXPECT_TRUE(AnyHolds(pages.texts, "32-bit File Manager (x86)"));
#ifdef _WIN64
    EXPECT_TRUE(AnyHolds(pages.texts, "64-bit File Manager (x64)")) << "the kinds that this Windows loads";
#else
    EXPECT_FALSE(AnyHolds(pages.texts, "64-bit File Manager (x64)")) << "a kind that 32-bit Windows cannot load";
#endif
    EXPECT_TRUE(pages.cut.empty()) << "a status line cut off: " << (pages.cut.empty() ? "" : pages.cut[0]);
    // The welcome page's picture: the one the build made from the icon.
    int width = 0, height = 0;
    HBITMAP ours = static_cast<HBITMAP>(LoadImageW(nullptr, Wide(standin::ProgramFolder() + "..\\x64\\images\\panel.bmp").c_str(),
                                                   IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION));
    ASSERT_TRUE(ours) << "build/x64/images/panel.bmp";
    const std::vector<COLORREF> expected = Pixels(ours, width, height);
    DeleteObject(ours);
    EXPECT_EQ(width, 164);
    EXPECT_EQ(height, 314);
    // The page shows it from its top left corner, as far as its control
    // reaches.
    ASSERT_GT(pages.pictureWidth, 0);
    ASSERT_GT(pages.pictureHeight, 0);
    int differ = 0;
    for (int y = 0; y < std::min(height, pages.pictureHeight); y++)
        for (int x = 0; x < std::min(width, pages.pictureWidth); x++)
            differ += (pages.picture[size_t(y) * pages.pictureWidth + x] & 0xFFFFFF) !=
                      (expected[size_t(y) * width + x] & 0xFFFFFF);
    EXPECT_EQ(differ, 0) << "pixels of the welcome page's picture that are not ours";
    EXPECT_TRUE(AnyHolds(pages.texts, "File Manager may stay open")) << "the welcome text of our own";
    EXPECT_TRUE(AnyHolds(pages.texts, "\"Hex\" menu"));
    EXPECT_FALSE(AnyHolds(pages.texts, "close all other applications")) << "the stock welcome text";
    EXPECT_FALSE(AnyHolds(pages.texts, "Nullsoft")) << "the stock branding";
    EXPECT_TRUE(AnyHolds(pages.texts, name)) << "our own branding";
    ASSERT_TRUE(pages.sawProgress);
    EXPECT_GT(pages.progress, 0);
    EXPECT_EQ(pages.progress, pages.progressEnd) << "the progress bar ends full";
    EXPECT_EQ(Registered(), installDir + kNativeDll);
    // The folder page's space required: what the files take.
    std::string space;
    for (const std::string &text : pages.texts)
        if (text.rfind("Space required: ", 0) == 0)
            space = text;
    EXPECT_EQ(space, "Space required: " + std::to_string(InstalledKB(installDir)) + ".0 KB");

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

// Setup stopped by an open window of ZVFMGR (4), page by page: its box says
// why, and the last page's header agrees with it (nothing was changed), in
// a status line that is not cut off.
TEST_F(Setup, PagesOfAStoppedSetup)
{
    MakeListFolder();
    const std::string name = "Zolvane File Manager Extension " ZV_VERSION;
    standin::FileManager fm(Host::Today);
    Pages pages;
    DWORD code = DWORD(-1);
    zvtest::DialogWatcher watcher([&](HWND box) {
        HANDLE setup = Start("\"" + SetupProgram() + "\"");
        pages = PressThrough(name + " Setup", setup);
        code = Finish(setup);
        zvtest::DialogWatcher::PressOk(box);
    });
    MessageBoxA(fm.window(), "A window of ZVFMGR", "About Zolvane", MB_OK);
    EXPECT_EQ(code, kInUse);
    ASSERT_GE(pages.boxes.size(), 1u) << "the box that says why";
    EXPECT_NE(pages.boxes[0].find("Nothing was changed."), std::string::npos) << pages.boxes[0];
    EXPECT_TRUE(AnyHolds(pages.texts, "Installation Stopped"));
    EXPECT_TRUE(AnyHolds(pages.texts, "Setup stopped before it changed anything.")) << "the header, as the box says";
    EXPECT_FALSE(AnyHolds(pages.texts, "put back")) << "a header that says something was changed";
    EXPECT_TRUE(pages.cut.empty()) << "a status line cut off: " << (pages.cut.empty() ? "" : pages.cut[0]);
    for (const std::string &caption : pages.captions)
        EXPECT_NE(caption.back(), ' ') << caption;
    EXPECT_FALSE(UninstallEntryExists());
}

// An uninstall that leaves a DLL File Manager holds (3), page by page: its
// box and its last page name the file that was left, not the folder, and
// do not say that all went well.
TEST_F(Setup, PagesOfAnUninstallThatLeavesAFile)
{
    MakeListFolder();
    const std::string name = "Zolvane File Manager Extension " ZV_VERSION;
    ASSERT_EQ(Install(), kOk);
    Pages pages;
    {
        Held held(installDir + kNativeDll);
        HANDLE un = Start("\"" + installDir + "\\uninstall.exe\" _?=" + installDir);
        pages = PressThrough(name + " Uninstall", un);
        EXPECT_EQ(Finish(un), kFileLeft);
    }
    ASSERT_EQ(pages.boxes.size(), 1u);
    EXPECT_NE(pages.boxes[0].find("still holds " + installDir + kNativeDll + "."), std::string::npos)
        << pages.boxes[0];
    EXPECT_TRUE(AnyHolds(pages.texts, "Uninstallation Complete but for a File in Use"));
    EXPECT_TRUE(AnyHolds(pages.texts, std::string(kNativeDll).substr(1) + " of " + installDir));
    EXPECT_FALSE(AnyHolds(pages.texts, "Uninstall was completed successfully"));
    for (const std::string &caption : pages.captions)
        EXPECT_NE(caption.back(), ' ') << caption;
    EXPECT_TRUE(Gone(installDir + "\\uninstall.exe"));
    EXPECT_EQ(RunQueuedRemovals(), 1) << "the sign-in removes the file that was left";
    EXPECT_FALSE(zvtest::Exists(installDir));
}

} // namespace
