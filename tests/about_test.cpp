// Command 2: the About box, as the module stores it and as it runs, its
// position over File Manager, and the removal from File Manager's add-on
// list with the reload request. Uses the registry of the test prefix.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../tools/standin/fm_standin.h"
#include "support/dialogs.h"
#include "support/files.h"
#include "support/import_spy.h"

namespace {

using standin::Host;

std::string DllPath()
{
    return standin::ProgramFolder() + "ZVFMGR.dll";
}

// --- File Manager's add-on list in the registry -----------------------------

std::optional<std::map<std::string, std::string>> AddOnsKey()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, FM_ADDONS_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    std::map<std::string, std::string> values;
    for (DWORD i = 0;; i++) {
        char name[256], value[MAX_PATH];
        DWORD nameLen = sizeof name, valueLen = sizeof value;
        if (RegEnumValueA(key, i, name, &nameLen, nullptr, nullptr, reinterpret_cast<BYTE *>(value), &valueLen))
            break;
        values[name] = std::string(value, strnlen(value, valueLen));
    }
    RegCloseKey(key);
    return values;
}

void DeleteAddOnsKey()
{
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, FM_ADDONS_KEY);
}

void SetAddOn(const char *name, const std::string &value)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, FM_ADDONS_KEY, &key), ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()), DWORD(value.size() + 1));
    RegCloseKey(key);
}

// --- The template as stored ---------------------------------------------------

struct Reader {
    const unsigned char *p;
    WORD Word() { WORD w; std::memcpy(&w, p, 2); p += 2; return w; }
    DWORD Dword() { DWORD d; std::memcpy(&d, p, 4); p += 4; return d; }
    std::wstring String() { std::wstring s; for (WORD w; (w = Word()) != 0;) s += wchar_t(w); return s; }
    // A name or an ordinal: 0xFFFF followed by the ordinal.
    std::wstring NameOrOrdinal()
    {
        WORD first; std::memcpy(&first, p, 2);
        if (first == 0xFFFF) { p += 2; return L"#" + std::to_wstring(Word()); }
        return String();
    }
    void Align(const unsigned char *base) { while ((p - base) % 4) p++; }
};

TEST(AboutResources, DialogTemplate)
{
    HMODULE module = LoadLibraryA(DllPath().c_str());
    ASSERT_NE(module, nullptr);
    HRSRC res = FindResourceExA(module, MAKEINTRESOURCEA(5) /* RT_DIALOG */, "ABOUT",
                                MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    ASSERT_NE(res, nullptr) << "dialog ABOUT in language 0x0409";
    const auto *base = static_cast<const unsigned char *>(LockResource(LoadResource(module, res)));
    Reader r{base};
    EXPECT_EQ(r.Dword(), 0x90C800C0u) << "style";
    EXPECT_EQ(r.Dword(), 0u) << "extended style";
    ASSERT_EQ(r.Word(), 6) << "controls";
    EXPECT_EQ(r.Word(), 0);
    EXPECT_EQ(r.Word(), 0);
    EXPECT_EQ(r.Word(), 213);
    EXPECT_EQ(r.Word(), 98);
    EXPECT_EQ(r.NameOrOrdinal(), L"") << "no menu";
    EXPECT_EQ(r.NameOrOrdinal(), L"") << "the platform's dialog class";
    EXPECT_EQ(r.String(), L"About Zolvane");
    EXPECT_EQ(r.Word(), 8) << "point size";
    EXPECT_EQ(r.String(), L"MS Sans Serif");

    const DWORD child = WS_CHILD | WS_VISIBLE;
    struct Control { DWORD style; WORD id; const wchar_t *cls; std::wstring text; short x, y, cx, cy; } expected[] = {
        {child | BS_DEFPUSHBUTTON | WS_TABSTOP, IDOK, L"#128", L"OK", 88, 75, 38, 14},
        {child | SS_LEFT | WS_GROUP, 0xFFFF, L"#130", L"Zolvane File Manager Extension (v 2.10)", 36, 12, 177, 10},
        {child | SS_LEFT | WS_GROUP, 0xFFFF, L"#130", L"", 36, 23, 163, 10},
        {child | SS_ICON, 0xFFFF, L"#130", L"#102", 6, 12, 18, 20},
        {child | SS_LEFT | WS_GROUP, 0xFFFF, L"#130", L"", 36, 34, 161, 10},
        {child | BS_AUTOCHECKBOX | WS_TABSTOP, 1000, L"#128", L"&Remove this menu from the File Manager.", 36, 53, 166, 10},
    };
    for (const Control &c : expected) {
        r.Align(base);
        SCOPED_TRACE("control " + std::to_string(&c - expected + 1));
        EXPECT_EQ(r.Dword(), c.style) << "style";
        EXPECT_EQ(r.Dword(), 0u) << "extended style";
        EXPECT_EQ(short(r.Word()), c.x);
        EXPECT_EQ(short(r.Word()), c.y);
        EXPECT_EQ(short(r.Word()), c.cx);
        EXPECT_EQ(short(r.Word()), c.cy);
        EXPECT_EQ(r.Word(), c.id);
        EXPECT_EQ(r.NameOrOrdinal(), c.cls);
        std::wstring text = r.NameOrOrdinal();
        if (c.text.empty())
            EXPECT_FALSE(text.empty()) << "a notice line";
        else
            EXPECT_EQ(text, c.text);
        EXPECT_EQ(r.Word(), 0) << "no creation data";
    }
    FreeLibrary(module);
}

// Icon group 102: the icon resources 1 (32 x 32) and 2 (16 x 16), each one
// plane of 4 bits per pixel in the icon-image layout.
TEST(AboutResources, IconGroup)
{
    HMODULE module = LoadLibraryA(DllPath().c_str());
    ASSERT_NE(module, nullptr);
    const WORD lang = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    HRSRC res = FindResourceExA(module, MAKEINTRESOURCEA(14) /* RT_GROUP_ICON */, MAKEINTRESOURCEA(102), lang);
    ASSERT_NE(res, nullptr) << "icon group 102 in language 0x0409";
    Reader r{static_cast<const unsigned char *>(LockResource(LoadResource(module, res)))};
    EXPECT_EQ(r.Word(), 0);
    EXPECT_EQ(r.Word(), 1) << "icons";
    ASSERT_EQ(r.Word(), 2) << "images";
    struct Image { int size; WORD id; } images[] = {{32, 1}, {16, 2}};
    for (const Image &img : images) {
        SCOPED_TRACE(std::to_string(img.size) + " x " + std::to_string(img.size));
        EXPECT_EQ(*r.p++, img.size);
        EXPECT_EQ(*r.p++, img.size);
        EXPECT_EQ(*r.p++, 16) << "colours";
        r.p++;
        EXPECT_EQ(r.Word(), 1) << "planes";
        EXPECT_EQ(r.Word(), 4) << "bits per pixel";
        DWORD bytes = r.Dword();
        WORD id = r.Word();
        EXPECT_EQ(id, img.id);
        HRSRC icon = FindResourceExA(module, MAKEINTRESOURCEA(3) /* RT_ICON */, MAKEINTRESOURCEA(id), lang);
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(SizeofResource(module, icon), bytes);
        BITMAPINFOHEADER h;
        std::memcpy(&h, LockResource(LoadResource(module, icon)), sizeof h);
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, img.size);
        EXPECT_EQ(h.biHeight, 2 * img.size) << "colour rows and mask rows";
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biBitCount, 4);
        EXPECT_EQ(h.biCompression, DWORD(BI_RGB));
        int row4 = (img.size * 4 + 31) / 32 * 4, row1 = (img.size + 31) / 32 * 4;
        EXPECT_EQ(bytes, 40u + 64u + DWORD(img.size * (row4 + row1)));
        HICON loaded = static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(102), IMAGE_ICON, img.size, img.size, 0));
        EXPECT_NE(loaded, nullptr);
        DestroyIcon(loaded);
    }
    FreeLibrary(module);
}

