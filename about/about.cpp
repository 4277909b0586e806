/*
 * Command 2: the About box. OK with "Remove this menu" ticked takes the
 * extension out of File Manager (removal.cpp).
 */
#include "about.h"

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
                RemoveFromFileManager(hDlg);
            EndDialog(hDlg, 0);
        } else if (wParam == IDCANCEL) {
            EndDialog(hDlg, 0);
        }
        return TRUE;

    default:
        return FALSE;
    }
}
