// The setup program and its uninstaller in the sequences users and tools
// run them: two runs at once, an uninstall followed at once by an install,
// a reinstall before the next sign-in, an upgrade while a window of ZVFMGR
// is open in File Manager; and that no run leaves anything of its own in
// %TEMP%.
#include <windows.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <map>

#include "support/setup_fixture.h"

namespace {

using namespace setuptest;

enum : DWORD { kBusy = 8 }; // another setup or uninstall runs

#ifdef _WIN64
const char kNativeValue[] = "ZVFMGR x64", kNativeEarlierValue[] = "ZVFMGR x64 (earlier)";
const char kOtherDll[] = "\\x86\\ZVFMGR.dll", kOtherValue[] = "ZVFMGR x86", kOtherEarlierValue[] = "ZVFMGR x86 (earlier)";
#else
const char kNativeValue[] = "ZVFMGR x86", kNativeEarlierValue[] = "ZVFMGR x86 (earlier)";
const char kOtherDll[] = "\\x64\\ZVFMGR.dll", kOtherValue[] = "ZVFMGR x64", kOtherEarlierValue[] = "ZVFMGR x64 (earlier)";
#endif
const char kDequeuedKey[] = "Software\\ZVFMGR\\Dequeued";

bool KeyExists(const char *path)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_READ, &key))
        return false;
    RegCloseKey(key);
    return true;
}

// The files below a folder, with their paths.
void FilesBelow(const std::string &folder, std::vector<std::string> &files)
{
    for (const std::string &name : Listing(folder)) {
        const std::string path = folder + "\\" + name;
        if (GetFileAttributesW(Wide(path).c_str()) & FILE_ATTRIBUTE_DIRECTORY)
            FilesBelow(path, files);
        else
            files.push_back(path);
    }
}

class SetupSequence : public Setup {
protected:
    // What a run that changed nothing leaves as it found it.
    struct State {
        std::optional<std::string> list, dll, uninstaller, location, quiet;
        bool operator==(const State &o) const
        {
            return list == o.list && dll == o.dll && uninstaller == o.uninstaller && location == o.location &&
                   quiet == o.quiet;
        }
    };
    State Now(const std::string &dir)
    {
        return {zvtest::ReadBytes(ListFile()), zvtest::ReadBytes(dir + kNativeDll),
                zvtest::ReadBytes(dir + "\\uninstall.exe"), RegString("InstallLocation"),
                RegString("QuietUninstallString")};
    }

    // After a run that exited 0: File Manager's list names an existing DLL
    // with the build's bytes, and the entry an uninstaller that is there.
    void ExpectInstalled(const std::string &what)
    {
        SCOPED_TRACE(what);
        std::optional<std::string> dir = RegString("InstallLocation");
        ASSERT_TRUE(dir) << "an uninstall entry";
        std::string registered = Registered();
        EXPECT_EQ(registered, *dir + kNativeDll);
        EXPECT_TRUE(zvtest::ReadBytes(registered) == zvtest::ReadBytes(BuiltDll())) << "the build's DLL at " << registered;
        EXPECT_TRUE(zvtest::Exists(*dir + "\\uninstall.exe"));
        EXPECT_EQ(RegString("UninstallString"), "\"" + *dir + "\\uninstall.exe\"");
    }
};

// Two setups started at once, into the same folder and into two: they run
// one after the other. Whatever their exit codes, a run that exits 0
// leaves File Manager's list naming the build's DLL and an uninstaller
// that removes it; one that loses the race exits 8; and one copy only is
// installed.
TEST_F(SetupSequence, TwoSetupsAtOnce)
{
    MakeListFolder();
    zvtest::WriteBytes(ListFile(), kWinfileIni);
    const std::string other = Scratch("setup-race") + "\\ZVFMGR";
    for (int round = 0; round < 10; round++) {
        const bool twoFolders = round % 2 == 1;
        SCOPED_TRACE(std::string(twoFolders ? "into two folders" : "into one folder") + ", round " +
                     std::to_string(round));
        HANDLE first = Start(SetupCommand());
        HANDLE second = Start(SetupCommand(twoFolders ? "/D=" + other : ""));
        const DWORD codes[] = {Finish(first), Finish(second)};
        for (DWORD code : codes)
            EXPECT_TRUE(code == kOk || code == kBusy) << "exit code " << code;
        ASSERT_TRUE(codes[0] == kOk || codes[1] == kOk) << "one of them installs";
        ExpectInstalled("after both");
        EXPECT_EQ(Entries(), 1u);
        if (twoFolders) {
            std::string dir = RegString("InstallLocation").value_or("");
            const std::string left = dir == other ? installDir : other;
            EXPECT_TRUE(Gone(left)) << "a second copy in " << left;
            // The next round starts with nothing installed.
            EXPECT_EQ(Uninstall(), kOk);
            EXPECT_EQ(zvtest::ReadBytes(ListFile()), kWinfileIni);
        }
    }
}