// --- The box as it runs -----------------------------------------------------------

class AboutBox : public ::testing::Test {
protected:
    void SetUp() override
    {
        DeleteAddOnsKey();
        SetAddOn("Zolvane", DllPath());
        SetAddOn("Other", "Z:\\no\\such\\other.dll");
        Open(FM_FRAME_CLASS);
    }
    void TearDown() override
    {
        fm.reset();
        DeleteAddOnsKey();
    }

    void Open(const char *frameClass)
    {
        fm = std::make_unique<standin::FileManager>(Host::NT, frameClass);
        ASSERT_TRUE(fm->Load(DllPath()));
    }

    // Command 2; the action runs once the box is up and must close it.
    void ShowAbout(zvtest::DialogWatcher::Action action)
    {
        zvtest::DialogWatcher watcher(std::move(action));
        EXPECT_EQ(fm->Call(2, 0), 0);
        ASSERT_EQ(watcher.seen().size(), 1u) << "one box was shown";
        seen = watcher.seen()[0];
        EXPECT_FALSE(IsWindow(seen.hwnd)) << "the box is closed when the command returns";
    }

    static void Tick(HWND dialog) { SendDlgItemMessageA(dialog, 1000, BM_SETCHECK, BST_CHECKED, 0); }

    std::unique_ptr<standin::FileManager> fm;
    zvtest::SeenDialog seen;
};

// The live box: caption, controls, owner; the check box starts cleared each
// time, and IDCANCEL closes the box without removing anything, ticked or not.
TEST_F(AboutBox, OpensClearedAndCancelCloses)
{
    for (int opening = 0; opening < 2; opening++) {
        ShowAbout([&](HWND dlg) {
            EXPECT_EQ(zvtest::WindowText(dlg), "About Zolvane");
            EXPECT_EQ(GetWindow(dlg, GW_OWNER), fm->window());
            EXPECT_EQ(zvtest::WindowText(GetDlgItem(dlg, IDOK)), "OK");
            EXPECT_EQ(zvtest::WindowText(GetDlgItem(dlg, 1000)), "&Remove this menu from the File Manager.");
            EXPECT_EQ(GetDlgItem(dlg, IDCANCEL), nullptr) << "no Cancel button";
            EXPECT_EQ(SendDlgItemMessageA(dlg, 1000, BM_GETCHECK, 0, 0), BST_UNCHECKED) << "opening " << opening;
            Tick(dlg);
            PostMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
        });
    }
    fm->Pump();
    EXPECT_EQ(fm->reloads, 0u);
    EXPECT_EQ(AddOnsKey()->count("Zolvane"), 1u);
}

// The dialog procedure itself, as the box holds it.
TEST_F(AboutBox, ProcedureResults)
{
    ShowAbout([&](HWND dlg) {
        auto proc = reinterpret_cast<DLGPROC>(GetWindowLongPtrA(dlg, DWLP_DLGPROC));
        ASSERT_NE(proc, nullptr);
        EXPECT_EQ(proc(dlg, WM_INITDIALOG, 0, 0), 1);
        EXPECT_EQ(proc(dlg, WM_COMMAND, 1000, 0), 1) << "a command that does nothing";
        EXPECT_EQ(proc(dlg, WM_TIMER, 0, 0), 0);
        EXPECT_EQ(proc(dlg, WM_USER, 0, 0), 0);
        EXPECT_EQ(proc(dlg, WM_COMMAND | 0x10000, IDOK, 0), 0) << "the message is compared whole";
        EXPECT_TRUE(IsWindowVisible(dlg));
        zvtest::DialogWatcher::PressOk(dlg);
    });
}

