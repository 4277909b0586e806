// The setup program and its uninstaller, run silently as a user would run
// them, in a Wine prefix of their own (64-bit Windows for the 64-bit
// tests, 32-bit Windows for the 32-bit ones): what they install, register
// and remove, how a running File Manager follows, and that every failure
// leaves the earlier state and says so in its exit code.
#include <windows.h>

#include <gtest/gtest.h>

#include "support/setup_fixture.h"

namespace {

using namespace setuptest;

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
    if (*ZV_SETUP_URL)
        EXPECT_EQ(RegString("URLInfoAbout"), ZV_SETUP_URL);
    else
        EXPECT_FALSE(RegString("URLInfoAbout")) << "a support link without a release's page: " << *RegString("URLInfoAbout");
    EXPECT_EQ(RegString("InstallLocation"), installDir);
    SYSTEMTIME now;
    GetLocalTime(&now);
    char today[16];
    snprintf(today, sizeof today, "%04u%02u%02u", now.wYear, now.wMonth, now.wDay);
    EXPECT_EQ(RegString("InstallDate"), today);
    EXPECT_EQ(RegNumber("EstimatedSize"), InstalledKB(installDir)) << "what is installed, in KB rounded up";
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
// nothing; so do the forms that Windows reads as another folder, or that
// the uninstaller would not find again: relative to a drive's current
// folder, with a dot at the end, in the \\?\ form.
TEST_F(Setup, TakesTheFolderOfD)
{
    struct Case {
        const char *name;
        std::string folder; // below the scratch folder, or where Windows would put it
        std::string options;
        DWORD code;
    };
    MakeListFolder();
    std::string scratch = Scratch("setup-d");
    const std::string in = scratch + "\\Zolvane Tools", in2 = scratch + "\\Zolvane Tools 2";
    char driveRelative[MAX_PATH] = "";
    GetFullPathNameA("C:Zolvane", MAX_PATH, driveRelative, nullptr);
    // The installation's longest path, arm64\ZVFMGR.dll.old, at MAX_PATH's
    // 259 characters, and at one more.
    const size_t longest = 259 - strlen("\\arm64\\ZVFMGR.dll.old");
    const std::string fits = scratch + "\\" + std::string(longest - scratch.size() - 1, 'L');
    const std::string tooLong = scratch + "\\" + std::string(longest - scratch.size(), 'L');
    const Case cases[] = {
        {"quoted", in, "\"/D=" + in + "\"", kOk},
        {"value quoted", in2, "/D=\"" + in2 + "\"", kOk},
        {"relative", "", "/D=Zolvane Tools\\ZVFMGR", kBadFolder},
        {"x86 is a file", scratch + "\\blocked", "/D=" + scratch + "\\blocked", kFileNotWritable},
        {"relative to drive C's folder", driveRelative, "/D=C:Zolvane", kBadFolder},
        {"a dot at the end", scratch + "\\Zolvane", "/D=" + scratch + "\\Zolvane.", kBadFolder},
        {"the \\\\?\\ form", scratch + "\\Zv", "/D=\\\\?\\" + scratch + "\\Zv", kBadFolder},
        {"a dot folder in it", scratch + "\\Zv", "/D=" + scratch + "\\.\\Zv", kBadFolder},
        // Characters that Windows does not allow in a name, which NSIS
        // would drop from the folder (given here is where it would then go).
        {"a colon after the drive", scratch + "\\Zolx", "/D=" + scratch + "\\Zol:x", kBadFolder},
        {"a stream's name", scratch + "\\Zolvane$DATA", "/D=" + scratch + "\\Zolvane::$DATA", kBadFolder},
        {"a |", scratch + "\\Zolx", "/D=" + scratch + "\\Zol|x", kBadFolder},
        {"a *", scratch + "\\Zolx", "/D=" + scratch + "\\Zol*x", kBadFolder},
        {"a ?", scratch + "\\Zolx", "/D=" + scratch + "\\Zol?x", kBadFolder},
        {"< and >", scratch + "\\Zolx", "/D=" + scratch + "\\Zol<x>", kBadFolder},
        {"a control character", scratch + "\\Zolx", "/D=" + scratch + "\\Zol\x01x", kBadFolder},
        // Two "%": cmd.exe, through which tools run the uninstall entry's
        // commands, would read a variable between them.
        {"two %", scratch + "\\a%b%c", "/D=" + scratch + "\\a%b%c", kBadFolder},
        {"the longest path at 259 characters", fits, "/D=" + fits, kOk},
        {"the longest path at 260 characters", tooLong, "/D=" + tooLong, kBadFolder},
        // A \\server\share folder is taken; one that is not there cannot be
        // written.
        {"a \\\\server\\share folder", "", "/D=\\\\zvfmgr-nowhere\\share\\Zolvane", kFileNotWritable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.code == kFileNotWritable && !c.folder.empty()) {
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
            if (c.code == kBadFolder && !c.folder.empty()) {
                EXPECT_FALSE(zvtest::Exists(c.folder)) << "nothing made";
            }
            if (!c.folder.empty()) {
                EXPECT_FALSE(zvtest::Exists(c.folder + "\\x64")) << "nothing of this run stays";
                EXPECT_FALSE(zvtest::Exists(c.folder + "\\uninstall.exe"));
            }
        }
    }
}

// The quiet uninstaller with "_?=" naming its folder in another form than
// the one setup registered, as a tool or a user may type it: it still runs
// in place, waits until it is done and removes everything, so its exit 0
// holds when it returns. (Wine has a short name for every folder.)
TEST_F(Setup, UninstallerTakesItsFolderInAnyForm)
{
    MakeListFolder();
    const std::string scratch = Scratch("setup-forms"), dir = scratch + "\\Zolvane Tools\\ZVFMGR";
    ASSERT_EQ(Install("\"/D=" + dir + "\""), kOk);
    wchar_t shortPath[MAX_PATH] = L"";
    const DWORD n = GetShortPathNameW(Wide(dir).c_str(), shortPath, MAX_PATH);
    ASSERT_TRUE(n && n < MAX_PATH);
    const std::string shortDir = Utf8(shortPath);
    ASSERT_NE(shortDir, dir);
    EXPECT_EQ(Uninstall(), kOk) << "as registered";

    struct Case {
        const char *name;
        std::string started, folder; // uninstall.exe's folder, and "_?="
    };
    const Case cases[] = {
        {"a \\ at the end", dir, dir + "\\"},
        {"in other case", dir, scratch + "\\zolvane tools\\zvfmgr"},
        {"with a . folder", dir, scratch + "\\Zolvane Tools\\.\\ZVFMGR"},
        {"with a .. folder", dir, scratch + "\\Zolvane Tools\\x\\..\\ZVFMGR"},
        {"in its short form", dir, shortDir},
        {"started by its short form", shortDir, shortDir},
        {"started by its short form, the folder long", shortDir, dir},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Install("\"/D=" + dir + "\""), kOk);
        const std::string command = "\"" + c.started + "\\uninstall.exe\" /S _?=" + c.folder;
        EXPECT_EQ(Run(command), kOk) << command;
        EXPECT_FALSE(UninstallEntryExists()) << "the uninstaller returned before it was done";
        EXPECT_FALSE(zvtest::Exists(dir + kNativeDll)) << "the uninstaller returned before it was done";
        EXPECT_EQ(Registered(), "");
        EXPECT_TRUE(Gone(dir)) << "the copy that removes the uninstaller did not";
        EXPECT_TRUE(Eventually([] { return !CopiesAtWork(); })) << "the copy that removes the uninstaller ends";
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

// The uninstall entry's size is what the installation holds when setup
// ends, after an upgrade or a reinstall as after the first install, when
// the earlier files are gone.
TEST_F(Setup, EstimatedSizeIsWhatStaysInstalled)
{
    MakeListFolder();
    ASSERT_EQ(Install(), kOk);
    const std::optional<DWORD> fresh = RegNumber("EstimatedSize");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh, InstalledKB(installDir)) << "in KB, rounded up";
    ASSERT_EQ(Install(), kOk);
    EXPECT_EQ(RegNumber("EstimatedSize"), fresh) << "after a reinstall";
    zvtest::WriteBytes(installDir + kNativeDll, OlderDll());
    ASSERT_EQ(Install(), kOk);
    EXPECT_EQ(RegNumber("EstimatedSize"), fresh) << "after an upgrade";
    EXPECT_FALSE(zvtest::Exists(installDir + kNativeDll + ".old"));
}

// The Store's File Manager, once it has saved its settings, reads its own
// copy of WINFILE.INI in its package's folder: setup registers there too,
// and the uninstaller takes the key out of both lists, keeping their
// settings. Without that copy, nothing is made there.
TEST_F(Setup, RegistersInTheStoreFileManagersListToo)
{
    const std::string local = Scratch("setup-local");
    SetEnvironmentVariableA("LOCALAPPDATA", local.c_str()); // the fixture puts it back
    const std::string package = local + "\\Packages\\Microsoft.WindowsFileManager_8wekyb3d8bbwe";
    const std::string packaged = package + "\\LocalCache\\Roaming\\Microsoft\\Winfile\\WINFILE.INI";
    const std::string settings = "[Settings]\r\nWindow=0,0,800,600\r\n";
    MakeListFolder();
    zvtest::WriteBytes(ListFile(), kWinfileIni);

    ASSERT_EQ(Install(), kOk);
    EXPECT_EQ(Registered(), installDir + kNativeDll);
    EXPECT_FALSE(zvtest::Exists(package)) << "made for a File Manager that is not installed";
    EXPECT_EQ(Uninstall(), kOk);

    std::string folder = local;
    for (const char *name : {"Packages", "Microsoft.WindowsFileManager_8wekyb3d8bbwe", "LocalCache", "Roaming",
                             "Microsoft", "Winfile"})
        CreateDirectoryA((folder += std::string("\\") + name).c_str(), nullptr);
    zvtest::WriteBytes(packaged, settings);
    ASSERT_EQ(Install(), kOk);
    EXPECT_EQ(Registered(), installDir + kNativeDll) << "today's File Manager's list";
    EXPECT_EQ(Registered(packaged), installDir + kNativeDll) << "the Store's File Manager's list";
    EXPECT_EQ(Uninstall(), kOk);
    EXPECT_EQ(zvtest::ReadBytes(ListFile()), kWinfileIni);
    EXPECT_EQ(zvtest::ReadBytes(packaged), settings) << "in neither, [Settings] kept";
}

// With both %APPDATA%\WINFILE.INI and the folder Microsoft\Winfile, File
// Manager reads the folder's list: setup registers there, and leaves the
// other as it was.
TEST_F(Setup, RegistersInTheFoldersListWhenBothAreThere)
{
    MakeListFolder();
    const std::string loose = appData + "\\WINFILE.INI";
    zvtest::WriteBytes(loose, kWinfileIni);
    ASSERT_EQ(Install(), kOk);
    EXPECT_EQ(Registered(), installDir + kNativeDll);
    EXPECT_EQ(zvtest::ReadBytes(loose), kWinfileIni);
    EXPECT_EQ(Uninstall(), kOk);
    EXPECT_EQ(Registered(), "");
    EXPECT_EQ(zvtest::ReadBytes(loose), kWinfileIni);
}

// An [AddOns] section that held other keys when setup ran keeps its header
// when the uninstaller finds it empty but for ZVFMGR's key: setup did not
// make it.
TEST_F(Setup, KeepsAnAddOnsSectionThatSetupDidNotMake)
{
    MakeListFolder();
    zvtest::WriteBytes(ListFile(), kWinfileIni);
    ASSERT_EQ(Install(), kOk);
    ASSERT_TRUE(WritePrivateProfileStringA("AddOns", "Other", nullptr, ListFile().c_str()));
    zvtest::FlushProfile(ListFile().c_str());
    EXPECT_EQ(Uninstall(), kOk);
    const std::string bytes = zvtest::ReadBytes(ListFile()).value_or("");
    EXPECT_NE(bytes.find("[AddOns]"), std::string::npos) << bytes;
    EXPECT_EQ(bytes.find("Zolvane="), std::string::npos) << bytes;
}

// A first install into new folders that fails removes every folder it
// made on the way.
TEST_F(Setup, FailedFirstInstallLeavesNoFolderItMade)
{
    MakeListFolder();
    zvtest::WriteBytes(ListFile(), kWinfileIni);
    const std::string scratch = Scratch("setup-failed-first");
    HANDLE held = CreateFileA(ListFile().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Install("/D=" + scratch + "\\new\\newer\\ZVFMGR"), kListNotWritable);
    CloseHandle(held);
    EXPECT_FALSE(zvtest::Exists(scratch + "\\new"));
    EXPECT_TRUE(zvtest::Exists(scratch));
    EXPECT_FALSE(UninstallEntryExists());
}

// Folder names that cmd.exe would read (a variable between two "%", "!"
// of delayed expansion, "&" that ends a command, "^" that escapes, and the
// separators "," and ";"), each beside a decoy: the folder that the name,
// read so, would name, with another product's uninstall.exe in it. The
// uninstall entry's QuietUninstallString, run by CreateProcess and by
// "cmd /c", removes ours and leaves the decoy; a name that cmd.exe would
// expand whatever the quotes is refused at setup with 6.
TEST_F(Setup, FolderNamesThatCmdWouldReadReachNoOtherFolder)
{
    struct Case {
        const char *name;
        std::string folder, decoy; // decoy: "" when the name, read, names no folder
        DWORD code;
    };
    MakeListFolder();
    zvtest::WriteBytes(ListFile(), kWinfileIni);
    const std::string scratch = Scratch("setup-names");
    SetEnvironmentVariableA("x", "decoy"); // what !x! would read
    const Case cases[] = {
        {"%USERNAME%", scratch + "\\%USERNAME%", scratch + "\\" + Env("USERNAME"), kBadFolder},
        {"%TEMP%", scratch + "\\Z%TEMP%Z", "", kBadFolder},
        {"!x!", scratch + "\\!x!", scratch + "\\decoy", kOk},
        {"R&D (new)^1", scratch + "\\R&D (new)^1", scratch + "\\R", kOk},
        {"a,b;c'd", scratch + "\\a,b;c'd", scratch + "\\a", kOk},
        {"one %", scratch + "\\50% off", scratch + "\\50", kOk},
    };
    const std::string decoyBytes = "another product's uninstaller";
    char system[MAX_PATH] = "";
    GetSystemDirectoryA(system, MAX_PATH);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.decoy.empty()) {
            CreateDirectoryW(Wide(c.decoy).c_str(), nullptr);
            zvtest::WriteBytes(c.decoy + "\\uninstall.exe", decoyBytes);
        }
        auto expectDecoy = [&](const char *after) {
            if (!c.decoy.empty()) {
                EXPECT_EQ(zvtest::ReadBytes(c.decoy + "\\uninstall.exe"), decoyBytes) << "the decoy, after " << after;
            }
        };
        if (c.code != kOk) {
            EXPECT_EQ(Install("\"/D=" + c.folder + "\""), c.code);
            EXPECT_FALSE(Exists(c.folder)) << "nothing made";
            EXPECT_FALSE(UninstallEntryExists());
            EXPECT_EQ(Registered(), "");
            expectDecoy("setup");
            continue;
        }
        for (bool throughCmd : {false, true}) {
            SCOPED_TRACE(throughCmd ? "run by cmd /c" : "run by CreateProcess");
            ASSERT_EQ(Install("\"/D=" + c.folder + "\""), kOk);
            ASSERT_EQ(RegString("InstallLocation"), c.folder);
            EXPECT_EQ(Registered(), c.folder + kNativeDll);
            const std::string quiet = RegString("QuietUninstallString").value_or("");
            const std::string command =
                throughCmd ? "\"" + std::string(system) + "\\cmd.exe\" /c \"" + quiet + "\"" : quiet;
            EXPECT_EQ(Run(command), kOk) << command;
            EXPECT_FALSE(UninstallEntryExists()) << command;
            EXPECT_EQ(Registered(), "");
            EXPECT_TRUE(Gone(c.folder)) << "ours, after " << command;
            EXPECT_TRUE(Eventually([] { return !CopiesAtWork(); })) << "the copy that removes the uninstaller ends";
            expectDecoy(command.c_str());
        }
    }
    SetEnvironmentVariableA("x", nullptr);
    EXPECT_EQ(zvtest::ReadBytes(ListFile()), kWinfileIni);
}

