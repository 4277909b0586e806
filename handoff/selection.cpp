/*
 * The selection's names: what File Manager reports for each selected item,
 * and the name under which the editor, an ANSI program, can open it.
 *
 * File Manager is asked in the long-name forms of its interface, which list
 * every selected item under the name the user sees; its short-name forms
 * leave out the items without an 8.3 name and give aliases. An item whose
 * name cannot be written in the ANSI code page goes under its short form
 * when it has one that can; otherwise it is left out, and the warning built
 * here names it. So is an item whose record holds its name without the NUL
 * that ends it.
 */
#include "handoff.h"

#include <string.h>
#include <wchar.h>

/* name in the ANSI code page, when every character converts exactly and the
   result fits in 259 bytes. */
static BOOL ToAnsiExactly(const WCHAR *wide, char name[MAX_PATH])
{
    BOOL usedDefault = FALSE;
    int n;

    /* UTF-8 as the ANSI code page converts every valid name; it takes no
       default character, and refuses unpaired surrogates instead. */
    if (GetACP() == CP_UTF8)
        n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide, -1, name, MAX_PATH, NULL, NULL);
    else
        n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, name, MAX_PATH, NULL, &usedDefault);
    return n > 0 && !usedDefault;
}

/* A name that fills the whole record without its NUL was cut by the host:
   the part that is there may name another file, so it names none. The
   warning shows that part and "…". */
static void ShowCut(const WCHAR *part, SIZE_T length, WCHAR shown[SHOWN_LENGTH])
{
    memcpy(shown, part, length * sizeof(WCHAR));
    shown[length] = L'\x2026';
    shown[length + 1] = L'\0';
}

ITEM_KIND GetItemName(HWND hwnd, UINT index, char name[MAX_PATH], WCHAR shown[SHOWN_LENGTH])
{
    FMS_GETFILESELW wide;
    FMS_GETFILESEL ansi;
    WCHAR shortName[MAX_PATH];

    /* Records are cleared first: an item the host leaves unfilled must not
       take the name of the one before. */
    memset(&wide, 0, sizeof wide);
    SendMessageA(hwnd, FM_GETFILESELLFNW, index, (LPARAM)&wide);
    if (wmemchr(wide.szName, L'\0', MAX_PATH) == NULL) {
        ShowCut(wide.szName, MAX_PATH - 1, shown);
        return ITEM_UNNAMED;
    }
    if (wide.szName[0] != L'\0') {
        if (ToAnsiExactly(wide.szName, name))
            return ITEM_NAMED;
        DWORD n = GetShortPathNameW(wide.szName, shortName, MAX_PATH);
        if (n > 0 && n < MAX_PATH && ToAnsiExactly(shortName, name))
            return ITEM_NAMED;
        wcscpy(shown, wide.szName);
        return ITEM_UNNAMED;
    }

    /* File Manager of Windows NT may not answer the wide form. */
    memset(&ansi, 0, sizeof ansi);
    SendMessageA(hwnd, FM_GETFILESELLFN, index, (LPARAM)&ansi);
    if (memchr(ansi.szName, '\0', MAX_PATH) == NULL) {
        WCHAR part[MAX_PATH];
        int n = MultiByteToWideChar(CP_ACP, 0, ansi.szName, MAX_PATH - 1, part, MAX_PATH - 1);
        ShowCut(part, n > 0 ? (SIZE_T)n : 0, shown);
        return ITEM_UNNAMED;
    }
    if (ansi.szName[0] == '\0')
        return ITEM_ABSENT;
    /* File Manager writes "?" for a character it could not convert, and no
       Windows name holds one: such a name opens nothing. */
    if (strchr(ansi.szName, '?') != NULL) {
        if (MultiByteToWideChar(CP_ACP, 0, ansi.szName, -1, shown, MAX_PATH) == 0)
            shown[0] = L'\0';
        return ITEM_UNNAMED;
    }
    strcpy(name, ansi.szName);
    return ITEM_NAMED;
}

/* --- The warning that names the items left out -------------------------------- */

static const WCHAR LeftOutHeading[] =
    L"These files were not handed to Zolvane, because their names cannot be written in the system's ANSI code "
    L"page within 259 characters:";

static void Append(LEFT_OUT *leftOut, const WCHAR *text)
{
    SIZE_T length = wcslen(text);
    SIZE_T room = sizeof leftOut->text / sizeof leftOut->text[0] - 1 - leftOut->length;

    if (length > room)
        length = room;
    memcpy(leftOut->text + leftOut->length, text, length * sizeof(WCHAR));
    leftOut->length += length;
    leftOut->text[leftOut->length] = L'\0';
}

void ClearLeftOut(LEFT_OUT *leftOut)
{
    leftOut->count = 0;
    leftOut->length = 0;
    leftOut->text[0] = L'\0';
    Append(leftOut, LeftOutHeading);
}

void NoteLeftOut(LEFT_OUT *leftOut, const WCHAR *shown)
{
    if (leftOut->count++ >= MOST_NAMES_SHOWN)
        return;
    Append(leftOut, L"\n");
    Append(leftOut, shown);
}

void ShowLeftOut(HWND hwnd, LEFT_OUT *leftOut)
{
    WCHAR number[16];

    if (leftOut->count == 0)
        return;
    if (leftOut->count > MOST_NAMES_SHOWN) {
        _ultow(leftOut->count - MOST_NAMES_SHOWN, number, 10);
        Append(leftOut, L"\n\x2026 and ");
        Append(leftOut, number);
        Append(leftOut, L" more");
    }
    ShowMessageW(hwnd, leftOut->text, L"Zolvane", MB_OK | MB_ICONWARNING);
}
