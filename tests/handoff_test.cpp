// Command 1 driven through the stand-in File Manager: the WIN.INI lookup,
// the selection, the hand-off file as written and as the editor reads it
// back, the editor's command line, and the three error messages.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "../tools/standin/editor_record.h"
#include "../tools/standin/fm_standin.h"
#include "support/dialogs.h"
#include "support/files.h"
#include "support/import_spy.h"

namespace {

using standin::Host;

std::vector<std::string> winExecCommands;
void *realWinExec = nullptr;

UINT WINAPI RecordingWinExec(LPCSTR command, UINT show)
{
    winExecCommands.push_back(command);
    return reinterpret_cast<decltype(&WinExec)>(realWinExec)(command, show);
}

class HandOff : public ::testing::TestWithParam<Host> {
protected:
    void SetUp() override
    {
        fm = std::make_unique<standin::FileManager>(GetParam());
        ASSERT_TRUE(fm->Load(standin::ProgramFolder() + "ZVFMGR.dll"));
        boxes = std::make_unique<zvtest::MessageBoxSpy>(fm->module());
        winExecCommands.clear();
        winExec = std::make_unique<zvtest::ImportPatch>(fm->module(), "WinExec",
                                                        reinterpret_cast<void *>(&RecordingWinExec));
        ASSERT_TRUE(winExec->active());
        realWinExec = winExec->original();
        DeleteFileA(zvtest::HandOffFile().c_str());
        zvtest::FlushProfile("zv.ini");
        record = standin::PrepareEditorRecord();
        editor = standin::StandInEditor();
        zvtest::SetEditorPath(editor);
    }
    void TearDown() override
    {
        winExec.reset();
        boxes.reset();
        fm.reset();
        zvtest::SetEditorPath(std::nullopt);
    }

    // Command 1, as the user picks the hex-edit item; the menu is opened
    // first, as it is before any pick.
    void HexEdit()
    {
        fm->OpenMenu();
        fm->ChooseItem(0);
    }

    std::string HandOffBytes()
    {
        zvtest::FlushProfile("zv.ini");
        return zvtest::ReadBytes(zvtest::HandOffFile()).value_or("<no file>");
    }

    std::unique_ptr<standin::FileManager> fm;
    std::unique_ptr<zvtest::MessageBoxSpy> boxes;
    std::unique_ptr<zvtest::ImportPatch> winExec;
    std::string record, editor;
};

// The three items arrive in order, in the file and at the editor.
TEST_P(HandOff, ThreeItemsReachTheEditor)
{
    fm->selection = {"C:\\WINNT\\SYSTEM32\\ONE.DLL", "C:\\data\\two words.bin", "C:\\data\\folder"};
    zvtest::DialogWatcher watcher;
    HexEdit();

    EXPECT_TRUE(boxes->calls().empty()) << zvtest::Describe(boxes->calls());
    ASSERT_EQ(winExecCommands.size(), 1u);
    EXPECT_EQ(winExecCommands[0], editor + " :INI:");

    auto got = standin::WaitForEditorRecord(record);
    ASSERT_TRUE(got) << "the editor did not start";
    EXPECT_EQ(got->count, "3");
    EXPECT_EQ(got->names, fm->selection);
    EXPECT_NE(got->command.find(":INI:"), std::string::npos) << got->command;

    EXPECT_EQ(HandOffBytes(), "[OpenThis]\r\n"
                              "Count=3\r\n"
                              "0=C:\\WINNT\\SYSTEM32\\ONE.DLL\r\n"
                              "1=C:\\data\\two words.bin\r\n"
                              "2=C:\\data\\folder\r\n");
}

// The toolbar button takes the same path as the menu item.
TEST_P(HandOff, ToolbarButtonHandsOffToo)
{
    fm->selection = {"C:\\A.TXT"};
    ASSERT_TRUE(fm->hasButton());
    fm->ClickButton();
    auto got = standin::WaitForEditorRecord(record);
    ASSERT_TRUE(got) << "the editor did not start";
    EXPECT_EQ(got->count, "1");
    EXPECT_EQ(got->names, fm->selection);
}

// Keys of an earlier, larger hand-off stay; "Count" tells which are current.
TEST_P(HandOff, KeysOfAnEarlierLargerHandOffStay)
{
    fm->selection = {"a0", "a1", "a2", "a3", "a4"};
    HexEdit();
    ASSERT_TRUE(standin::WaitForEditorRecord(record));
    record = standin::PrepareEditorRecord();

    fm->selection = {"b0", "b1"};
    HexEdit();
    auto got = standin::WaitForEditorRecord(record);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->count, "2");
    EXPECT_EQ(got->names, fm->selection);
    EXPECT_EQ(HandOffBytes(), "[OpenThis]\r\nCount=2\r\n0=b0\r\n1=b1\r\n2=a2\r\n3=a3\r\n4=a4\r\n");
}