// Setups let go in the same instant, as a tool that fans out starts them:
// each is made suspended, then all are resumed together. Every one reaches
// the lock, however close together they start, so each exits 0 or 8, never
// with a failure to make its own folder in %TEMP% on the way (2).
TEST_F(SetupSequence, SetupsLetGoTogetherEachReachTheLock)
{
    MakeListFolder();
    zvtest::WriteBytes(ListFile(), kWinfileIni);
    for (int round = 0; round < 10; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<HANDLE> runs, threads;
        for (int i = 0; i < 12; i++) {
            HANDLE thread = nullptr;
            if (HANDLE run = Start(SetupCommand(), CREATE_SUSPENDED, &thread)) {
                runs.push_back(run);
                threads.push_back(thread);
            }
        }
        for (HANDLE thread : threads) {
            ResumeThread(thread);
            CloseHandle(thread);
        }
        int installed = 0;
        for (HANDLE run : runs) {
            const DWORD code = Finish(run);
            EXPECT_TRUE(code == kOk || code == kBusy) << "exit code " << code;
            installed += code == kOk;
        }
        ASSERT_GE(installed, 1) << "one of them installs";
        ExpectInstalled("after all");
        EXPECT_EQ(Entries(), 1u);
    }
}

// A run that does not get the lock within its time exits 8 and changes
// nothing: setup, and the uninstaller.
TEST_F(SetupSequence, RunThatWaitsInVainForTheLockChangesNothing)
{
    MakeListFolder();
    zvtest::WriteBytes(ListFile(), kWinfileIni);
    const std::string dir = Scratch("setup-lock") + "\\ZVFMGR";
    ASSERT_EQ(Install("/D=" + dir), kOk);
    zvtest::WriteBytes(dir + kNativeDll, OlderDll());
    const State before = Now(dir);

    HANDLE lock = CreateMutexW(nullptr, TRUE, LockName().c_str());
    ASSERT_TRUE(lock);
    ASSERT_NE(GetLastError(), DWORD(ERROR_ALREADY_EXISTS)) << "the lock is this test's";
    EXPECT_EQ(Install("/D=" + dir), kBusy) << "setup";
    EXPECT_TRUE(Now(dir) == before) << "setup changed something";
    EXPECT_EQ(Run(*RegString("QuietUninstallString")), kBusy) << "the uninstaller";
    EXPECT_TRUE(Now(dir) == before) << "the uninstaller changed something";
    ReleaseMutex(lock);
    CloseHandle(lock);

    EXPECT_EQ(Install("/D=" + dir), kOk) << "once the lock is free";
    ExpectInstalled("after the lock");
}

// The quiet uninstall followed at once by setup, one after the other and
// both at once, as deployment tools upgrade: the uninstaller's clean-up
// never takes the new installation's uninstaller.
TEST_F(SetupSequence, UninstallThenInstallAtOnce)
{
    MakeListFolder();
    zvtest::WriteBytes(ListFile(), kWinfileIni);
    ASSERT_EQ(Install(), kOk);
    for (int round = 0; round < 10; round++) {
        const bool together = round % 2 == 1;
        SCOPED_TRACE(std::string(together ? "at once" : "one after the other") + ", round " + std::to_string(round));
        const std::string quiet = RegString("QuietUninstallString").value_or("");
        ASSERT_FALSE(quiet.empty());
        DWORD uninstall, setup;
        if (together) {
            HANDLE u = Start(quiet);
            HANDLE s = Start(SetupCommand());
            uninstall = Finish(u);
            setup = Finish(s);
        } else {
            uninstall = Run(quiet);
            setup = Install();
        }
        EXPECT_TRUE(uninstall == kOk || uninstall == kBusy) << "uninstaller's exit code " << uninstall;
        EXPECT_TRUE(setup == kOk || setup == kBusy) << "setup's exit code " << setup;
        ASSERT_TRUE(Eventually([] { return !CopiesAtWork(); })) << "the clean-up copy ends";
        if (setup == kOk) {
            ExpectInstalled("once the clean-up copy has ended");
        } else {
            EXPECT_EQ(uninstall, kOk);
            ASSERT_EQ(Install(), kOk) << "for the next round";
        }
    }
}

