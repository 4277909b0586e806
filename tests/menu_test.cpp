// The extension's face in File Manager: the hex-edit item's text and state
// when the menu opens, the toolbar button with its picture and help string,
// and the status-bar help texts.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../tools/standin/fm_standin.h"

namespace {

using standin::Host;

// The NT form of FMEVENT_INITMENU, MAKELONG(offset, menu handle), exists
// only in 32-bit File Manager: a 64-bit File Manager is always today's, and
// always passes the menu handle itself. The 64-bit DLL takes only that form.
#ifdef _WIN64
#define SKIP_IF_NO_NT_FORM() GTEST_SKIP() << "64-bit File Manager passes the menu handle itself"
#else
#define SKIP_IF_NO_NT_FORM() (void)0
#endif

std::string DllPath()
{
    return standin::ProgramFolder() + "ZVFMGR.dll";
}

class FaceInFileManager : public ::testing::TestWithParam<Host> {
protected:
    void SetUp() override
    {
        fm = std::make_unique<standin::FileManager>(GetParam());
        ASSERT_TRUE(fm->Load(DllPath()));
    }
    std::unique_ptr<standin::FileManager> fm;
};

// Through the real menu that File Manager holds, read back as the user sees
// it: before the first opening, and after each opening with a selection.
TEST_P(FaceInFileManager, HexEditItemFollowsTheSelection)
{
    if (GetParam() == Host::NT)
        SKIP_IF_NO_NT_FORM();
    std::vector<standin::MenuItem> items = fm->MenuItems();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text, "&Hex Edit File") << "the resource's text until the menu first opens";
    const standin::MenuItem separator = items[1], about = items[2];

    struct Case { uint32_t count; const char *text; bool grayed; } cases[] = {
        {0, "&Edit File", true},     {1, "&Edit File", false},     {2, "&Edit Files", false},
        {65536, "&Edit Files", false}, {0, "&Edit File", true},    {0xFFFFFFFF, "&Edit Files", false},
    };
    for (const Case &c : cases) {
        fm->count = c.count;
        uint32_t asked = fm->getSelCountCalls;
        fm->OpenMenu();
        EXPECT_EQ(fm->getSelCountCalls, asked + 1) << "the count comes from File Manager's window, " << c.count;
        items = fm->MenuItems();
        ASSERT_EQ(items.size(), 3u);
        EXPECT_EQ(items[0].text, c.text) << c.count << " selected";
        EXPECT_EQ((items[0].state & (MF_GRAYED | MF_DISABLED)) != 0, c.grayed) << c.count << " selected";
        if (c.grayed) {
            EXPECT_EQ(items[0].state & (MF_GRAYED | MF_DISABLED), UINT(MF_GRAYED | MF_DISABLED));
        }
        EXPECT_EQ(items[0].id, fm->menuDelta() + 1) << "the item keeps the host's identifier";
        EXPECT_TRUE(items[1].separator);
        EXPECT_EQ(items[1].state, separator.state);
        EXPECT_EQ(items[2].text, about.text);
        EXPECT_EQ(items[2].state, about.state);
        EXPECT_EQ(items[2].id, about.id);
    }
}

TEST_P(FaceInFileManager, ToolbarButtonForTheHexEditCommand)
{
    EXPECT_EQ(fm->toolbarResult, 1);
    EXPECT_EQ(fm->toolbar.dwSize, sizeof(FMS_TOOLBARLOAD));
    ASSERT_NE(fm->toolbar.lpButtons, nullptr);
    EXPECT_EQ(fm->toolbar.cButtons, 1);
    EXPECT_EQ(fm->toolbar.cBitmaps, 1);
    EXPECT_EQ(fm->toolbar.idBitmap, 1);
    EXPECT_EQ(fm->toolbar.hBitmap, nullptr);
    EXPECT_EQ(fm->toolbar.lpButtons[0].idCommand, 1);
    EXPECT_EQ(fm->toolbar.lpButtons[0].idsHelp, 1);
    EXPECT_EQ(fm->toolbar.lpButtons[0].fsStyle, 0);
    ASSERT_TRUE(fm->hasButton()) << "the host made the button with the module's bitmap";
    BITMAP bm{};
    ASSERT_TRUE(GetObjectA(fm->buttonImage, sizeof bm, &bm));
    EXPECT_EQ(bm.bmWidth, 16);
    EXPECT_EQ(bm.bmHeight, 15);
    char help[128] = "";
    EXPECT_GT(LoadStringA(fm->module(), fm->toolbar.lpButtons[0].idsHelp, help, sizeof help), 0);
    EXPECT_STREQ(help, "Hex edit the selected file(s)");
}