// An item that File Manager leaves unfilled in every form has no name at
// all: it is left out without a word, and the keys stay without gaps.
TEST_P(HandOff, UnfilledItemIsLeftOut)
{
    fm->selection = {"first", "second", "third"};
    fm->unfilled = {1};
    HexEdit();
    EXPECT_TRUE(boxes->calls().empty()) << zvtest::Describe(boxes->calls());
    auto got = standin::WaitForEditorRecord(record);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->count, "2");
    EXPECT_EQ(got->names, (std::vector<std::string>{"first", "third"}));
}

// The Path runs the editor it names, or nothing. WinExec takes an unquoted
// command line word by word and runs the first leading part that names a
// file, with ".exe" added to a part without an extension: "C:\Program.exe"
// for "C:\Program Files\...". So a Path that names the editor's file and
// holds a space is quoted, as is one that names it without ".exe"; one
// whose leading part is a program of its own with arguments runs as it
// stands, as does one with quotes of its own; one whose leading part would
// start another program starts nothing and says which; and one of which
// nothing exists is quoted, so that its start fails and the error names it.
//
// WinExec would also find a program named without a folder in the current
// directory, which today's File Manager sets to the folder of the file the
// user opened last. The table runs with a current directory that holds a
// planted zv.exe and tools\zv.exe, and with "." and "tools" on the PATH: a
// bare name runs from File Manager's folder, the Windows folder or the
// PATH, by its full name in quotes, and otherwise nothing runs; a name
// relative to a folder runs nothing.
TEST_P(HandOff, PathRunsTheEditorItNamesOrNothing)
{
    const std::string folder = "C:\\Program Files\\Zolvane test";
    const std::string withoutExe = folder + "\\zolvane standin";
    const std::string spaced = withoutExe + ".exe";
    const std::string myFolder = "C:\\My Tools";
    const std::string mine = myFolder + "\\ZOLVANE.EXE";
    const std::string tools = "C:\\Tools";
    const std::string zv = tools + "\\zv.exe";
    const std::string bare = tools + "\\run";   // a program without an extension
    const std::string sub = tools + "\\sub";    // a folder, which is no program
    const std::string dotted = "C:\\Tools.v2";
    const std::string dottedBare = dotted + "\\run"; // no extension, in a folder with a dot
    const std::string onPath = "C:\\On Path";
    const std::string decoys[] = {"C:\\Program.exe", "C:\\My.exe"};
    // The current directory, as File Manager leaves it, with programs of
    // the names that the bare Paths give.
    const std::string planted = zvtest::FreshFolder("cwd");
    // Made in this order, removed in the other.
    const std::vector<std::string> folders = {folder, myFolder, tools, sub, dotted, onPath, planted + "\\tools"};
    const std::vector<std::string> files = {spaced,
                                            mine,
                                            zv,
                                            bare,
                                            dottedBare,
                                            decoys[0],
                                            decoys[1],
                                            planted + "\\zv.exe",
                                            planted + "\\zvpath.exe",
                                            planted + "\\tools\\zv.exe",
                                            planted + "\\report.bin"};
    // Copies of the editor that only some cases have.
    const std::string inWindows = zvtest::WindowsFolder() + "\\zv.exe";
    const std::string inFileManagers = standin::ProgramFolder() + "zv.exe";
    const std::string inPath = onPath + "\\zvpath.exe";
    const std::vector<std::string> copies = {inWindows, inFileManagers, inPath};
    char cwd[MAX_PATH] = "", path[32767] = "";
    GetCurrentDirectoryA(MAX_PATH, cwd);
    GetEnvironmentVariableA("PATH", path, sizeof path);
    struct CleanUp {
        const std::vector<std::string> &files, &copies, &folders;
        std::string cwd, path;
        ~CleanUp()
        {
            SetCurrentDirectoryA(cwd.c_str());
            SetEnvironmentVariableA("PATH", path.c_str());
            for (const std::string &f : files)
                DeleteFileA(f.c_str());
            for (const std::string &f : copies)
                DeleteFileA(f.c_str());
            for (auto f = folders.rbegin(); f != folders.rend(); ++f)
                RemoveDirectoryA(f->c_str());
        }
    } cleanUp{files, copies, folders, cwd, path};
    for (const std::string &f : folders)
        CreateDirectoryA(f.c_str(), nullptr);
    for (const std::string &f : files)
        ASSERT_TRUE(CopyFileA(editor.c_str(), f.c_str(), FALSE)) << f;
    for (const std::string &f : copies)
        DeleteFileA(f.c_str());
    // A PATH of its own, without the Windows folder, which it usually
    // holds: relative folders, which name the current directory's, and one
    // full path.
    ASSERT_TRUE(SetEnvironmentVariableA("PATH", (".;tools;" + onPath).c_str()));

    enum Outcome { Runs, Refused, FailsToStart, NotFound };
    enum Cwd { Set, Opened }; // set by the test, or by opening a file in the host
    struct Case {
        std::string value;   // the Path as WIN.INI holds it
        Outcome outcome;
        std::string command; // what WinExec is handed, or the text of NotFound's box
        std::string program; // what then runs, or would have run in its place
        bool withDecoys = true;
        std::vector<std::string> present = {}; // of copies, those there
        Cwd cwd = Set;
    } cases[] = {
        {spaced, Runs, "\"" + spaced + "\" :INI:", spaced},
        {mine, Runs, "\"" + mine + "\" :INI:", mine},
        // Quotes around the whole value are stripped on reading: the same.
        {"\"" + spaced + "\"", Runs, "\"" + spaced + "\" :INI:", spaced},
        // A command with quotes and arguments of its own runs as it stands.
        {"\"" + spaced + "\" /x", Runs, "\"" + spaced + "\" /x :INI:", spaced},
        {"\"" + withoutExe + "\" /x", Runs, "\"" + withoutExe + "\" /x :INI:", spaced},
        // The file's name as WinExec completes it.
        {withoutExe, Runs, "\"" + withoutExe + "\" :INI:", spaced},
        // A program with arguments, after a space or a tab.
        {zv + " /r", Runs, zv + " /r :INI:", zv},
        {zv + "\t/r", Runs, zv + "\t/r :INI:", zv},
        // Without a space there is nothing to mistake.
        {editor, Runs, editor + " :INI:", editor},
        // The editor missing: the decoy would run in its place.
        {"C:\\Program Files\\Missing\\ZOLVANE.EXE", Refused, "", decoys[0]},
        {"C:\\My Tools\\Zolvane\\ZOLVANE.EXE", Refused, "", decoys[1]},
        {"C:\\Program Files\\Zolvane test\\zolvane.exe", Refused, "", decoys[0]},
        // A tab is a blank to WinExec as a space is.
        {"C:\\Program\tFiles\\Missing\\ZOLVANE.EXE", Refused, "", decoys[0]},
        // The editor there, but with arguments after it: the decoy is found first.
        {spaced + " /x", Refused, "", decoys[0]},
        // A file without an extension runs as a program too, also when a
        // folder on its way has a dot.
        {bare + " me\\zolvane.exe", Refused, "", bare},
        {dottedBare + " me\\zolvane.exe", Refused, "", dottedBare},
        // The editor missing, and nothing in its place: the start fails.
        {"C:\\Program Files\\Missing\\ZOLVANE.EXE", FailsToStart, "\"C:\\Program Files\\Missing\\ZOLVANE.EXE\" :INI:",
         "", false},
        {"C:\\My Tools\\Zolvane\\ZOLVANE.EXE", FailsToStart, "\"C:\\My Tools\\Zolvane\\ZOLVANE.EXE\" :INI:", "", false},
        // A folder of a leading part's name is no program.
        {sub + " folder\\ZOLVANE.EXE", FailsToStart, "\"" + sub + " folder\\ZOLVANE.EXE\" :INI:", "", false},
        // A bare name that only the current directory holds: nothing runs.
        {"zv.exe", NotFound, "zv.exe :INI:", ""},
        {"zv.exe -x", NotFound, "zv.exe -x :INI:", ""},
        {"zv.exe -x", NotFound, "zv.exe -x :INI:", "", true, {}, Opened},
        {"zvpath.exe", NotFound, "zvpath.exe :INI:", ""},
        // A name relative to a folder is found only through the current
        // directory.
        {"tools\\zv.exe", NotFound, "tools\\zv.exe :INI:", ""},
        {"tools\\zv.exe -x", NotFound, "tools\\zv.exe -x :INI:", ""},
        // The editor in the Windows folder: it runs, by its full name.
        {"zv.exe", Runs, "\"" + inWindows + "\" :INI:", inWindows, true, {inWindows}},
        {"zv.exe -x", Runs, "\"" + inWindows + "\" -x :INI:", inWindows, true, {inWindows}},
        {"zv.exe -x", Runs, "\"" + inWindows + "\" -x :INI:", inWindows, true, {inWindows}, Opened},
        {"zv", Runs, "\"" + inWindows + "\" :INI:", inWindows, true, {inWindows}},
        {"\"zv.exe\" -x", Runs, "\"" + inWindows + "\" -x :INI:", inWindows, true, {inWindows}},
        // On the PATH, and in File Manager's own folder, which comes first.
        {"zvpath.exe -x", Runs, "\"" + inPath + "\" -x :INI:", inPath, true, {inWindows, inPath}},
        {"zv.exe", Runs, "\"" + inFileManagers + "\" :INI:", inFileManagers, true, {inWindows, inPath, inFileManagers}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value + (c.withDecoys ? "" : ", no decoys") + (c.cwd == Opened ? ", a file opened in the host" : ""));
        for (const std::string &decoy : decoys) {
            if (c.withDecoys)
                ASSERT_TRUE(CopyFileA(editor.c_str(), decoy.c_str(), FALSE));
            else
                DeleteFileA(decoy.c_str());
        }
        // A copy is only ever added: one that ran may not be deleted yet.
        for (const std::string &copy : copies) {
            bool wanted = std::find(c.present.begin(), c.present.end(), copy) != c.present.end();
            if (wanted && !zvtest::Exists(copy)) {
                ASSERT_TRUE(CopyFileA(editor.c_str(), copy.c_str(), TRUE)) << copy;
            }
            ASSERT_EQ(zvtest::Exists(copy), wanted) << copy;
        }
        if (c.cwd == Opened) {
            ASSERT_TRUE(SetCurrentDirectoryA(standin::ProgramFolder().c_str()));
            ASSERT_TRUE(fm->OpenFile(planted + "\\report.bin"));
        } else {
            ASSERT_TRUE(SetCurrentDirectoryA(planted.c_str()));
        }
        char now[MAX_PATH] = "";
        GetCurrentDirectoryA(MAX_PATH, now);
        ASSERT_EQ(_stricmp(now, planted.c_str()), 0) << "the current directory is " << now;
        zvtest::SetEditorPath(c.value);
        DeleteFileA(zvtest::HandOffFile().c_str());
        record = standin::PrepareEditorRecord();
        winExecCommands.clear();
        size_t before = boxes->calls().size();
        fm->selection = {"x"};
        {
            zvtest::DialogWatcher watcher;
            HexEdit();
        }
        if (c.outcome == Refused || c.outcome == NotFound) {
            EXPECT_TRUE(winExecCommands.empty()) << "started " << winExecCommands[0];
            ASSERT_EQ(boxes->calls().size(), before + 1) << zvtest::Describe(boxes->calls());
            const zvtest::MessageBoxCall &box = boxes->calls().back();
            if (c.outcome == Refused) {
                EXPECT_EQ(box.text, "Zolvane was not started, because its location in WIN.INI, " + c.value +
                                        ", would start the program " + c.program + " instead.");
            } else {
                EXPECT_EQ(box.text, c.command);
            }
            EXPECT_EQ(box.caption, "Error Loading Zolvane");
            EXPECT_EQ(box.type, UINT(MB_OK | MB_ICONWARNING));
            EXPECT_EQ(box.owner, fm->window());
            EXPECT_FALSE(zvtest::Exists(zvtest::HandOffFile())) << "a list written for nothing";
            continue;
        }
        ASSERT_EQ(winExecCommands.size(), 1u);
        EXPECT_EQ(winExecCommands[0], c.command);
        if (c.outcome == FailsToStart) {
            ASSERT_EQ(boxes->calls().size(), before + 1) << zvtest::Describe(boxes->calls());
            EXPECT_EQ(boxes->calls().back().text, c.command);
            EXPECT_EQ(boxes->calls().back().caption, "Error Loading Zolvane");
            continue;
        }
        EXPECT_EQ(boxes->calls().size(), before) << zvtest::Describe(boxes->calls());
        auto got = standin::WaitForEditorRecord(record);
        ASSERT_TRUE(got) << "nothing started";
        EXPECT_EQ(_stricmp(got->program.c_str(), c.program.c_str()), 0) << "ran " << got->program;
        EXPECT_EQ(got->names, fm->selection);
    }
}

