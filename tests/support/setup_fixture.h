// The fixture of the setup program's tests: a Wine prefix of their own
// (64-bit Windows for the 64-bit tests, 32-bit Windows for the 32-bit
// ones), a scratch %APPDATA%, and the setup program and its uninstaller run
// as users and tools run them.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../../tools/standin/fm_standin.h"
#include "dialogs.h"
#include "files.h"

namespace setuptest {

using standin::Host;
using standin::Utf8;
using standin::Wide;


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

inline const std::string kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZVFMGR";
const char kRunOnceKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";

// Setup's exit codes.
enum : DWORD {
    kOk = 0,
    kListNotWritable = 2,
    kFileNotWritable = 3,
    kInUse = 4,
    kBadFolder = 6,
    kBadOptions = 9,
    kBadCommandLine = 10
};
// The uninstaller's, besides kOk and kListNotWritable.
enum : DWORD { kFileLeft = 3 };
// The uninstaller's for a folder it does not remove: a "_?=" it cannot use,
// and a folder that is not the registered installation's.
enum : DWORD { kUnusableFolder = 10, kNotThisInstallation = 11 };

// A list without blank lines or spaces around "=", which the platform's
// profile writer keeps byte for byte.
const char kWinfileIni[] = "[Settings]\r\n"
                           "Window=0,0,640,480\r\n"
                           "[AddOns]\r\n"
                           "Other=C:\\ext\\other.dll\r\n"
                           "[Window]\r\n"
                           "x=1\r\n";

inline std::string SetupProgram()
{
    return standin::ProgramFolder() + "..\\ZVFMGR-" ZV_VERSION "-setup.exe";
}

inline std::string BuiltDll() { return standin::ProgramFolder() + "ZVFMGR.dll"; }

inline std::string Env(const char *name)
{
    char value[MAX_PATH] = "";
    GetEnvironmentVariableA(name, value, MAX_PATH);
    return value;
}

inline std::optional<std::string> RegString(const std::string &name, const std::string &key = kUninstallKey)
{
    wchar_t value[1024];
    DWORD size = sizeof value;
    if (RegGetValueW(HKEY_CURRENT_USER, Wide(key).c_str(), Wide(name).c_str(), RRF_RT_REG_SZ, nullptr, value, &size))
        return std::nullopt;
    return Utf8(value);
}

inline std::optional<DWORD> RegNumber(const std::string &name)
{
    DWORD value = 0, size = sizeof value;
    if (RegGetValueA(HKEY_CURRENT_USER, kUninstallKey.c_str(), name.c_str(), RRF_RT_REG_DWORD, nullptr, &value, &size))
        return std::nullopt;
    return value;
}

inline bool UninstallEntryExists()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kUninstallKey.c_str(), 0, KEY_READ, &key))
        return false;
    RegCloseKey(key);
    return true;
}

// The machine a PE file is for, from its COFF header; 0 when it is none.
inline WORD Machine(const std::string &path)
{
    std::string bytes = zvtest::ReadBytes(path).value_or("");
    if (bytes.size() < 0x40)
        return 0;
    DWORD pe = *reinterpret_cast<const DWORD *>(bytes.data() + 0x3C);
    if (pe + 6 > bytes.size() || bytes.compare(pe, 4, std::string("PE\0\0", 4)) != 0)
        return 0;
    return *reinterpret_cast<const WORD *>(bytes.data() + pe + 4);
}

inline unsigned long long Bytes(const std::string &path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data);
    return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// What an installation's files take, in KB, rounded up as the uninstall
// entry and the folder page count it.
inline unsigned long long InstalledKB(const std::string &dir)
{
    unsigned long long bytes = 0;
    for (const char *file : {"\\uninstall.exe", "\\x86\\ZVFMGR.dll", "\\x64\\ZVFMGR.dll", "\\arm64\\ZVFMGR.dll"})
        bytes += Bytes(dir + file);
    return (bytes + 1023) / 1024;
}

// A path's 8.3 short form (Wine gives every file and folder one).
inline std::string ShortForm(const std::string &utf8Path)
{
    wchar_t shortPath[MAX_PATH] = L"";
    const DWORD n = GetShortPathNameW(Wide(utf8Path).c_str(), shortPath, MAX_PATH);
    EXPECT_TRUE(n && n < MAX_PATH) << "no short form of " << utf8Path;
    return Utf8(shortPath);
}

