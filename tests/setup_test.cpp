// The setup program and its uninstaller, run silently as a user would run
// them, in a Wine prefix of their own (64-bit Windows for the 64-bit
// tests, 32-bit Windows for the 32-bit ones): what they install, register
// and remove, and how a running File Manager follows.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "../tools/standin/fm_standin.h"
#include "support/files.h"

namespace {

using standin::Host;

// The DLL that setup registers by default: the one of this Windows' width,
// which is also this test's.
#ifdef _WIN64
const char kNativeDll[] = "\\x64\\ZVFMGR.dll";
#else
const char kNativeDll[] = "\\x86\\ZVFMGR.dll";
#endif

const std::string kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\ZVFMGR";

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

std::string Env(const char *name)
{
    char value[MAX_PATH] = "";
    GetEnvironmentVariableA(name, value, MAX_PATH);
    return value;
}

std::optional<std::string> RegString(const std::string &name)
{
    char value[1024];
    DWORD size = sizeof value;
    if (RegGetValueA(HKEY_CURRENT_USER, kUninstallKey.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, value, &size))
        return std::nullopt;
    return std::string(value);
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

class Setup : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(zvtest::Exists(SetupProgram())) << SetupProgram() << ": build it with cmake --build --preset setup";
        oldAppData = Env("APPDATA");
        appData = zvtest::FreshFolder("setup-appdata");
        DeleteFileA(ListFile().c_str());
        RemoveDirectoryA((appData + "\\Microsoft\\Winfile").c_str());
        RemoveDirectoryA((appData + "\\Microsoft").c_str());
        SetEnvironmentVariableA("APPDATA", appData.c_str()); // setup inherits it
        installDir = Env("LOCALAPPDATA") + "\\Programs\\Zolvane\\ZVFMGR";
    }
    void TearDown() override
    {
        if (UninstallEntryExists())
            Run("\"" + installDir + "\\uninstall.exe\" /S _?=" + installDir);
        DeleteFileA(ListFile().c_str());
        RemoveDirectoryA((appData + "\\Microsoft\\Winfile").c_str());
        RemoveDirectoryA((appData + "\\Microsoft").c_str());
        SetEnvironmentVariableA("APPDATA", oldAppData.c_str());
    }