TEST_P(FaceInFileManager, HelpTexts)
{
    struct Case { int id; const char *text; } cases[] = {
        {-1, "Zolvane File Manager Extension"},
        {1, "Hex edit the selected file(s)"},
        {2, "About Zolvane File Manager Extension"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fm->Help(c.id, "preset"), c.text) << "idCommand " << c.id;
    for (int id : {0, 3, -2, 100, 101, 102, 0x10001, 0x7FFFFFFF})
        EXPECT_EQ(fm->Help(id, "preset"), "preset") << "idCommand " << id;
}

INSTANTIATE_TEST_SUITE_P(Hosts, FaceInFileManager, ::testing::Values(Host::NT, Host::Today),
                         [](const auto &info) { return info.param == Host::NT ? "NT" : "Today"; });

// The extension's callback driven directly, with menus and records of the
// test's own making.
class Events : public ::testing::Test {
protected:
    void SetUp() override
    {
        module = LoadLibraryA(DllPath().c_str());
        ASSERT_NE(module, nullptr);
        proc = standin::Export<FM_EXT_PROC>(module, "FMExtensionProc");
        ASSERT_NE(proc, nullptr);
    }
    void TearDown() override { FreeLibrary(module); }
    HMODULE module = nullptr;
    FM_EXT_PROC proc = nullptr;
};

std::string ItemText(HMENU menu, UINT id)
{
    char text[64] = "";
    GetMenuStringA(menu, id, text, sizeof text, MF_BYCOMMAND);
    return text;
}

// The item acted on is D + 1, computed without wrapping at 16 bits, in the
// menu whose handle is the high half; every other item stays as it was.
TEST_F(Events, InitMenuActsOnItemOffsetPlusOne)
{
    SKIP_IF_NO_NT_FORM();
    standin::FileManager fm(Host::NT);
    fm.count = 0;
    struct Case { UINT offset; UINT target; } cases[] = {{0, 1}, {5, 6}, {700, 701}, {0xFFFE, 0xFFFF}, {0xFFFF, 0x10000}};
    for (const Case &c : cases) {
        HMENU menu = CreatePopupMenu();
        const UINT ids[] = {0, 1, 6, 701, 0xFFFF, 0x10000};
        for (UINT id : ids)
            AppendMenuA(menu, MF_STRING, id, ("item " + std::to_string(id)).c_str());
        LPARAM param = static_cast<LPARAM>(MAKELONG(c.offset, LOWORD(reinterpret_cast<UINT_PTR>(menu))));
        uint32_t asked = fm.getSelCountCalls;
        EXPECT_EQ(proc(fm.window(), FMEVENT_INITMENU, param), 0);
        EXPECT_EQ(fm.getSelCountCalls, asked + 1) << "the count comes from File Manager's window, offset " << c.offset;
        for (UINT id : ids) {
            UINT state = GetMenuState(menu, id, MF_BYCOMMAND);
            if (id == c.target) {
                EXPECT_EQ(ItemText(menu, id), "&Edit File") << "offset " << c.offset;
                EXPECT_EQ(state & MF_GRAYED, UINT(MF_GRAYED)) << "offset " << c.offset;
            } else {
                EXPECT_EQ(ItemText(menu, id), "item " + std::to_string(id)) << "offset " << c.offset << " changed " << id;
                EXPECT_EQ(state & MF_GRAYED, 0u) << "offset " << c.offset << " grayed " << id;
            }
        }
        DestroyMenu(menu);
    }
}

// Today's File Manager passes the extension's own menu handle as the whole
// parameter: the first entry is the hex-edit item, whatever its identifier.
TEST_F(Events, InitMenuWithTheMenuHandleItself)
{
    standin::FileManager fm(Host::Today);
    struct Case { uint32_t count; const char *text; bool grayed; } cases[] = {
        {0, "&Edit File", true}, {1, "&Edit File", false}, {3, "&Edit Files", false}};
    for (const Case &c : cases) {
        fm.count = c.count;
        HMENU menu = CreatePopupMenu();
        AppendMenuA(menu, MF_STRING, 701, "item 701");
        AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(menu, MF_STRING, 702, "item 702");
        uint32_t asked = fm.getSelCountCalls;
        EXPECT_EQ(proc(fm.window(), FMEVENT_INITMENU, reinterpret_cast<LPARAM>(menu)), 0);
        EXPECT_EQ(fm.getSelCountCalls, asked + 1) << "the count comes from File Manager's window, " << c.count;
        EXPECT_EQ(GetMenuItemID(menu, 0), 701u) << "the host's identifier stays";
        EXPECT_EQ(ItemText(menu, 701), c.text) << c.count;
        EXPECT_EQ((GetMenuState(menu, 701, MF_BYCOMMAND) & MF_GRAYED) != 0, c.grayed) << c.count;
        EXPECT_TRUE(GetMenuState(menu, 1, MF_BYPOSITION) & MF_SEPARATOR);
        EXPECT_EQ(ItemText(menu, 702), "item 702");
        EXPECT_EQ(GetMenuState(menu, 702, MF_BYCOMMAND) & MF_GRAYED, 0u);
        DestroyMenu(menu);
    }

    // A first entry that is a separator is not the hex-edit item, and a
    // parameter that is no menu at all changes nothing.
    fm.count = 0;
    HMENU menu = CreatePopupMenu();
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, 701, "item 701");
    EXPECT_EQ(proc(fm.window(), FMEVENT_INITMENU, reinterpret_cast<LPARAM>(menu)), 0);
    EXPECT_TRUE(GetMenuState(menu, 0, MF_BYPOSITION) & MF_SEPARATOR);
    EXPECT_EQ(ItemText(menu, 701), "item 701");
    EXPECT_EQ(GetMenuState(menu, 701, MF_BYCOMMAND) & MF_GRAYED, 0u);
    DestroyMenu(menu);
    EXPECT_EQ(proc(fm.window(), FMEVENT_INITMENU, reinterpret_cast<LPARAM>(fm.window())), 0);
    EXPECT_EQ(proc(fm.window(), FMEVENT_INITMENU, 0), 0);
}