// Uninstalling while File Manager holds the DLL queues it for the next
// sign-in. A reinstall before that sign-in takes the queued removal out,
// so the sign-in leaves the new DLL registered and loadable; so does a
// reinstall into the first folder after an upgrade into another, which
// queued the first folder's DLL. Without a reinstall, the sign-in removes
// every folder that setup made.
TEST_F(SetupSequence, QueuedRemovalsNeverOutliveAReinstall)
{
    MakeListFolder();
    zvtest::WriteBytes(ListFile(), kWinfileIni);
    const std::string scratch = Scratch("setup-queued");
    const std::string first = scratch + "\\made\\on the way\\ZVFMGR", second = scratch + "\\second";
    struct Case {
        const char *name;
        bool upgradeElsewhere; // else an uninstall with the DLL held
        bool reinstall;
        bool bothHeld; // two DLLs held: two values, side by side in RunOnce
    };
    const Case cases[] = {
        {"uninstall, reinstall, sign-in", false, true, false},
        {"uninstall, sign-in", false, false, false},
        {"upgrade into another folder, back into the first, sign-in", true, true, false},
        {"uninstall with two DLLs held, reinstall, sign-in", false, true, true},
        {"upgrade with two DLLs held, back into the first, sign-in", true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Install("/D=" + first), kOk);
        const char *value = c.upgradeElsewhere ? kNativeEarlierValue : kNativeValue;
        const char *otherValue = c.upgradeElsewhere ? kOtherEarlierValue : kOtherValue;
        {
            Held held(first + kNativeDll);
            std::optional<Held> other;
            if (c.bothHeld)
                other.emplace(first + kOtherDll);
            if (c.upgradeElsewhere)
                ASSERT_EQ(Install("/D=" + second), kOk);
            else
                ASSERT_EQ(Uninstall(), kFileLeft);
            std::optional<std::string> queued = RegString(value, kRunOnceKey);
            ASSERT_TRUE(queued) << "queued for the next sign-in";
            EXPECT_NE(queued->find("\"" + first + kNativeDll + "\""), std::string::npos) << *queued;
            EXPECT_EQ(QueuedRemovals().size(), c.bothHeld ? 2u : 1u);
        }
        if (c.reinstall) {
            ASSERT_EQ(Install("/D=" + first), kOk);
            EXPECT_FALSE(RegString(value, kRunOnceKey)) << "the removal is no longer queued";
            EXPECT_FALSE(RegString(otherValue, kRunOnceKey)) << "the removal beside it is no longer queued";
            EXPECT_TRUE(QueuedRemovals().empty());
            EXPECT_FALSE(KeyExists(kDequeuedKey)) << "what the reinstall took out is not kept once it is done";
            RunQueuedRemovals();
            ExpectInstalled("after the sign-in");
            {
                standin::FileManager fm(Host::Today);
                EXPECT_TRUE(fm.Load(Registered())) << "File Manager loads it";
            }
            EXPECT_EQ(Uninstall(), kOk);
        } else {
            EXPECT_EQ(RunQueuedRemovals(), c.bothHeld ? 2 : 1);
            EXPECT_FALSE(zvtest::Exists(scratch + "\\made")) << "every folder that setup made";
        }
        EXPECT_TRUE(zvtest::Exists(scratch));
        EXPECT_FALSE(zvtest::Exists(scratch + "\\made"));
        EXPECT_FALSE(zvtest::Exists(second));
        EXPECT_EQ(zvtest::ReadBytes(ListFile()), kWinfileIni);
    }
}

// A window of ZVFMGR open in File Manager, whatever DLL is loaded (here one
// that does not keep itself loaded, which a reload would free under the
// window): the upgrade stops with 4 before it changes anything, File
// Manager is not asked to reload, and File Manager's own windows of other
// captions do not stop it.
TEST_F(SetupSequence, OpenWindowOfZvfmgrStopsTheUpgrade)
{
    struct Case {
        const char *caption;
        DWORD code;
        bool otherThread = false; // the box is not File Manager's
    };
    const Case cases[] = {
        {"About Zolvane", kInUse},
        {"Zolvane", kInUse},
        {"Error Loading Zolvane", kInUse},
        {"Error", kInUse},
        {"Properties", kOk},
        {"Error", kOk, true},
        {"About Zolvane", kOk, true},
    };
    const std::string dir = InstallEarlier("setup-window"), older = OlderDll();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.caption);
        zvtest::WriteBytes(dir + kNativeDll, older);
        standin::FileManager fm(Host::Today);
        ASSERT_TRUE(fm.Load(Registered()));
        const State before = Now(dir);
        DWORD code = DWORD(-1);
        uint32_t reloads = 0;
        if (c.otherThread) {
            SCOPED_TRACE("a box of another program's thread");
            std::thread other([&] { MessageBoxA(nullptr, "A window of another program", c.caption, MB_OK); });
            HWND box = nullptr;
            EXPECT_TRUE(Eventually([&] { return (box = FindWindowA("#32770", c.caption)) != nullptr; }));
            code = Install("/D=" + dir, &fm);
            if (box)
                zvtest::DialogWatcher::PressOk(box);
            other.join();
        } else {
            zvtest::DialogWatcher watcher([&](HWND box) {
                code = Install("/D=" + dir, &fm);
                reloads = fm.reloads;
                zvtest::DialogWatcher::PressOk(box);
            });
            MessageBoxA(fm.window(), "A window of File Manager's thread", c.caption, MB_OK);
            ASSERT_EQ(watcher.seen().size(), 1u);
        }
        EXPECT_EQ(code, c.code);
        if (c.code == kInUse) {
            EXPECT_EQ(reloads, 0u) << "File Manager was asked to reload";
            EXPECT_TRUE(Now(dir) == before) << "setup changed something";
            EXPECT_TRUE(fm.loaded());
        } else {
            ExpectInstalled("a window that is not ZVFMGR's");
        }
    }
}