// The uninstaller removes only the installation it belongs to: "_?=" naming
// the Windows folder, an empty folder tree of the user's, or another copy
// of an installation, and the uninstaller of such a copy, stop it with 11;
// a "_?=" it cannot use with 10 (NSIS itself ends with 2 before the
// uninstaller runs for a relative or empty one). Each changes nothing, and
// the installation's own uninstall goes through afterwards.
TEST_F(Setup, UninstallerRemovesOnlyItsOwnInstallation)
{
    MakeListFolder();
    zvtest::WriteBytes(ListFile(), kWinfileIni);
    const std::string scratch = Scratch("setup-own"), dir = scratch + "\\ZVFMGR", other = scratch + "\\Other";
    const std::string tree = scratch + "\\Data\\Work\\New";
    ASSERT_EQ(Install("/D=" + dir), kOk);
    // Another copy of an installation, which nothing registered.
    for (const std::string &folder : {other, other + "\\x86", other + "\\x64", scratch + "\\Data", scratch + "\\Data\\Work", tree})
        CreateDirectoryA(folder.c_str(), nullptr);
    for (const char *file : {"\\uninstall.exe", "\\x86\\ZVFMGR.dll", "\\x64\\ZVFMGR.dll"})
        ASSERT_TRUE(CopyFileA((dir + file).c_str(), (other + file).c_str(), FALSE)) << file;
    char windows[MAX_PATH] = "";
    GetWindowsDirectoryA(windows, MAX_PATH);
    std::string slashed = dir;
    slashed[slashed.rfind('\\')] = '/';

    struct Case {
        const char *name;
        std::string started, folder; // uninstall.exe's folder, and "_?="
        DWORD code;
    };
    const Case cases[] = {
        {"the Windows folder", dir, windows, kNotThisInstallation},
        {"an empty folder tree of the user's", dir, tree, kNotThisInstallation},
        {"another copy of an installation", dir, other, kNotThisInstallation},
        {"that copy's uninstaller, for this installation", other, dir, kNotThisInstallation},
        {"that copy's uninstaller, for its own folder", other, other, kNotThisInstallation},
        {"with a /", dir, slashed, kUnusableFolder},
        {"relative", dir, "ZVFMGR", kListNotWritable},
        {"empty", dir, "", kListNotWritable},
    };
    const std::optional<std::string> quiet = RegString("QuietUninstallString");
    const std::set<std::string> otherFiles = Listing(other);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string command = "\"" + c.started + "\\uninstall.exe\" /S _?=" + c.folder;
        EXPECT_EQ(Run(command), c.code) << command;
        EXPECT_TRUE(Eventually([] { return !CopiesAtWork(); }));
        EXPECT_EQ(RegString("InstallLocation"), dir) << "the entry stays";
        EXPECT_EQ(RegString("QuietUninstallString"), quiet);
        EXPECT_EQ(Registered(), dir + kNativeDll) << "still registered";
        for (const char *file : {"\\uninstall.exe", "\\x86\\ZVFMGR.dll", "\\x64\\ZVFMGR.dll", "\\arm64\\ZVFMGR.dll"})
            EXPECT_TRUE(Exists(dir + file)) << file;
        EXPECT_EQ(Listing(other), otherFiles) << "the other copy as it was";
        EXPECT_EQ(Listing(other + "\\x64"), std::set<std::string>{"ZVFMGR.dll"});
        EXPECT_TRUE(Exists(tree)) << "the user's folders";
        EXPECT_FALSE(Exists(std::string(windows) + "\\x64")) << "nothing made in the Windows folder";
    }
    EXPECT_EQ(Uninstall(), kOk) << "its own uninstall";
    EXPECT_FALSE(Exists(dir));
    EXPECT_TRUE(Exists(other + "\\uninstall.exe"));
    EXPECT_EQ(zvtest::ReadBytes(ListFile()), kWinfileIni);
}

