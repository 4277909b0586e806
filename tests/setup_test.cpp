// The setup program and its uninstaller, run silently as a user would run
// them, in a Wine prefix of their own (64-bit Windows for the 64-bit
// tests, 32-bit Windows for the 32-bit ones): what they install, register
// and remove, how a running File Manager follows, and that every failure
// leaves the earlier state and says so in its exit code.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "../tools/standin/fm_standin.h"
#include "support/dialogs.h"
#include "support/files.h"

namespace {

using standin::Host;
using standin::Utf8;
using standin::Wide;

// The DLL that setup registers by default: the one of this Windows' width,
// which is also this test's, and the same DLL as the build made it.
#ifdef _WIN64
const char kNativeDll[] = "\\x64\\ZVFMGR.dll";
#else
const char kNativeDll[] = "\\x86\\ZVFMGR.dll";
#endif

const std::string kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZVFMGR";
const char kRunOnceKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// Setup's exit codes.
enum : DWORD { kOk = 0, kListNotWritable = 2, kFileNotWritable = 3, kInUse = 4, kBadFolder = 6, kBadOptions = 8 };
// The uninstaller's, besides kOk and kListNotWritable.
enum : DWORD { kFileLeft = 3 };

// A list without blank lines or spaces around "=", which the platform's
// profile writer keeps byte for byte.
const char kWinfileIni[] = "[Settings]\r\n"
                           "Window=0,0,640,480\r\n"
                           "[AddOns]\r\n"
                           "Other=C:\\ext\\other.dll\r\n"
                           "[Window]\r\n"
                           "x=1\r\n";

std::string SetupProgram()
{
    return standin::ProgramFolder() + "..\\ZVFMGR-" ZV_VERSION "-setup.exe";
}

std::string BuiltDll() { return standin::ProgramFolder() + "ZVFMGR.dll"; }

std::string Env(const char *name)
{
    char value[MAX_PATH] = "";
    GetEnvironmentVariableA(name, value, MAX_PATH);
    return value;
}

std::optional<std::string> RegString(const std::string &name, const std::string &key = kUninstallKey)
{
    wchar_t value[1024];
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, Wide(key).c_str(), Wide(name).c_str(), RRF_RT_REG_SZ, nullptr, value, &size))
        return std::nullopt;
    return Utf8(value);
}

std::optional<DWORD> RegNumber(const std::string &name)
{
    DWORD value = 0, size = sizeof value;
    if (RegGetValueA(HKEY_CURRENT_USER, kUninstallKey.c_str(), name.c_str(), RRF_RT_REG_DWORD, nullptr, &value, &size))
        return std::nullopt;
    return value;
}

bool UninstallEntryExists()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kUninstallKey.c_str(), 0, KEY_READ, &key))
        return false;
    RegCloseKey(key);
    return true;
}

// The machine a PE file is for, from its COFF header; 0 when it is none.
WORD Machine(const std::string &path)
{
    std::string bytes = zvtest::ReadBytes(path).value_or("");
    if (bytes.size() < 0x40)
        return 0;
    DWORD pe = *reinterpret_cast<const DWORD *>(bytes.data() + 0x3C);
    if (pe + 6 > bytes.size() || bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
        return 0;
    return *reinterpret_cast<const WORD *>(bytes.data() + pe + 4);
}

double SizeKB(const std::string &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data);
    return (double(data.nFileSizeHigh) * 4294967296.0 + data.nFileSizeLow) / 1024;
}

