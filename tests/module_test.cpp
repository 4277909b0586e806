// The built module as the loader and File Manager see it: its image, its
// exports and entry point, its imports, its version block and menu, and the
// routing of events in FMExtensionProc.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../extension/fmhost.h"
#include "../tools/standin/editor_record.h"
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

class Module : public ::testing::Test {
protected:
    void SetUp() override
    {
        module = LoadLibraryA(DllPath().c_str());
        ASSERT_NE(module, nullptr) << "LoadLibrary(" << DllPath() << ") failed, error " << GetLastError();
        base = reinterpret_cast<unsigned char *>(module);
        nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + reinterpret_cast<IMAGE_DOS_HEADER *>(base)->e_lfanew);
        proc = standin::Export<FM_EXT_PROC>(module, "FMExtensionProc");
        ASSERT_NE(proc, nullptr);
    }
    void TearDown() override
    {
        if (module)
            FreeLibrary(module);
    }

    const IMAGE_DATA_DIRECTORY &Directory(int index) const { return nt->OptionalHeader.DataDirectory[index]; }

    HMODULE module = nullptr;
    unsigned char *base = nullptr;
    IMAGE_NT_HEADERS *nt = nullptr;
    FM_EXT_PROC proc = nullptr;
};

TEST_F(Module, ImageIsForThisArchitectureWithAslrAndDep)
{
#ifdef _WIN64
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
#else
    EXPECT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_EQ(nt->OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);
#endif
    EXPECT_TRUE(nt->FileHeader.Characteristics & IMAGE_FILE_DLL);
    EXPECT_TRUE(nt->OptionalHeader.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE);
    EXPECT_TRUE(nt->OptionalHeader.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_NX_COMPAT);
}

TEST_F(Module, ExportsByNameAndOrdinalWithLibMainAsEntryPoint)
{
    const IMAGE_DATA_DIRECTORY &dir = Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
    ASSERT_NE(dir.VirtualAddress, 0u);
    auto *exports = reinterpret_cast<IMAGE_EXPORT_DIRECTORY *>(base + dir.VirtualAddress);
    EXPECT_STREQ(reinterpret_cast<char *>(base + exports->Name), "ZVFMGR.dll");
    ASSERT_EQ(exports->NumberOfNames, 3u);

    auto *names = reinterpret_cast<DWORD *>(base + exports->AddressOfNames);
    auto *ordinals = reinterpret_cast<WORD *>(base + exports->AddressOfNameOrdinals);
    auto *functions = reinterpret_cast<DWORD *>(base + exports->AddressOfFunctions);
    struct Expected { const char *name; DWORD ordinal; } expected[] = {
        {"FMExtensionProc", 3}, {"LibMain", 1}, {"WEP", 2}};
    DWORD libMainRva = 0;
    for (const Expected &e : expected) {
        bool found = false;
        for (DWORD i = 0; i < exports->NumberOfNames; i++) {
            if (std::strcmp(reinterpret_cast<char *>(base + names[i]), e.name) != 0)
                continue;
            found = true;
            EXPECT_EQ(ordinals[i] + exports->Base, e.ordinal) << e.name;
            if (e.ordinal == 1)
                libMainRva = functions[ordinals[i]];
        }
        EXPECT_TRUE(found) << e.name << " is not exported by that name";
        EXPECT_EQ(reinterpret_cast<void *>(GetProcAddress(module, MAKEINTRESOURCEA(e.ordinal))),
                  reinterpret_cast<void *>(GetProcAddress(module, e.name)))
            << e.name << " by ordinal " << e.ordinal;
    }
    EXPECT_EQ(nt->OptionalHeader.AddressOfEntryPoint, libMainRva)
        << "the image's entry point must be LibMain itself, with no start-up code before it";
}