// The command line: each option matched whole and in any case. One that
// setup does not take stops it with 10 before anything is changed, also
// when /S follows it (no box waits then); the others act as their
// upper-case forms.
TEST_F(Setup, TakesItsOptionsWholeAndInAnyCase)
{
    MakeListFolder();
    zvtest::WriteBytes(ListFile(), kWinfileIni);
    const std::string scratch = Scratch("setup-options"), chosen = scratch + "\\Chosen";
    struct Case {
        const char *name;
        std::string options; // after the program's name
        DWORD code;
        std::string registered; // what WINFILE.INI then names, for 0
    };
    const Case cases[] = {
        {"an unknown option", "/S /FOO", kBadCommandLine, ""},
        {"an unknown option before /S", "/FOO /S", kBadCommandLine, ""},
        {"/FM32 with something attached", "/S /FM32x", kBadCommandLine, ""},
        {"/FM32 with a value", "/S /FM32=no", kBadCommandLine, ""},
        {"/FMX64 with something attached", "/S /FMX64=1", kBadCommandLine, ""},
        {"an option that is not one", "/S /FM64", kBadCommandLine, ""},
        {"/S with something attached", "/Sx /S", kBadCommandLine, ""},
        {"a word that is no option", "/S install", kBadCommandLine, ""},
        {"/D= without a folder", "/S /D=", kBadCommandLine, ""},
        {"/d= without a folder", "/S /d=", kBadCommandLine, ""},
        {"/s and /fm32 in lower case", "/s /fm32", kOk, installDir + "\\x86\\ZVFMGR.dll"},
        {"/d= in lower case", "/s /d=" + chosen, kOk, chosen + kNativeDll},
        {"/NCRC", "/S /NCRC", kOk, installDir + kNativeDll},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string command = "\"" + SetupProgram() + "\" " + c.options;
        EXPECT_EQ(Run(command), c.code) << command;
        if (c.code == kOk) {
            EXPECT_EQ(Registered(), c.registered);
            EXPECT_EQ(Uninstall(), kOk);
        } else {
            EXPECT_FALSE(UninstallEntryExists()) << "nothing changed";
            EXPECT_FALSE(zvtest::Exists(installDir));
            EXPECT_FALSE(zvtest::Exists(chosen));
        }
        EXPECT_EQ(zvtest::ReadBytes(ListFile()), kWinfileIni);
    }
}

