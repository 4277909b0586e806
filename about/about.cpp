/*
 * Command 2: the About box, and the removal of the extension from File
 * Manager when the user ticks "Remove this menu" and presses OK.
 */
#include "../extension/zvfmgr.h"

#include <string.h>

/* Places the box in the middle of its parent. The position stays signed:
   a box larger than its parent, or a parent on a monitor left of or above
   the primary one, gives negative coordinates, which SetWindowPos takes as
   they are. */
static void CentreOnParent(HWND hDlg)
{
    RECT dialog, parent;
    HWND hParent = GetParent(hDlg);

    if (hParent == NULL)
        return;
    GetWindowRect(hDlg, &dialog);
    GetWindowRect(hParent, &parent);
    int x = parent.left + ((parent.right - parent.left) - (dialog.right - dialog.left)) / 2;
    int y = parent.top + ((parent.bottom - parent.top) - (dialog.bottom - dialog.top)) / 2;
    SetWindowPos(hDlg, NULL, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

/* Today's File Manager keeps its add-on list in the [AddOns] section of its
   own profile file, found as it finds it: %APPDATA%\Microsoft\Winfile\
   WINFILE.INI, or %APPDATA%\WINFILE.INI when that folder does not exist,
   or WINFILE.INI in the Windows directory without APPDATA. Only the key
   "Zolvane" is deleted, and only from a file that exists. */
static void RemoveFromProfileList(void)
{
    char file[MAX_PATH + sizeof FM_PROFILE_FOLDER "\\" FM_PROFILE_NAME];
    DWORD length = GetEnvironmentVariableA("APPDATA", file, MAX_PATH);

    if (length >= MAX_PATH)
        return; /* a path no File Manager could use */
    if (length == 0) {
        length = GetWindowsDirectoryA(file, MAX_PATH);
        if (length == 0 || length >= MAX_PATH)
            return;
    } else {
        strcat(file, FM_PROFILE_FOLDER);
        DWORD attributes = GetFileAttributesA(file);
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            file[length] = '\0';
    }
    strcat(file, "\\" FM_PROFILE_NAME);
    if (GetFileAttributesA(file) == INVALID_FILE_ATTRIBUTES)
        return;
    WritePrivateProfileStringA(FM_PROFILE_ADDONS, "Zolvane", NULL, file);
}

/* Takes the extension out of both File Managers' add-on lists and asks File
   Manager to reload its extensions. Nothing is reported: a value that is
   missing or cannot be deleted leaves the list as it was. */
static void RemoveFromFileManager(void)
{
    HKEY key;

    RemoveFromProfileList();
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, FM_ADDONS_KEY, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, "Zolvane");
        RegCloseKey(key);
    }

    /* Posted, never sent: the box closes at once, and File Manager unloads
       this module only after the call that showed the box has returned. */
    HWND frame = FindWindowA(FM_FRAME_CLASS, NULL);
    if (frame != NULL)
        PostMessageA(frame, FM_RELOAD_EXTENSIONS, 0, 0);
}

INT_PTR CALLBACK AboutDlgProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam)
{
    (void)lParam;
    switch (message) {
    case WM_INITDIALOG:
        SendDlgItemMessageA(hDlg, IDC_REMOVEMENU, BM_SETCHECK, BST_UNCHECKED, 0);
        CentreOnParent(hDlg);
        return TRUE; /* the platform chooses the first focus */

    case WM_COMMAND:
        /* The whole wParam: a notification code in its high half makes it
           some other command, even with IDOK or IDCANCEL below it. */
        if (wParam == IDOK) {
            if (SendDlgItemMessageA(hDlg, IDC_REMOVEMENU, BM_GETCHECK, 0, 0) != 0)
                RemoveFromFileManager();
            EndDialog(hDlg, 0);
        } else if (wParam == IDCANCEL) {
            EndDialog(hDlg, 0);
        }
        return TRUE;

    default:
        return FALSE;
    }
}
