// The list file on today's Windows: a write that the platform refuses is
// reported and starts nothing, and a user whose token is virtualization's
// case gets the list, and finds the editor, in the virtual store.
//
// A refused write is real: zv.ini is a folder, which no profile write can
// replace. The token's answer is injected where Wine's own cannot give it:
// Wine fails TokenVirtualizationAllowed, and on Windows a non-elevated
// user's token answers "allowed, not enabled" in a process that is not
// virtualized (every 64-bit one, and a 32-bit one whose manifest says so).
// The stand-in editor then reads as a virtualized 32-bit program does: the
// virtual store's copy of zv.ini in place of the Windows directory's.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "../tools/standin/editor_record.h"
#include "../tools/standin/fm_standin.h"
#include "support/dialogs.h"
#include "support/files.h"
#include "support/import_spy.h"

namespace {

using standin::Host;

bool virtualizationsCase = false;
BOOL WINAPI TokenAnswer(HANDLE token, TOKEN_INFORMATION_CLASS what, LPVOID info, DWORD size, PDWORD needed)
{
    if (what == TokenVirtualizationAllowed || what == TokenVirtualizationEnabled) {
        *static_cast<DWORD *>(info) = what == TokenVirtualizationAllowed ? virtualizationsCase : 0;
        *needed = sizeof(DWORD);
        return TRUE;
    }
    return GetTokenInformation(token, what, info, size, needed);
}

unsigned starts = 0;
UINT WINAPI CountedStart(LPCSTR command, UINT show)
{
    starts++;
    return WinExec(command, show);
}

LPVOID WINAPI NoHeap(HANDLE, DWORD, SIZE_T)
{
    return nullptr;
}

BOOL WINAPI RefusedSectionWrite(LPCWSTR, LPCWSTR, LPCWSTR)
{
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// The per-key writes of the names refused, "Count" let through.
BOOL WINAPI RefusedNameWrite(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file)
{
    if (section != nullptr && key != nullptr && wcscmp(key, L"Count") != 0) {
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    return WritePrivateProfileStringW(section, key, value, file);
}

class ListFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fm.Load(standin::ProgramFolder() + "ZVFMGR.dll"));
        boxes = std::make_unique<zvtest::MessageBoxSpy>(fm.module());
        token = std::make_unique<zvtest::ImportPatch>(fm.module(), "GetTokenInformation",
                                                      reinterpret_cast<void *>(&TokenAnswer));
        start = std::make_unique<zvtest::ImportPatch>(fm.module(), "WinExec", reinterpret_cast<void *>(&CountedStart));
        virtualizationsCase = false;
        starts = 0;
        local = zvtest::FreshFolder("localappdata");
        store = local + "\\VirtualStore" + zvtest::WindowsFolder().substr(2);
        DeleteStore();
        char old[MAX_PATH] = "";
        hadLocal = GetEnvironmentVariableA("LOCALAPPDATA", old, MAX_PATH) > 0;
        oldLocal = old;
        SetEnvironmentVariableA("LOCALAPPDATA", local.c_str());
        SetEnvironmentVariableA("ZV_EDITOR_VIRTUALIZED", "1");
        zvtest::FlushProfile("zv.ini");
        DeleteFileA(zvtest::HandOffFile().c_str());
        record = standin::PrepareEditorRecord();
        zvtest::SetEditorPath(standin::StandInEditor());
        fm.selection = {"C:\\one.bin", "C:\\two.bin"};
    }
    void TearDown() override
    {
        start.reset();
        token.reset();
        boxes.reset();
        fm.Unload();
        RemoveDirectoryA(zvtest::HandOffFile().c_str());
        DeleteFileA(zvtest::HandOffFile().c_str());
        DeleteStore();
        SetEnvironmentVariableA("LOCALAPPDATA", hadLocal ? oldLocal.c_str() : nullptr);
        SetEnvironmentVariableA("ZV_EDITOR_VIRTUALIZED", nullptr);
        zvtest::SetEditorPath(std::nullopt);
    }
    void DeleteStore()
    {
        for (const char *name : {"\\zv.ini", "\\win.ini"}) {
            zvtest::FlushProfile((store + name).c_str());
            DeleteFileA((store + name).c_str());
        }
        for (std::string dir = store; dir.size() > local.size(); dir = dir.substr(0, dir.rfind('\\')))
            RemoveDirectoryA(dir.c_str());
    }
    // zv.ini of the Windows directory made a folder: every write refused.
    void MakeHandOffAFolder() { ASSERT_TRUE(CreateDirectoryA(zvtest::HandOffFile().c_str(), nullptr)); }