bool Exists(const std::string &utf8Path) { return GetFileAttributesW(Wide(utf8Path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// Whether a file or folder is gone, or goes within a minute: the
// uninstaller's own file, and the folders it is in, go a moment after the
// uninstaller has ended, later on a busy machine.
bool Gone(const std::string &utf8Path)
{
    const ULONGLONG deadline = GetTickCount64() + 60000;
    while (Exists(utf8Path) && GetTickCount64() < deadline)
        Sleep(50);
    return !Exists(utf8Path);
}

// Deletes a folder with everything in it.
void RemoveTree(const std::string &path)
{
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(Wide(path + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string name = Utf8(fd.cFileName);
            if (name == "." || name == "..")
                continue;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path + "\\" + name);
            else
                DeleteFileW(Wide(path + "\\" + name).c_str());
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryW(Wide(path).c_str());
}

// A new, empty folder of the test's own, emptied of subfolders too.
std::string Scratch(const std::string &name)
{
    std::string dir = standin::ProgramFolder() + "testdata\\" + name;
    RemoveTree(dir);
    CreateDirectoryA((standin::ProgramFolder() + "testdata").c_str(), nullptr);
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

// An earlier, different DLL: the built one with its version texts changed.
std::string OlderDll()
{
    std::string bytes = zvtest::ReadBytes(BuiltDll()).value_or("");
    const std::string now("2\0.\0" "1\0" "0\0", 8), older("2\0.\0" "0\0" "9\0", 8);
    for (size_t at = bytes.find(now); at != std::string::npos; at = bytes.find(now, at))
        bytes.replace(at, now.size(), older);
    return bytes;
}

// The version that a loaded module's own resource gives, as its text.
std::string LoadedVersion(HMODULE module)
{
    HRSRC res = FindResourceA(module, MAKEINTRESOURCEA(VS_VERSION_INFO), MAKEINTRESOURCEA(16) /* RT_VERSION */);
    if (!res)
        return "";
    const char *data = static_cast<const char *>(LockResource(LoadResource(module, res)));
    std::string block(data, SizeofResource(module, res));
    const std::string key("P\0r\0o\0d\0u\0c\0t\0V\0e\0r\0s\0i\0o\0n\0\0\0", 30);
    size_t at = block.find(key);
    if (at == std::string::npos)
        return "";
    at += key.size();
    at = (at + 3) & ~size_t(3); // the value starts on a 32-bit boundary
    std::wstring value(reinterpret_cast<const wchar_t *>(block.data() + at));
    return Utf8(value);
}

std::string ModulePath(HMODULE module)
{
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameW(module, path, MAX_PATH);
    return Utf8(path);
}

// Takes a value that the uninstaller queued out of RunOnce again.
void ForgetRunOnce(const char *name)
{
    HKEY runOnce;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kRunOnceKey, 0, KEY_SET_VALUE, &runOnce) == ERROR_SUCCESS) {
        RegDeleteValueA(runOnce, name);
        RegCloseKey(runOnce);
    }
}

class Setup : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zvtest::Exists(SetupProgram())) << SetupProgram() << ": build it with cmake --build --preset setup";
        oldAppData = Env("APPDATA");
        appData = Scratch("setup-appdata");
        SetEnvironmentVariableA("APPDATA", appData.c_str()); // setup inherits it
        installDir = Env("LOCALAPPDATA") + "\\Programs\\Zolvane\\ZVFMGR";
    }
    void TearDown() override
    {
        if (std::optional<std::string> dir = RegString("InstallLocation"))
            Run("\"" + *dir + "\\uninstall.exe\" /S _?=" + *dir);
        SetEnvironmentVariableA("APPDATA", oldAppData.c_str());
    }

    // Runs a command line (UTF-8) and waits for it, pumping what File
    // Manager's window receives meanwhile; its exit code.
    DWORD Run(const std::string &commandLine, standin::FileManager *fm = nullptr)
    {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        std::wstring line = Wide(commandLine);
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            ADD_FAILURE() << "cannot run " << commandLine << ", error " << GetLastError();
            return DWORD(-1);
        }
        while (MsgWaitForMultipleObjects(1, &pi.hProcess, FALSE, 60000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1)
            if (fm)
                fm->Pump();
        DWORD code = DWORD(-1);
        GetExitCodeProcess(pi.hProcess, &code);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
        if (fm)
            fm->Pump();
        return code;
    }
    DWORD Install(const std::string &options = "", standin::FileManager *fm = nullptr)
    {
        return Run("\"" + SetupProgram() + "\" /S" + (options.empty() ? "" : " " + options), fm);
    }

    // The uninstaller as "Apps" and winget run it quietly: it returns when
    // it is done, with its exit code. Only its own file goes a moment
    // later, removed by a copy of it once it has ended.
    DWORD Uninstall(standin::FileManager *fm = nullptr)
    {
        std::optional<std::string> quiet = RegString("QuietUninstallString");
        std::optional<std::string> dir = RegString("InstallLocation");
        if (!quiet || !dir) {
            ADD_FAILURE() << "no uninstall entry";
            return DWORD(-1);
        }
        DWORD code = Run(*quiet, fm);
        if (code != kListNotWritable) {
            EXPECT_FALSE(UninstallEntryExists()) << "the uninstaller returned before it was done";
            EXPECT_TRUE(Gone(code == kOk ? *dir : *dir + "\\uninstall.exe"))
                << "the copy that removes the uninstaller did not";
        }
        return code;
    }

    // An installation into a folder of its own, beside a WINFILE.INI with
    // settings, whose DLL is then made an earlier, different one; the folder.
    std::string InstallEarlier(const std::string &name)
    {
        MakeListFolder();
        zvtest::WriteBytes(ListFile(), kWinfileIni);
        std::string dir = Scratch(name) + "\\ZVFMGR";
        EXPECT_EQ(Install("/D=" + dir), kOk);
        zvtest::WriteBytes(dir + kNativeDll, OlderDll());
        return dir;
    }

    std::string ListFile() const { return appData + "\\Microsoft\\Winfile\\WINFILE.INI"; }
    void MakeListFolder() const
    {
        CreateDirectoryA((appData + "\\Microsoft").c_str(), nullptr);
        CreateDirectoryA((appData + "\\Microsoft\\Winfile").c_str(), nullptr);
    }
    // What File Manager reads from its list, as it reads it.
    std::string Registered(const std::string &file = "")
    {
        std::wstring list = Wide(file.empty() ? ListFile() : file);
        WritePrivateProfileStringW(nullptr, nullptr, nullptr, list.c_str());
        wchar_t value[MAX_PATH] = L"";
        GetPrivateProfileStringW(L"AddOns", L"Zolvane", L"", value, MAX_PATH, list.c_str());
        return Utf8(value);
    }
    size_t Entries()
    {
        std::string bytes = zvtest::ReadBytes(ListFile()).value_or("");
        size_t n = 0;
        for (size_t at = bytes.find("Zolvane="); at != std::string::npos; at = bytes.find("Zolvane=", at + 1))
            n++;
        return n;
    }

    std::string oldAppData, appData, installDir;
};