inline bool Exists(const std::string &utf8Path) { return GetFileAttributesW(Wide(utf8Path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// Waits for a condition, asking again every 50 ms for up to a minute;
// whether it came true.
template <typename F> bool Eventually(F condition)
{
    for (int i = 0; i < 1200; i++) {
        if (condition())
            return true;
        Sleep(50);
    }
    return condition();
}

// Whether a file or folder is gone, or goes soon: the uninstaller's own
// file, and the folders it is in, go once the uninstaller has ended.
inline bool Gone(const std::string &utf8Path)
{
    return Eventually([&] { return !Exists(utf8Path); });
}

// The names in a folder.
inline std::set<std::string> Listing(const std::string &folder)
{
    std::set<std::string> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW(Wide(folder + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string name = Utf8(fd.cFileName);
            if (name != "." && name != "..")
                names.insert(name);
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    return names;
}

inline std::string TempFolder()
{
    wchar_t path[MAX_PATH] = L"";
    DWORD n = GetTempPathW(MAX_PATH, path);
    if (n && path[n - 1] == L'\\')
        path[n - 1] = 0;
    return Utf8(path);
}

// The uninstaller's copies at work in %TEMP%: the clean-up copy, and the
// copy that NSIS makes of an uninstaller started without "_?=".
inline bool CopiesAtWork()
{
    for (const std::string &name : Listing(TempFolder()))
        if (name.rfind("ZVFMGR-uninstall-", 0) == 0 || name.rfind("~nsu", 0) == 0)
            return true;
    return false;
}

// The plug-ins' folders of setup's and the uninstaller's runs in %TEMP%
// (nsXXXX.tmp.N, beside the file nsXXXX.tmp that a run holds while it lives).
inline std::set<std::string> PluginsFolders()
{
    std::set<std::string> folders;
    for (const std::string &name : Listing(TempFolder())) {
        const size_t dot = name.rfind(".tmp.");
        if (name.rfind("ns", 0) == 0 && dot != std::string::npos && dot + 5 < name.size() &&
            name.find_first_not_of("0123456789", dot + 5) == std::string::npos)
            folders.insert(name);
    }
    return folders;
}

// The lock that setup and the uninstaller hold while they run.
inline std::wstring LockName()
{
    wchar_t user[256] = L"";
    DWORD size = 256;
    GetUserNameW(user, &size);
    return std::wstring(L"Local\\ZVFMGR.Setup.") + user;
}

// The user's RunOnce values of ZVFMGR: name and command.
inline std::map<std::string, std::string> QueuedRemovals()
{
    std::map<std::string, std::string> queued;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kRunOnceKey, 0, KEY_READ, &key))
        return queued;
    wchar_t name[256], data[2048];
    for (DWORD i = 0;; i++) {
        DWORD nameSize = 256, dataSize = sizeof data, type = 0;
        if (RegEnumValueW(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE *>(data), &dataSize))
            break;
        if (type == REG_SZ && std::wstring(name).rfind(L"ZVFMGR", 0) == 0)
            queued[Utf8(name)] = Utf8(data);
    }
    RegCloseKey(key);
    return queued;
}

// Runs the user's RunOnce values of ZVFMGR as the next sign-in does: each
// taken out, then run to its end; how many ran.
inline int RunQueuedRemovals()
{
    const std::map<std::string, std::string> queued = QueuedRemovals();
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kRunOnceKey, 0, KEY_SET_VALUE,
                      &key))
        return 0;
    for (const auto &[valueName, command] : queued) {
        RegDeleteValueW(key, Wide(valueName).c_str());
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        std::wstring line = Wide(command);
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
            WaitForSingleObject(pi.hProcess, 60000);
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
        } else {
            ADD_FAILURE() << "cannot run the queued " << command;
        }
    }
    RegCloseKey(key);
    return int(queued.size());
}

// A file held open as File Manager holds a DLL it has loaded: it can be
// read, not written, renamed or deleted, until the handle is closed.
class Held {
public:
    explicit Held(const std::string &path)
        : h_(CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr))
    {
        EXPECT_NE(h_, INVALID_HANDLE_VALUE) << path;
    }
    ~Held() { Release(); }
    Held(const Held &) = delete;
    Held &operator=(const Held &) = delete;
    void Release()
    {
        if (h_ != INVALID_HANDLE_VALUE)
            CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE h_;
};

