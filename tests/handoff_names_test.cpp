// The names that reach the editor: every selected item, asked for in File
// Manager's long-name forms, under its long name where that converts to
// the ANSI code page exactly, under its short form otherwise, and named in
// one warning when it has neither.
//
// Real files with such names are made in a folder of the test's own. Wine
// gives every long name an 8.3 alias, as an NTFS volume with short names
// does; a volume without them (exFAT, ReFS, NTFS with short names off) is
// modelled from the platform's documented behaviour: the stand-in host
// knows no aliases, and GetShortPathNameW hands back the long path itself,
// as it does where no short name exists.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../tools/standin/editor_record.h"
#include "../tools/standin/fm_standin.h"
#include "support/dialogs.h"
#include "support/files.h"
#include "support/import_spy.h"

namespace {

using standin::Host;

enum class Volume { ShortNames, NoShortNames };

const char kHeading[] =
    "These files were not handed to Zolvane, because their names cannot be written in the system's ANSI code page within 259 characters:";

std::string ShortPath(const std::string &utf8)
{
    WCHAR buffer[MAX_PATH];
    DWORD n = GetShortPathNameW(standin::Wide(utf8).c_str(), buffer, MAX_PATH);
    return n > 0 && n < MAX_PATH ? standin::Utf8(buffer) : std::string();
}

class Names : public ::testing::TestWithParam<std::tuple<Host, Volume>> {
protected:
    void SetUp() override
    {
        ASSERT_EQ(GetACP(), 1252u) << "the names below are chosen for the Western European code page";
        host = std::get<0>(GetParam());
        volume = std::get<1>(GetParam());
        fm = std::make_unique<standin::FileManager>(host);
        ASSERT_TRUE(fm->Load(standin::ProgramFolder() + "ZVFMGR.dll"));
        boxes = std::make_unique<zvtest::MessageBoxSpy>(fm->module());
        if (volume == Volume::NoShortNames)
            noShortNames = std::make_unique<zvtest::NoShortNames>(fm->module());
        DeleteFileA(zvtest::HandOffFile().c_str());
        zvtest::FlushProfile("zv.ini");
        record = standin::PrepareEditorRecord();
        zvtest::SetEditorPath(standin::StandInEditor());
        folder = zvtest::FreshFolder("names");
    }
    void TearDown() override
    {
        noShortNames.reset();
        boxes.reset();
        fm.reset();
        zvtest::SetEditorPath(std::nullopt);
        DeleteFileA(zvtest::HandOffFile().c_str());
    }

    // A real file of the test's folder; on the volume with short names the
    // host knows its alias.
    std::string File(const std::string &utf8Name)
    {
        std::string path = folder + "\\" + utf8Name;
        HANDLE h = CreateFileW(standin::Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE) << path;
        CloseHandle(h);
        if (volume == Volume::ShortNames)
            fm->aliases[uint32_t(fm->selection.size())] = standin::Ansi(ShortPath(path));
        fm->selection.push_back(path);
        return path;
    }

    // The warning, as MessageBoxW showed it; empty when none was shown.
    std::string Warning()
    {
        for (const zvtest::MessageBoxCall &box : boxes->calls()) {
            if (box.caption != "Zolvane")
                continue;
            EXPECT_TRUE(box.wide) << "shown with MessageBoxW, so that the names read as in File Manager";
            EXPECT_EQ(box.type, UINT(MB_OK | MB_ICONWARNING));
            EXPECT_EQ(box.owner, fm->window());
            return box.text;
        }
        return "";
    }

    void HexEdit()
    {
        zvtest::DialogWatcher watcher;
        fm->OpenMenu();
        fm->ChooseItem(0);
    }