    void HexEdit()
    {
        zvtest::DialogWatcher watcher;
        fm.Call(1, 0);
    }
    void WriteStoreCopy(const std::string &bytes)
    {
        CreateDirectoryA((local + "\\VirtualStore").c_str(), nullptr);
        CreateDirectoryA(store.c_str(), nullptr);
        zvtest::FlushProfile((store + "\\zv.ini").c_str());
        zvtest::WriteBytes(store + "\\zv.ini", bytes);
    }
    std::string HandOffBytes()
    {
        zvtest::FlushProfile("zv.ini");
        return zvtest::ReadBytes(zvtest::HandOffFile()).value_or("<no file>");
    }
    std::string StoreBytes()
    {
        zvtest::FlushProfile((store + "\\zv.ini").c_str());
        return zvtest::ReadBytes(store + "\\zv.ini").value_or("<no file>");
    }
    void ExpectWriteWarning(const std::string &path, DWORD error)
    {
        ASSERT_EQ(boxes->calls().size(), 1u) << zvtest::Describe(boxes->calls());
        const zvtest::MessageBoxCall &box = boxes->calls()[0];
        EXPECT_EQ(box.text, "Cannot write the list of files for Zolvane to " + path + ".\n" + standin::SystemText(error));
        EXPECT_EQ(box.caption, "Error");
        EXPECT_EQ(box.type, UINT(MB_OK | MB_ICONWARNING));
        EXPECT_EQ(box.owner, fm.window());
        EXPECT_EQ(starts, 0u) << "the editor was started on a list that was not written";
    }

    standin::FileManager fm{Host::Today};
    std::unique_ptr<zvtest::MessageBoxSpy> boxes;
    std::unique_ptr<zvtest::ImportPatch> token, start;
    std::string local, store, record, oldLocal;
    bool hadLocal = false;
};