// A Path of 259 characters is used whole; a longer one is refused, since
// cut it could name another program.
TEST_P(HandOff, PathLongerThan259CharactersIsRefused)
{
    for (size_t length : {259u, 260u, 300u}) {
        SCOPED_TRACE(length);
        std::string path = editor + " ";
        path += std::string(length - path.size(), 'p');
        zvtest::SetEditorPath(path);
        record = standin::PrepareEditorRecord();
        winExecCommands.clear();
        size_t before = boxes->calls().size();
        fm->selection = {"x"};
        zvtest::DialogWatcher watcher;
        HexEdit();
        if (length == 259) {
            ASSERT_EQ(winExecCommands.size(), 1u);
            EXPECT_EQ(winExecCommands[0], path + " :INI:");
            auto got = standin::WaitForEditorRecord(record);
            ASSERT_TRUE(got);
            EXPECT_EQ(got->command.substr(got->command.size() - 8), "pp :INI:") << got->command;
            DeleteFileA(zvtest::HandOffFile().c_str());
            continue;
        }
        EXPECT_TRUE(winExecCommands.empty());
        ASSERT_EQ(boxes->calls().size(), before + 1) << zvtest::Describe(boxes->calls());
        EXPECT_EQ(boxes->calls().back().text, "The Zolvane location in WIN.INI is longer than 259 characters.");
        EXPECT_EQ(boxes->calls().back().caption, "Error");
        EXPECT_EQ(boxes->calls().back().type, UINT(MB_OK | MB_ICONWARNING));
        EXPECT_EQ(boxes->calls().back().owner, fm->window());
        EXPECT_FALSE(zvtest::Exists(zvtest::HandOffFile()));
    }
}

