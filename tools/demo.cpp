// The main job, shown end to end: ZVFMGR.dll loaded into the stand-in File
// Manager, its menu, a selection, the hex-edit command and what the
// stand-in editor received.
//
//   zvdemo [--today] [--cases] [--about PICTURE.bmp|.png] [--pictures FOLDER] [FILE...]
//
// It drives the DLL of its own width, beside it (tools/setup.sh demo --x64
// runs the 64-bit one, always as today's File Manager, the only 64-bit
// one). Without files, a few sample files are made in the Windows temp
// folder, one of them with a name outside the ANSI code page.
// --today drives the DLL as today's File Manager does. --about also opens
// the About box, saves a picture of it and closes it with OK. --cases then
// shows each box of the README's "What the user sees", in its order, with
// its caption and text.
// --pictures saves into FOLDER what the user sees: hex-menu.png, the
// stand-in's window with the "Hex" menu dropped down, and about.png, the
// About box (unless --about names another file).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../tests/support/dialogs.h"
#include "../tests/support/import_spy.h"
#include "picture.h"
#include "standin/editor_record.h"
#include "standin/fm_standin.h"

namespace {

std::string StateText(UINT state)
{
    if (state & MF_SEPARATOR)
        return "";
    return (state & MF_GRAYED) ? "  (grayed)" : "  (enabled)";
}

void PrintMenu(const standin::FileManager &fm, const char *when)
{
    std::printf("Menu \"%s\" %s:\n", fm.menuTitle().c_str(), when);
    for (const standin::MenuItem &item : fm.MenuItems()) {
        if (item.separator)
            std::printf("    ----------------\n");
        else
            std::printf("    [%3u] %-20s%s\n", item.id, item.text.c_str(), StateText(item.state).c_str());
    }
}

void PrintButtonAndHelp(standin::FileManager &fm)
{
    std::printf("\nToolbar: ");
    if (!fm.hasButton()) {
        std::printf("no button\n");
    } else {
        const EXT_BUTTON &b = fm.toolbar.lpButtons[0];
        char help[128] = "";
        LoadStringA(fm.module(), b.idsHelp, help, sizeof help);
        BITMAP bm{};
        GetObjectA(fm.buttonImage, sizeof bm, &bm);
        std::printf("one button for command %u, bitmap %u (%ldx%ld), help \"%s\"\n", b.idCommand,
                    fm.toolbar.idBitmap, bm.bmWidth, bm.bmHeight, help);
    }
    std::printf("\nStatus-bar help:\n");
    std::printf("    menu \"%s\": %s\n", fm.menuTitle().c_str(), fm.Help(-1).c_str());
    for (int id : {1, 2})
        std::printf("    item %d: %s\n", id, fm.Help(id).c_str());
}

// Saves what a window shows.
bool SavePicture(HWND hwnd, const std::string &path)
{
    RECT r;
    GetWindowRect(hwnd, &r);
    return picture::SaveScreen(r, path);
}

// The open menu's picture, taken from a timer that the menu's own loop
// dispatches once the drop-down is up, which then closes the menu.
struct MenuShot {
    HWND frame = nullptr;
    std::string path;
    int ticks = 0;
    bool shown = false;
    bool saved = false;
};
MenuShot *menuShot = nullptr;

void CALLBACK ShootMenu(HWND, UINT, UINT_PTR timer, DWORD)
{
    MenuShot &shot = *menuShot;
    HWND popup = FindWindowA("#32768", nullptr); // the class of every drop-down menu
    const bool up = popup && IsWindowVisible(popup) &&
                    reinterpret_cast<HMENU>(SendMessageA(popup, MN_GETHMENU, 0, 0)) == GetSubMenu(GetMenu(shot.frame), 0);
    shot.ticks++;
    if (!up && shot.ticks < 100)
        return; // not yet; up to 5 s
    if (up) {
        shot.shown = true;
        RedrawWindow(shot.frame, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
        RedrawWindow(popup, nullptr, nullptr, RDW_UPDATENOW);
        RECT frame, menu, both;
        GetWindowRect(shot.frame, &frame);
        GetWindowRect(popup, &menu);
        UnionRect(&both, &frame, &menu);
        shot.saved = picture::SaveScreen(both, shot.path);
    }
    KillTimer(nullptr, timer);
    EndMenu();
}

// The caption buttons' symbols are drawn in Wine's own Marlett font, which
// Debian's Wine leaves out of a new prefix's fonts; without it they show as
// the letters "0 1 r". Taken in for this program alone.
void AddSymbolFont()
{
    if (AddFontResourceExA("Z:\\usr\\share\\wine\\fonts\\marlett.ttf", FR_PRIVATE, nullptr) == 0)
        std::printf("(Wine's Marlett font was not found: in the pictures, the caption buttons show letters.)\n\n");
}

// Shows the stand-in's window, drops its "Hex" menu down as the user's
// Alt+X does, and saves a picture of the window with the menu open.
bool ShowMenuPicture(standin::FileManager &fm, const std::string &path)
{
    HWND frame = fm.window();
    SetWindowPos(frame, HWND_TOP, 40, 40, 360, 220, SWP_SHOWWINDOW);
    SetForegroundWindow(frame);
    UpdateWindow(frame);
    fm.Pump();

    MenuShot shot;
    shot.frame = frame;
    shot.path = path;
    menuShot = &shot;
    fm.OpenMenu(); // what File Manager tells the extension as the menu drops down
    UINT_PTR timer = SetTimer(nullptr, 0, 50, ShootMenu);
    std::printf("\nPressing Alt+X ...\n");
    SendMessageA(frame, WM_SYSCOMMAND, SC_KEYMENU, 'x'); // returns when the menu is closed
    KillTimer(nullptr, timer);
    menuShot = nullptr;
    ShowWindow(frame, SW_HIDE);
    fm.Pump();
    std::printf("    menu %s; picture %s %s\n", shot.shown ? "dropped down" : "did NOT drop down",
                shot.saved ? "saved to" : "NOT saved to", path.c_str());
    return shot.saved;
}

bool ShowAbout(standin::FileManager &fm, const std::string &picture)
{
    std::printf("\nChoosing \"%s\" ...\n", fm.MenuItems().back().text.c_str());
    bool saved = false;
    zvtest::DialogWatcher watcher([&](HWND box) {
        RedrawWindow(box, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
        saved = SavePicture(box, picture);
        zvtest::DialogWatcher::PressOk(box);
    });
    fm.ChooseItem(UINT(fm.MenuItems().size() - 1));
    for (const zvtest::SeenDialog &d : watcher.seen()) {
        std::printf("    box \"%s\" at %ld,%ld, %ldx%ld; closed with OK\n", d.caption.c_str(), d.rect.left,
                    d.rect.top, d.rect.right - d.rect.left, d.rect.bottom - d.rect.top);
    }
    std::printf("    picture %s %s\n", saved ? "saved to" : "NOT saved to", picture.c_str());
    return saved;
}

// A file of that name (UTF-8) in the Windows temp folder; its path.
std::string TempFile(const char *name)
{
    WCHAR temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::string path = standin::Utf8(temp) + name;
    HANDLE h = CreateFileW(standin::Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(h, name, DWORD(std::strlen(name)), &written, nullptr);
    CloseHandle(h);
    return path;
}

const char kSnapshot[] = "\xD1\x81\xD0\xBD\xD0\xB8\xD0\xBC\xD0\xBE\xD0\xBA.bin"; // Cyrillic: outside code page 1252

// Names in UTF-8.
std::vector<std::string> SampleFiles()
{
    std::vector<std::string> files;
    for (const char *name : {"boot sector.bin", "KERNEL.EXE", "caf\xC3\xA9 menu.txt", kSnapshot})
        files.push_back(TempFile(name));
    return files;
}

// Whether a UTF-8 name has characters that the ANSI code page cannot write.
bool OutsideAnsi(const std::string &utf8)
{
    BOOL lost = FALSE;
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, standin::Wide(utf8).c_str(), -1, nullptr, 0, nullptr, &lost);
    return lost != FALSE;
}

// Prints each box a command showed, with its caption and text, as the user
// reads it before closing it with OK.
void PrintBoxes(const std::vector<zvtest::SeenDialog> &seen)
{
    for (const zvtest::SeenDialog &d : seen) {
        std::string text = d.text;
        for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 9))
            text.replace(at, 1, "\n        ");
        std::printf("    box [%s]:\n        %s\n", d.caption.c_str(), text.c_str());
    }
    if (seen.empty())
        std::printf("    no message\n");
}

// Runs one command of the user's and prints each box it showed, closed
// with OK as the user would.
void ShowBoxes(const std::function<void()> &command)
{
    zvtest::DialogWatcher watcher;
    command();
    PrintBoxes(watcher.seen());
}

// Each case of the README's "What the user sees", in its order.
void ShowCases(standin::FileManager &fm, const std::string &editor)
{
    auto hexEdit = [&] { fm.ChooseItem(0); };
    const std::vector<std::string> one = {TempFile("one.bin")};
    int n = 0;
    auto heading = [&](const char *what) { std::printf("\n%d. %s\n", ++n, what); };
    std::printf("\nWhat the user sees when something is in the way (each box closed with OK):\n");

    heading("No Path in WIN.INI's [Zolvane] section:");
    fm.selection = one;
    WriteProfileStringA("Zolvane", "Path", nullptr);
    ShowBoxes(hexEdit);

    heading("A Path of 300 characters in WIN.INI:");
    WriteProfileStringA("Zolvane", "Path", (editor + " " + std::string(300 - editor.size() - 1, 'x')).c_str());
    ShowBoxes(hexEdit);

    heading("A Path that would start another program: the editor missing, with a C:\\Program.exe that WinExec would run in its place:");
    WriteProfileStringA("Zolvane", "Path", "C:\\Program Files\\No Such Zolvane\\ZOLVANE.EXE");
    CopyFileA(editor.c_str(), "C:\\Program.exe", FALSE);
    ShowBoxes(hexEdit);
    DeleteFileA("C:\\Program.exe");
    WriteProfileStringA("Zolvane", "Path", editor.c_str());

    heading("Nothing selected, and the toolbar button pressed:");
    fm.selection.clear();
    ShowBoxes([&] { fm.ClickButton(); });

    heading("A host that reports 4294967295 selected items:");
    fm.selection = one;
    fm.count = 0xFFFFFFFFu;
    ShowBoxes(hexEdit);
    fm.count.reset();

    heading("A zv.ini that cannot be written (here: a folder of that name):");
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, MAX_PATH);
    std::string list = std::string(windows) + "\\zv.ini";
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, "zv.ini");
    DeleteFileA(list.c_str());
    CreateDirectoryA(list.c_str(), nullptr); // no profile write can replace a folder
    ShowBoxes(hexEdit);
    RemoveDirectoryA(list.c_str());

    heading("An editor that does not start:");
    // No space in it: for one, a planted C:\Program.exe would run instead.
    WriteProfileStringA("Zolvane", "Path", "C:\\NoSuchZolvane\\ZOLVANE.EXE");
    ShowBoxes(hexEdit);
    WriteProfileStringA("Zolvane", "Path", editor.c_str());

    heading("A name outside the ANSI code page, on a volume without short names:");
    std::printf("    (the volume is modelled: Wine gives every file a short name; the other\n"
                "    file is handed over, and the editor starts)\n");
    fm.selection = {one[0], TempFile(kSnapshot)};
    {
        zvtest::NoShortNames noShortNames(fm.module());
        ShowBoxes(hexEdit);
    }

    heading("A name that the host hands over without its end (no NUL in the record):");
    fm.selection = {one[0], "C:\\data\\" + std::string(300, 'n') + ".bin"};
    fm.unterminated = {1};
    ShowBoxes(hexEdit);
    fm.unterminated.clear();

    heading("The About box, ticked and OK, while WINFILE.INI cannot be written:");
    const std::string profile = standin::FileManager::TodayProfilePath();
    std::printf("    (another program holds %s open)\n", profile.c_str());
    const bool hadProfile = GetFileAttributesA(profile.c_str()) != INVALID_FILE_ATTRIBUTES;
    WritePrivateProfileStringA("AddOns", "Zolvane", (standin::ProgramFolder() + "ZVFMGR.dll").c_str(), profile.c_str());
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, profile.c_str());
    HANDLE held = CreateFileA(profile.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    zvtest::DialogWatcher watcher([](HWND box) {
        SendDlgItemMessageA(box, 1000, BM_SETCHECK, BST_CHECKED, 0); // the About box's tick box
        zvtest::DialogWatcher::PressOk(box);
    });
    fm.ChooseItem(UINT(fm.MenuItems().size() - 1));
    PrintBoxes(watcher.seen());
    CloseHandle(held);
    if (hadProfile)
        WritePrivateProfileStringA("AddOns", "Zolvane", nullptr, profile.c_str());
    else
        DeleteFileA(profile.c_str());
    WriteProfileStringA(nullptr, nullptr, nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    standin::Host host = standin::Host::NT;
    std::vector<std::string> files;
    std::string aboutPicture, pictures;
    bool cases = false;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        if (arg == "--today")
            host = standin::Host::Today;
        else if (arg == "--cases")
            cases = true;
        else if (arg == "--about" && i + 1 < argc)
            aboutPicture = argv[++i];
        else if (arg == "--pictures" && i + 1 < argc)
            pictures = argv[++i];
        else
            files.push_back(arg);
    }
    if (files.empty())
        files = SampleFiles();
    if (!pictures.empty()) {
        CreateDirectoryA(pictures.c_str(), nullptr); // may be there already
        if (aboutPicture.empty())
            aboutPicture = pictures + "\\about.png";
    }
    if (!aboutPicture.empty())
        AddSymbolFont();

    // File Manager of Windows NT is a 32-bit program: a 64-bit DLL only
    // ever meets today's.
    if (sizeof(void *) == 8 && host == standin::Host::NT) {
        std::printf("(File Manager of Windows NT is 32-bit only: the 64-bit DLL is driven as today's File\n"
                    "Manager drives it, as with --today.)\n\n");
        host = standin::Host::Today;
    }
    standin::FileManager fm(host);
    std::string dll = standin::ProgramFolder() + "ZVFMGR.dll";
    std::printf("Stand-in File Manager (%s host, %d-bit) loads %s\n",
                host == standin::Host::NT ? "Windows NT" : "today's", int(sizeof(void *) * 8), dll.c_str());
    if (!fm.Load(dll)) {
        std::printf("The extension was not loaded.\n");
        return 1;
    }
    std::printf("\n");
    PrintMenu(fm, "as loaded");
    PrintButtonAndHelp(fm);

    fm.OpenMenu();
    std::printf("\n");
    PrintMenu(fm, "opened with nothing selected");

    fm.selection = files;
    std::printf("\nSelected in File Manager:\n");
    for (const std::string &f : files)
        std::printf("    %s\n", f.c_str());
    fm.OpenMenu();
    std::printf("\n");
    PrintMenu(fm, "opened with this selection");
    bool picturesSaved = true;
    if (!pictures.empty())
        picturesSaved = ShowMenuPicture(fm, pictures + "\\hex-menu.png");

    // WIN.INI [Zolvane] Path names the stand-in editor.
    std::string editor = standin::StandInEditor();
    WriteProfileStringA("Zolvane", "Path", editor.c_str());
    WriteProfileStringA(nullptr, nullptr, nullptr);
    std::string record = standin::PrepareEditorRecord();

    std::printf("\nChoosing \"%s\" ...\n", fm.MenuItems().front().text.c_str());
    ShowBoxes([&] { fm.ChooseItem(0); });
    bool outside = false;
    for (const std::string &f : files)
        outside = outside || OutsideAnsi(f);
    if (outside && host == standin::Host::NT)
        std::printf("    (Windows NT's File Manager hands names over only in the ANSI code page, %u\n"
                    "    here, and writes \"?\" for each character that the code page lacks: such a\n"
                    "    name names no file, so ZVFMGR leaves it out and says so. Today's File\n"
                    "    Manager, --today, hands over the whole name, and ZVFMGR passes the file\n"
                    "    under its short name.)\n",
                    GetACP());
    auto got = standin::WaitForEditorRecord(record);
    if (!got) {
        std::printf("The editor did not start.\n");
        return 1;
    }
    std::printf("\nThe editor received:\n    command line: %s\n    Count=%s\n", got->command.c_str(),
                got->count.c_str());
    // The editor reads ANSI names; printed here in UTF-8.
    for (size_t i = 0; i < got->names.size(); i++) {
        WCHAR wide[MAX_PATH] = L"";
        MultiByteToWideChar(CP_ACP, 0, got->names[i].c_str(), -1, wide, MAX_PATH);
        std::printf("    %zu=%s\n", i, standin::Utf8(wide).c_str());
    }

    // The About box before the cases: the last of them removes the menu.
    if (!aboutPicture.empty())
        picturesSaved = ShowAbout(fm, aboutPicture) && picturesSaved;
    if (cases)
        ShowCases(fm, editor);
    return picturesSaved ? 0 : 1;
}