// With Wine's own answer to the token, as for an elevated user or NT: the
// refused write is reported, nothing is started, nothing else is made.
TEST_F(ListFile, RefusedWriteIsReportedAndStartsNothing)
{
    token.reset();
    MakeHandOffAFolder();
    HexEdit();
    ExpectWriteWarning(zvtest::HandOffFile(), ERROR_ACCESS_DENIED);
    DWORD attributes = GetFileAttributesA(zvtest::HandOffFile().c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_FALSE(zvtest::Exists(local + "\\VirtualStore")) << "no virtual store for this token";
}

// The per-key writes, when the merge has no storage, check every write too.
TEST_F(ListFile, RefusedPerKeyWriteIsReported)
{
    zvtest::ImportPatch heap(fm.module(), "HeapAlloc", reinterpret_cast<void *>(&NoHeap));
    zvtest::ImportCounter counter(fm.module());
    MakeHandOffAFolder();
    HexEdit();
    ExpectWriteWarning(zvtest::HandOffFile(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(counter.Calls()["WritePrivateProfileStringW"], 2u) << "the first refused write and the cache's drop";
}

// A refused write of a name, after "Count" went through, is reported too.
TEST_F(ListFile, RefusedPerKeyWriteOfANameIsReported)
{
    zvtest::ImportPatch heap(fm.module(), "HeapAlloc", reinterpret_cast<void *>(&NoHeap));
    zvtest::ImportPatch refuse(fm.module(), "WritePrivateProfileStringW", reinterpret_cast<void *>(&RefusedNameWrite));
    HexEdit();
    ExpectWriteWarning(zvtest::HandOffFile(), ERROR_DISK_FULL);
}

// An injected refusal of the section write leaves the earlier list as it
// was and names the system's reason.
TEST_F(ListFile, RefusedSectionWriteLeavesTheEarlierList)
{
    const std::string earlier = "[OpenThis]\r\nCount=1\r\n0=C:\\earlier.bin\r\n";
    zvtest::WriteBytes(zvtest::HandOffFile(), earlier);
    zvtest::ImportPatch refuse(fm.module(), "WritePrivateProfileSectionW",
                               reinterpret_cast<void *>(&RefusedSectionWrite));
    HexEdit();
    ExpectWriteWarning(zvtest::HandOffFile(), ERROR_ACCESS_DENIED);
    zvtest::FlushProfile("zv.ini");
    EXPECT_EQ(zvtest::ReadBytes(zvtest::HandOffFile()), earlier);
}

// Virtualization's case: the list goes to the virtual store, folders made,
// and the editor reads it from there; the Windows directory is untouched.
TEST_F(ListFile, VirtualizedUserGetsTheListInTheVirtualStore)
{
    virtualizationsCase = true;
    MakeHandOffAFolder();
    for (bool perKey : {false, true}) {
        SCOPED_TRACE(perKey ? "per key" : "merged");
        DeleteStore();
        record = standin::PrepareEditorRecord();
        std::optional<zvtest::ImportPatch> heap;
        if (perKey)
            heap.emplace(fm.module(), "HeapAlloc", reinterpret_cast<void *>(&NoHeap));
        HexEdit();
        EXPECT_TRUE(boxes->calls().empty()) << zvtest::Describe(boxes->calls());
        EXPECT_EQ(StoreBytes(), "[OpenThis]\r\nCount=2\r\n0=C:\\one.bin\r\n1=C:\\two.bin\r\n");
        auto got = standin::WaitForEditorRecord(record);
        ASSERT_TRUE(got) << "the editor did not start";
        EXPECT_EQ(got->names, fm.selection);
    }
    DWORD attributes = GetFileAttributesA(zvtest::HandOffFile().c_str());
    EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY));
}

// A LOCALAPPDATA so long that the virtual store's zv.ini takes MAX_PATH
// characters or more: no such path fits, so a user whose Windows directory
// refuses the list is told so, as for one without a virtual store, and no
// folder is made for it. One character shorter, the store takes the list.
TEST_F(ListFile, VirtualStorePathOfMaxPathCharactersIsNotUsed)
{
    virtualizationsCase = true;
    MakeHandOffAFolder();
    const std::string below = "\\VirtualStore" + zvtest::WindowsFolder().substr(2);
    const size_t added = below.size() + std::string("\\zv.ini").size();
    for (size_t length : {259u, 260u, 261u}) {
        SCOPED_TRACE("a store path of " + std::to_string(length) + " characters");
        const std::string longLocal = local + "\\" + std::string(length - added - local.size() - 1, 'a');
        const std::string storeFile = longLocal + below + "\\zv.ini";
        ASSERT_EQ(storeFile.size(), length);
        ASSERT_TRUE(CreateDirectoryA(longLocal.c_str(), nullptr));
        SetEnvironmentVariableA("LOCALAPPDATA", longLocal.c_str());
        boxes.reset();
        boxes = std::make_unique<zvtest::MessageBoxSpy>(fm.module());
        record = standin::PrepareEditorRecord();
        starts = 0;
        HexEdit();
        if (length < MAX_PATH) {
            EXPECT_TRUE(boxes->calls().empty()) << zvtest::Describe(boxes->calls());
            zvtest::FlushProfile(storeFile.c_str());
            EXPECT_EQ(zvtest::ReadBytes(storeFile).value_or("<no file>"),
                      "[OpenThis]\r\nCount=2\r\n0=C:\\one.bin\r\n1=C:\\two.bin\r\n");
            auto got = standin::WaitForEditorRecord(record);
            ASSERT_TRUE(got) << "the editor did not start";
            EXPECT_EQ(got->names, fm.selection);
        } else {
            ExpectWriteWarning(zvtest::HandOffFile(), ERROR_ACCESS_DENIED);
            EXPECT_FALSE(zvtest::Exists(longLocal + "\\VirtualStore")) << "a folder made for a path that cannot be used";
        }
        zvtest::FlushProfile(storeFile.c_str());
        DeleteFileA(storeFile.c_str());
        for (std::string dir = longLocal + below; dir.size() >= longLocal.size(); dir = dir.substr(0, dir.rfind('\\')))
            RemoveDirectoryA(dir.c_str());
    }
    SetEnvironmentVariableA("LOCALAPPDATA", local.c_str());
}

// The merge reads the virtual store's earlier list, and after a failed
// start the clean-up works on that file.
TEST_F(ListFile, VirtualStoreFileIsMergedAndCleanedUp)
{
    virtualizationsCase = true;
    MakeHandOffAFolder();
    CreateDirectoryA((local + "\\VirtualStore").c_str(), nullptr);
    CreateDirectoryA(store.c_str(), nullptr);
    zvtest::WriteBytes(store + "\\zv.ini", "[Recent]\r\n0=C:\\x.bin\r\n[OpenThis]\r\nCount=3\r\n0=a\r\n1=b\r\n2=c\r\n");
    zvtest::SetEditorPath("Z:\\no\\such\\folder\\zolvane.exe");
    std::string duringBox;
    {
        zvtest::DialogWatcher watcher([&](HWND box) {
            duringBox = StoreBytes();
            zvtest::DialogWatcher::PressOk(box);
        });
        fm.Call(1, 0);
    }
    EXPECT_EQ(duringBox, "[Recent]\r\n0=C:\\x.bin\r\n[OpenThis]\r\nCount=2\r\n0=C:\\one.bin\r\n1=C:\\two.bin\r\n2=c\r\n");
    EXPECT_EQ(StoreBytes(), "[Recent]\r\n0=C:\\x.bin\r\n");
}

// Once the virtual store holds a copy of zv.ini, a virtualized editor reads
// that copy, also when the Windows directory takes the list again: the copy
// gets the same list, its other lines kept, and after a failed start
// neither file holds the list. For any other token the copy is not touched.
TEST_F(ListFile, VirtualStoreCopyGetsTheListToo)
{
    const std::string others = "[Recent]\r\n0=C:\\x.bin\r\n";
    const std::string earlier = others + "[OpenThis]\r\nCount=1\r\n0=C:\\first.bin\r\n";
    const std::string list = "[OpenThis]\r\nCount=2\r\n0=C:\\one.bin\r\n1=C:\\two.bin\r\n";
    for (bool perKey : {false, true}) {
        SCOPED_TRACE(perKey ? "per key" : "merged");
        std::optional<zvtest::ImportPatch> heap;
        if (perKey)
            heap.emplace(fm.module(), "HeapAlloc", reinterpret_cast<void *>(&NoHeap));
        WriteStoreCopy(earlier);
        zvtest::SetEditorPath(standin::StandInEditor());

        virtualizationsCase = false;
        record = standin::PrepareEditorRecord();
        HexEdit();
        ASSERT_TRUE(standin::WaitForEditorRecord(record));
        EXPECT_EQ(StoreBytes(), earlier) << "another token's hand-off";

        virtualizationsCase = true;
        record = standin::PrepareEditorRecord();
        HexEdit();
        EXPECT_TRUE(boxes->calls().empty()) << zvtest::Describe(boxes->calls());
        auto got = standin::WaitForEditorRecord(record);
        ASSERT_TRUE(got) << "the editor did not start";
        EXPECT_EQ(got->names, fm.selection);
        EXPECT_EQ(HandOffBytes(), list);
        EXPECT_EQ(StoreBytes(), others + list);

        zvtest::SetEditorPath("Z:\\no\\such\\folder\\zolvane.exe");
        HexEdit();
        ASSERT_EQ(boxes->calls().size(), 1u) << zvtest::Describe(boxes->calls());
        EXPECT_EQ(boxes->calls()[0].caption, "Error Loading Zolvane");
        EXPECT_EQ(HandOffBytes(), "<no file>");
        EXPECT_EQ(StoreBytes(), others);
        boxes.reset();
        boxes = std::make_unique<zvtest::MessageBoxSpy>(fm.module());
    }
}

// A store copy that refuses the list, held open by another program: the
// warning names it, and the editor, which would read the earlier list from
// it, is not started.
TEST_F(ListFile, RefusedVirtualStoreCopyIsReportedAndStartsNothing)
{
    virtualizationsCase = true;
    for (bool perKey : {false, true}) {
        SCOPED_TRACE(perKey ? "per key" : "merged");
        std::optional<zvtest::ImportPatch> heap;
        if (perKey)
            heap.emplace(fm.module(), "HeapAlloc", reinterpret_cast<void *>(&NoHeap));
        const std::string earlier = "[OpenThis]\r\nCount=1\r\n0=C:\\first.bin\r\n";
        WriteStoreCopy(earlier);
        HANDLE held = CreateFileA((store + "\\zv.ini").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        HexEdit();
        CloseHandle(held);
        ExpectWriteWarning(store + "\\zv.ini", ERROR_SHARING_VIOLATION);
        EXPECT_EQ(StoreBytes(), earlier);
        boxes.reset();
        boxes = std::make_unique<zvtest::MessageBoxSpy>(fm.module());
    }
}

// A Path that the virtualized user's WIN.INI holds only in the virtual
// store is found there; for any other token it is not. There too, one
// longer than 259 characters is refused.
TEST_F(ListFile, PathFoundOnlyInTheVirtualStoresWinIni)
{
    zvtest::SetEditorPath(std::nullopt);
    CreateDirectoryA((local + "\\VirtualStore").c_str(), nullptr);
    CreateDirectoryA(store.c_str(), nullptr);
    zvtest::WriteBytes(store + "\\win.ini", "[Zolvane]\r\nPath=" + standin::StandInEditor() + "\r\n");

    HexEdit();
    ASSERT_EQ(boxes->calls().size(), 1u);
    EXPECT_EQ(boxes->calls()[0].text, "Cannot Find Zolvane Location in WIN.INI");

    virtualizationsCase = true;
    HexEdit();
    EXPECT_EQ(boxes->calls().size(), 1u) << zvtest::Describe(boxes->calls());
    auto got = standin::WaitForEditorRecord(record);
    ASSERT_TRUE(got) << "the editor did not start";
    EXPECT_EQ(got->names, fm.selection);

    std::string tooLong = standin::StandInEditor() + " ";
    tooLong += std::string(300 - tooLong.size(), 'p');
    zvtest::FlushProfile((store + "\\win.ini").c_str());
    zvtest::WriteBytes(store + "\\win.ini", "[Zolvane]\r\nPath=" + tooLong + "\r\n");
    HexEdit();
    ASSERT_EQ(boxes->calls().size(), 2u) << zvtest::Describe(boxes->calls());
    EXPECT_EQ(boxes->calls()[1].text, "The Zolvane location in WIN.INI is longer than 259 characters.");
    EXPECT_EQ(starts, 1u) << "started on a Path that was cut";
}

} // namespace