// Nothing of setup's or the uninstaller's stays in %TEMP%: after a quiet
// uninstall, one started without "_?=" (as "Apps" starts it, through the
// copy NSIS makes), an uninstall that leaves a held DLL (3) and a setup
// that stops because the DLL is in use (4).
TEST_F(SetupSequence, LeavesNothingInTemp)
{
    MakeListFolder();
    const std::string dir = Scratch("setup-temp") + "\\ZVFMGR";
    const std::set<std::string> before = Listing(TempFolder());
    auto expectClean = [&](const char *after) {
        EXPECT_TRUE(Eventually([&] { return Listing(TempFolder()) == before; }))
            << "left in %TEMP% after " << after << ": " << [&] {
                   std::string left;
                   for (const std::string &name : Listing(TempFolder()))
                       if (!before.count(name))
                           left += name + " ";
                   return left;
               }();
    };

    ASSERT_EQ(Install("/D=" + dir), kOk);
    expectClean("setup");
    EXPECT_EQ(Uninstall(), kOk);
    expectClean("a quiet uninstall");

    ASSERT_EQ(Install("/D=" + dir), kOk);
    EXPECT_EQ(Run("\"" + dir + "\\uninstall.exe\" /S"), kOk) << "NSIS's copy returns at once";
    EXPECT_TRUE(Gone(dir)) << "the in-place run that the copy handed over to";
    EXPECT_FALSE(UninstallEntryExists());
    expectClean("an uninstall through NSIS's copy");

    ASSERT_EQ(Install("/D=" + dir), kOk);
    {
        Held held(dir + kNativeDll);
        EXPECT_EQ(Install("/D=" + dir), kInUse);
        expectClean("setup's exit 4");
        EXPECT_EQ(Uninstall(), kFileLeft);
        expectClean("the uninstaller's exit 3");
    }
    ForgetRunOnce(kNativeValue);
}