// The box over parents of given rectangles: x = left + (parent width - box
// width) / 2, halved toward zero and passed on signed.
TEST_F(AboutBox, CentredOnItsParent)
{
    ShowAbout([](HWND dlg) { zvtest::DialogWatcher::PressOk(dlg); });
    const int w = seen.rect.right - seen.rect.left, h = seen.rect.bottom - seen.rect.top;
    ASSERT_GT(w, 100);
    ASSERT_GT(h, 50);

    struct Case { const char *name; RECT parent; POINT expected; } cases[] = {
        {"larger parent", {0, 0, 640, 480}, {(640 - w) / 2, (480 - h) / 2}},
        {"odd difference", {0, 0, w + 41, h + 41}, {20, 20}},
        {"parent one pixel smaller", {0, 0, w - 1, h - 1}, {0, 0}},
        {"parent smaller than the box", {0, 0, 100, 50}, {(100 - w) / 2, (50 - h) / 2}},
        {"parent left of and above the screen", {-900, -700, -260, -220}, {-900 + (640 - w) / 2, -700 + (480 - h) / 2}},
        {"parent far right", {1000, 600, 1400, 900}, {1000 + (400 - w) / 2, 600 + (300 - h) / 2}},
    };
    auto proc = standin::Export<FM_EXT_PROC>(fm->module(), "FMExtensionProc");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A caption-less parent, so that the window manager keeps its size
        // exactly, however small.
        HWND parent = CreateWindowA("STATIC", "parent", WS_POPUP | WS_VISIBLE, c.parent.left, c.parent.top,
                                    c.parent.right - c.parent.left, c.parent.bottom - c.parent.top, nullptr,
                                    nullptr, nullptr, nullptr);
        RECT actual;
        GetWindowRect(parent, &actual);
        ASSERT_TRUE(EqualRect(&actual, &c.parent)) << actual.left << "," << actual.top << "," << actual.right
                                                   << "," << actual.bottom;
        zvtest::DialogWatcher watcher;
        EXPECT_EQ(proc(parent, 2, 0), 0);
        ASSERT_EQ(watcher.seen().size(), 1u);
        const RECT &box = watcher.seen()[0].rect;
        EXPECT_EQ(watcher.seen()[0].owner, parent);
        EXPECT_EQ(box.left, c.expected.x);
        EXPECT_EQ(box.top, c.expected.y);
        EXPECT_EQ(box.right - box.left, w) << "the size stays";
        DestroyWindow(parent);
    }
}

// Without a parent the box stays where its template puts it.
TEST_F(AboutBox, WithoutParentIsNotMoved)
{
    zvtest::DialogWatcher watcher;
    EXPECT_EQ(standin::Export<FM_EXT_PROC>(fm->module(), "FMExtensionProc")(nullptr, 2, 0), 0);
    ASSERT_EQ(watcher.seen().size(), 1u);
    EXPECT_EQ(watcher.seen()[0].owner, nullptr);
    EXPECT_EQ(watcher.seen()[0].rect.left, 0);
    EXPECT_EQ(watcher.seen()[0].rect.top, 0);
}

TEST_F(AboutBox, OkClearedTouchesNothing)
{
    auto before = AddOnsKey();
    ShowAbout([](HWND dlg) { zvtest::DialogWatcher::PressOk(dlg); });
    fm->Pump();
    EXPECT_EQ(AddOnsKey(), before);
    EXPECT_EQ(fm->reloads, 0u);
    EXPECT_TRUE(fm->loaded());
}

// Ticked: the value goes, the rest of the list stays, and the reload is
// posted to the "WFS_Frame" window, not sent: File Manager acts on it only
// after the command has returned, and then reloads without ZVFMGR.
TEST_F(AboutBox, OkTickedRemovesTheExtensionAndPostsTheReload)
{
    ShowAbout([](HWND dlg) {
        Tick(dlg);
        zvtest::DialogWatcher::PressOk(dlg);
    });
    EXPECT_EQ(AddOnsKey(), (std::map<std::string, std::string>{{"Other", "Z:\\no\\such\\other.dll"}}));
    EXPECT_EQ(fm->reloads, 0u) << "the reload was sent, not posted";
    fm->Pump();
    EXPECT_EQ(fm->reloads, 1u);
    EXPECT_FALSE(fm->loaded()) << "File Manager reloaded ZVFMGR from its list";
}

TEST_F(AboutBox, OkTickedWithTheValueAlreadyAbsent)
{
    RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, FM_ADDONS_KEY, "Zolvane");
    ShowAbout([](HWND dlg) {
        Tick(dlg);
        zvtest::DialogWatcher::PressOk(dlg);
    });
    EXPECT_EQ(AddOnsKey(), (std::map<std::string, std::string>{{"Other", "Z:\\no\\such\\other.dll"}}));
    fm->Pump();
    EXPECT_EQ(fm->reloads, 1u);
}