    Host host;
    Volume volume;
    std::unique_ptr<standin::FileManager> fm;
    std::unique_ptr<zvtest::MessageBoxSpy> boxes;
    std::unique_ptr<zvtest::NoShortNames> noShortNames;
    std::string record, folder;
};

// The four files of a user's selection, and the name each one reaches the
// editor under. Only today's host answers in UTF-16; NT's gives the ANSI
// long name, with "?" for what does not convert.
TEST_P(Names, EverySelectedFileReachesTheEditorUnderTheNameTheUserSees)
{
    const std::string plain = File("plain.txt");
    const std::string cafe = File("caf\xC3\xA9 menu.bin");
    const std::string report = File("Quarterly report 2026.bin");
    const std::string snapshot = File("\xD1\x81\xD0\xBD\xD0\xB8\xD0\xBC\xD0\xBE\xD0\xBA.bin");

    // The menu counts every selected item, long-named or not. (A 64-bit
    // File Manager is always today's: NT's form of the menu event is 32-bit.)
#ifdef _WIN64
    if (host == Host::Today)
#endif
    {
        fm->OpenMenu();
        EXPECT_EQ(fm->MenuItems()[0].text, "&Edit Files");
        EXPECT_EQ(fm->MenuItems()[0].state & (MF_GRAYED | MF_DISABLED), 0u);
    }

    HexEdit();
    std::vector<std::string> expected = {standin::Ansi(plain), standin::Ansi(cafe), standin::Ansi(report)};
    bool snapshotByShortName = host == Host::Today && volume == Volume::ShortNames;
    if (snapshotByShortName)
        expected.push_back(ShortPath(snapshot));

    auto got = standin::WaitForEditorRecord(record);
    ASSERT_TRUE(got) << "the editor did not start";
    EXPECT_EQ(got->count, std::to_string(expected.size()));
    EXPECT_EQ(got->names, expected);
    if (snapshotByShortName) {
        EXPECT_EQ(Warning(), "") << "nothing was left out";
    } else {
        std::string shown = host == Host::Today ? snapshot : standin::Ansi(snapshot);
        EXPECT_EQ(Warning(), std::string(kHeading) + "\n" + shown);
    }
    EXPECT_EQ(fm->shortCountCalls + fm->shortFileSelCalls, 0u) << "the short-name forms leave files out";
}

// A long name of exactly 259 bytes in the ANSI code page (but 260 in
// UTF-8) is handed over whole; an unconvertible name without a short form
// is left out.
TEST_P(Names, LongestNameAndNameWithoutAShortForm)
{
    std::string path = folder + "\\\xC3\xA9";
    path += std::string(259 - standin::Ansi(path).size() - 4, 'n') + ".bin";
    ASSERT_EQ(standin::Ansi(path).size(), 259u);
    File(path.substr(folder.size() + 1));
    const std::string missing = folder + "\\gone\\\xE4\xB8\xAD\xE6\x96\x87.bin"; // no such file: no short form
    fm->selection.push_back(missing);

    HexEdit();
    auto got = standin::WaitForEditorRecord(record);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->names, std::vector<std::string>{standin::Ansi(path)});
    std::string shown = host == Host::Today ? missing : standin::Ansi(missing);
    EXPECT_EQ(Warning(), std::string(kHeading) + "\n" + shown);
}

// Names that the ANSI code page writes only by a close match ("ą" as "a")
// would name other files: they go under their short form where there is
// one, and are otherwise left out and named, like names it cannot write.
TEST_P(Names, NameWrittenOnlyByCloseMatchIsNotHandedOverAsSuch)
{
    const std::string plain = File("plain.txt");
    const std::string close = File("\xC4\x85\xC4\x99.bin");

    HexEdit();
    std::vector<std::string> expected = {standin::Ansi(plain)};
    bool byShortName = host == Host::Today && volume == Volume::ShortNames;
    if (byShortName)
        expected.push_back(ShortPath(close));
    auto got = standin::WaitForEditorRecord(record);
    ASSERT_TRUE(got) << "the editor did not start";
    EXPECT_EQ(got->names, expected);
    if (byShortName)
        EXPECT_EQ(Warning(), "") << "nothing was left out";
    else
        EXPECT_EQ(Warning(), std::string(kHeading) + "\n" + (host == Host::Today ? close : standin::Ansi(close)));
}

// A record whose szName holds no NUL holds a name cut by the host, which
// may name another file: the item is left out and named, cut, with "…";
// the others are handed over. Today's host fills the wide record (0x615),
// NT's the ANSI one (0x605).
TEST_P(Names, NameWithoutItsNulIsLeftOut)
{
    const std::string first = File("first.txt");
    const std::string uncut = folder + "\\" + std::string(300, 'n') + ".bin";
    fm->unterminated = {uint32_t(fm->selection.size())};
    fm->selection.push_back(uncut);
    const std::string last = File("last.txt");

    HexEdit();
    auto got = standin::WaitForEditorRecord(record);
    ASSERT_TRUE(got) << "the editor did not start";
    EXPECT_EQ(got->names, (std::vector<std::string>{standin::Ansi(first), standin::Ansi(last)}));
    EXPECT_EQ(Warning(), std::string(kHeading) + "\n" + uncut.substr(0, 259) + "\xE2\x80\xA6");
}

// Ten names at most, then how many more; and with no name to hand over,
// only the warning: nothing is written and nothing started.
TEST_P(Names, OnlyUnwritableNamesGiveOnlyTheWarning)
{
    std::string text = kHeading;
    for (int i = 0; i < 12; i++) {
        std::string name = folder + "\\gone\\\xE4\xB8\xAD" + std::to_string(i) + ".bin";
        fm->selection.push_back(name);
        if (i < 10)
            text += "\n" + (host == Host::Today ? name : standin::Ansi(name));
    }
    text += "\n\xE2\x80\xA6 and 2 more";
    zvtest::ImportCounter counter(fm->module());
    HexEdit();
    EXPECT_EQ(Warning(), text);
    EXPECT_EQ(boxes->calls().size(), 1u) << zvtest::Describe(boxes->calls());
    EXPECT_EQ(counter.Calls().count("WinExec"), 0u) << "the editor was started";
    EXPECT_FALSE(zvtest::Exists(zvtest::HandOffFile()));
}

INSTANTIATE_TEST_SUITE_P(HostsAndVolumes, Names,
                         ::testing::Combine(::testing::Values(Host::NT, Host::Today),
                                            ::testing::Values(Volume::ShortNames, Volume::NoShortNames)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param) == Host::NT ? "NT" : "Today") +
                                    (std::get<1>(info.param) == Volume::ShortNames ? "_ShortNames" : "_NoShortNames");
                         });

} // namespace