// The table is the same each time, and nothing of the record is read.
TEST_F(Events, ToolbarLoadGivesTheSameTableEveryTime)
{
    EXT_BUTTON *first = nullptr;
    for (int fill : {0x00, 0xFF, 0x5A}) {
        FMS_TOOLBARLOAD tb;
        std::memset(&tb, fill, sizeof tb);
        EXPECT_EQ(proc(nullptr, FMEVENT_TOOLBARLOAD, reinterpret_cast<LPARAM>(&tb)), 1);
        EXPECT_EQ(tb.dwSize, sizeof(FMS_TOOLBARLOAD));
        EXPECT_EQ(tb.cButtons, 1);
        EXPECT_EQ(tb.cBitmaps, 1);
        EXPECT_EQ(tb.idBitmap, 1);
        EXPECT_EQ(tb.hBitmap, nullptr);
        ASSERT_NE(tb.lpButtons, nullptr);
        if (!first)
            first = tb.lpButtons;
        EXPECT_EQ(tb.lpButtons, first);
        EXPECT_EQ(tb.lpButtons[0].idCommand, 1);
        EXPECT_EQ(tb.lpButtons[0].idsHelp, 1);
        EXPECT_EQ(tb.lpButtons[0].fsStyle, 0);
    }
}

// Untouched means every byte of szHelp, not only its start.
TEST_F(Events, HelpStringForOtherIdentifiersLeavesTheRecordAlone)
{
    for (int id : {0, 3, 42}) {
        FMS_HELPSTRING help;
        std::memset(&help, 0x77, sizeof help);
        help.idCommand = id;
        FMS_HELPSTRING before = help;
        EXPECT_EQ(proc(nullptr, FMEVENT_HELPSTRING, reinterpret_cast<LPARAM>(&help)), 0);
        EXPECT_EQ(std::memcmp(&help, &before, sizeof help), 0) << "idCommand " << id;
    }
}