struct ErrorCase {
    const char *name;
    std::optional<std::string> path; // WIN.INI [Zolvane] Path
    std::vector<std::string> selection;
    const char *text;                // empty: the command line itself
    const char *caption;
    UINT type;
    bool queriesSelection;
    std::optional<uint32_t> count = std::nullopt; // the host's count, if not the selection's
};

const ErrorCase kErrors[] = {
    {"no Path, nothing selected", std::nullopt, {}, "Cannot Find Zolvane Location in WIN.INI", "Error",
     MB_OK | MB_ICONWARNING, false},
    {"empty Path", std::string(), {"x"}, "Cannot Find Zolvane Location in WIN.INI", "Error",
     MB_OK | MB_ICONWARNING, false},
    {"nothing selected", std::string("Z:\\any\\zolvane.exe"), {}, "Select File(s) to Hex Edit", "Error",
     MB_OK | MB_ICONINFORMATION, true},
    // A host that answers an impossible count is not asked for 4 billion
    // names: that would keep File Manager busy for days.
    {"impossible count", std::string("Z:\\any\\zolvane.exe"), {"x"},
     "Too many files are selected for Zolvane: 4294967295. Select at most 4,194,304.", "Error",
     MB_OK | MB_ICONWARNING, true, 0xFFFFFFFF},
    {"one more than the most", std::string("Z:\\any\\zolvane.exe"), {"x"},
     "Too many files are selected for Zolvane: 4194305. Select at most 4,194,304.", "Error",
     MB_OK | MB_ICONWARNING, true, 4194305},
};