// A File Manager that runs as its own process: setup registers the DLL of
// that process's kind, which File Manager loads at once (the stand-in ends
// with the machine of the module it holds), unless /FM32 or /FMX64 asks
// for another. On 64-bit Windows a 32-bit File Manager gets the 32-bit DLL.
TEST_F(Setup, RegistersForTheFileManagerThatRuns)
{
    MakeListFolder();
    zvtest::WriteBytes(ListFile(), kWinfileIni);
    struct Case {
        const char *name;
        std::string program; // the stand-in File Manager, of a width
        std::string options;
        const char *registered;
        WORD loaded; // the machine of what it loads, or 0 for none
    };
    const std::string x86 = standin::ProgramFolder() + "..\\x86\\fm-standin.exe";
    const std::string own = standin::ProgramFolder() + "fm-standin.exe";
#ifdef _WIN64
    const std::vector<Case> cases = {
        {"a 64-bit File Manager", own, "", kNativeDll, IMAGE_FILE_MACHINE_AMD64},
        {"a 32-bit File Manager on 64-bit Windows", x86, "", "\\x86\\ZVFMGR.dll", IMAGE_FILE_MACHINE_I386},
        {"/FMX64 wins over it", x86, "/FMX64", "\\x64\\ZVFMGR.dll", 0},
        {"/FM32 wins over a 64-bit one", own, "/FM32", "\\x86\\ZVFMGR.dll", 0},
    };
#else
    const std::vector<Case> cases = {{"a 32-bit File Manager", own, "", kNativeDll, IMAGE_FILE_MACHINE_I386}};
#endif
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(zvtest::Exists(c.program)) << c.program << ": build the x86 and x64 presets";
        const std::string event = "ZVFMGR.test.fm." + std::to_string(GetCurrentProcessId());
        HANDLE quit = CreateEventA(nullptr, TRUE, FALSE, event.c_str());
        ASSERT_TRUE(quit);
        HANDLE fm = Start("\"" + c.program + "\" " + event);
        ASSERT_TRUE(fm);
        const DWORD pid = GetProcessId(fm);
        EXPECT_TRUE(Eventually([&] {
            HWND w = FindWindowA(FM_FRAME_CLASS, nullptr);
            DWORD owner = 0;
            if (w)
                GetWindowThreadProcessId(w, &owner);
            return owner == pid;
        })) << "the stand-in's window";

        EXPECT_EQ(Install(c.options), kOk);
        EXPECT_EQ(Registered(), installDir + c.registered);
        SetEvent(quit);
        EXPECT_EQ(Finish(fm), c.loaded) << "the machine of the DLL File Manager loaded";
        CloseHandle(quit);
        EXPECT_EQ(Uninstall(), kOk);
        EXPECT_EQ(zvtest::ReadBytes(ListFile()), kWinfileIni);
    }
}

