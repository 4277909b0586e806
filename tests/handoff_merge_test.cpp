// The hand-off written as one merged section, against the per-key writes
// that it replaces: from copies of the same earlier zv.ini, both must leave
// the same file. The per-key writes are the module's own fallback, reached
// by refusing it heap storage.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../tools/standin/fm_standin.h"
#include "support/dialogs.h"
#include "support/files.h"
#include "support/import_spy.h"

namespace {

UINT WINAPI NoStart(LPCSTR, UINT)
{
    return 33; // "started": only the file is of interest here
}

unsigned heapRefusals = 0;
LPVOID WINAPI NoHeap(HANDLE, DWORD, SIZE_T)
{
    heapRefusals++;
    return nullptr;
}

enum class Writer { Merged, PerKey };

struct Outcome {
    std::string bytes;
    std::map<std::string, unsigned> calls; // the module's profile writes
};

class MergedHandOff : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fm.Load(standin::ProgramFolder() + "ZVFMGR.dll"));
        WriteProfileStringA("Zolvane", "Path", "C:\\ZOLVANE\\ZOLVANE.EXE");
    }
    void TearDown() override
    {
        WriteProfileStringA("Zolvane", "Path", nullptr);
        DeleteFileA(zvtest::HandOffFile().c_str());
        zvtest::FlushProfile("zv.ini");
    }

    // One hand-off of names from the earlier file (none: no file).
    Outcome HandOff(Writer writer, const std::optional<std::string> &earlier, const std::vector<std::string> &names)
    {
        zvtest::FlushProfile("zv.ini");
        DeleteFileA(zvtest::HandOffFile().c_str());
        if (earlier)
            zvtest::WriteBytes(zvtest::HandOffFile(), *earlier);
        fm.selection = names;
        Outcome run;
        {
            zvtest::ImportCounter counter(fm.module());
            zvtest::ImportPatch start(fm.module(), "WinExec", reinterpret_cast<void *>(&NoStart));
            std::optional<zvtest::ImportPatch> heap;
            heapRefusals = 0;
            if (writer == Writer::PerKey)
                heap.emplace(fm.module(), "HeapAlloc", reinterpret_cast<void *>(&NoHeap));
            fm.Call(1, 0);
            if (writer == Writer::PerKey) {
                EXPECT_GT(heapRefusals, 0u) << "the fallback was not reached";
            }
            for (auto &[name, n] : counter.Calls())
                if (name.rfind("WritePrivateProfile", 0) == 0)
                    run.calls[name] = n;
        }
        zvtest::FlushProfile("zv.ini");
        run.bytes = zvtest::ReadBytes(zvtest::HandOffFile()).value_or("<no file>");
        return run;
    }

    // What a reader sees through the profile functions: every section with
    // its lines, in order.
    static std::vector<std::string> ReadBack(const std::string &bytes)
    {
        zvtest::FlushProfile("zv.ini");
        zvtest::WriteBytes(zvtest::HandOffFile(), bytes);
        std::vector<std::string> lines;
        std::vector<char> names(65536), section(1 << 20);
        DWORD n = GetPrivateProfileSectionNamesA(names.data(), DWORD(names.size()), "zv.ini");
        for (const char *s = names.data(); s < names.data() + n && *s; s += strlen(s) + 1) {
            lines.push_back(std::string("[") + s + "]");
            DWORD m = GetPrivateProfileSectionA(s, section.data(), DWORD(section.size()), "zv.ini");
            for (const char *l = section.data(); l < section.data() + m && *l; l += strlen(l) + 1)
                lines.push_back(l);
        }
        zvtest::FlushProfile("zv.ini");
        return lines;
    }

    standin::FileManager fm;
};

struct EarlierState {
    const char *name;
    std::optional<std::string> bytes;
    bool sameBytes; // a file this system or the editor leaves: identical bytes
    // The one difference that cannot be avoided: a section write drops a
    // line without "=", so the merge keeps it as a key with an empty value.
    // Read as a key it is "" either way; listed as a section line it gains
    // an "=". {per-key line, merged line}
    std::pair<const char *, const char *> difference = {nullptr, nullptr};
    std::vector<std::wstring> kept = {}; // texts that both writers must keep
};

// A file in UTF-16, as an editor that keeps names outside the ANSI code
// page writes it.
std::string Utf16File(const std::wstring &text)
{
    std::string bytes = "\xFF\xFE";
    for (wchar_t c : text) {
        bytes += char(c & 0xFF);
        bytes += char(c >> 8);
    }
    return bytes;
}

const std::vector<std::string> kNames = {"C:\\A.TXT", "C:\\dir\\b = c.bin", "C:\\long folder\\third file.dat"};