// The string table holds string 1 and nothing else, in US English.
TEST_F(Events, StringTable)
{
    char text[128] = "";
    EXPECT_EQ(LoadStringA(module, 1, text, sizeof text), 29);
    EXPECT_STREQ(text, "Hex edit the selected file(s)");
    EXPECT_EQ(LoadStringA(module, 2, text, sizeof text), 0);
    EXPECT_EQ(LoadStringA(module, 0, text, sizeof text), 0);
    // Strings 0..15 live in block 1.
    EXPECT_NE(FindResourceExA(module, MAKEINTRESOURCEA(6) /* RT_STRING */, MAKEINTRESOURCEA(1),
                              MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)),
              nullptr);
}

// The toolbar picture as the module stores it: an ordinary 4-bit DIB with
// the standard palette, and every pixel of the H.
TEST_F(Events, ToolbarBitmapIsThePicture)
{
    const char *picture[15] = {
        "8888888888888888", "8888777888877788", "8880007888000788", "8880007888000788", "8880007888000788",
        "8880007777000788", "8880000000000788", "8880000000000788", "8880000000000788", "8880007888000788",
        "8880007888000788", "8880007888000788", "8880008888000888", "8888888888888888", "8888888888888888",
    };
    const DWORD palette[16] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0x808080,
                               0xC0C0C0, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};

    HRSRC res = FindResourceExA(module, MAKEINTRESOURCEA(2) /* RT_BITMAP */, MAKEINTRESOURCEA(1),
                                MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
    ASSERT_NE(res, nullptr) << "bitmap 1 in language 0x0409";
    ASSERT_EQ(SizeofResource(module, res), 40u + 64u + 120u);
    auto *bytes = static_cast<const unsigned char *>(LockResource(LoadResource(module, res)));
    BITMAPINFOHEADER h;
    std::memcpy(&h, bytes, sizeof h);
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biWidth, 16);
    EXPECT_EQ(h.biHeight, 15) << "positive: bottom-up";
    EXPECT_EQ(h.biPlanes, 1);
    EXPECT_EQ(h.biBitCount, 4);
    EXPECT_EQ(h.biCompression, DWORD(BI_RGB));
    EXPECT_EQ(h.biClrUsed, 16u);
    for (int i = 0; i < 16; i++) {
        const unsigned char *q = bytes + 40 + 4 * i; // blue, green, red, reserved
        DWORD rgb = (DWORD(q[2]) << 16) | (DWORD(q[1]) << 8) | q[0];
        EXPECT_EQ(rgb, palette[i]) << "palette entry " << i;
        EXPECT_EQ(q[3], 0);
    }
    const unsigned char *pixels = bytes + 40 + 64;
    for (int row = 0; row < 15; row++) {
        const unsigned char *stored = pixels + 8 * (14 - row); // bottom-up
        for (int col = 0; col < 16; col++) {
            int value = col % 2 ? stored[col / 2] & 0x0F : stored[col / 2] >> 4;
            EXPECT_EQ(value, picture[row][col] - '0') << "pixel at row " << row << ", column " << col;
        }
    }
}

} // namespace
