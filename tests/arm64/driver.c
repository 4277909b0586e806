/*
 * The ARM64 DLL under ARM64 Wine, driven as today's File Manager drives it.
 *
 * One program runs every case in turn, in one Wine session, since each
 * start of Wine in the emulator takes long. A window of File Manager's
 * frame class stands for File Manager: it loads the real ZVFMGR.dll beside
 * this program, takes its menu under the title it gives and renumbers the
 * items into its own range, and answers the selection messages from the
 * selection that the case sets. The stand-in editor beside this program
 * records what the hand-off gave it.
 *
 * Each check that fails prints the case, what was checked, the expected
 * and what came back; the exit code is the number of failed cases. With
 * --fail-on-purpose it runs only a case that fails, so that a test of the
 * runner (arm64.runner) sees a failing driver's status come back.
 */
#include "arm64test.h"

#include <assert.h> /* static_assert, for the record sizes of fmhost.h */
#include <string.h>

#include "../../extension/fmhost.h"
#include "../../resources/resource.h"

/* --- Checks ------------------------------------------------------------------ */

static const char *caseName = "";
static int caseFailed;

static void Fail(const char *what, const char *expected, const char *got)
{
    /* Piece by piece: wsprintfA writes no more than 1024 characters. */
    Out("FAIL ");
    Out(caseName);
    Out(": ");
    Out(what);
    Out("\n    expected: ");
    Out(expected);
    Out("\n    got:      ");
    Out(got);
    Out("\n");
    caseFailed = 1;
}

static void CheckText(const char *what, const char *expected, const char *got)
{
    if (strcmp(expected, got) != 0)
        Fail(what, expected, got);
}

static void CheckNumber(const char *what, LONG_PTR expected, LONG_PTR got)
{
    char e[32], g[32];

    if (expected == got)
        return;
    wsprintfA(e, "%ld (0x%lX)", (long)expected, (unsigned long)expected);
    wsprintfA(g, "%ld (0x%lX)", (long)got, (unsigned long)got);
    Fail(what, e, g);
}

static void CheckTrue(const char *what, BOOL condition, const char *expected, const char *got)
{
    if (!condition)
        Fail(what, expected, got);
}

/* --- File Manager ------------------------------------------------------------- */

/* Today's File Manager numbers the first extension's items from 700. */
#define HOST_DELTA 700
#define MOST_SELECTED 3

static struct {
    HWND window;
    HMENU menuBar, extMenu;
    HMODULE module;
    FM_EXT_PROC proc;
    char dll[MAX_PATH], folder[MAX_PATH];
    const char *selection[MOST_SELECTED];
    UINT selected;
} host;

static void FillItem(UINT index, char *name, size_t room)
{
    memset(name, 0, room);
    if (index < host.selected)
        lstrcpynA(name, host.selection[index], (int)room);
}

static LRESULT CALLBACK HostProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case FM_GETSELCOUNT:
    case FM_GETSELCOUNTLFN:
        return host.selected;
    case FM_GETFILESEL: {
        FMS_GETFILESEL *item = (FMS_GETFILESEL *)lParam;
        char name[MAX_PATH];
        FillItem((UINT)wParam, name, sizeof name);
        memset(item, 0, sizeof *item);
        if (GetShortPathNameA(name, item->szName, MAX_PATH) == 0)
            strcpy(item->szName, name);
        return (LRESULT)wParam;
    }
    case FM_GETFILESELLFN: {
        FMS_GETFILESEL *item = (FMS_GETFILESEL *)lParam;
        memset(item, 0, sizeof *item);
        FillItem((UINT)wParam, item->szName, MAX_PATH);
        return (LRESULT)wParam;
    }
    case FM_GETFILESELLFNW: {
        FMS_GETFILESELW *item = (FMS_GETFILESELW *)lParam;
        char name[MAX_PATH];
        FillItem((UINT)wParam, name, sizeof name);
        memset(item, 0, sizeof *item);
        MultiByteToWideChar(CP_ACP, 0, name, -1, item->szName, MAX_PATH);
        return (LRESULT)wParam;
    }
    case WM_COMMAND: {
        /* The user chose one of the extension's items: its own
           identifier, without the host's offset. */
        UINT id = LOWORD(wParam);
        if (host.proc != NULL && id > HOST_DELTA && id < HOST_DELTA + 100)
            host.proc(hwnd, id % 100, 0);
        return 0;
    }
    default:
        return DefWindowProcA(hwnd, message, wParam, lParam);
    }
}

