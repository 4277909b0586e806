/*
 * The File Manager extension interface, as ZVFMGR uses and relies on it:
 * the events File Manager sends to FMExtensionProc, the records those
 * events carry, the messages an extension sends or posts back, and the
 * registry key that lists the installed extensions.
 *
 * The records keep the host's own layouts (natural alignment), so they
 * measure differently on i386 and on 64-bit Windows (x86-64 and ARM64,
 * whose layouts are the same); the sizes are checked below.
 */
#ifndef ZVFMGR_FMHOST_H
#define ZVFMGR_FMHOST_H

#include <windows.h>

#include <stddef.h>

/* Events: the second argument of FMExtensionProc. Commands 1..99 are the
   extension's own item identifiers, without File Manager's offset. */
#define FMEVENT_LOAD        100
#define FMEVENT_UNLOAD      101
#define FMEVENT_INITMENU    102
#define FMEVENT_TOOLBARLOAD 105
#define FMEVENT_HELPSTRING  106

/* Messages to File Manager's window.

   The short-name pair counts and lists only the selected items that have
   an 8.3 name or alias, gives the alias, and converts it to the ANSI code
   page with "?" for what does not convert. The long-name forms count and
   list every selected item under its long name, in one index space; the
   wide one is answered by today's File Manager only. ZVFMGR asks the
   long-name forms. */
#define FM_GETSELCOUNT       (WM_USER + 0x202) /* 0x602: items with a short name */
#define FM_GETSELCOUNTLFN    (WM_USER + 0x203) /* 0x603: every selected item */
#define FM_GETFILESEL        (WM_USER + 0x204) /* 0x604: wParam index, lParam FMS_GETFILESEL*, short name */
#define FM_GETFILESELLFN     (WM_USER + 0x205) /* 0x605: the same, long name */
#define FM_RELOAD_EXTENSIONS (WM_USER + 0x207) /* 0x607: posted to the "WFS_Frame" window */
#define FM_GETFILESELLFNW    (WM_USER + 0x215) /* 0x615: lParam FMS_GETFILESELW*, long name */

#define MENU_TEXT_LEN 40

/* File Manager's frame window class, the target of FM_RELOAD_EXTENSIONS. */
#define FM_FRAME_CLASS "WFS_Frame"

/* File Manager's list of extensions, under HKEY_LOCAL_MACHINE. */
#define FM_ADDONS_KEY "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\File Manager\\AddOns"

/* Today's File Manager keeps its list in the [AddOns] section of its own
   profile file instead: %APPDATA%\Microsoft\Winfile\WINFILE.INI, else
   %APPDATA%\WINFILE.INI, else WINFILE.INI in the Windows directory. */
#define FM_PROFILE_NAME    "WINFILE.INI"
#define FM_PROFILE_FOLDER  "\\Microsoft\\Winfile"
#define FM_PROFILE_ADDONS  "AddOns"

/* FMEVENT_LOAD: the extension fills in its menu. */
typedef struct tagFMS_LOAD {
    DWORD dwSize;                    /* written: size of this record */
    CHAR  szMenuName[MENU_TEXT_LEN]; /* written: title of the drop-down menu */
    HMENU hMenu;                     /* written: the items under that title */
    UINT  wMenuDelta;                /* offset File Manager gives the item identifiers */
} FMS_LOAD;

/* One toolbar button of an extension. */
typedef struct tagEXT_BUTTON {
    WORD idCommand; /* the extension's own command identifier */
    WORD idsHelp;   /* string resource shown as the button's help */
    WORD fsStyle;   /* 0: a plain push button */
} EXT_BUTTON;

/* FMEVENT_TOOLBARLOAD: the extension hands over its button table. */
typedef struct tagFMS_TOOLBARLOAD {
    DWORD       dwSize;
    EXT_BUTTON *lpButtons;
    WORD        cButtons;
    WORD        cBitmaps;
    WORD        idBitmap; /* bitmap resource of the extension's module */
    HBITMAP     hBitmap;  /* or a bitmap handle, when idBitmap is 0 */
} FMS_TOOLBARLOAD;

/* FMEVENT_HELPSTRING: status-bar text for the title (-1) or an item. */
typedef struct tagFMS_HELPSTRING {
    INT   idCommand;
    HMENU hMenu;
    CHAR  szHelp[128];
} FMS_HELPSTRING;

/* FM_GETFILESEL: one selected item. */
typedef struct tagFMS_GETFILESEL {
    FILETIME ftTime;
    DWORD    dwSize;
    BYTE     bAttr;
    CHAR     szName[260];
} FMS_GETFILESEL;

/* FM_GETFILESELLFNW: the same record with a wide name. */
typedef struct tagFMS_GETFILESELW {
    FILETIME ftTime;
    DWORD    dwSize;
    BYTE     bAttr;
    WCHAR    szName[260];
} FMS_GETFILESELW;

#ifdef _WIN64
static_assert(sizeof(FMS_LOAD) == 64, "FMS_LOAD is 64 bytes on x86-64 and ARM64");
static_assert(sizeof(FMS_TOOLBARLOAD) == 32, "FMS_TOOLBARLOAD is 32 bytes on x86-64 and ARM64");
static_assert(sizeof(FMS_HELPSTRING) == 144, "FMS_HELPSTRING is 144 bytes on x86-64 and ARM64");
#else
static_assert(sizeof(FMS_LOAD) == 52, "FMS_LOAD is 52 bytes on i386");
static_assert(sizeof(FMS_TOOLBARLOAD) == 20, "FMS_TOOLBARLOAD is 20 bytes on i386");
static_assert(sizeof(FMS_HELPSTRING) == 136, "FMS_HELPSTRING is 136 bytes on i386");
#endif
static_assert(sizeof(EXT_BUTTON) == 6, "EXT_BUTTON is three 16-bit fields");
static_assert(sizeof(FMS_GETFILESEL) == 276, "FMS_GETFILESEL is 276 bytes");
static_assert(sizeof(FMS_GETFILESELW) == 536, "FMS_GETFILESELW is 536 bytes");
static_assert(offsetof(FMS_GETFILESELW, szName) == 14, "FMS_GETFILESELW's name follows bAttr at 14");

/* The exported callback, as File Manager declares it. */
typedef LONG (WINAPI *FM_EXT_PROC)(HWND, WPARAM, LPARAM);

#endif