// One folder in two spellings, its long form and its 8.3 short form: an
// install by one and an upgrade by the other is an upgrade in place, with
// nothing of the installation lost, the long form recorded, and File
// Manager's list naming an existing DLL; so with File Manager holding the
// earlier DLL (which it lets go at the reload), and over a removal queued
// for the next sign-in in the first spelling (as an earlier setup kept
// it). The uninstall afterwards leaves nothing.
TEST_F(SetupSequence, UpgradeByAnotherSpellingOfTheFolderIsInPlace)
{
    enum How { kPlain, kLoaded, kQueued };
    struct Case {
        const char *name;
        bool shortFirst;
        How how;
    };
    const Case cases[] = {
        {"long, then short", false, kPlain},
        {"short, then long", true, kPlain},
        {"long, then short, File Manager holding the DLL", false, kLoaded},
        {"short, then long, File Manager holding the DLL", true, kLoaded},
        {"long, then short, over a queued removal", false, kQueued},
        {"short, then long, over a queued removal", true, kQueued},
    };
    MakeListFolder();
    zvtest::WriteBytes(ListFile(), kWinfileIni);
    const std::string scratch = Scratch("setup-spelling"), longDir = scratch + "\\Zolvane Tools";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CreateDirectoryA(longDir.c_str(), nullptr);
        const std::string shortDir = ShortForm(longDir);
        ASSERT_NE(shortDir, longDir);
        const std::string first = c.shortFirst ? shortDir : longDir, second = c.shortFirst ? longDir : shortDir;
        ASSERT_EQ(Install("\"/D=" + first + "\""), kOk);
        EXPECT_EQ(RegString("InstallLocation"), longDir) << "the long form";
        EXPECT_EQ(Registered(), longDir + kNativeDll);
        // An earlier setup kept the folder as it was given.
        HKEY entry;
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kUninstallKey.c_str(), 0, KEY_SET_VALUE, &entry), ERROR_SUCCESS);
        RegSetValueExA(entry, "InstallLocation", 0, REG_SZ, reinterpret_cast<const BYTE *>(first.c_str()),
                       DWORD(first.size() + 1));
        RegCloseKey(entry);
        zvtest::WriteBytes(longDir + kNativeDll, OlderDll());
        std::optional<standin::FileManager> fm;
        if (c.how == kLoaded) {
            fm.emplace(Host::Today);
            ASSERT_TRUE(fm->Load(Registered()));
        }
        if (c.how == kQueued) {
            {
                Held held(longDir + kNativeDll);
                ASSERT_EQ(Uninstall(), kFileLeft);
            }
            std::string queued = RegString(kNativeValue, kRunOnceKey).value_or("");
            ASSERT_NE(queued.find(longDir), std::string::npos) << queued;
            for (size_t at = queued.find(longDir); at != std::string::npos; at = queued.find(longDir, at + first.size()))
                queued.replace(at, longDir.size(), first);
            HKEY runOnce;
            ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kRunOnceKey, 0, KEY_SET_VALUE, &runOnce), ERROR_SUCCESS);
            const std::wstring data = Wide(queued);
            RegSetValueExW(runOnce, Wide(kNativeValue).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(data.c_str()),
                           DWORD((data.size() + 1) * sizeof(wchar_t)));
            RegCloseKey(runOnce);
        }

        ASSERT_EQ(Install("\"/D=" + second + "\"", fm ? &*fm : nullptr), kOk);
        EXPECT_EQ(RegString("InstallLocation"), longDir);
        ExpectInstalled("after the upgrade");
        EXPECT_EQ(Machine(longDir + "\\x86\\ZVFMGR.dll"), IMAGE_FILE_MACHINE_I386);
        EXPECT_EQ(Machine(longDir + "\\x64\\ZVFMGR.dll"), IMAGE_FILE_MACHINE_AMD64);
        EXPECT_EQ(Machine(longDir + "\\arm64\\ZVFMGR.dll"), IMAGE_FILE_MACHINE_ARM64);
        EXPECT_TRUE(zvtest::Exists(longDir + "\\uninstall.exe"));
        EXPECT_FALSE(zvtest::Exists(longDir + kNativeDll + ".old"));
        EXPECT_EQ(Entries(), 1u);
        if (fm) {
            ASSERT_TRUE(fm->loaded());
            EXPECT_EQ(LoadedVersion(fm->module()), ZV_VERSION) << "File Manager runs the new DLL";
        }
        if (c.how == kQueued) {
            EXPECT_FALSE(RegString(kNativeValue, kRunOnceKey)) << "the removal is no longer queued";
            RunQueuedRemovals();
            ExpectInstalled("after the sign-in");
        }

        EXPECT_EQ(Uninstall(fm ? &*fm : nullptr), kOk);
        EXPECT_FALSE(zvtest::Exists(longDir)) << "nothing left";
        EXPECT_EQ(zvtest::ReadBytes(ListFile()), kWinfileIni);
    }
}

// A run started while another holds the lock for a while (here a setup
// that waits for a DLL that File Manager holds, and stops with 4) waits for
// it, and then does its work: an upgrade into another folder, which queues
// the held DLL for the next sign-in.
TEST_F(SetupSequence, RunWaitsWhileAnotherHoldsTheLock)
{
    MakeListFolder();
    zvtest::WriteBytes(ListFile(), kWinfileIni);
    const std::string scratch = Scratch("setup-lock-wait"), first = scratch + "\\first", second = scratch + "\\second";
    ASSERT_EQ(Install("/D=" + first), kOk);
    {
        Held held(first + kNativeDll);
        HANDLE thread = nullptr;
        HANDLE waiting = Start(SetupCommand("/D=" + second), CREATE_SUSPENDED, &thread);
        ASSERT_TRUE(waiting && thread);
        HANDLE holding = Start(SetupCommand("/D=" + first));
        // The first has the lock: the test cannot take it (and lets it go
        // at once when it could).
        const std::wstring lockName = LockName();
        EXPECT_TRUE(Eventually([&] {
            HANDLE lock = OpenMutexW(SYNCHRONIZE, FALSE, lockName.c_str());
            if (!lock)
                return false;
            const DWORD got = WaitForSingleObject(lock, 0);
            if (got == WAIT_OBJECT_0 || got == WAIT_ABANDONED)
                ReleaseMutex(lock);
            CloseHandle(lock);
            return got == WAIT_TIMEOUT;
        })) << "the first setup takes the lock";
        ResumeThread(thread);
        CloseHandle(thread);
        EXPECT_EQ(Finish(holding), kInUse) << "the first, held up by the DLL in use";
        EXPECT_EQ(Finish(waiting), kOk) << "the second waits for the lock, then installs";
    }
    ExpectInstalled("after the second");
    EXPECT_EQ(RegString("InstallLocation"), second);
    EXPECT_EQ(RunQueuedRemovals(), 1) << "the held DLL of the first folder";
    EXPECT_FALSE(zvtest::Exists(first));
}