// The uninstaller that cannot take the key out of today's File Manager's
// list puts it back into the Store's File Manager's list, which it took it
// out of first: both still name the DLL, which stays.
TEST_F(Setup, StoppedUninstallPutsBackTheStoreListsKey)
{
    const std::string local = Scratch("setup-local-stopped");
    SetEnvironmentVariableA("LOCALAPPDATA", local.c_str()); // the fixture puts it back
    std::string folder = local;
    for (const char *name : {"Packages", "Microsoft.WindowsFileManager_8wekyb3d8bbwe", "LocalCache", "Roaming",
                             "Microsoft", "Winfile"})
        CreateDirectoryA((folder += std::string("\\") + name).c_str(), nullptr);
    const std::string packaged = folder + "\\WINFILE.INI";
    zvtest::WriteBytes(packaged, "[Settings]\r\nWindow=0,0,800,600\r\n");
    MakeListFolder();
    zvtest::WriteBytes(ListFile(), kWinfileIni);
    ASSERT_EQ(Install(), kOk);
    ASSERT_EQ(Registered(packaged), installDir + kNativeDll);

    HANDLE held = CreateFileA(ListFile().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Uninstall(), kListNotWritable);
    CloseHandle(held);
    EXPECT_EQ(Registered(packaged), installDir + kNativeDll) << "the Store's File Manager's key, put back";
    EXPECT_EQ(Registered(), installDir + kNativeDll);
    EXPECT_TRUE(zvtest::Exists(installDir + kNativeDll));
    EXPECT_EQ(Uninstall(), kOk);
    EXPECT_EQ(Registered(packaged), "");
}

} // namespace