TEST_P(HandOff, ErrorsAreShownAndNothingIsWritten)
{
    for (const ErrorCase &c : kErrors) {
        SCOPED_TRACE(c.name);
        zvtest::SetEditorPath(c.path);
        fm->selection = c.selection;
        fm->count = c.count;
        fm->getSelCountCalls = 0;
        size_t before = boxes->calls().size();
        zvtest::DialogWatcher watcher;
        fm->Call(1, 0);

        ASSERT_EQ(boxes->calls().size(), before + 1) << zvtest::Describe(boxes->calls());
        const zvtest::MessageBoxCall &box = boxes->calls().back();
        EXPECT_EQ(box.owner, fm->window());
        EXPECT_EQ(box.text, c.text);
        EXPECT_EQ(box.caption, c.caption);
        EXPECT_EQ(box.type, c.type);
        ASSERT_EQ(watcher.seen().size(), 1u);
        EXPECT_EQ(watcher.seen()[0].text, c.text);
        EXPECT_EQ(watcher.seen()[0].caption, c.caption);
        EXPECT_EQ(watcher.seen()[0].owner, fm->window());
        EXPECT_EQ(fm->getSelCountCalls > 0, c.queriesSelection);
        EXPECT_EQ(fm->getFileSelCalls, 0u);
        EXPECT_TRUE(winExecCommands.empty());
        EXPECT_FALSE(zvtest::Exists(zvtest::HandOffFile()));
    }
}