static BOOL MakeHost(void)
{
    WNDCLASSA wc;

    memset(&wc, 0, sizeof wc);
    wc.lpfnWndProc = HostProc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.lpszClassName = FM_FRAME_CLASS;
    RegisterClassA(&wc);
    host.window = CreateWindowExA(0, FM_FRAME_CLASS, "File Manager (ARM64 stand-in)", WS_OVERLAPPEDWINDOW, 100, 100,
                                  640, 480, NULL, NULL, GetModuleHandleA(NULL), NULL);
    host.menuBar = CreateMenu();
    SetMenu(host.window, host.menuBar);

    DWORD length = GetModuleFileNameA(NULL, host.folder, MAX_PATH);
    while (length > 0 && host.folder[length - 1] != '\\')
        length--;
    host.folder[length] = '\0';
    wsprintfA(host.dll, "%sZVFMGR.dll", host.folder);
    return host.window != NULL;
}

static const char *MenuText(HMENU menu, UINT position, char *text, int size)
{
    text[0] = '\0';
    GetMenuStringA(menu, position, text, size, MF_BYPOSITION);
    return text;
}

/* --- Boxes --------------------------------------------------------------------- */

/* Every dialog and message box that this thread opens is seen by a CBT
   hook and acted on once its modal loop runs: the About box's OK button is
   pressed; any other box is unexpected, fails the case and is closed. */
static struct {
    HWND last;
    int seen;
    HWND about;
    char caption[128];
    HWND owner;
    char checkText[128];
    LRESULT checked;
    BOOL okLeftItOpen;
    const char *expected; /* the caption of a message box that a case expects */
    char text[512];       /* what that box said */
} boxes;

static void CALLBACK ActOnBox(HWND unused, UINT message, UINT_PTR timer, DWORD time)
{
    HWND box = boxes.last;

    (void)unused;
    (void)message;
    (void)time;
    KillTimer(NULL, timer);
    if (box == NULL || !IsWindow(box))
        return;
    if (strcmp(boxes.caption, "About Zolvane") == 0) {
        boxes.about = box;
        GetDlgItemTextA(box, IDC_REMOVEMENU, boxes.checkText, sizeof boxes.checkText);
        boxes.checked = SendDlgItemMessageA(box, IDC_REMOVEMENU, BM_GETCHECK, 0, 0);
        SendMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
        /* EndDialog hides the box at once; one that OK left open is
           closed here, so that the run goes on. */
        boxes.okLeftItOpen = IsWindowVisible(box);
        if (boxes.okLeftItOpen)
            EndDialog(box, 0);
        return;
    }
    char text[512] = "";
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    if (boxes.expected != NULL && strcmp(boxes.caption, boxes.expected) == 0)
        strcpy(boxes.text, text);
    else
        Fail("a box that no case expects", "no box", text);
    PostMessageA(box, WM_COMMAND, IDOK, 0);
}

static LRESULT CALLBACK BoxHook(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_ACTIVATE) {
        HWND hwnd = (HWND)wParam;
        char cls[16] = "";
        GetClassNameA(hwnd, cls, sizeof cls);
        if (hwnd != boxes.last && strcmp(cls, "#32770") == 0) {
            boxes.last = hwnd;
            boxes.seen++;
            GetWindowTextA(hwnd, boxes.caption, sizeof boxes.caption);
            boxes.owner = GetWindow(hwnd, GW_OWNER);
            SetTimer(NULL, 0, 10, ActOnBox);
        }
    }
    return CallNextHookEx(NULL, code, wParam, lParam);
}

/* --- The cases ----------------------------------------------------------------- */

/* The exports by name and by ordinal, and the image: ARM64, with LibMain
   as its entry point. */