const EarlierState kStates[] = {
    {"no file", std::nullopt, true},
    {"earlier hand-off of more names",
     "[OpenThis]\r\nCount=5\r\n0=a0\r\n1=a1\r\n2=a2\r\n3=a3\r\n4=a4\r\n", true},
    {"earlier hand-off of fewer names", "[OpenThis]\r\nCount=1\r\n0=a0\r\n", true},
    {"other sections before and after",
     "[Before]\r\nx=1\r\n[OpenThis]\r\nCount=2\r\n0=a0\r\n1=a1\r\n[After]\r\ny=2\r\n", true},
    {"an empty section", "[OpenThis]\r\n", true},
    {"keys out of order, and the editor's own", "[OpenThis]\r\n2=a2\r\nCount=3\r\nSeen=1\r\n0=a0\r\n", true},
    {"a key differing in letter case", "[OpenThis]\r\ncOUNT=7\r\n0=a0\r\n", false},
    {"a section name differing in letter case", "[openthis]\r\nCount=1\r\n0=a0\r\n", false},
    {"a duplicated key", "[OpenThis]\r\n0=first\r\nCount=2\r\n0=second\r\nCount=9\r\n", false},
    {"a line without =", "[OpenThis]\r\nstray line\r\n1\r\nCount=1\r\n", false, {"stray line", "stray line="}},
    {"blank lines", "[OpenThis]\r\n\r\nCount=1\r\n\r\n0=a0\r\n\r\n[After]\r\n\r\ny=2\r\n", false},
    // The profile functions never return a comment line, so the section
    // write drops one that stands inside "OpenThis"; the bytes differ, what
    // a reader sees does not. Comments in other sections stay.
    {"a comment line", "[OpenThis]\r\n; written by hand\r\nCount=1\r\n0=a0\r\n[After]\r\n;more\r\ny=2\r\n", false},
    // The rest of the section and of the file keep every character, also
    // those that the ANSI code page lacks.
    {"a UTF-16 file with names outside the code page",
     Utf16File(L"[OpenThis]\r\nCount=5\r\n0=a0\r\n3=C:\\\x4E2D\x6587\\b.bin\r\n4=C:\\\x0441\x043D\x0438\x043C\x043E\x043A.bin\r\n"
               L"EditorFont=\x5B8B\x4F53 \x2116 9\r\n[Recent]\r\n0=C:\\\x65E5\x672C\\c.bin\r\n"),
     true, {nullptr, nullptr},
     {L"3=C:\\\x4E2D\x6587\\b.bin", L"4=C:\\\x0441\x043D\x0438\x043C\x043E\x043A.bin", L"EditorFont=\x5B8B\x4F53 \x2116 9", L"0=C:\\\x65E5\x672C\\c.bin"}},
    {"keys that only look like ours", "[OpenThis]\r\n00=zero\r\n+1=plus\r\n 2 = spaced \r\n4294967296=big\r\n", false},
};

TEST_F(MergedHandOff, LeavesWhatThePerKeyWritesLeave)
{
    for (const EarlierState &state : kStates) {
        SCOPED_TRACE(state.name);
        Outcome merged = HandOff(Writer::Merged, state.bytes, kNames);
        Outcome perKey = HandOff(Writer::PerKey, state.bytes, kNames);
        EXPECT_EQ(merged.calls, (std::map<std::string, unsigned>{{"WritePrivateProfileSectionW", 1}}))
            << "one section write";
        EXPECT_EQ(perKey.calls, (std::map<std::string, unsigned>{{"WritePrivateProfileStringW", 4}}));
        if (state.sameBytes) {
            EXPECT_EQ(merged.bytes, perKey.bytes);
        }
        for (const std::wstring &text : state.kept) {
            std::string bytes = Utf16File(text).substr(2);
            EXPECT_NE(perKey.bytes.find(bytes), std::string::npos) << "the per-key writes lost a line";
            EXPECT_NE(merged.bytes.find(bytes), std::string::npos) << "the merge lost a line";
        }
        std::vector<std::string> expected = ReadBack(perKey.bytes);
        for (std::string &line : expected)
            if (state.difference.first && line == state.difference.first)
                line = state.difference.second;
        EXPECT_EQ(ReadBack(merged.bytes), expected);
    }
}

// The same for a selection that outgrows, and one that overwrites, an
// earlier hand-off of 300 names.
TEST_F(MergedHandOff, LargerSelectionsMergeTheSame)
{
    std::vector<std::string> earlier, more;
    for (int i = 0; i < 300; i++)
        earlier.push_back("C:\\old\\" + std::to_string(i));
    for (int i = 0; i < 500; i++)
        more.push_back("C:\\new\\" + std::string(i % 7 * 30, 'n') + std::to_string(i));
    std::string file = HandOff(Writer::Merged, std::nullopt, earlier).bytes;
    for (const auto *names : {&more, &earlier}) {
        Outcome merged = HandOff(Writer::Merged, file, *names);
        Outcome perKey = HandOff(Writer::PerKey, file, *names);
        EXPECT_EQ(merged.bytes, perKey.bytes) << names->size() << " names";
    }
}