// Deletes a folder with everything in it.
inline void RemoveTree(const std::string &path)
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
inline std::string Scratch(const std::string &name)
{
    std::string dir = standin::ProgramFolder() + "testdata\\" + name;
    RemoveTree(dir);
    CreateDirectoryA((standin::ProgramFolder() + "testdata").c_str(), nullptr);
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

// An earlier, different DLL: the built one with its version texts changed.
inline std::string OlderDll()
{
    std::string bytes = zvtest::ReadBytes(BuiltDll()).value_or("");
    const std::string now("2\0.\0" "1\0" "0\0", 8), older("2\0.\0" "0\0" "9\0", 8);
    for (size_t at = bytes.find(now); at != std::string::npos; at = bytes.find(now, at))
        bytes.replace(at, now.size(), older);
    return bytes;
}

// The version that a loaded module's own resource gives, as its text.
inline std::string LoadedVersion(HMODULE module)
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

inline std::string ModulePath(HMODULE module)
{
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameW(module, path, MAX_PATH);
    return Utf8(path);
}

// Takes a value that the uninstaller queued out of RunOnce again.
inline void ForgetRunOnce(const char *name)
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
        // Every process that a test starts, and those they start, go into
        // one job, which ends them when the test does: a failed test
        // leaves no setup showing its box for the next ones to wait on.
        job = CreateJobObjectW(nullptr, nullptr);
        ASSERT_TRUE(job) << "cannot make a job object, error " << GetLastError();
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        ASSERT_TRUE(zvtest::Exists(SetupProgram())) << SetupProgram() << ": build it with cmake --build --preset setup";
        oldAppData = Env("APPDATA");
        oldLocalAppData = Env("LOCALAPPDATA");
        appData = Scratch("setup-appdata");
        SetEnvironmentVariableA("APPDATA", appData.c_str()); // setup inherits it
        installDir = Env("LOCALAPPDATA") + "\\Programs\\Zolvane\\ZVFMGR";
        EXPECT_TRUE(Eventually([] { return !CopiesAtWork(); })) << "an earlier test's uninstaller still at work";
    }
    void TearDown() override
    {
        // A run that a failed test left waiting (on its box, on a window
        // that does not answer) ends first; the uninstaller's clean-up
        // copies are let finish.
        Eventually([] { return !CopiesAtWork(); });
        if (job)
            TerminateJobObject(job, DWORD(-1));
        if (std::optional<std::string> dir = RegString("InstallLocation"))
            Run("\"" + *dir + "\\uninstall.exe\" /S _?=" + *dir);
        SetEnvironmentVariableA("APPDATA", oldAppData.c_str());
        SetEnvironmentVariableA("LOCALAPPDATA", oldLocalAppData.c_str());
        Eventually([] { return !CopiesAtWork(); });
        if (job)
            CloseHandle(job); // ends what is left of it
        job = nullptr;
    }

    // Starts a command line (UTF-8); its process, or nullptr. With
    // CREATE_SUSPENDED, thread receives its main thread, to be resumed.
    // The process is in the test's job before it runs.
    HANDLE Start(const std::string &commandLine, DWORD flags = 0, HANDLE *thread = nullptr)
    {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        std::wstring line = Wide(commandLine);
        if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, flags | CREATE_SUSPENDED, nullptr,
                            nullptr, &si, &pi)) {
            ADD_FAILURE() << "cannot run " << commandLine << ", error " << GetLastError();
            return nullptr;
        }
        if (job && !AssignProcessToJobObject(job, pi.hProcess))
            ADD_FAILURE() << "cannot put " << commandLine << " into the test's job, error " << GetLastError();
        if (!(flags & CREATE_SUSPENDED))
            ResumeThread(pi.hThread);
        if (thread)
            *thread = pi.hThread;
        else
            CloseHandle(pi.hThread);
        return pi.hProcess;
    }
    // Waits for a process that Start started; its exit code.
    static DWORD Finish(HANDLE process)
    {
        if (!process)
            return DWORD(-1);
        WaitForSingleObject(process, 120000);
        DWORD code = DWORD(-1);
        GetExitCodeProcess(process, &code);
        CloseHandle(process);
        return code;
    }
    std::string SetupCommand(const std::string &options = "") const
    {
        return "\"" + SetupProgram() + "\" /S" + (options.empty() ? "" : " " + options);
    }

    // Runs a command line (UTF-8) and waits for it, pumping what File
    // Manager's window receives meanwhile; its exit code.
    DWORD Run(const std::string &commandLine, standin::FileManager *fm = nullptr)
    {
        HANDLE process = Start(commandLine);
        if (!process)
            return DWORD(-1);
        while (MsgWaitForMultipleObjects(1, &process, FALSE, 60000, QS_ALLINPUT) == WAIT_OBJECT_0 + 1)
            if (fm)
                fm->Pump();
        DWORD code = DWORD(-1);
        GetExitCodeProcess(process, &code);
        CloseHandle(process);
        if (fm)
            fm->Pump();
        return code;
    }
    DWORD Install(const std::string &options = "", standin::FileManager *fm = nullptr)
    {
        return Run(SetupCommand(options), fm);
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
            EXPECT_TRUE(Eventually([] { return !CopiesAtWork(); })) << "the copy that removes the uninstaller ends";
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

    std::string oldAppData, oldLocalAppData, appData, installDir;
    HANDLE job = nullptr;
};

} // namespace setuptest