static void Exports(void)
{
    static const struct {
        const char *name;
        WORD ordinal;
    } exports[] = {{"LibMain", 1}, {"WEP", 2}, {"FMExtensionProc", 3}};
    char what[128];

    host.module = LoadLibraryA(host.dll);
    if (host.module == NULL) {
        char error[32];
        wsprintfA(error, "error %lu", GetLastError());
        Fail(host.dll, "the DLL loads", error);
        return;
    }
    const BYTE *base = (const BYTE *)host.module;
    const IMAGE_NT_HEADERS *nt = (const IMAGE_NT_HEADERS *)(base + ((const IMAGE_DOS_HEADER *)base)->e_lfanew);
    CheckNumber("the image's machine", IMAGE_FILE_MACHINE_ARM64, nt->FileHeader.Machine);
    for (size_t i = 0; i < sizeof exports / sizeof exports[0]; i++) {
        FARPROC byName = GetProcAddress(host.module, exports[i].name);
        FARPROC byOrdinal = GetProcAddress(host.module, MAKEINTRESOURCEA(exports[i].ordinal));
        wsprintfA(what, "%s by name and by ordinal %u", exports[i].name, exports[i].ordinal);
        CheckTrue(what, byName != NULL && byName == byOrdinal, "one function", "none, or two");
    }
    CheckNumber("the entry point (RVA), LibMain's",
                (LONG_PTR)((const BYTE *)(void *)GetProcAddress(host.module, "LibMain") - base),
                (LONG_PTR)nt->OptionalHeader.AddressOfEntryPoint);
    host.proc = (FM_EXT_PROC)(void *)GetProcAddress(host.module, "FMExtensionProc");
}

/* FMEVENT_LOAD as today's File Manager sends it: the record's dwSize left
   unset, dwSize checked afterwards, and each item renumbered into the
   host's range. */
static void Load(void)
{
    static const struct {
        UINT id;
        const char *text;
    } items[] = {{IDM_HEXEDIT, "&Hex Edit File"}, {0, ""}, {IDM_ABOUT, "&About Zolvane..."}};
    FMS_LOAD load;
    char what[64], text[64];

    if (host.proc == NULL) {
        Fail("FMExtensionProc", "exported", "missing");
        return;
    }
    memset(&load, 0xCC, sizeof load);
    load.wMenuDelta = HOST_DELTA;
    CheckNumber("FMEVENT_LOAD's result", 1, host.proc(host.window, FMEVENT_LOAD, (LPARAM)&load));
    CheckNumber("dwSize", sizeof(FMS_LOAD), load.dwSize);
    load.szMenuName[MENU_TEXT_LEN - 1] = '\0';
    CheckText("szMenuName", "He&x", load.szMenuName);
    CheckNumber("wMenuDelta, the host's", HOST_DELTA, load.wMenuDelta);
    if (!IsMenu(load.hMenu)) {
        Fail("hMenu", "a menu", "none");
        return;
    }
    CheckNumber("the menu's items", 3, GetMenuItemCount(load.hMenu));
    for (UINT pos = 0; pos < 3; pos++) {
        wsprintfA(what, "item %u's identifier", pos);
        CheckNumber(what, items[pos].id, items[pos].id != 0 ? (LONG_PTR)GetMenuItemID(load.hMenu, (int)pos) : 0);
        wsprintfA(what, "item %u's text", pos);
        CheckText(what, items[pos].text, MenuText(load.hMenu, pos, text, sizeof text));
        if (items[pos].id == 0)
            CheckTrue("item 1", (GetMenuState(load.hMenu, pos, MF_BYPOSITION) & MF_SEPARATOR) != 0, "a separator",
                      "an item");
        else
            CheckTrue(what, GetSubMenu(load.hMenu, (int)pos) == NULL, "an item", "a drop-down");
    }

    /* Taken into the host's menu bar under its own numbers. */
    host.extMenu = load.hMenu;
    for (int pos = 0; pos < GetMenuItemCount(host.extMenu); pos++) {
        UINT id = GetMenuItemID(host.extMenu, pos);
        if (id == 0 || id == (UINT)-1)
            continue;
        MenuText(host.extMenu, (UINT)pos, text, sizeof text);
        DeleteMenu(host.extMenu, (UINT)pos, MF_BYPOSITION);
        InsertMenuA(host.extMenu, (UINT)pos, MF_BYPOSITION | MF_STRING, id % 100 + HOST_DELTA, text);
    }
    AppendMenuA(host.menuBar, MF_POPUP | MF_STRING, (UINT_PTR)host.extMenu, load.szMenuName);
    DrawMenuBar(host.window);
}

/* FMEVENT_INITMENU in today's form, the menu handle as the parameter: the
   hex-edit item's text and state follow the selection. */