// Left out by either writer: an item that File Manager leaves unfilled, and
// one whose name the ANSI code page cannot write, which the warning names.
// The keys count up without gaps.
TEST_F(MergedHandOff, ItemsLeftOutLeaveNoGapsAndAreNamed)
{
    fm.unfilled = {1};
    for (Writer writer : {Writer::Merged, Writer::PerKey}) {
        SCOPED_TRACE(writer == Writer::Merged ? "merged" : "per key");
        zvtest::MessageBoxSpy boxes(fm.module());
        zvtest::DialogWatcher watcher;
        Outcome run = HandOff(writer, std::nullopt, {"C:\\a.bin", "C:\\gone.bin", "C:\\\xD1\x81\xD0\xBD.bin", "C:\\d.bin"});
        EXPECT_EQ(run.bytes, "[OpenThis]\r\nCount=2\r\n0=C:\\a.bin\r\n1=C:\\d.bin\r\n");
        ASSERT_EQ(boxes.calls().size(), 1u) << zvtest::Describe(boxes.calls());
        EXPECT_EQ(boxes.calls()[0].text, "These files were not handed to Zolvane, because their names cannot be "
                                         "written in the system's ANSI code page within 259 characters:\nC:\\??.bin");
    }
}

// The per-key writes ask File Manager for the names twice: to count them,
// then to write them. When its answer for an item changes in between (the
// file went, or came), "Count" still says how many keys this hand-off wrote.
standin::FileManager *changingHost = nullptr;
unsigned asksForItem1 = 0;
LRESULT WINAPI ItemChangesBetweenPasses(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == FM_GETFILESELLFNW && wParam == 1 && ++asksForItem1 == 2) {
        if (changingHost->unfilled.erase(1) == 0)
            changingHost->unfilled.insert(1);
    }
    return SendMessageA(hwnd, message, wParam, lParam);
}

TEST_F(MergedHandOff, PerKeyCountIsTheKeysWritten)
{
    const std::string earlier = "[OpenThis]\r\nCount=4\r\n0=o0\r\n1=o1\r\n2=o2\r\n3=o3\r\n";
    const std::vector<std::string> names = {"C:\\a.bin", "C:\\b.bin", "C:\\c.bin"};
    struct Case {
        const char *name;
        bool filledAtFirst;
        std::vector<std::string> written;
    } cases[] = {
        {"item gone by the second pass", true, {names[0], names[2]}},
        {"item there only in the second pass", false, names},
    };
    changingHost = &fm;
    zvtest::ImportPatch host(fm.module(), "SendMessageA", reinterpret_cast<void *>(&ItemChangesBetweenPasses));
    ASSERT_TRUE(host.active());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fm.unfilled.clear();
        if (!c.filledAtFirst)
            fm.unfilled.insert(1);
        asksForItem1 = 0;
        HandOff(Writer::PerKey, earlier, names);
        ASSERT_EQ(asksForItem1, 2u) << "two passes";
        char value[MAX_PATH] = "";
        GetPrivateProfileStringA("OpenThis", "Count", "", value, sizeof value, "zv.ini");
        ASSERT_EQ(std::string(value), std::to_string(c.written.size()));
        for (size_t i = 0; i < c.written.size(); i++) {
            GetPrivateProfileStringA("OpenThis", std::to_string(i).c_str(), "", value, sizeof value, "zv.ini");
            EXPECT_EQ(std::string(value), c.written[i]) << "key " << i;
        }
    }
}

// 65,536 names: the whole count, and the last key, reach the file.
TEST_F(MergedHandOff, SixtyFiveThousandFiveHundredThirtySixNames)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < 65536; i++)
        names.push_back("C:\\Projects\\Firmware images\\release\\build-" + std::to_string(i) + "\\image.bin");
    Outcome run = HandOff(Writer::Merged, std::nullopt, names);
    EXPECT_EQ(run.calls, (std::map<std::string, unsigned>{{"WritePrivateProfileSectionW", 1}}));
    char value[MAX_PATH] = "";
    GetPrivateProfileStringA("OpenThis", "Count", "", value, sizeof value, "zv.ini");
    EXPECT_STREQ(value, "65536");
    GetPrivateProfileStringA("OpenThis", "65535", "", value, sizeof value, "zv.ini");
    EXPECT_EQ(std::string(value), names.back());
    GetPrivateProfileStringA("OpenThis", "65536", "<none>", value, sizeof value, "zv.ini");
    EXPECT_STREQ(value, "<none>");
}

} // namespace