// A setup that fails puts back the removals queued for the next sign-in
// that it had taken out, as they were, and keeps nothing of them.
TEST_F(SetupSequence, FailedRunPutsBackTheQueuedRemovals)
{
    MakeListFolder();
    zvtest::WriteBytes(ListFile(), kWinfileIni);
    const std::string dir = Scratch("setup-requeue") + "\\ZVFMGR";
    ASSERT_EQ(Install("/D=" + dir), kOk);
    {
        Held held(dir + kNativeDll);
        Held other(dir + kOtherDll);
        ASSERT_EQ(Uninstall(), kFileLeft);
        const std::map<std::string, std::string> queued = QueuedRemovals();
        ASSERT_EQ(queued.size(), 2u);
        EXPECT_EQ(Install("/D=" + dir), kInUse) << "the held DLLs cannot be replaced";
        EXPECT_EQ(QueuedRemovals(), queued) << "the removals, put back as they were";
        EXPECT_FALSE(KeyExists(kDequeuedKey));
        EXPECT_FALSE(UninstallEntryExists());
    }
    EXPECT_EQ(RunQueuedRemovals(), 2);
    EXPECT_FALSE(zvtest::Exists(dir)) << "the sign-in removes what was left";
}

// A setup killed at any point, with removals queued for the next sign-in
// that name its folder: afterwards every file of ours is owned, by the
// uninstall entry or by a queued removal, and WINFILE.INI names no DLL that
// the sign-in would delete. The next setup finishes the job and leaves no
// plug-ins' folder of the killed run in %TEMP%; the sign-in after it keeps
// the installation.
TEST_F(SetupSequence, KilledRunLeavesEverythingOwned)
{
    MakeListFolder();
    zvtest::WriteBytes(ListFile(), kWinfileIni);
    const std::string scratch = Scratch("setup-killed");
    const std::string first = scratch + "\\made\\first", second = scratch + "\\second";
    enum class At { BeforeFiles, DuringFiles, AfterFiles };
    struct Case {
        const char *name;
        At at;
    };
    const Case cases[] = {
        {"killed before placing files (File Manager's reload does not return)", At::BeforeFiles},
        {"killed while placing files (a DLL in use)", At::DuringFiles},
        {"killed after placing files (File Manager's last reload does not return)", At::AfterFiles},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An upgrade into another folder left the first folder's DLL, held,
        // queued for removal; setup goes back into the first folder.
        ASSERT_EQ(Install("/D=" + first), kOk);
        {
            Held held(first + kNativeDll);
            ASSERT_EQ(Install("/D=" + second), kOk);
        }
        ASSERT_TRUE(RegString(kNativeEarlierValue, kRunOnceKey)) << "a removal queued for the first folder";
        const std::set<std::string> temp = PluginsFolders();

        bool killed = false;
        for (int attempt = 0; attempt < 5 && !killed; attempt++) {
            std::optional<standin::FileManager> fm;
            std::optional<Held> held;
            if (c.at == At::DuringFiles)
                held.emplace(first + kNativeDll);
            else
                fm.emplace(Host::Today); // its window answers no message until pumped
            HANDLE run = Start(SetupCommand("/D=" + first));
            ASSERT_TRUE(run);
            auto sentToFileManager = [] { return (HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) != 0; };
            auto ended = [&] { return WaitForSingleObject(run, 0) == WAIT_OBJECT_0; };
            bool there = false;
            if (c.at == At::BeforeFiles) {
                there = Eventually([&] { return sentToFileManager() || ended(); }) && !ended();
            } else if (c.at == At::AfterFiles) {
                // The reload before the files are placed is answered.
                there = Eventually([&] { return sentToFileManager() || ended(); }) && !ended();
                if (there) {
                    fm->Pump();
                    there = Eventually([&] { return sentToFileManager() || ended(); }) && !ended();
                }
            } else {
                // The uninstaller is placed first; then setup waits for the DLL.
                there = Eventually([&] { return Exists(first + "\\uninstall.exe") || ended(); }) && !ended();
            }
            if (there) {
                TerminateProcess(run, 99);
                WaitForSingleObject(run, 60000);
                killed = true;
            } else {
                Finish(run); // it ended before the point: again
                continue;
            }
            CloseHandle(run);
        }
        ASSERT_TRUE(killed) << "setup never stopped at the point";

        // Every file of ours is owned.
        const std::map<std::string, std::string> queued = QueuedRemovals();
        const std::optional<std::string> location = RegString("InstallLocation");
        std::vector<std::string> files;
        FilesBelow(first, files);
        FilesBelow(second, files);
        EXPECT_FALSE(files.empty());
        for (const std::string &file : files) {
            bool owned = location && zvtest::Exists(*location + "\\uninstall.exe") && file.rfind(*location + "\\", 0) == 0;
            for (const auto &[name, command] : queued)
                owned = owned || command.find("\"" + file + "\"") != std::string::npos;
            EXPECT_TRUE(owned) << file << " is owned by nothing: no uninstall entry of its folder ("
                               << location.value_or("none") << "), no queued removal";
        }
        const std::string registered = Registered();
        if (!registered.empty()) {
            EXPECT_TRUE(zvtest::Exists(registered)) << registered;
            for (const auto &[name, command] : queued)
                EXPECT_EQ(command.find("\"" + registered + "\""), std::string::npos)
                    << "the sign-in would delete the registered DLL: " << name << " " << command;
        }
        EXPECT_NE(PluginsFolders(), temp) << "the killed run's plug-ins' folder, left";
        // What it took out of RunOnce is kept in the registry, not in that
        // folder, until its entry is written.
        if (c.at != At::AfterFiles)
            EXPECT_TRUE(RegString(kNativeEarlierValue, kDequeuedKey) || RegString(kNativeEarlierValue, kRunOnceKey))
                << "the removal that the killed run took out";
        else
            EXPECT_FALSE(KeyExists(kDequeuedKey));

        // The next setup finishes the job; the sign-in keeps it.
        ASSERT_EQ(Install("/D=" + first), kOk);
        ExpectInstalled("after the next setup");
        EXPECT_EQ(RegString("InstallLocation"), first);
        EXPECT_EQ(PluginsFolders(), temp) << "the killed run's plug-ins' folder is removed";
        RunQueuedRemovals();
        ExpectInstalled("after the sign-in");
        EXPECT_FALSE(zvtest::Exists(second));
        EXPECT_EQ(Uninstall(), kOk);
        EXPECT_FALSE(zvtest::Exists(scratch + "\\made"));
        EXPECT_EQ(zvtest::ReadBytes(ListFile()), kWinfileIni);
    }
}