TEST_F(AboutBox, OkTickedWithoutTheKeyCreatesItEmpty)
{
    DeleteAddOnsKey();
    ASSERT_FALSE(AddOnsKey());
    ShowAbout([](HWND dlg) {
        Tick(dlg);
        zvtest::DialogWatcher::PressOk(dlg);
    });
    auto key = AddOnsKey();
    ASSERT_TRUE(key) << "the key was created";
    EXPECT_TRUE(key->empty());
    fm->Pump();
    EXPECT_EQ(fm->reloads, 1u);
}

TEST_F(AboutBox, OkTickedWithoutFrameWindowPostsNothing)
{
    Open("ZvNotTheFrame");
    ASSERT_EQ(FindWindowA(FM_FRAME_CLASS, nullptr), nullptr);
    ShowAbout([](HWND dlg) {
        Tick(dlg);
        zvtest::DialogWatcher::PressOk(dlg);
    });
    EXPECT_EQ(AddOnsKey()->count("Zolvane"), 0u);
    fm->Pump();
    EXPECT_EQ(fm->reloads, 0u);
    EXPECT_TRUE(fm->loaded());
}

// A WM_COMMAND whose wParam carries a notification code in its high half is
// some other command, even when its low half is IDOK or IDCANCEL.
TEST_F(AboutBox, CommandsWithANotificationCodeAreIgnored)
{
    ShowAbout([](HWND dlg) {
        Tick(dlg);
        for (WPARAM w : {MAKEWPARAM(IDOK, 1), MAKEWPARAM(IDCANCEL, 1), MAKEWPARAM(IDOK, BN_DBLCLK),
                         MAKEWPARAM(IDCANCEL, 0xFFFF), WPARAM(1000), WPARAM(3)}) {
            SendMessageA(dlg, WM_COMMAND, w, 0);
            EXPECT_TRUE(IsWindowVisible(dlg)) << "closed by wParam 0x" << std::hex << w;
        }
        PostMessageA(dlg, WM_COMMAND, IDCANCEL, 0);
    });
    fm->Pump();
    EXPECT_EQ(AddOnsKey()->count("Zolvane"), 1u);
    EXPECT_EQ(fm->reloads, 0u);
}

} // namespace

namespace {

// --- Today's File Manager: the add-on list in WINFILE.INI -----------------------

const char kWinfileIni[] = "[Settings]\r\n"
                           "Window=0,0,640,480, , ,1\r\n"
                           "[AddOns]\r\n"
                           "Other=C:\\ext\\other.dll\r\n"
                           "Zolvane=%DLL%\r\n"
                           "Last=C:\\ext\\last.dll\r\n"
                           "[Window]\r\n"
                           "x=1\r\n";

std::string WinfileIni(bool withZolvane)
{
    std::string s = kWinfileIni;
    size_t at = s.find("Zolvane=%DLL%\r\n");
    if (withZolvane)
        s.replace(at + 8, 5, DllPath());
    else
        s.erase(at, std::strlen("Zolvane=%DLL%\r\n"));
    return s;
}

enum class Where { Folder, AppData, Windows, Nowhere };

class TodaysAddOnList : public ::testing::TestWithParam<std::pair<const char *, Where>> {
protected:
    void SetUp() override
    {
        char old[MAX_PATH] = "";
        hadAppData = GetEnvironmentVariableA("APPDATA", old, MAX_PATH) > 0;
        oldAppData = old;
        appData = zvtest::FreshFolder("appdata");
        folder = appData + "\\Microsoft\\Winfile";
        places[Where::Folder] = folder + "\\WINFILE.INI";
        places[Where::AppData] = appData + "\\WINFILE.INI";
        places[Where::Windows] = zvtest::WindowsFolder() + "\\WINFILE.INI";
        Clear();
        SetAddOn("Zolvane", DllPath());
    }
    void TearDown() override
    {
        Clear();
        SetEnvironmentVariableA("APPDATA", hadAppData ? oldAppData.c_str() : nullptr);
        DeleteAddOnsKey();
    }
    void Clear()
    {
        for (auto &[w, path] : places) {
            zvtest::FlushProfile(path.c_str());
            DeleteFileA(path.c_str());
        }
        RemoveDirectoryA(folder.c_str());
        RemoveDirectoryA((appData + "\\Microsoft").c_str());
    }
    std::string Read(Where w)
    {
        zvtest::FlushProfile(places[w].c_str());
        return zvtest::ReadBytes(places[w]).value_or("<no file>");
    }