static void InitMenu(void)
{
    static const char *const names[MOST_SELECTED] = {"C:\\one.bin", "C:\\two.bin", "C:\\three.bin"};
    static const struct {
        UINT selected;
        const char *text;
        BOOL grayed;
    } cases[] = {{0, "&Edit File", TRUE},
                 {1, "&Edit File", FALSE},
                 {2, "&Edit Files", FALSE},
                 {3, "&Edit Files", FALSE},
                 {0, "&Edit File", TRUE}};
    char what[96], text[64];

    if (host.extMenu == NULL) {
        Fail("the extension's menu", "loaded", "none");
        return;
    }
    for (int i = 0; i < MOST_SELECTED; i++)
        host.selection[i] = names[i];
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        host.selected = cases[i].selected;
        wsprintfA(what, "FMEVENT_INITMENU's result, %u selected", cases[i].selected);
        CheckNumber(what, 0, host.proc(host.window, FMEVENT_INITMENU, (LPARAM)host.extMenu));
        wsprintfA(what, "the hex-edit item's text, %u selected", cases[i].selected);
        CheckText(what, cases[i].text, MenuText(host.extMenu, 0, text, sizeof text));
        UINT state = GetMenuState(host.extMenu, 0, MF_BYPOSITION);
        wsprintfA(what, "the hex-edit item's state, %u selected", cases[i].selected);
        CheckTrue(what, ((state & MF_GRAYED) != 0) == cases[i].grayed, cases[i].grayed ? "grayed" : "enabled",
                  state & MF_GRAYED ? "grayed" : "enabled");
        wsprintfA(what, "the hex-edit item's identifier, %u selected", cases[i].selected);
        CheckNumber(what, HOST_DELTA + IDM_HEXEDIT, (LONG_PTR)GetMenuItemID(host.extMenu, 0));
    }
    host.selected = 0;
}

/* FMEVENT_TOOLBARLOAD: one button for the hex-edit command, its picture
   and its help text in the module's resources. */
static void Toolbar(void)
{
    FMS_TOOLBARLOAD toolbar;
    char text[128] = "";

    if (host.proc == NULL) {
        Fail("FMExtensionProc", "exported", "missing");
        return;
    }
    memset(&toolbar, 0, sizeof toolbar);
    toolbar.dwSize = sizeof toolbar;
    CheckNumber("FMEVENT_TOOLBARLOAD's result", 1, host.proc(host.window, FMEVENT_TOOLBARLOAD, (LPARAM)&toolbar));
    CheckNumber("dwSize", sizeof(FMS_TOOLBARLOAD), toolbar.dwSize);
    CheckNumber("cButtons", 1, toolbar.cButtons);
    CheckNumber("cBitmaps", 1, toolbar.cBitmaps);
    CheckNumber("idBitmap", IDB_TOOLBAR, toolbar.idBitmap);
    CheckTrue("hBitmap", toolbar.hBitmap == NULL, "none", "a bitmap");
    if (toolbar.lpButtons == NULL || toolbar.cButtons == 0) {
        Fail("lpButtons", "a table", "none");
        return;
    }
    CheckNumber("the button's command", IDM_HEXEDIT, toolbar.lpButtons[0].idCommand);
    CheckNumber("the button's help string", IDS_HEXEDIT_HELP, toolbar.lpButtons[0].idsHelp);
    CheckNumber("the button's style", 0, toolbar.lpButtons[0].fsStyle);
    HBITMAP picture = LoadBitmapA(host.module, MAKEINTRESOURCEA(toolbar.idBitmap));
    CheckTrue("the button's picture", picture != NULL, "bitmap idBitmap of the module", "none");
    LoadStringA(host.module, toolbar.lpButtons[0].idsHelp, text, sizeof text);
    CheckText("the button's help text", "Hex edit the selected file(s)", text);
}

/* FMEVENT_HELPSTRING for the title, both items and an identifier that is
   not the extension's, which keeps what the host put in szHelp. */
static void HelpString(void)
{
    static const struct {
        int id;
        const char *help;
    } cases[] = {{-1, "Zolvane File Manager Extension"},
                 {IDM_HEXEDIT, "Hex edit the selected file(s)"},
                 {IDM_ABOUT, "About Zolvane File Manager Extension"},
                 {3, "(the host's)"}};
    FMS_HELPSTRING help;
    char what[64];

    if (host.proc == NULL) {
        Fail("FMExtensionProc", "exported", "missing");
        return;
    }
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        memset(&help, 0, sizeof help);
        help.idCommand = cases[i].id;
        help.hMenu = host.extMenu;
        strcpy(help.szHelp, "(the host's)");
        wsprintfA(what, "FMEVENT_HELPSTRING's result for %d", cases[i].id);
        CheckNumber(what, 0, host.proc(host.window, FMEVENT_HELPSTRING, (LPARAM)&help));
        help.szHelp[sizeof help.szHelp - 1] = '\0';
        wsprintfA(what, "szHelp for %d", cases[i].id);
        CheckText(what, cases[i].help, help.szHelp);
    }
}