TEST_F(Module, ImportsOnlySystemLibraries)
{
    const std::set<std::string> allowed = {"kernel32.dll", "user32.dll", "advapi32.dll", "msvcrt.dll"};
    const IMAGE_DATA_DIRECTORY &dir = Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
    ASSERT_NE(dir.VirtualAddress, 0u);
    std::set<std::string> seen;
    for (auto *d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress); d->Name; d++) {
        std::string name = reinterpret_cast<char *>(base + d->Name);
        for (char &c : name)
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(allowed.count(name)) << "imports " << name;
        seen.insert(name);
    }
    EXPECT_TRUE(seen.count("kernel32.dll") && seen.count("user32.dll"));
    EXPECT_EQ(Directory(IMAGE_DIRECTORY_ENTRY_TLS).VirtualAddress, 0u) << "no thread-local start-up callbacks";
}

TEST_F(Module, VersionBlock)
{
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeA(DllPath().c_str(), &handle);
    ASSERT_GT(size, 0u);
    std::string data(size, '\0');
    ASSERT_TRUE(GetFileVersionInfoA(DllPath().c_str(), 0, size, data.data()));

    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT len = 0;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\", reinterpret_cast<void **>(&fixed), &len));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00020001u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00020001u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, 0x40004u);
    EXPECT_EQ(fixed->dwFileType, 1u) << "VFT_APP";
    EXPECT_EQ(fixed->dwFileSubtype, 0u);
    EXPECT_EQ(fixed->dwFileDateMS | fixed->dwFileDateLS, 0u);

    WORD *translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation), &len));
    ASSERT_EQ(len, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 0x04B0);

    struct { const char *key, *value; } strings[] = {
        {"FileDescription", "Zolvane File Manager Extension"}, {"FileVersion", "2.10"},
        {"InternalName", "ZVFMGR"}, {"OriginalFilename", "ZVFMGR.DLL"},
        {"ProductName", "Zolvane"}, {"ProductVersion", "2.10"}};
    for (const auto &s : strings) {
        char *value = nullptr;
        std::string key = std::string("\\StringFileInfo\\040904b0\\") + s.key;
        ASSERT_TRUE(VerQueryValueA(data.data(), key.c_str(), reinterpret_cast<void **>(&value), &len)) << s.key;
        EXPECT_STREQ(value, s.value) << s.key;
    }
    for (const char *key : {"CompanyName", "LegalCopyright"}) {
        char *value = nullptr;
        std::string path = std::string("\\StringFileInfo\\040904b0\\") + key;
        ASSERT_TRUE(VerQueryValueA(data.data(), path.c_str(), reinterpret_cast<void **>(&value), &len)) << key;
        EXPECT_GT(std::strlen(value), 0u) << key;
    }
}