    bool hadAppData = false;
    std::string oldAppData, appData, folder;
    std::map<Where, std::string> places;
};

// The key goes from the file that today's File Manager reads, and from
// nowhere else; the rest of that file stays as it was, and the host then
// reloads without ZVFMGR.
TEST_P(TodaysAddOnList, OkTickedRemovesTheKeyFromTheHostsFile)
{
    const Where where = GetParam().second;
    // Lists naming ZVFMGR wherever this case allows one besides the host's:
    // only the host's own may change.
    std::set<Where> written;
    if (where == Where::Windows) {
        SetEnvironmentVariableA("APPDATA", nullptr);
        written = {Where::AppData, Where::Windows};
    } else {
        SetEnvironmentVariableA("APPDATA", appData.c_str());
        if (where == Where::Folder) {
            CreateDirectoryA((appData + "\\Microsoft").c_str(), nullptr);
            CreateDirectoryA(folder.c_str(), nullptr);
            written = {Where::Folder, Where::AppData, Where::Windows};
        } else if (where == Where::AppData) {
            written = {Where::AppData, Where::Windows};
        }
    }
    for (Where w : written)
        zvtest::WriteBytes(places[w], WinfileIni(true));
    ASSERT_EQ(standin::FileManager::TodayProfilePath(), places[where == Where::Nowhere ? Where::AppData : where]);

    standin::FileManager fm(Host::Today);
    ASSERT_TRUE(fm.Load(DllPath()));
    zvtest::DialogWatcher watcher([](HWND dlg) {
        SendDlgItemMessageA(dlg, 1000, BM_SETCHECK, BST_CHECKED, 0);
        zvtest::DialogWatcher::PressOk(dlg);
    });
    EXPECT_EQ(fm.Call(2, 0), 0);
    ASSERT_EQ(watcher.seen().size(), 1u);

    for (auto &[w, path] : places) {
        SCOPED_TRACE(path);
        if (!written.count(w))
            EXPECT_FALSE(zvtest::Exists(path)) << "no list is made";
        else if (w == where)
            EXPECT_EQ(Read(w), WinfileIni(false)) << "the host's own list";
        else
            EXPECT_EQ(Read(w), WinfileIni(true)) << "another File Manager's list";
    }
    EXPECT_EQ(AddOnsKey()->count("Zolvane"), 0u) << "the registry value goes too";
    fm.Pump();
    EXPECT_EQ(fm.reloads, 1u);
    EXPECT_FALSE(fm.loaded()) << "the host reloaded ZVFMGR from its list";
}

INSTANTIATE_TEST_SUITE_P(Places, TodaysAddOnList,
                         ::testing::Values(std::make_pair("WinfileFolder", Where::Folder),
                                           std::make_pair("AppData", Where::AppData),
                                           std::make_pair("WindowsFolder", Where::Windows),
                                           std::make_pair("NoFile", Where::Nowhere)),
                         [](const auto &info) { return std::string(info.param.first); });

// --- What the removal could not delete is named to the user ---------------------

LONG WINAPI RefusedDelete(HKEY, LPCWSTR)
{
    return ERROR_ACCESS_DENIED;
}

class RemovalLeftovers : public TodaysAddOnList {
protected:
    // OK with the box ticked; the boxes seen, the About box first.
    // The host's reloads while the warning was up land in reloadsUnderWarning.
    std::vector<zvtest::SeenDialog> Remove(standin::FileManager &fm)
    {
        reloadsUnderWarning = 0;
        zvtest::DialogWatcher watcher([&](HWND dlg) {
            if (GetDlgItem(dlg, 1000) == nullptr)
                reloadsUnderWarning += fm.reloads;
            SendDlgItemMessageA(dlg, 1000, BM_SETCHECK, BST_CHECKED, 0);
            zvtest::DialogWatcher::PressOk(dlg);
        });
        EXPECT_EQ(fm.Call(2, 0), 0);
        return watcher.seen();
    }
    uint32_t reloadsUnderWarning = 0;
    static std::string Text(const std::string &where)
    {
        return "Zolvane could not be removed from the File Manager completely. It stays listed in:" + where +
               "\n\nRemove it there by hand, and restart the File Manager.";
    }
    static constexpr const char *kInProfile = "\n\nthe key \"Zolvane\" in the [AddOns] section of ";
    static constexpr const char *kInRegistry =
        "\n\nthe value \"Zolvane\" of the registry key HKEY_LOCAL_MACHINE\\" FM_ADDONS_KEY;
};

// WINFILE.INI in each form that the profile functions read, and with 40 KB
// of other lines in front of its list. The list stands first, as the setup
// program writes it, right after any byte-order mark.
enum class Form { Ansi, Utf8, Utf16LE, Utf16BE };

std::string AddOnsFirst(bool withZolvane)
{
    return "[AddOns]\r\n" + (withZolvane ? "Zolvane=" + DllPath() + "\r\n" : std::string()) +
           "Other=C:\\ext\\other.dll\r\n[Settings]\r\nx=1\r\n";
}

std::string Encoded(Form form, const std::string &ascii)
{
    if (form == Form::Ansi)
        return ascii;
    if (form == Form::Utf8)
        return "\xEF\xBB\xBF" + ascii;
    std::string bytes = form == Form::Utf16LE ? "\xFF\xFE" : "\xFE\xFF";
    for (char c : ascii) {
        bytes += form == Form::Utf16LE ? c : '\0';
        bytes += form == Form::Utf16LE ? '\0' : c;
    }
    return bytes;
}

std::string Padded(const std::string &ascii, size_t size = 40 * 1024)
{
    std::string s = "[Padding]\r\n";
    for (int i = 0; s.size() < size; i++)
        s += "line" + std::to_string(i) + "=" + std::string(60, 'p') + "\r\n";
    return s + ascii;
}

const char *FormName(Form form)
{
    return form == Form::Ansi ? "ANSI" : form == Form::Utf8 ? "UTF-8" : form == Form::Utf16LE ? "UTF-16 LE" : "UTF-16 BE";
}

// A WINFILE.INI that another program holds open without write sharing:
// the platform refuses the write for real. In every form the key is seen
// to stay.
TEST_P(RemovalLeftovers, HeldWinfileIniIsNamed)
{
    SetEnvironmentVariableA("APPDATA", appData.c_str());
    const std::string file = places[Where::AppData];
    // Keys that name the module under names of 200 characters: the warning
    // names as many as 2,048 characters hold, and counts the others.
    std::string longKeys = "[AddOns]\r\nZolvane=" + DllPath() + "\r\n", longNames = "the keys \"Zolvane\"";
    for (int i = 0; i < 20; i++) {
        std::string key = "K" + std::to_string(10 + i);
        key += std::string(200 - key.size(), 'k');
        longKeys += key + "=" + DllPath() + "\r\n";
        if (i < 10)
            longNames += ", \"" + key + "\"";
    }
    longNames += " and 10 more";
    struct Case {
        Form form;
        std::string text;
        std::string names = "the key \"Zolvane\""; // as the warning names them
    } cases[] = {
        {Form::Ansi, AddOnsFirst(true)},
        {Form::Utf8, AddOnsFirst(true)},
        {Form::Utf16LE, AddOnsFirst(true)},
        {Form::Utf16BE, AddOnsFirst(true)},
        // Listed all the same: File Manager reads the key, empty.
        {Form::Ansi, "[AddOns]\r\nZolvane=\r\nOther=C:\\ext\\other.dll\r\n"},
        {Form::Ansi, longKeys + "Other=C:\\ext\\other.dll\r\n", longNames},
        // One whose name alone is longer than the warning holds.
        {Form::Ansi, "[AddOns]\r\n" + std::string(2100, 'k') + "=" + DllPath() + "\r\n",
         "1 entry whose name is too long to show"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(FormName(c.form)) + ": " + c.text.substr(0, 300));
        SetAddOn("Zolvane", DllPath());
        const std::string bytes = Encoded(c.form, c.text);
        zvtest::FlushProfile(file.c_str());
        zvtest::WriteBytes(file, bytes);
        HANDLE held = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);

        standin::FileManager fm(Host::Today);
        ASSERT_TRUE(fm.Load(DllPath()));
        std::vector<zvtest::SeenDialog> seen = Remove(fm);
        CloseHandle(held);

        EXPECT_EQ(Read(Where::AppData), bytes);
        EXPECT_EQ(seen.size(), 2u) << "the About box, then the warning";
        if (seen.size() == 2) {
            EXPECT_EQ(seen[1].caption, "Zolvane");
            EXPECT_EQ(seen[1].text, Text("\n\n" + c.names + " in the [AddOns] section of " + file));
            EXPECT_EQ(seen[1].owner, fm.window()) << "owned by the About box's parent";
        }
        // Posted after the warning: File Manager would reload inside the
        // warning's own message loop, and unload the module under it.
        EXPECT_EQ(reloadsUnderWarning, 0u) << "the reload was posted while the warning was up";
        EXPECT_EQ(AddOnsKey()->count("Zolvane"), 0u) << "what could go, went";
        fm.Pump();
        EXPECT_EQ(fm.reloads, 1u) << "the reload is still posted";
    }
}