    // Runs a command line and waits for it, pumping what File Manager's
    // window receives meanwhile; its exit code.
    DWORD Run(const std::string &commandLine, standin::FileManager *fm = nullptr)
    {
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        std::string line = commandLine;
        if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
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

    // The uninstaller as "Apps" runs it quietly: it copies itself away and
    // returns at once, so the test waits for its entry to go.
    void Uninstall(standin::FileManager *fm = nullptr)
    {
        std::optional<std::string> quiet = RegString("QuietUninstallString");
        ASSERT_TRUE(quiet);
        EXPECT_EQ(Run(*quiet, fm), 0u);
        for (int i = 0; i < 600 && UninstallEntryExists(); i++) {
            if (fm)
                fm->Pump();
            Sleep(50);
        }
        ASSERT_FALSE(UninstallEntryExists()) << "the uninstaller did not finish";
        Sleep(200); // its last file operations follow the entry's removal
        if (fm)
            fm->Pump();
    }

    std::string ListFile() const { return appData + "\\Microsoft\\Winfile\\WINFILE.INI"; }
    std::string Registered()
    {
        zvtest::FlushProfile(ListFile().c_str());
        char value[MAX_PATH] = "";
        GetPrivateProfileStringA("AddOns", "Zolvane", "", value, MAX_PATH, ListFile().c_str());
        return value;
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
    CreateDirectoryA((appData + "\\Microsoft").c_str(), nullptr);
    CreateDirectoryA((appData + "\\Microsoft\\Winfile").c_str(), nullptr);
    zvtest::WriteBytes(ListFile(), kWinfileIni);
    standin::FileManager fm(Host::Today);

    ASSERT_EQ(Run("\"" + SetupProgram() + "\" /S", &fm), 0u);
    const std::string x64 = installDir + "\\x64\\ZVFMGR.dll", x86 = installDir + "\\x86\\ZVFMGR.dll";
    EXPECT_TRUE(zvtest::Exists(x64));
    EXPECT_TRUE(zvtest::Exists(x86));
    EXPECT_EQ(Registered(), installDir + kNativeDll) << "the DLL of this Windows' width";
    EXPECT_EQ(fm.reloads, 1u) << "setup asks the running File Manager to reload";
    EXPECT_TRUE(fm.loaded());
    EXPECT_EQ(fm.menuTitle(), "He&x");
    EXPECT_EQ(fm.MenuItems().size(), 3u);

    EXPECT_EQ(RegString("DisplayName"), "Zolvane File Manager Extension");
    EXPECT_EQ(RegString("DisplayVersion"), ZV_VERSION);
    EXPECT_EQ(RegString("Publisher"), "Zolvane Project");
    EXPECT_EQ(RegString("UninstallString"), "\"" + installDir + "\\uninstall.exe\"");
    EXPECT_EQ(RegString("QuietUninstallString"), "\"" + installDir + "\\uninstall.exe\" /S");
    EXPECT_EQ(RegString("InstallLocation"), installDir);
    EXPECT_GT(RegNumber("EstimatedSize").value_or(0), 0u);
    EXPECT_EQ(RegNumber("NoModify"), 1u);
    EXPECT_EQ(RegNumber("NoRepair"), 1u);

    ASSERT_EQ(Run("\"" + SetupProgram() + "\" /S", &fm), 0u);
    EXPECT_EQ(Entries(), 1u) << "an upgrade keeps one entry";
    EXPECT_TRUE(fm.loaded());

    ASSERT_EQ(Run("\"" + SetupProgram() + "\" /S /FM32", &fm), 0u);
    EXPECT_EQ(Registered(), x86);
    EXPECT_EQ(Entries(), 1u);

    Uninstall(&fm);
    EXPECT_FALSE(fm.loaded()) << "the uninstaller's reload takes the menu away";
    EXPECT_EQ(zvtest::ReadBytes(ListFile()), kWinfileIni) << "WINFILE.INI as it was before setup";
    EXPECT_FALSE(zvtest::Exists(installDir)) << "the installed files stay";
}

// Without a list of File Manager's, setup makes it and its folder, in the
// place where File Manager and the About box look; the uninstaller takes
// them away again. /D= chooses the folder.
TEST_F(Setup, MakesTheListFileAndRemovesItAgain)
{
    std::string chosen = zvtest::FreshFolder("setup-chosen") + "\\ZVFMGR";
    ASSERT_EQ(Run("\"" + SetupProgram() + "\" /S /D=" + chosen), 0u);
    installDir = chosen;
    EXPECT_TRUE(zvtest::Exists(chosen + "\\x64\\ZVFMGR.dll"));
    EXPECT_TRUE(zvtest::Exists(chosen + "\\x86\\ZVFMGR.dll"));
    EXPECT_EQ(Registered(), chosen + kNativeDll);
    EXPECT_EQ(standin::FileManager::TodayProfilePath(), ListFile());

    Uninstall();
    EXPECT_FALSE(zvtest::Exists(ListFile()));
    EXPECT_FALSE(zvtest::Exists(appData + "\\Microsoft")) << "the folders setup made";
    EXPECT_FALSE(zvtest::Exists(chosen));
}

// A list that cannot be written fails setup, with a non-zero exit code.
TEST_F(Setup, FailsWhenTheListCannotBeWritten)
{
    CreateDirectoryA((appData + "\\Microsoft").c_str(), nullptr);
    CreateDirectoryA((appData + "\\Microsoft\\Winfile").c_str(), nullptr);
    zvtest::WriteBytes(ListFile(), kWinfileIni);
    HANDLE held = CreateFileA(ListFile().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_NE(Run("\"" + SetupProgram() + "\" /S"), 0u);
    CloseHandle(held);
    EXPECT_EQ(zvtest::ReadBytes(ListFile()), kWinfileIni);
}

} // namespace