// A count of exactly the most items goes on to ask for the items. The host
// stops at the first item asked for, on a thread of its own, as a test need
// not answer four million names; that item is the first, and no box is
// shown on the way.
struct MostItems {
    std::optional<WPARAM> firstItem;
    std::vector<std::string> boxes;
} mostItems;

LRESULT WINAPI HostOfTheMostItems(HWND, UINT message, WPARAM wParam, LPARAM)
{
    if (message == FM_GETSELCOUNTLFN)
        return LRESULT(4194304);
    if (message == FM_GETFILESELLFNW || message == FM_GETFILESELLFN) {
        mostItems.firstItem = wParam;
        ExitThread(0);
    }
    return 0;
}

int WINAPI UnshownBox(HWND, LPCSTR text, LPCSTR, UINT)
{
    mostItems.boxes.push_back(text);
    return IDOK;
}

DWORD WINAPI HexEditOnThisThread(LPVOID context)
{
    auto *fm = static_cast<standin::FileManager *>(context);
    standin::Export<FM_EXT_PROC>(fm->module(), "FMExtensionProc")(fm->window(), 1, 0);
    return 0;
}

TEST_P(HandOff, TheMostItemsGoOnToTheItems)
{
    zvtest::ImportPatch host(fm->module(), "SendMessageA", reinterpret_cast<void *>(&HostOfTheMostItems));
    zvtest::ImportPatch box(fm->module(), "MessageBoxA", reinterpret_cast<void *>(&UnshownBox));
    ASSERT_TRUE(host.active() && box.active());
    mostItems = {};
    HANDLE thread = CreateThread(nullptr, 0, HexEditOnThisThread, fm.get(), 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_EQ(mostItems.boxes, std::vector<std::string>{});
    EXPECT_EQ(mostItems.firstItem, std::optional<WPARAM>(0));
}

// A start that fails shows the command line, and only once the box is
// closed is the hand-off file, complete until then and holding nothing
// else, removed.
TEST_P(HandOff, FailedStartIsReportedAndTheFileRemoved)
{
    const std::string path = "Z:\\no\\such\\folder\\zolvane.exe";
    zvtest::SetEditorPath(path);
    fm->selection = {"one", "two"};
    std::string duringBox;
    zvtest::DialogWatcher watcher([&](HWND box) {
        zvtest::FlushProfile("zv.ini");
        duringBox = zvtest::ReadBytes(zvtest::HandOffFile()).value_or("<no file>");
        zvtest::DialogWatcher::PressOk(box);
    });
    HexEdit();

    ASSERT_EQ(boxes->calls().size(), 1u) << zvtest::Describe(boxes->calls());
    EXPECT_EQ(boxes->calls()[0].text, path + " :INI:");
    EXPECT_EQ(boxes->calls()[0].caption, "Error Loading Zolvane");
    EXPECT_EQ(boxes->calls()[0].type, UINT(MB_OK | MB_ICONWARNING));
    EXPECT_EQ(boxes->calls()[0].owner, fm->window());
    ASSERT_EQ(watcher.seen().size(), 1u);
    EXPECT_EQ(watcher.seen()[0].text, path + " :INI:");
    EXPECT_EQ(duringBox, "[OpenThis]\r\nCount=2\r\n0=one\r\n1=two\r\n");
    EXPECT_FALSE(zvtest::Exists(zvtest::HandOffFile())) << "zv.ini left after the failed start";
}

// A profile writer as Windows has it: it keeps the last file it wrote in a
// cache of its own, and puts the writes on disk only when it is flushed
// (the call with nothing but the file's name). Wine's goes to disk at once.
struct HeldWrite {
    std::optional<std::wstring> section, key, value;
    std::wstring file;
};
std::vector<HeldWrite> heldWrites;

std::optional<std::wstring> Held(LPCWSTR text)
{
    return text ? std::optional<std::wstring>(text) : std::nullopt;
}

BOOL WINAPI HoldingProfileWriter(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file)
{
    if (section != nullptr || key != nullptr || value != nullptr) {
        heldWrites.push_back({Held(section), Held(key), Held(value), file});
        return TRUE;
    }
    for (const HeldWrite &w : heldWrites)
        if (_wcsicmp(w.file.c_str(), file) == 0)
            WritePrivateProfileStringW(w.section ? w.section->c_str() : nullptr, w.key ? w.key->c_str() : nullptr,
                                       w.value ? w.value->c_str() : nullptr, w.file.c_str());
    heldWrites.clear();
    return WritePrivateProfileStringW(nullptr, nullptr, nullptr, file);
}

// After a failed start only this hand-off is taken out again: the editor's
// own sections stay, and so does the file. A file left with nothing but
// its byte-order mark goes; that is seen only once the writes are on disk,
// also with a writer that holds them back until it is flushed.
TEST_P(HandOff, FailedStartKeepsTheEditorsOtherSections)
{
    zvtest::SetEditorPath("Z:\\no\\such\\folder\\zolvane.exe");
    const std::string others = "[Settings]\r\nFont=Courier\r\n[Recent]\r\n0=C:\\old.bin\r\n";
    struct Case {
        std::string earlier, after;
    } cases[] = {
        {"[OpenThis]\r\nCount=1\r\n0=older\r\n" + others, others},
        {"\xEF\xBB\xBF[OpenThis]\r\n", "<no file>"},
    };
    for (bool holding : {false, true}) {
        std::optional<zvtest::ImportPatch> writer;
        if (holding) {
            writer.emplace(fm->module(), "WritePrivateProfileStringW", reinterpret_cast<void *>(&HoldingProfileWriter));
            ASSERT_TRUE(writer->active());
        }
        for (const Case &c : cases) {
            SCOPED_TRACE(c.earlier + (holding ? ", writes held until the flush" : ""));
            heldWrites.clear();
            zvtest::WriteBytes(zvtest::HandOffFile(), c.earlier);
            size_t before = boxes->calls().size();
            fm->selection = {"one", "two"};
            zvtest::DialogWatcher watcher;
            HexEdit();
            ASSERT_EQ(boxes->calls().size(), before + 1) << zvtest::Describe(boxes->calls());
            EXPECT_EQ(boxes->calls().back().caption, "Error Loading Zolvane");
            EXPECT_EQ(HandOffBytes(), c.after);
            EXPECT_TRUE(heldWrites.empty()) << "writes never flushed";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Hosts, HandOff, ::testing::Values(Host::NT, Host::Today),
                         [](const auto &info) { return info.param == Host::NT ? "NT" : "Today"; });

} // namespace