// A writable WINFILE.INI of 40 KB loses the key, and nothing is named.
TEST_P(RemovalLeftovers, LargeWinfileIniLosesTheKeyWithoutAWarning)
{
    SetEnvironmentVariableA("APPDATA", appData.c_str());
    zvtest::WriteBytes(places[Where::AppData], Padded(WinfileIni(true)));
    standin::FileManager fm(Host::Today);
    ASSERT_TRUE(fm.Load(DllPath()));
    std::vector<zvtest::SeenDialog> seen = Remove(fm);
    EXPECT_EQ(seen.size(), 1u) << "a warning: " << (seen.size() > 1 ? seen[1].text : "");
    EXPECT_EQ(Read(Where::AppData), Padded(WinfileIni(false)));
}

// With both lists left, the warning names both, WINFILE.INI first.
TEST_P(RemovalLeftovers, BothListsLeftAreNamed)
{
    SetEnvironmentVariableA("APPDATA", appData.c_str());
    const std::string file = places[Where::AppData];
    zvtest::WriteBytes(file, WinfileIni(true));
    HANDLE held = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    standin::FileManager fm(Host::Today);
    ASSERT_TRUE(fm.Load(DllPath()));
    zvtest::ImportPatch refuse(fm.module(), "RegDeleteValueW", reinterpret_cast<void *>(&RefusedDelete));
    std::vector<zvtest::SeenDialog> seen = Remove(fm);
    CloseHandle(held);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].text, Text(kInProfile + file + kInRegistry));
}