// The clean-up copy works whatever %TEMP% is named: no name reaches
// cmd.exe, which runs the copy and then deletes it, so a %TEMP% whose name
// cmd.exe would read (a variable between two "%", "&", "^", "(") changes
// nothing, and nothing is left in it.
TEST_F(SetupSequence, CleanUpCopyWorksWhateverTempIsNamed)
{
    MakeListFolder();
    const std::string scratch = Scratch("setup-tempname"), dir = scratch + "\\ZVFMGR";
    const std::string temp = scratch + "\\%USERNAME% R&D (1)^";
    ASSERT_TRUE(CreateDirectoryW(Wide(temp).c_str(), nullptr));
    const std::string oldTemp = Env("TEMP"), oldTmp = Env("TMP");
    SetEnvironmentVariableW(L"TEMP", Wide(temp).c_str()); // setup and the uninstaller inherit them
    SetEnvironmentVariableW(L"TMP", Wide(temp).c_str());
    EXPECT_EQ(Install("/D=" + dir), kOk);
    EXPECT_EQ(Run(RegString("QuietUninstallString").value_or("")), kOk);
    EXPECT_TRUE(Gone(dir)) << "the clean-up copy did not run";
    EXPECT_TRUE(Eventually([&] { return Listing(temp).empty(); })) << "left in %TEMP%: " << Listing(temp).size();
    SetEnvironmentVariableA("TEMP", oldTemp.c_str());
    SetEnvironmentVariableA("TMP", oldTmp.c_str());
    EXPECT_FALSE(UninstallEntryExists());
}

// The clean-up copy that removes uninstall.exe once an uninstall has ended
// waits for the lock: while a setup holds it, installing into that folder
// and not yet registered there, the copy never deletes the uninstall.exe
// that setup has just written. Here the test holds the lock as that setup
// would, and runs a clean-up copy as the uninstaller starts one, to its
// end: it gives up after its wait, with the file still there.
TEST_F(SetupSequence, CleanUpCopyNeverRunsWithoutTheLock)
{
    MakeListFolder();
    const std::string dir = Scratch("setup-cleanup") + "\\ZVFMGR";
    ASSERT_EQ(Install("/D=" + dir), kOk);
    const std::string copy = TempFolder() + "\\ZVFMGR-uninstall-test.exe";
    ASSERT_TRUE(CopyFileW(Wide(dir + "\\uninstall.exe").c_str(), Wide(copy).c_str(), FALSE));
    // The setup at work: files written, the entry not yet.
    RegDeleteTreeA(HKEY_CURRENT_USER, kUninstallKey.c_str());
    HANDLE lock = CreateMutexW(nullptr, TRUE, LockName().c_str());
    ASSERT_TRUE(lock);
    ASSERT_NE(GetLastError(), DWORD(ERROR_ALREADY_EXISTS)) << "the lock is this test's";

    SetEnvironmentVariableA("ZVFMGR_CLEANUP_FOLDER", dir.c_str());
    HANDLE cleanUp = Start("\"" + copy + "\" /S /CLEANUP=0 /LEVELS=1 _?=C:\\ZVFMGR");
    SetEnvironmentVariableA("ZVFMGR_CLEANUP_FOLDER", nullptr);
    EXPECT_EQ(Finish(cleanUp), kOk);
    EXPECT_TRUE(zvtest::Exists(dir + "\\uninstall.exe")) << "deleted while setup held the lock";
    ReleaseMutex(lock);
    CloseHandle(lock);
    DeleteFileW(Wide(copy).c_str());

    ASSERT_EQ(Install("/D=" + dir), kOk) << "the setup ends";
    ExpectInstalled("the setup that held the lock");
    EXPECT_EQ(Uninstall(), kOk);
}