/* One line of the editor's record: the text after "key ". */
static BOOL RecordLine(const char *record, const char *key, char *value, size_t room)
{
    size_t keyLength = strlen(key);

    for (const char *line = record; *line != '\0';) {
        const char *end = strchr(line, '\n');
        size_t length = end != NULL ? (size_t)(end - line) : strlen(line);
        if (length > keyLength && strncmp(line, key, keyLength) == 0 && line[keyLength] == ' ') {
            size_t n = length - keyLength - 1 < room - 1 ? length - keyLength - 1 : room - 1;
            memcpy(value, line + keyLength + 1, n);
            value[n] = '\0';
            return TRUE;
        }
        line += length + (end != NULL ? 1 : 0);
    }
    value[0] = '\0';
    return FALSE;
}

/* Points the stand-in editor at a record file beside this program, with
   no list of an earlier hand-off in zv.ini and no earlier record. */
static void PrepareRecord(char recordPath[MAX_PATH])
{
    char partial[MAX_PATH + 8], list[MAX_PATH];

    WritePrivateProfileStringA(NULL, NULL, NULL, "zv.ini");
    GetWindowsDirectoryA(list, MAX_PATH);
    strcat(list, "\\zv.ini");
    DeleteFileA(list);
    wsprintfA(recordPath, "%seditor-record.txt", host.folder);
    wsprintfA(partial, "%s.partial", recordPath);
    DeleteFileA(recordPath);
    DeleteFileA(partial);
    SetEnvironmentVariableA("ZV_EDITOR_RECORD", recordPath);
}

/* The editor is a process of its own: a generous wait for its record,
   which, renamed into place, may be there a moment before it can be
   opened; only a record that opens ends the wait. */
static BOOL WaitForRecord(const char *recordPath, char *record, DWORD room)
{
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int i = 0; i < 1800; i++) {
        file = CreateFileA(recordPath, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
        if (file != INVALID_HANDLE_VALUE)
            break;
        Sleep(100);
    }
    if (file == INVALID_HANDLE_VALUE) {
        Fail("the editor's record", "written by the stand-in editor within 3 minutes", "none");
        return FALSE;
    }
    DWORD length = 0;
    ReadFile(file, record, room - 1, &length, NULL);
    CloseHandle(file);
    record[length] = '\0';
    return TRUE;
}

/* Three files with long names, chosen with "Hex Edit" in the host's menu:
   the stand-in editor starts with ":INI:" and reads exactly those names
   from zv.ini, which holds nothing else. */
static const char handOffFolder[] = "C:\\ZVFMGR on ARM64";
static const char *const handOffNames[MOST_SELECTED] = {
    "C:\\ZVFMGR on ARM64\\Quarterly report of the northern region.bin",
    "C:\\ZVFMGR on ARM64\\A second file, with a name longer than eight.dat",
    "C:\\ZVFMGR on ARM64\\the third file.with.several.dots.tar.gz"};