// Install, upgrade, /FM32 and uninstall, with today's File Manager running
// all the while: it shows the "Hex" menu at once and lets it go again.
TEST_F(Setup, InstallsUpgradesAndUninstallsForARunningFileManager)
{
    MakeListFolder();
    zvtest::WriteBytes(ListFile(), kWinfileIni);
    standin::FileManager fm(Host::Today);

    ASSERT_EQ(Install("", &fm), kOk);
    const std::string x64 = installDir + "\\x64\\ZVFMGR.dll", x86 = installDir + "\\x86\\ZVFMGR.dll";
    const std::string arm64 = installDir + "\\arm64\\ZVFMGR.dll";
    EXPECT_EQ(Machine(x64), IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(Machine(x86), IMAGE_FILE_MACHINE_I386);
    EXPECT_EQ(Machine(arm64), IMAGE_FILE_MACHINE_ARM64) << "the DLL for Windows on ARM";
    EXPECT_EQ(Registered(), installDir + kNativeDll) << "the DLL of this Windows' width";
    EXPECT_EQ(fm.reloads, 1u) << "setup asks the running File Manager to reload";
    EXPECT_TRUE(fm.loaded());
    EXPECT_EQ(fm.menuTitle(), "He&x");
    EXPECT_EQ(fm.MenuItems().size(), 3u);

    EXPECT_EQ(RegString("DisplayName"), "Zolvane File Manager Extension");
    EXPECT_EQ(RegString("DisplayVersion"), ZV_VERSION);
    EXPECT_EQ(RegNumber("VersionMajor"), 2u);
    EXPECT_EQ(RegNumber("VersionMinor"), 10u);
    EXPECT_EQ(RegString("Publisher"), "Zolvane Project");
    EXPECT_EQ(RegString("UninstallString"), "\"" + installDir + "\\uninstall.exe\"");
    EXPECT_EQ(RegString("QuietUninstallString"), "\"" + installDir + "\\uninstall.exe\" /S _?=" + installDir);
    EXPECT_EQ(RegString("DisplayIcon"), installDir + "\\uninstall.exe,0");
    EXPECT_EQ(RegString("URLInfoAbout").value_or("").rfind("https://", 0), 0u);
    EXPECT_EQ(RegString("InstallLocation"), installDir);
    SYSTEMTIME now;
    GetLocalTime(&now);
    char today[16];
    snprintf(today, sizeof today, "%04u%02u%02u", now.wYear, now.wMonth, now.wDay);
    EXPECT_EQ(RegString("InstallDate"), today);
    EXPECT_NEAR(double(RegNumber("EstimatedSize").value_or(0)),
                SizeKB(x64) + SizeKB(x86) + SizeKB(arm64) + SizeKB(installDir + "\\uninstall.exe"), 3.0)
        << "what is installed, in KB";
    EXPECT_EQ(RegNumber("NoModify"), 1u);
    EXPECT_EQ(RegNumber("NoRepair"), 1u);

    ASSERT_EQ(Install("", &fm), kOk);
    EXPECT_EQ(Entries(), 1u) << "an upgrade keeps one entry";
    EXPECT_TRUE(fm.loaded());

    ASSERT_EQ(Install("/FM32", &fm), kOk);
    EXPECT_EQ(Registered(), x86);
    EXPECT_EQ(Entries(), 1u);

    EXPECT_EQ(Uninstall(&fm), kOk);
    EXPECT_FALSE(fm.loaded()) << "the uninstaller's reload takes the menu away";
    EXPECT_EQ(zvtest::ReadBytes(ListFile()), kWinfileIni) << "WINFILE.INI as it was before setup";
    EXPECT_FALSE(zvtest::Exists(installDir)) << "the installed files stay";
}

// /FMX64 registers the 64-bit DLL, for an x64 File Manager that runs under
// emulation on Windows on ARM: here after /FM32 had registered the 32-bit
// one. On 32-bit Windows, which runs no 64-bit File Manager, and together
// with /FM32, it stops setup before anything is changed.
TEST_F(Setup, FMX64RegistersThe64BitDll)
{
    MakeListFolder();
    zvtest::WriteBytes(ListFile(), kWinfileIni);
    const std::string x64 = installDir + "\\x64\\ZVFMGR.dll";

    for (const char *options : {"/FM32 /FMX64", "/FMX64 /FM32"}) {
        EXPECT_EQ(Install(options), kBadOptions) << options;
        EXPECT_FALSE(UninstallEntryExists()) << options;
        EXPECT_FALSE(zvtest::Exists(installDir)) << options;
        EXPECT_EQ(zvtest::ReadBytes(ListFile()), kWinfileIni) << options;
    }
#ifdef _WIN64
    ASSERT_EQ(Install("/FM32"), kOk);
    ASSERT_EQ(Registered(), installDir + "\\x86\\ZVFMGR.dll");
    ASSERT_EQ(Install("/FMX64"), kOk);
    EXPECT_EQ(Registered(), x64) << "/FMX64 registers the 64-bit DLL";
    EXPECT_EQ(Machine(x64), IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(zvtest::ReadBytes(x64), zvtest::ReadBytes(BuiltDll())) << "the 64-bit DLL as the build made it";
    EXPECT_EQ(Entries(), 1u);
    EXPECT_EQ(Uninstall(), kOk);
    EXPECT_EQ(zvtest::ReadBytes(ListFile()), kWinfileIni);
#else
    EXPECT_EQ(Install("/FMX64"), kBadOptions) << "32-bit Windows cannot run the 64-bit DLL";
    EXPECT_FALSE(UninstallEntryExists());
    EXPECT_FALSE(zvtest::Exists(installDir));
    EXPECT_EQ(zvtest::ReadBytes(ListFile()), kWinfileIni);
#endif
}

// Without a list of File Manager's, setup makes it and its folder, in the
// place where File Manager and the About box look; the uninstaller takes
// them away again, and the folders that setup made on the way to /D=.
TEST_F(Setup, MakesTheListFileAndRemovesItAgain)
{
    CreateDirectoryA((appData + "\\Microsoft").c_str(), nullptr);
    std::string scratch = Scratch("setup-chosen"), chosen = scratch + "\\made\\on the way\\ZVFMGR";
    ASSERT_EQ(Install("/D=" + chosen), kOk);
    EXPECT_TRUE(zvtest::Exists(chosen + "\\x64\\ZVFMGR.dll"));
    EXPECT_TRUE(zvtest::Exists(chosen + "\\x86\\ZVFMGR.dll"));
    EXPECT_TRUE(zvtest::Exists(chosen + "\\arm64\\ZVFMGR.dll"));
    EXPECT_EQ(Registered(), chosen + kNativeDll);
    EXPECT_EQ(standin::FileManager::TodayProfilePath(), ListFile());

    EXPECT_EQ(Uninstall(), kOk);
    EXPECT_FALSE(zvtest::Exists(ListFile()));
    EXPECT_FALSE(zvtest::Exists(appData + "\\Microsoft\\Winfile")) << "the folder setup made";
    EXPECT_TRUE(zvtest::Exists(appData + "\\Microsoft")) << "a folder that was there before";
    EXPECT_TRUE(Gone(scratch + "\\made")) << "the folders setup made on the way";
    EXPECT_TRUE(zvtest::Exists(scratch));
}

// A list that setup made, into which File Manager then wrote its settings,
// stays with them.
TEST_F(Setup, KeepsAListFileThatFileManagerWroteInto)
{
    MakeListFolder();
    ASSERT_EQ(Install(), kOk);
    ASSERT_TRUE(WritePrivateProfileStringA("Settings", "Window", "0,0,640,480", ListFile().c_str()));
    zvtest::FlushProfile(ListFile().c_str());

    EXPECT_EQ(Uninstall(), kOk);
    EXPECT_EQ(zvtest::ReadBytes(ListFile()), "[Settings]\r\nWindow=0,0,640,480\r\n");
}

// The list File Manager uses when it cannot make its own folder (here for
// want of %APPDATA%\Microsoft), and a list in UTF-16: setup registers in
// that file, makes no folder, and the uninstaller leaves it byte for byte
// as it was.
TEST_F(Setup, RegistersInTheListThatFileManagerUses)
{
    struct Case {
        const char *name;
        bool inWinfileFolder;
        std::string bytes;
    };
    std::wstring wide = L"\xFEFF" + Wide(kWinfileIni);
    const Case cases[] = {
        {"ANSI, %APPDATA%\\WINFILE.INI", false, kWinfileIni},
        {"UTF-16, %APPDATA%\\Microsoft\\Winfile\\WINFILE.INI", true,
         std::string(reinterpret_cast<const char *>(wide.data()), wide.size() * sizeof(wchar_t))},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree(appData + "\\Microsoft");
        if (c.inWinfileFolder)
            MakeListFolder();
        std::string list = c.inWinfileFolder ? ListFile() : appData + "\\WINFILE.INI";
        zvtest::WriteBytes(list, c.bytes);

        ASSERT_EQ(Install(), kOk);
        EXPECT_EQ(Registered(list), installDir + kNativeDll);
        EXPECT_EQ(zvtest::Exists(appData + "\\Microsoft"), c.inWinfileFolder) << "no folder made";
        char window[32] = "";
        GetPrivateProfileStringA("Settings", "Window", "", window, sizeof window, list.c_str());
        EXPECT_STREQ(window, "0,0,640,480") << "the user's settings stay";

        EXPECT_EQ(Uninstall(), kOk);
        EXPECT_EQ(zvtest::ReadBytes(list), c.bytes);
        DeleteFileA(list.c_str());
    }
}

// A list that cannot be written fails setup, with a non-zero exit code,
// and leaves nothing installed.
TEST_F(Setup, FailsWhenTheListCannotBeWritten)
{
    MakeListFolder();
    zvtest::WriteBytes(ListFile(), kWinfileIni);
    HANDLE held = CreateFileA(ListFile().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Install(), kListNotWritable);
    CloseHandle(held);
    EXPECT_EQ(zvtest::ReadBytes(ListFile()), kWinfileIni);
    EXPECT_FALSE(UninstallEntryExists());
    EXPECT_FALSE(zvtest::Exists(installDir));
}

// The uninstaller that cannot take the key out of the list removes
// nothing: File Manager never lists a deleted DLL. Once the list can be
// written again, it goes through.
TEST_F(Setup, UninstallerKeepsEverythingWhenTheListCannotBeWritten)
{
    MakeListFolder();
    ASSERT_EQ(Install(), kOk);
    HANDLE held = CreateFileA(ListFile().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Uninstall(), kListNotWritable);
    CloseHandle(held);
    EXPECT_EQ(Registered(), installDir + kNativeDll);
    EXPECT_TRUE(zvtest::Exists(installDir + kNativeDll));
    EXPECT_TRUE(zvtest::Exists(installDir + "\\uninstall.exe"));
    EXPECT_TRUE(UninstallEntryExists());

    EXPECT_EQ(Uninstall(), kOk);
    EXPECT_EQ(Registered(), "");
    EXPECT_FALSE(zvtest::Exists(installDir));
}

// /D= as tools pass it: bare, in quotes, or with its value in quotes; one
// that is relative, or whose x86 folder is a file, fails and installs
// nothing.
TEST_F(Setup, TakesTheFolderOfD)
{
    struct Case {
        const char *name;
        std::string folder; // below the scratch folder, or relative
        std::string options;
        DWORD code;
    };
    MakeListFolder();
    std::string scratch = Scratch("setup-d");
    const std::string in = scratch + "\\Zolvane Tools", in2 = scratch + "\\Zolvane Tools 2";
    const Case cases[] = {
        {"quoted", in, "\"/D=" + in + "\"", kOk},
        {"value quoted", in2, "/D=\"" + in2 + "\"", kOk},
        {"relative", "", "/D=Zolvane Tools\\ZVFMGR", kBadFolder},
        {"x86 is a file", scratch + "\\blocked", "/D=" + scratch + "\\blocked", kFileNotWritable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.code == kFileNotWritable) {
            CreateDirectoryA(c.folder.c_str(), nullptr);
            zvtest::WriteBytes(c.folder + "\\x86", "a file where setup wants a folder");
        }
        EXPECT_EQ(Install(c.options), c.code);
        if (c.code == kOk) {
            EXPECT_EQ(Registered(), c.folder + kNativeDll);
            EXPECT_TRUE(zvtest::Exists(c.folder + "\\x86\\ZVFMGR.dll"));
            EXPECT_FALSE(zvtest::Exists(installDir)) << "not the default folder";
            EXPECT_EQ(Uninstall(), kOk);
            EXPECT_FALSE(zvtest::Exists(c.folder));
        } else {
            EXPECT_FALSE(UninstallEntryExists());
            EXPECT_EQ(Registered(), "");
            EXPECT_FALSE(zvtest::Exists(installDir));
            if (!c.folder.empty()) {
                EXPECT_FALSE(zvtest::Exists(c.folder + "\\x64")) << "nothing of this run stays";
                EXPECT_FALSE(zvtest::Exists(c.folder + "\\uninstall.exe"));
            }
        }
    }
}

// A folder that the ANSI code page cannot write: an ANSI list would read it
// with "?", so its 8.3 short form is registered, and File Manager loads the
// DLL from there. (Wine gives every folder a short name; on a volume
// without short names setup fails instead, which Wine cannot show.)
TEST_F(Setup, RegistersTheShortFormOfAFolderOutsideTheCodePage)
{
    MakeListFolder();
    zvtest::WriteBytes(ListFile(), kWinfileIni);
    std::string chosen = Scratch("setup-cp") + "\\Снимок";
    standin::FileManager fm(Host::Today);
    ASSERT_EQ(Install("/D=" + chosen, &fm), kOk);

    std::string registered = Registered();
    EXPECT_NE(registered, chosen + kNativeDll);
    EXPECT_EQ(registered.find('?'), std::string::npos) << registered;
    wchar_t longForm[MAX_PATH] = L"";
    GetLongPathNameW(Wide(registered).c_str(), longForm, MAX_PATH);
    EXPECT_EQ(Utf8(longForm), chosen + kNativeDll) << "the short form of the installed DLL";
    ASSERT_TRUE(fm.loaded()) << "File Manager loads it from the short form";
    EXPECT_EQ(ModulePath(fm.module()), registered);

    EXPECT_EQ(Uninstall(&fm), kOk);
    EXPECT_FALSE(fm.loaded());
    EXPECT_EQ(zvtest::ReadBytes(ListFile()), kWinfileIni) << "the key goes in its short form too";
    EXPECT_FALSE(Exists(chosen));
}

// An upgrade over a File Manager that has an earlier, different DLL loaded:
// it lets it go, and loads the new one from the same path.
TEST_F(Setup, UpgradeReplacesTheDllThatFileManagerHolds)
{
    MakeListFolder();
    std::string dir = Scratch("setup-upgrade") + "\\ZVFMGR";
    ASSERT_EQ(Install("/D=" + dir), kOk);
    const std::string dll = dir + kNativeDll;
    zvtest::WriteBytes(dll, OlderDll());
    standin::FileManager fm(Host::Today);
    ASSERT_TRUE(fm.Load(Registered()));
    ASSERT_EQ(LoadedVersion(fm.module()), "2.09");

    ASSERT_EQ(Install("/D=" + dir, &fm), kOk);
    EXPECT_EQ(Registered(), dll);
    EXPECT_EQ(zvtest::ReadBytes(dll), zvtest::ReadBytes(BuiltDll())) << "the new bytes";
    ASSERT_TRUE(fm.loaded());
    EXPECT_EQ(LoadedVersion(fm.module()), ZV_VERSION) << "File Manager runs the new DLL";
    EXPECT_EQ(ModulePath(fm.module()), dll);
    EXPECT_FALSE(zvtest::Exists(dll + ".old"));
}

// A DLL that File Manager keeps loaded after the reload (as one does that
// was unloaded with its own window open): the upgrade fails and leaves the
// earlier installation as it was; the uninstaller removes everything else,
// says that the DLL was left, and queues it for the next sign-in.
TEST_F(Setup, KeepsTheEarlierInstallationWhileFileManagerKeepsTheDll)
{
    const std::string dir = InstallEarlier("setup-kept"), dll = dir + kNativeDll, older = OlderDll();
    ASSERT_EQ(zvtest::ReadBytes(dll), older);
    standin::FileManager fm(Host::Today);
    fm.keepModuleOnReload = true;
    ASSERT_TRUE(fm.Load(Registered()));

    EXPECT_EQ(Install("/D=" + dir, &fm), kInUse);
    EXPECT_EQ(Registered(), dll) << "still registered";
    EXPECT_EQ(zvtest::ReadBytes(dll), older) << "the earlier DLL";
    EXPECT_FALSE(zvtest::Exists(dll + ".old"));
    EXPECT_TRUE(fm.loaded());
    EXPECT_EQ(RegString("InstallLocation"), dir);

    EXPECT_EQ(Uninstall(&fm), kFileLeft);
    EXPECT_FALSE(UninstallEntryExists());
    EXPECT_EQ(zvtest::ReadBytes(ListFile()), kWinfileIni) << "unregistered all the same";
    EXPECT_TRUE(zvtest::Exists(dll)) << "held";
    EXPECT_FALSE(zvtest::Exists(dir + "\\uninstall.exe"));
#ifdef _WIN64
    const char *held = "ZVFMGR x64", *other = "\\x86";
#else
    const char *held = "ZVFMGR x86", *other = "\\x64";
#endif
    EXPECT_FALSE(zvtest::Exists(dir + other)) << "the rest goes";
    std::optional<std::string> queued = RegString(held, kRunOnceKey);
    ASSERT_TRUE(queued) << "queued for the next sign-in";
    EXPECT_NE(queued->find("\"" + dll + "\""), std::string::npos) << *queued;
    ForgetRunOnce(held);
}

// The same with the real DLL, which keeps itself loaded when File Manager
// unloads it under its own About box: the upgrade and the uninstall run
// while the box is open, File Manager goes on, and OK still works.
TEST_F(Setup, AboutBoxOpenDuringUpgradeAndUninstall)
{
    const std::string dir = InstallEarlier("setup-about"), dll = dir + kNativeDll, older = OlderDll();
    ASSERT_EQ(zvtest::ReadBytes(dll), older);
    standin::FileManager fm(Host::Today);
    ASSERT_TRUE(fm.Load(Registered()));
    zvtest::ExitOnCrash();

    DWORD upgrade = DWORD(-1), uninstall = DWORD(-1);
    bool pinned = false;
    zvtest::DialogWatcher watcher([&](HWND box) {
        upgrade = Install("/D=" + dir, &fm);
        uninstall = Uninstall(&fm);
        pinned = GetModuleHandleW(Wide(dll).c_str()) != nullptr;
        zvtest::DialogWatcher::PressOk(box);
    });
    EXPECT_EQ(fm.Call(2, 0), 0) << "the About box returned";
    ASSERT_EQ(watcher.seen().size(), 1u);
    EXPECT_EQ(watcher.seen()[0].caption, "About Zolvane");
    EXPECT_FALSE(IsWindow(watcher.seen()[0].hwnd)) << "OK closed the box";

    EXPECT_EQ(upgrade, kInUse) << "the DLL under the open box cannot be replaced";
    EXPECT_EQ(uninstall, kFileLeft);
    EXPECT_TRUE(pinned) << "the module was freed under its About box";
    EXPECT_FALSE(fm.loaded()) << "unregistered: File Manager loads nothing of ours";
    EXPECT_EQ(zvtest::ReadBytes(ListFile()), kWinfileIni);
    EXPECT_EQ(zvtest::ReadBytes(dll), older) << "the held DLL stays until the next sign-in";
#ifdef _WIN64
    const char *held = "ZVFMGR x64";
#else
    const char *held = "ZVFMGR x86";
#endif
    EXPECT_TRUE(RegString(held, kRunOnceKey)) << "queued for the next sign-in";
    ForgetRunOnce(held);
}

// A step that fails halfway through an upgrade puts back the files that it
// had already replaced, and the registration.
TEST_F(Setup, FailedUpgradeKeepsTheEarlierInstallation)
{
    MakeListFolder();
    std::string dir = Scratch("setup-rollback") + "\\ZVFMGR";
    ASSERT_EQ(Install("/D=" + dir), kOk);
    // An earlier 32-bit DLL, which setup replaces first, and a file where
    // the 64-bit DLL's folder is.
    const std::string older = OlderDll();
    zvtest::WriteBytes(dir + "\\x86\\ZVFMGR.dll", older);
    RemoveTree(dir + "\\x64");
    zvtest::WriteBytes(dir + "\\x64", "in the way");

    EXPECT_EQ(Install("/D=" + dir), kFileNotWritable);
    EXPECT_EQ(zvtest::ReadBytes(dir + "\\x86\\ZVFMGR.dll"), older) << "the earlier DLL, put back";
    EXPECT_FALSE(zvtest::Exists(dir + "\\x86\\ZVFMGR.dll.old"));
    EXPECT_EQ(Registered(), dir + kNativeDll) << "registered as before";
    EXPECT_EQ(RegString("InstallLocation"), dir);
    DeleteFileA((dir + "\\x64").c_str());
}

// An upgrade into another folder removes the first copy once the new one is
// registered; after the uninstall nothing is left of either.
TEST_F(Setup, UpgradeIntoAnotherFolderRemovesTheFirst)
{
    MakeListFolder();
    std::string scratch = Scratch("setup-move"), first = scratch + "\\first\\ZVFMGR", second = scratch + "\\second";
    ASSERT_EQ(Install("/D=" + first), kOk);
    standin::FileManager fm(Host::Today);
    ASSERT_TRUE(fm.Load(Registered()));

    ASSERT_EQ(Install("/D=" + second, &fm), kOk);
    EXPECT_EQ(Registered(), second + kNativeDll);
    EXPECT_EQ(Entries(), 1u);
    EXPECT_EQ(RegString("InstallLocation"), second);
    EXPECT_TRUE(fm.loaded());
    EXPECT_EQ(ModulePath(fm.module()), second + kNativeDll);
    EXPECT_FALSE(zvtest::Exists(scratch + "\\first")) << "the first copy and the folders made for it";

    EXPECT_EQ(Uninstall(&fm), kOk);
    EXPECT_FALSE(zvtest::Exists(second));
}

} // namespace