// The menu template: three entries at the top level, no drop-down entry of
// its own, the last marked as the end, in US English.
TEST_F(Module, MenuTemplate)
{
    HRSRC res = FindResourceExA(module, MAKEINTRESOURCEA(4) /* RT_MENU */, MAKEINTRESOURCEA(101),
                                MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    ASSERT_NE(res, nullptr) << "menu 101 in language 0x0409";
    auto *p = static_cast<const WORD *>(LockResource(LoadResource(module, res)));
    EXPECT_EQ(p[0], 0) << "standard template version";
    EXPECT_EQ(p[1], 0) << "header offset";
    p += 2;
    struct { WORD option, id; const wchar_t *text; } expected[] = {
        {0, 1, L"&Hex Edit File"}, {0, 0, L""}, {MF_END, 2, L"&About Zolvane..."}};
    for (const auto &e : expected) {
        EXPECT_EQ(p[0], e.option) << "flags of item " << e.id;
        EXPECT_EQ(p[1], e.id);
        const auto *text = reinterpret_cast<const wchar_t *>(p + 2);
        EXPECT_EQ(std::wstring(text), std::wstring(e.text));
        p += 2 + wcslen(text) + 1;
    }
}

TEST_F(Module, LibMainKeepsTheInstanceHandleForEveryReason)
{
    using LibMainProc = BOOL(WINAPI *)(HINSTANCE, DWORD, LPVOID);
    auto libMain = standin::Export<LibMainProc>(module, "LibMain");
    auto wep = standin::Export<int(WINAPI *)(int)>(module, "WEP");
    ASSERT_NE(libMain, nullptr);
    ASSERT_NE(wep, nullptr);
    for (DWORD reason : {DLL_PROCESS_ATTACH, DLL_THREAD_ATTACH, DLL_THREAD_DETACH, DLL_PROCESS_DETACH}) {
        // A handle with no menu in it: the load must now fail, which shows
        // that the handle was stored for this reason too.
        HINSTANCE other = GetModuleHandleA("kernel32.dll");
        EXPECT_EQ(libMain(other, reason, nullptr), TRUE) << "reason " << reason;
        FMS_LOAD load;
        std::memset(&load, 0xAB, sizeof load);
        EXPECT_EQ(proc(nullptr, FMEVENT_LOAD, reinterpret_cast<LPARAM>(&load)), 0) << "reason " << reason;
        EXPECT_EQ(load.hMenu, nullptr);
        EXPECT_EQ(load.dwSize, sizeof(FMS_LOAD));
        EXPECT_STREQ(load.szMenuName, "He&x");

        EXPECT_EQ(libMain(module, reason, nullptr), TRUE) << "reason " << reason;
        EXPECT_EQ(proc(nullptr, FMEVENT_LOAD, reinterpret_cast<LPARAM>(&load)), 1) << "reason " << reason;
        EXPECT_NE(load.hMenu, nullptr);
        DestroyMenu(load.hMenu);
    }
    EXPECT_EQ(wep(0), 1);
    EXPECT_EQ(wep(-1), 1);
}

// FMEVENT_LOAD, also with high bits set in the event code: the menu comes
// back with the template's items, and nothing of the record is read.
TEST_F(Module, LoadAnswersWithTheHexMenu)
{
    for (WPARAM event : {WPARAM(FMEVENT_LOAD), WPARAM(0x00010064), WPARAM(0xFFFF0064)}) {
        for (int fill : {0x00, 0xFF}) {
            FMS_LOAD load;
            std::memset(&load, fill, sizeof load);
            ASSERT_EQ(proc(nullptr, event, reinterpret_cast<LPARAM>(&load)), 1) << "event 0x" << std::hex << event;
            EXPECT_EQ(load.dwSize, sizeof(FMS_LOAD));
            EXPECT_STREQ(load.szMenuName, "He&x");
            ASSERT_TRUE(IsMenu(load.hMenu));
            ASSERT_EQ(GetMenuItemCount(load.hMenu), 3);
            char text[64];
            GetMenuStringA(load.hMenu, 0, text, sizeof text, MF_BYPOSITION);
            EXPECT_STREQ(text, "&Hex Edit File");
            EXPECT_EQ(GetMenuItemID(load.hMenu, 0), 1u);
            EXPECT_TRUE(GetMenuState(load.hMenu, 1, MF_BYPOSITION) & MF_SEPARATOR);
            GetMenuStringA(load.hMenu, 2, text, sizeof text, MF_BYPOSITION);
            EXPECT_STREQ(text, "&About Zolvane...");
            EXPECT_EQ(GetMenuItemID(load.hMenu, 2), 2u);
            EXPECT_EQ(GetSubMenu(load.hMenu, 0), nullptr) << "the items stand at the top level";
            if (fill == 0xFF) {
                EXPECT_EQ(load.wMenuDelta, 0xFFFFFFFFu) << "wMenuDelta is the host's, not written";
            }
            DestroyMenu(load.hMenu);
        }
    }
}

// Event codes that the extension does not handle give 0 and make no call
// into the platform at all; the parameter is never touched.
TEST_F(Module, UnknownEventsDoNothing)
{
    zvtest::ImportCounter counter(module);
    ASSERT_GT(counter.functions(), 0u);
    const WPARAM events[] = {0, 3, 4, 50, 99, FMEVENT_UNLOAD, 103, 104, 107, 108, 200, 1000, 0xFFFF,
                             0x00010000, 0x00010003, 0xFFFF0065, 0x7FFF0000};
    for (WPARAM event : events) {
        // A parameter that would crash if it were followed.
        EXPECT_EQ(proc(reinterpret_cast<HWND>(1), event, 1), 0) << "event 0x" << std::hex << event;
        auto calls = counter.Calls();
        EXPECT_TRUE(calls.empty()) << "event 0x" << std::hex << event << " called " << calls.begin()->first;
        counter.Reset();
    }
}

// A command code is also taken by its low half: 0x10001 is command 1, which
// here has no editor to find and says so.
TEST_F(Module, CommandWithHighBitsIsRoutedByItsLowHalf)
{
    WriteProfileStringA("Zolvane", "Path", nullptr);
    standin::FileManager fm;
    zvtest::MessageBoxSpy boxes(module);
    zvtest::DialogWatcher watcher;
    EXPECT_EQ(proc(fm.window(), 0x00010001, 0), 0);
    ASSERT_EQ(boxes.calls().size(), 1u) << zvtest::Describe(boxes.calls());
    EXPECT_EQ(boxes.calls()[0].text, "Cannot Find Zolvane Location in WIN.INI");
    EXPECT_EQ(watcher.seen().size(), 1u) << "the box was shown and closed";
}

// A host that sends a record event without its record gets 0, and nothing
// is written: with the low half routed, 0x00010064 is such a load.
TEST_F(Module, RecordEventsWithoutARecordDoNothing)
{
    zvtest::ImportCounter counter(module);
    for (WPARAM event : {WPARAM(FMEVENT_LOAD), WPARAM(0x00010064), WPARAM(FMEVENT_TOOLBARLOAD),
                         WPARAM(FMEVENT_HELPSTRING), WPARAM(0xFFFF006A)}) {
        EXPECT_EQ(proc(reinterpret_cast<HWND>(1), event, 0), 0) << "event 0x" << std::hex << event;
        auto calls = counter.Calls();
        EXPECT_TRUE(calls.empty()) << "event 0x" << std::hex << event << " called " << calls.begin()->first;
        counter.Reset();
    }
}

// File Manager may unload the module inside the modal loop of one of the
// module's own windows: a reload posted to it while the About box or a
// message box is open is handled there. The module then stays loaded, so
// that the window runs on, and closes with OK; a module freed under its
// window would crash there. With no window open, the unload frees it, also
// after a window was open and has closed. A module that was kept stays for
// the rest of the process, so each case needs a process of its own, as
// ctest runs it.
struct UnloadCase {
    const char *name;
    Host host;
    WPARAM command;  // that opens the windows; 0 for none
    size_t under;    // the window, in the order they open, that is open at the unload
    const char *caption; // of that window
    bool kept;       // the module stays loaded
    // Sets up what makes the command open its windows; gives back what
    // puts things back.
    std::function<std::function<void()>(standin::FileManager &)> prepare;
};
constexpr size_t kAfterTheWindows = size_t(-1);

// The command 1 sees this Path and selection.
std::function<void()> HandOff(standin::FileManager &fm, std::optional<std::string> path,
                              std::vector<std::string> selection)
{
    zvtest::SetEditorPath(path);
    fm.selection = std::move(selection);
    return [] { zvtest::SetEditorPath(std::nullopt); };
}

const UnloadCase kUnloadCases[] = {
    {"NoWindow", Host::NT, 0, kAfterTheWindows, "", false, [](standin::FileManager &) { return std::function<void()>([] {}); }},
    {"AboutBoxClosedFirst", Host::NT, 2, kAfterTheWindows, "", false,
     [](standin::FileManager &) { return std::function<void()>([] {}); }},
    {"AboutBox", Host::NT, 2, 0, "About Zolvane", true, [](standin::FileManager &) { return std::function<void()>([] {}); }},
    {"MessageBox", Host::NT, 1, 0, "Error", true,
     [](standin::FileManager &fm) { return HandOff(fm, std::nullopt, {"x"}); }},
    // The wide boxes: the names left out, ...
    {"LeftOutWarning", Host::Today, 1, 0, "Zolvane", true,
     [](standin::FileManager &fm) {
         return HandOff(fm, standin::StandInEditor(), {"C:\\\xD1\x81\xD0\xBD\xD0\xB8\xD0\xBC\xD0\xBE\xD0\xBA.bin"});
     }},
    // ... the list that cannot be written, ...
    {"WriteFailure", Host::NT, 1, 0, "Error", true,
     [](standin::FileManager &fm) {
         auto restore = HandOff(fm, standin::StandInEditor(), {"x"});
         std::string file = zvtest::HandOffFile();
         zvtest::FlushProfile("zv.ini");
         DeleteFileA(file.c_str());
         CreateDirectoryA(file.c_str(), nullptr);
         return std::function<void()>([=] {
             RemoveDirectoryA(file.c_str());
             restore();
         });
     }},
    // ... and what the removal could not remove: WINFILE.INI held open.
    {"RemovalWarning", Host::NT, 2, 1, "Zolvane", true,
     [](standin::FileManager &) {
         std::string appData = zvtest::FreshFolder("appdata-unload");
         SetEnvironmentVariableA("APPDATA", appData.c_str());
         std::string file = appData + "\\WINFILE.INI";
         zvtest::WriteBytes(file, "[AddOns]\r\nZolvane=" + DllPath() + "\r\n");
         HANDLE held = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
         EXPECT_NE(held, INVALID_HANDLE_VALUE);
         return std::function<void()>([=] {
             CloseHandle(held);
             DeleteFileA(file.c_str());
             SetEnvironmentVariableA("APPDATA", nullptr);
         });
     }},
};

void PrintTo(const UnloadCase &c, std::ostream *os)
{
    *os << c.name;
}

class Unload : public ::testing::TestWithParam<UnloadCase> {};

TEST_P(Unload, KeepsTheModuleLoadedOnlyUnderAnOpenWindow)
{
    const UnloadCase &c = GetParam();
    zvtest::ExitOnCrash();
    if (GetModuleHandleA(DllPath().c_str()) != nullptr)
        GTEST_SKIP() << "the module was kept by an earlier case of this process";
    {
        // Kept by a reference of its own, not by a function that Windows NT
        // lacks: imported, it would stop NT's File Manager from loading it.
        HMODULE module = LoadLibraryA(DllPath().c_str());
        ASSERT_NE(module, nullptr);
        for (const char *function : {"GetModuleHandleExW", "GetModuleHandleExA"})
            EXPECT_FALSE(zvtest::ImportPatch(module, function, nullptr).active()) << "imports " << function;
        FreeLibrary(module);
    }
    standin::FileManager fm(c.host);
    ASSERT_TRUE(fm.Load(DllPath()));
    std::function<void()> restore = c.prepare(fm);
    bool openAtUnload = false;
    std::string underCaption;
    if (c.command != 0) {
        zvtest::DialogWatcher watcher([&](HWND box) {
            size_t index = 0;
            while (index < watcher.seen().size() && watcher.seen()[index].hwnd != box)
                index++;
            if (index == c.under) {
                underCaption = watcher.seen()[index].caption;
                fm.Unload(); // FMEVENT_UNLOAD, then FreeLibrary, as File Manager does
                openAtUnload = IsWindowVisible(box) != FALSE;
            } else {
                SendDlgItemMessageA(box, 1000, BM_SETCHECK, BST_CHECKED, 0); // the About box's tick
            }
            zvtest::DialogWatcher::PressOk(box);
        });
        EXPECT_EQ(fm.Call(c.command, 0), 0);
        ASSERT_GT(watcher.seen().size(), c.under == kAfterTheWindows ? 0 : c.under) << "the window was not shown";
        for (const zvtest::SeenDialog &seen : watcher.seen())
            EXPECT_FALSE(IsWindow(seen.hwnd)) << "OK closed " << seen.caption;
    }
    if (c.under == kAfterTheWindows)
        fm.Unload();
    else
        EXPECT_TRUE(openAtUnload) << "the unload came after the window closed";
    EXPECT_EQ(underCaption, c.caption);
    restore();
    if (c.kept)
        EXPECT_NE(GetModuleHandleA(DllPath().c_str()), nullptr) << "the module was freed under its window";
    else
        EXPECT_EQ(GetModuleHandleA(DllPath().c_str()), nullptr) << "the unload left the module loaded";
}

INSTANTIATE_TEST_SUITE_P(Windows, Unload, ::testing::ValuesIn(kUnloadCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