// An APPDATA so long that WINFILE.INI's path reaches MAX_PATH: the profile
// functions cannot open the file at all, so a list there stays, and the
// file is read as they would read it: in each of its forms, and whole.
TEST_P(RemovalLeftovers, WinfileIniBeyondMaxPathIsNamed)
{
    // Past MAX_PATH only the wide functions reach, with the long-path prefix.
    auto longPath = [](const std::string &path) { return standin::Wide("\\\\?\\" + path); };
    std::string longData = appData + "\\" + std::string(240 - appData.size(), 'a');
    std::vector<std::string> folders = {longData, longData + "\\Microsoft", longData + "\\Microsoft\\Winfile"};
    for (const std::string &folder : folders)
        CreateDirectoryW(longPath(folder).c_str(), nullptr);
    std::string winfile = folders.back() + "\\WINFILE.INI";
    ASSERT_GE(winfile.size(), size_t(MAX_PATH));
    SetEnvironmentVariableA("APPDATA", longData.c_str());

    struct Case {
        Form form;
        bool padded, listed;
        std::string text = {};  // in place of the list that stands first
        std::string key = "Zolvane"; // as the warning names it
        size_t padding = 40 * 1024;
    } cases[] = {
        {Form::Ansi, false, true},    {Form::Utf8, false, true},   {Form::Utf16LE, false, true},
        {Form::Utf16BE, false, true}, {Form::Ansi, true, true},    {Form::Utf16BE, true, true},
        {Form::Ansi, true, false},    {Form::Utf16LE, false, false},
        // An empty value lists the key all the same.
        {Form::Ansi, false, true, "[AddOns]\r\nZolvane=\r\nOther=C:\\ext\\other.dll\r\n"},
        // The last line, without a line end.
        {Form::Utf8, false, true, "[AddOns]\r\nOther=C:\\ext\\other.dll\r\nZolvane=" + DllPath()},
        // Section and key names in any case, with blanks around them; the
        // key by its name, whatever its value.
        {Form::Ansi, false, true, "[ addons ]\r\n zolvane = C:\\ext\\other.dll\r\n", "zolvane"},
        // Another key that names the module, its value in quotes.
        {Form::Utf16LE, false, true, "[AddOns]\r\nHexEd=\"" + DllPath() + "\"\r\n", "HexEd"},
        // Past the 16 MB that are read: it may be listed there.
        {Form::Ansi, true, true, {}, "Zolvane", 17 * 1024 * 1024},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(FormName(c.form)) + (c.padded ? ", " + std::to_string(c.padding) + " bytes" : "") +
                     (c.listed ? "" : ", not listed") + (c.text.empty() ? "" : ": " + c.text));
        SetAddOn("Zolvane", DllPath());
        std::string text = c.text.empty() ? AddOnsFirst(c.listed) : c.text;
        std::string bytes = Encoded(c.form, c.padded ? Padded(text, c.padding) : text);
        HANDLE h = CreateFileW(longPath(winfile).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        DWORD written = 0;
        WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
        CloseHandle(h);
        ASSERT_EQ(written, bytes.size());

        standin::FileManager fm(Host::NT);
        ASSERT_TRUE(fm.Load(DllPath()));
        std::vector<zvtest::SeenDialog> seen = Remove(fm);
        if (c.listed) {
            EXPECT_EQ(seen.size(), 2u);
            if (seen.size() == 2) {
                EXPECT_EQ(seen[1].text, Text("\n\nthe key \"" + c.key + "\" in the [AddOns] section of " + winfile));
            }
        } else {
            EXPECT_EQ(seen.size(), 1u) << "a warning: " << (seen.size() > 1 ? seen[1].text : "");
        }
    }
    DeleteFileW(longPath(winfile).c_str());
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        RemoveDirectoryW(longPath(*folder).c_str());
}

// A registry value that this user may not delete (the platform's answer
// for a user without administrator rights, injected: Wine's registry
// refuses nothing to root).
TEST_P(RemovalLeftovers, UndeletableRegistryValueIsNamed)
{
    SetEnvironmentVariableA("APPDATA", appData.c_str());
    standin::FileManager fm(Host::NT);
    ASSERT_TRUE(fm.Load(DllPath()));
    zvtest::ImportPatch refuse(fm.module(), "RegDeleteValueW", reinterpret_cast<void *>(&RefusedDelete));
    ASSERT_TRUE(refuse.active());
    std::vector<zvtest::SeenDialog> seen = Remove(fm);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].text, Text(kInRegistry));
    EXPECT_EQ(AddOnsKey()->count("Zolvane"), 1u);
}

// --- The extension's own entries, under any name ------------------------------
// An entry is the extension's own when its name is "Zolvane" or its value
// names the module's file, as the file system compares files: the long or
// the short form of the path, in any case, or the bare file name under
// which the loader finds the module. The module is loaded from a copy in a
// folder with a long name, so that its short form differs.
class OwnEntries : public RemovalLeftovers {
protected:
    void SetUp() override
    {
        RemovalLeftovers::SetUp();
        SetEnvironmentVariableA("APPDATA", appData.c_str());
        DeleteAddOnsKey();
        folder = appData + "\\Long Folder Name";
        CreateDirectoryA(folder.c_str(), nullptr);
        own = folder + "\\ZVFMGR.dll";
        copy = appData + "\\ZVFMGR.dll";
        ASSERT_TRUE(CopyFileA(DllPath().c_str(), own.c_str(), FALSE));
        ASSERT_TRUE(CopyFileA(DllPath().c_str(), copy.c_str(), FALSE));
        char shortPath[MAX_PATH] = "";
        ASSERT_GT(GetShortPathNameA(own.c_str(), shortPath, MAX_PATH), 0u);
        shortForm = shortPath;
        ASSERT_NE(shortForm, own) << "no short form";
    }
    void TearDown() override
    {
        fm.Unload();
        DeleteFileA(own.c_str());
        DeleteFileA(copy.c_str());
        RemoveDirectoryA(folder.c_str());
        RemovalLeftovers::TearDown();
    }

    // An entry's value: the module in one of its forms, or another file.
    std::string Value(const std::string &token) const
    {
        if (token == "%OWN%")
            return own;
        if (token == "%SHORT%")
            return shortForm;
        if (token == "%LOWER%") {
            std::string lower = own;
            for (char &c : lower)
                c = char(tolower(static_cast<unsigned char>(c)));
            return lower;
        }
        if (token == "%COPY%")
            return copy; // the same bytes, but another file
        return token;
    }
    using Entries = std::vector<std::pair<std::string, std::string>>;
    std::string Ini(const Entries &entries, const std::set<std::string> &without = {}) const
    {
        std::string s = "[Settings]\r\nx=1\r\n[AddOns]\r\n";
        for (const auto &[key, value] : entries)
            if (!without.count(key))
                s += key + "=" + Value(value) + "\r\n";
        return s + "[Window]\r\ny=2\r\n";
    }
    std::map<std::string, std::string> Registry(const Entries &entries, const std::set<std::string> &without = {}) const
    {
        std::map<std::string, std::string> values;
        for (const auto &[key, value] : entries)
            if (!without.count(key))
                values[key] = Value(value);
        return values;
    }
    void Write(const Entries &entries)
    {
        zvtest::FlushProfile(places[Where::AppData].c_str());
        zvtest::WriteBytes(places[Where::AppData], Ini(entries));
        DeleteAddOnsKey();
        for (const auto &[key, value] : entries)
            SetAddOn(key.c_str(), Value(value));
    }