// The uninstall that follows a killed setup puts back in RunOnce what that
// setup had taken out, so that the sign-in removes it.
TEST_F(SetupSequence, RunAfterAKilledSetupPutsBackItsRemovals)
{
    MakeListFolder();
    zvtest::WriteBytes(ListFile(), kWinfileIni);
    const std::string scratch = Scratch("setup-killed-uninstall");
    const std::string first = scratch + "\\first", second = scratch + "\\second";
    ASSERT_EQ(Install("/D=" + first), kOk);
    {
        Held held(first + kNativeDll);
        ASSERT_EQ(Install("/D=" + second), kOk);
    }
    const std::optional<std::string> queued = RegString(kNativeEarlierValue, kRunOnceKey);
    ASSERT_TRUE(queued);
    {
        standin::FileManager fm(Host::Today); // answers no reload
        HANDLE run = Start(SetupCommand("/D=" + first));
        ASSERT_TRUE(run);
        ASSERT_TRUE(Eventually([&] {
            return (HIWORD(GetQueueStatus(QS_SENDMESSAGE)) & QS_SENDMESSAGE) != 0 ||
                   WaitForSingleObject(run, 0) == WAIT_OBJECT_0;
        }));
        ASSERT_NE(WaitForSingleObject(run, 0), WAIT_OBJECT_0) << "setup ended before its reload";
        TerminateProcess(run, 99);
        WaitForSingleObject(run, 60000);
        CloseHandle(run);
    }
    ASSERT_FALSE(RegString(kNativeEarlierValue, kRunOnceKey)) << "the killed setup had taken it out";
    EXPECT_EQ(Uninstall(), kOk);
    EXPECT_EQ(RegString(kNativeEarlierValue, kRunOnceKey), queued) << "put back as it was";
    EXPECT_FALSE(KeyExists(kDequeuedKey));
    RunQueuedRemovals();
    EXPECT_FALSE(zvtest::Exists(first)) << "the sign-in removes the first folder";
    EXPECT_FALSE(zvtest::Exists(second));
}

// A run that cleans up the plug-ins' folders of killed runs leaves those
// of runs that go on: two setups wait for the lock with their folders
// made; whichever gets it first cleans up while the other still waits,
// and the other's folder keeps its mark.
TEST_F(SetupSequence, CleanUpLeavesTheFoldersOfRunsThatGoOn)
{
    MakeListFolder();
    zvtest::WriteBytes(ListFile(), kWinfileIni);
    HANDLE lock = CreateMutexW(nullptr, TRUE, LockName().c_str());
    ASSERT_TRUE(lock);
    ASSERT_NE(GetLastError(), DWORD(ERROR_ALREADY_EXISTS)) << "the lock is this test's";
    const std::set<std::string> before = PluginsFolders();
    auto marked = [&] {
        std::vector<std::string> folders;
        for (const std::string &name : PluginsFolders())
            if (!before.count(name) && Exists(TempFolder() + "\\" + name + "\\run"))
                folders.push_back(TempFolder() + "\\" + name);
        return folders;
    };
    HANDLE first = Start(SetupCommand());
    EXPECT_TRUE(Eventually([&] { return marked().size() == 1; })) << "the first run's folder";
    HANDLE second = Start(SetupCommand());
    EXPECT_TRUE(Eventually([&] { return marked().size() == 2; })) << "the second run's folder";
    const std::vector<std::string> folders = marked();
    ReleaseMutex(lock);
    CloseHandle(lock);
    // The first to run removes its own folder as it ends, while it still
    // runs: one mark may go while both run, never both.
    HANDLE both[] = {first, second};
    while (WaitForMultipleObjects(2, both, FALSE, 0) == WAIT_TIMEOUT) {
        int gone = 0;
        for (const std::string &folder : folders)
            gone += !Exists(folder + "\\run");
        if (gone == 2 && WaitForMultipleObjects(2, both, FALSE, 0) == WAIT_TIMEOUT) {
            ADD_FAILURE() << "the folder of a run that goes on was removed: " << folders[0] << " and " << folders[1];
            break;
        }
        Sleep(10);
    }
    EXPECT_EQ(Finish(first), kOk);
    EXPECT_EQ(Finish(second), kOk);
    ExpectInstalled("after both");
    EXPECT_EQ(PluginsFolders(), before) << "each run removes its own";
}

} // namespace