static void HandOff(void)
{
    static char record[8192];
    char editor[MAX_PATH], recordPath[MAX_PATH];
    char value[1024], expected[MAX_PATH + 16], key[16], what[64];
    static char section[4096];

    CreateDirectoryA(handOffFolder, NULL);
    for (int i = 0; i < MOST_SELECTED; i++) {
        HANDLE file =
            CreateFileA(handOffNames[i], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
        CheckTrue(handOffNames[i], file != INVALID_HANDLE_VALUE, "made", "cannot be made");
        CloseHandle(file);
        host.selection[i] = handOffNames[i];
    }
    host.selected = MOST_SELECTED;

    /* The editor, a file without an earlier list, and a record file. */
    wsprintfA(editor, "%szolvane-standin.exe", host.folder);
    WriteProfileStringA("Zolvane", "Path", editor);
    PrepareRecord(recordPath);

    int boxesBefore = boxes.seen;
    SendMessageA(host.window, WM_COMMAND, HOST_DELTA + IDM_HEXEDIT, 0);
    CheckNumber("boxes shown", 0, boxes.seen - boxesBefore);
    if (!WaitForRecord(recordPath, record, sizeof record))
        return;

    RecordLine(record, "program", value, sizeof value);
    CheckText("the program started", editor, value);
    RecordLine(record, "command", value, sizeof value);
    wsprintfA(expected, strchr(editor, ' ') != NULL ? "\"%s\" :INI:" : "%s :INI:", editor);
    CheckText("its command line", expected, value);
    RecordLine(record, "count", value, sizeof value);
    CheckText("Count, as the editor read it", "3", value);
    for (int i = 0; i < MOST_SELECTED; i++) {
        wsprintfA(key, "%d", i);
        RecordLine(record, key, value, sizeof value);
        wsprintfA(what, "name %d, as the editor read it", i);
        CheckText(what, handOffNames[i], value);
    }

    /* The section, whole: Count and the three names, nothing more. */
    WritePrivateProfileStringA(NULL, NULL, NULL, "zv.ini");
    DWORD got = GetPrivateProfileSectionA("OpenThis", section, sizeof section, "zv.ini");
    for (DWORD i = 0; i + 1 < got; i++)
        if (section[i] == '\0')
            section[i] = '|';
    wsprintfA(expected, "Count=3|0=%s|1=%s|2=%s", handOffNames[0], handOffNames[1], handOffNames[2]);
    CheckText("[OpenThis] of zv.ini, its lines joined by |", expected, section);
    host.selected = 0;
}

/* A Path without a folder, "zv.exe" or "zv.exe -x", with a zv.exe planted
   in the current directory, which File Manager sets to the folder of a
   file the user opens: the planted one never runs. With no zv.exe in the
   Windows folder nothing runs and "Error Loading Zolvane" names the Path;
   with one there, that one runs, by its full name in quotes. */
static void HandOffByName(void)
{
    static const char planted[] = "C:\\ZVFMGR on ARM64\\downloads";
    static const struct {
        const char *path;
        BOOL inWindows;
    } cases[] = {{"zv.exe", FALSE}, {"zv.exe -x", FALSE}, {"zv.exe -x", TRUE}};
    static char record[8192];
    char editor[MAX_PATH], inWindows[MAX_PATH], plantedZv[MAX_PATH], recordPath[MAX_PATH], here[MAX_PATH];
    char value[1024], expected[2 * MAX_PATH], what[128], list[MAX_PATH];

    wsprintfA(editor, "%szolvane-standin.exe", host.folder);
    GetWindowsDirectoryA(inWindows, MAX_PATH);
    strcat(inWindows, "\\zv.exe");
    wsprintfA(plantedZv, "%s\\zv.exe", planted);
    CreateDirectoryA(handOffFolder, NULL);
    CreateDirectoryA(planted, NULL);
    CheckTrue(plantedZv, CopyFileA(editor, plantedZv, FALSE), "planted", "cannot be copied");
    DeleteFileA(inWindows);
    CheckTrue(inWindows, GetFileAttributesA(inWindows) == INVALID_FILE_ATTRIBUTES, "absent", "there");
    GetCurrentDirectoryA(MAX_PATH, here);
    host.selection[0] = handOffNames[0];
    host.selected = 1;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        if (cases[i].inWindows)
            CheckTrue(inWindows, CopyFileA(editor, inWindows, TRUE), "copied", "cannot be copied");
        SetCurrentDirectoryA(planted);
        WriteProfileStringA("Zolvane", "Path", cases[i].path);
        PrepareRecord(recordPath);
        boxes.expected = "Error Loading Zolvane";
        boxes.text[0] = '\0';
        int boxesBefore = boxes.seen;
        SendMessageA(host.window, WM_COMMAND, HOST_DELTA + IDM_HEXEDIT, 0);
        boxes.expected = NULL;
        if (!cases[i].inWindows) {
            wsprintfA(what, "boxes shown for %s found only in the current directory", cases[i].path);
            CheckNumber(what, 1, boxes.seen - boxesBefore);
            wsprintfA(expected, "%s :INI:", cases[i].path);
            CheckText("the text of \"Error Loading Zolvane\"", expected, boxes.text);
            GetWindowsDirectoryA(list, MAX_PATH);
            strcat(list, "\\zv.ini");
            CheckTrue("zv.ini", GetFileAttributesA(list) == INVALID_FILE_ATTRIBUTES, "not written", "written");
            continue;
        }
        wsprintfA(what, "boxes shown for %s in the Windows folder", cases[i].path);
        CheckNumber(what, 0, boxes.seen - boxesBefore);
        if (!WaitForRecord(recordPath, record, sizeof record))
            continue;
        RecordLine(record, "program", value, sizeof value);
        CheckText("the program started", inWindows, value);
        RecordLine(record, "command", value, sizeof value);
        wsprintfA(expected, "\"%s\"%s :INI:", inWindows, cases[i].path + 6);
        CheckText("its command line", expected, value);
    }
    SetCurrentDirectoryA(here);
    WriteProfileStringA("Zolvane", "Path", NULL);
    host.selected = 0;
}