    standin::FileManager fm{Host::Today};
    std::string folder, own, copy, shortForm;
};

// A file system on which every file but the module has the module's file
// index, on another volume: files are told apart by both. Wine cannot give
// two volumes' files one index, so the platform's answer is modelled.
BY_HANDLE_FILE_INFORMATION moduleFile;

BOOL WINAPI IndexOfTheModuleOnAnotherVolume(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info)
{
    if (!GetFileInformationByHandle(file, info))
        return FALSE;
    if (info->dwVolumeSerialNumber != moduleFile.dwVolumeSerialNumber ||
        info->nFileIndexHigh != moduleFile.nFileIndexHigh || info->nFileIndexLow != moduleFile.nFileIndexLow) {
        info->dwVolumeSerialNumber = moduleFile.dwVolumeSerialNumber + 1;
        info->nFileIndexHigh = moduleFile.nFileIndexHigh;
        info->nFileIndexLow = moduleFile.nFileIndexLow;
    }
    return TRUE;
}

TEST_P(OwnEntries, GoWhateverTheirNameAndNothingElse)
{
    HANDLE module = CreateFileA(own.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(module, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(GetFileInformationByHandle(module, &moduleFile));
    CloseHandle(module);
    struct Case {
        const char *name;
        Entries entries;
        std::set<std::string> gone;
        bool indexOnAnotherVolume = false; // every other file has the module's index
    } cases[] = {
        {"under another name", {{"Other", "C:\\ext\\other.dll"}, {"HexEd", "%OWN%"}}, {"HexEd"}},
        {"as a short form", {{"HexEd", "%SHORT%"}, {"Other", "C:\\ext\\other.dll"}}, {"HexEd"}},
        {"in another case", {{"HexEd", "%LOWER%"}}, {"HexEd"}},
        {"as the bare file name", {{"HexEd", "zvfmgr.dll"}, {"Other", "other.dll"}}, {"HexEd"}},
        {"under Zolvane and other names",
         {{"Zolvane", "%OWN%"}, {"Other", "C:\\ext\\other.dll"}, {"HexEd", "%SHORT%"}, {"Mine", "%LOWER%"},
          {"Copy", "%COPY%"}},
         {"Zolvane", "HexEd", "Mine"}},
        {"Zolvane naming another file", {{"Zolvane", "C:\\ext\\other.dll"}, {"Other", "%COPY%"}}, {"Zolvane"}},
        {"no entry at all", {{"Other", "C:\\ext\\other.dll"}, {"Copy", "%COPY%"}}, {}},
        {"a copy with the module's index on another volume",
         {{"Zolvane", "%OWN%"}, {"Copy", "%COPY%"}, {"HexEd", "%SHORT%"}},
         {"Zolvane", "HexEd"},
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.entries);
        ASSERT_TRUE(fm.Load(own));
        std::optional<zvtest::ImportPatch> index;
        if (c.indexOnAnotherVolume) {
            index.emplace(fm.module(), "GetFileInformationByHandle",
                          reinterpret_cast<void *>(&IndexOfTheModuleOnAnotherVolume));
            ASSERT_TRUE(index->active());
        }
        std::vector<zvtest::SeenDialog> seen = Remove(fm);
        index.reset(); // before the reload frees the module
        EXPECT_EQ(seen.size(), 1u) << "a warning: " << (seen.size() > 1 ? seen[1].text : "");
        EXPECT_EQ(Read(Where::AppData), Ini(c.entries, c.gone));
        EXPECT_EQ(AddOnsKey(), Registry(c.entries, c.gone));
        fm.reloads = 0;
        fm.Pump();
        EXPECT_EQ(fm.reloads, 1u);
    }
}

// Own entries that cannot be removed are all named: WINFILE.INI held open
// by another program, and registry values that this user may not delete.
TEST_P(OwnEntries, EveryOneLeftIsNamed)
{
    const Entries entries = {{"Zolvane", "%OWN%"}, {"HexEd", "%SHORT%"}, {"Other", "C:\\ext\\other.dll"}, {"Mine", "%LOWER%"}};
    Write(entries);
    ASSERT_TRUE(fm.Load(own));
    const std::string file = places[Where::AppData];
    HANDLE held = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    zvtest::ImportPatch refuse(fm.module(), "RegDeleteValueW", reinterpret_cast<void *>(&RefusedDelete));
    ASSERT_TRUE(refuse.active());
    std::vector<zvtest::SeenDialog> seen = Remove(fm);
    CloseHandle(held);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].text, Text("\n\nthe keys \"Zolvane\", \"HexEd\" and \"Mine\" in the [AddOns] section of " + file +
                                 "\n\nthe values \"HexEd\", \"Mine\" and \"Zolvane\" of the registry key "
                                 "HKEY_LOCAL_MACHINE\\" FM_ADDONS_KEY));
    EXPECT_EQ(Read(Where::AppData), Ini(entries));
    EXPECT_EQ(AddOnsKey(), Registry(entries));
}

INSTANTIATE_TEST_SUITE_P(Today, OwnEntries, ::testing::Values(std::make_pair("AppData", Where::AppData)),
                         [](const auto &info) { return std::string(info.param.first); });

INSTANTIATE_TEST_SUITE_P(Today, RemovalLeftovers, ::testing::Values(std::make_pair("AppData", Where::AppData)),
                         [](const auto &info) { return std::string(info.param.first); });

} // namespace