/* "About Zolvane..." in the host's menu: the About box opens, owned by
   File Manager's window, with its check box cleared, and OK closes it. */
static void About(void)
{
    int boxesBefore = boxes.seen;

    boxes.about = NULL;
    boxes.checkText[0] = '\0';
    boxes.checked = -1;
    boxes.okLeftItOpen = FALSE;
    SendMessageA(host.window, WM_COMMAND, HOST_DELTA + IDM_ABOUT, 0);
    CheckNumber("boxes shown", 1, boxes.seen - boxesBefore);
    if (boxes.about == NULL) {
        Fail("the About box", "\"About Zolvane\"", boxes.seen > boxesBefore ? boxes.caption : "none");
        return;
    }
    CheckTrue("the About box's owner", boxes.owner == host.window, "File Manager's window", "another window");
    CheckText("the check box's text", "&Remove this menu from the File Manager.", boxes.checkText);
    CheckNumber("the check box's state", BST_UNCHECKED, boxes.checked);
    CheckTrue("the About box after OK", !boxes.okLeftItOpen, "closed by OK", "left open");
    CheckTrue("the About box once the command returned", !IsWindow(boxes.about), "gone", "still there");
}

/* FMEVENT_UNLOAD with no window of the module open, then FreeLibrary, as
   File Manager does: the module is gone. */
static void Unload(void)
{
    if (host.proc == NULL) {
        Fail("FMExtensionProc", "exported", "missing");
        return;
    }
    CheckNumber("FMEVENT_UNLOAD's result", 0, host.proc(host.window, FMEVENT_UNLOAD, 0));
    for (int pos = GetMenuItemCount(host.menuBar) - 1; pos >= 0; pos--)
        if (GetSubMenu(host.menuBar, pos) == host.extMenu)
            RemoveMenu(host.menuBar, (UINT)pos, MF_BYPOSITION);
    DestroyMenu(host.extMenu);
    host.extMenu = NULL;
    host.proc = NULL;
    FreeLibrary(host.module);
    host.module = NULL;
    CheckTrue("the module after FreeLibrary", GetModuleHandleA(host.dll) == NULL, "freed",
              "still loaded: a window of it was taken for open");
}

/* --- __chkstk ------------------------------------------------------------------- */

/* A frame of several pages, which the compiler opens with a call to the
   image's __chkstk (extension/chkstk-arm64.S, the DLL's too). Windows
   commits a thread's stack a guard page at a time, so each page of the
   frame must be touched in turn, from the top down. Wine commits the
   whole stack, so a page skipped would fault nowhere; but Wine, as
   Windows, takes a guard page inside the stack that is touched for the
   stack's growth: it clears that page's guard and guards the page below,
   without an exception. So with every page of the frame guarded first, a
   page that no probe touched is one that is still guarded afterwards. */
#define FRAME_PAGES 16
#define PAGE 4096

static char *volatile frameBase; /* the deep frame's lowest byte, as it ran last */

static __attribute__((noinline)) void KeepFrame(char *frame)
{
    frameBase = frame;
}

/* The frame is not touched here: only __chkstk's probes touch it. */
static __attribute__((noinline)) void DeepFrame(void)
{
    char frame[FRAME_PAGES * PAGE];
    KeepFrame(frame);
}

static BOOL IsGuarded(const char *page)
{
    MEMORY_BASIC_INFORMATION info;

    return VirtualQuery(page, &info, sizeof info) == sizeof info && (info.Protect & PAGE_GUARD) != 0;
}

static void StackProbes(void)
{
    NT_TIB *tib;
    char what[96], got[64];
    DWORD old;

    __asm__ volatile("mov %0, x18" : "=r"(tib)); /* the TEB, whose start is its NT_TIB */
    void *stackLimit = tib->StackLimit;
    DeepFrame();
    char *low = frameBase;
    /* Every whole page of the frame but the three nearest this function's
       own frame, which the calls below may use themselves. */
    char *first = (char *)(((ULONG_PTR)low + PAGE - 1) & ~(ULONG_PTR)(PAGE - 1));
    char *last = (char *)(((ULONG_PTR)low + FRAME_PAGES * PAGE) & ~(ULONG_PTR)(PAGE - 1)) - 3 * PAGE;
    int pages = (int)((last - first) / PAGE) + 1;
    wsprintfA(got, "%d", pages);
    CheckTrue("pages of the frame to check", pages >= FRAME_PAGES - 4, "most of the frame's", got);
    CheckTrue("the guard pages set", VirtualProtect(first, (SIZE_T)pages * PAGE, PAGE_READWRITE | PAGE_GUARD, &old),
              "set", "refused");
    for (int i = 0; i < pages; i++) {
        wsprintfA(what, "page %d of %d below the frame's top, before the call", pages - i, pages);
        CheckTrue(what, IsGuarded(first + (SIZE_T)i * PAGE), "guarded", "not guarded");
    }

    DeepFrame();
    CheckTrue("the frame, as it ran again", frameBase == low, "at the same place", "elsewhere");
    for (int i = 0; i < pages; i++) {
        wsprintfA(what, "page %d of %d below the frame's top, after the call", pages - i, pages);
        CheckTrue(what, !IsGuarded(first + (SIZE_T)i * PAGE), "touched by a probe: no guard", "still guarded");
    }

    /* The stack as it was: no guard left in it, its limit where it was. */
    VirtualProtect(first - PAGE, (SIZE_T)(pages + 1) * PAGE, PAGE_READWRITE, &old);
    tib->StackLimit = stackLimit;
}

/* --- The runner's own status -------------------------------------------------------- */

/* A case that fails on purpose, run alone (--fail-on-purpose): the runner
   must report the driver's non-zero status. */
static void FailOnPurpose(void)
{
    CheckText("a check that fails on purpose", "expected", "what came back");
}

/* --- The run -------------------------------------------------------------------- */

static LONG WINAPI ReportCrash(EXCEPTION_POINTERS *info)
{
    char line[160];

    wsprintfA(line, "CRASH in case %s: exception 0x%lX at %p\n", caseName,
              (unsigned long)info->ExceptionRecord->ExceptionCode, info->ExceptionRecord->ExceptionAddress);
    Out(line);
    ExitProcess(100);
}

int RunProgram(void)
{
    typedef struct {
        const char *name;
        void (*run)(void);
    } CASE;
    static const CASE all[] = {
        {"exports", Exports},       {"load", Load},       {"initmenu", InitMenu},
        {"toolbar", Toolbar},       {"helpstring", HelpString}, {"handoff", HandOff},
        {"handoff-by-name", HandOffByName}, {"stack-probes", StackProbes}, {"about", About},
        {"unload", Unload},
    };
    static const CASE failing[] = {{"fails-on-purpose", FailOnPurpose}};
    const BOOL onPurpose = strstr(GetCommandLineA(), "--fail-on-purpose") != NULL;
    const CASE *cases = onPurpose ? failing : all;
    const size_t count = onPurpose ? sizeof failing / sizeof failing[0] : sizeof all / sizeof all[0];
    int failed = 0;
    char line[128];

    SetUnhandledExceptionFilter(ReportCrash);
    if (!MakeHost()) {
        Out("FAIL: the stand-in File Manager's window cannot be made\n");
        return 100;
    }
    HHOOK hook = SetWindowsHookExA(WH_CBT, BoxHook, NULL, GetCurrentThreadId());
    for (size_t i = 0; i < count; i++) {
        caseName = cases[i].name;
        caseFailed = 0;
        cases[i].run();
        failed += caseFailed;
        wsprintfA(line, "%s %s\n", caseFailed ? "failed" : "passed", caseName);
        Out(line);
    }
    UnhookWindowsHookEx(hook);
    DestroyWindow(host.window);
    wsprintfA(line, "%d of %d cases failed, with ZVFMGR.dll from %s\n", failed, (int)count, host.folder);
    Out(line);
    return failed;
}
