; The setup program of ZVFMGR: installs the three DLLs for the current user,
; without elevation, registers the one that fits today's File Manager in
; the [AddOns] section of its WINFILE.INI, and leaves an uninstaller with an
; entry under "Apps" / "Programs and Features".
;
; Every step is checked. A step that fails stops setup, which puts back
; what this run changed (an upgrade keeps the earlier installation as it
; was), says what failed, and ends with one of these exit codes:
;   0  installed: File Manager loads the new DLL from the path in WINFILE.INI
;   1  cancelled by the user
;   2  WINFILE.INI cannot be written
;   3  a folder or file of the installation cannot be written
;   4  a window of ZVFMGR is open in File Manager (close it and run setup
;      again), or an installed DLL is in use and cannot be replaced: File
;      Manager keeps it loaded (close File Manager and run setup again)
;   5  the folder's name does not survive in WINFILE.INI (characters outside
;      the ANSI code page) and the volume gives it no short name
;   6  /D= names a folder that setup cannot install to: not a full path in
;      the form Windows keeps, a character that Windows does not allow in
;      a name, two "%" (which cmd.exe would read as a variable), or a
;      folder so long that a path of the installation would pass 259
;      characters
;   7  the uninstall entry, or the RunOnce key, cannot be written
;   8  another setup or uninstall of ZVFMGR is running (it waits 10 s)
;   9  /FM32 and /FMX64 are given together, or /FMX64 on 32-bit Windows
;  10  the command line holds an option that setup does not take (one it
;      does not know, one with something attached, /D= without a folder):
;      nothing was changed
; The uninstaller:
;   0  removed
;   1  cancelled by the user
;   2  WINFILE.INI cannot be written: nothing was removed
;   3  removed and unregistered, but a DLL that File Manager still holds was
;      left; it goes at the next sign-in
;   8  another setup or uninstall of ZVFMGR is running (it waits 10 s)
;  10  "_?=" names a folder that the uninstaller cannot use (NSIS itself
;      ends with 2 for a relative or empty one, before the uninstaller runs)
;  11  the folder is not the registered installation's, or does not hold
;      this uninstaller: nothing was removed
;
; The script holds the pages and the two sections, each a list of named
; steps; the steps live in the include files of their concerns:
;   support.nsh    the log, failed steps, File Manager's reload and windows
;   folders.nsh    a folder's long form, one folder in any spelling, and
;                  the check of a folder to install to
;   cmdline.nsh    the command line's options
;   fmkind.nsh     which File Manager the DLL is for, and its page
;   lock.nsh       one run at a time, and removals queued for the sign-in
;   winfile.nsh    File Manager's lists of extensions and the registration
;   files.nsh      the folder, the files, and their removal
;   entry.nsh      the uninstall entry
;   uninstall.nsh  the uninstaller
;
; The build defines:
;   VERSION   the version, as "2.10"
;   FIXED     the same as a four-part number, as "2.1.0.0"
;   X86_DLL   the 32-bit ZVFMGR.dll
;   X64_DLL   the 64-bit ZVFMGR.dll
;   ARM64_DLL the ARM64 ZVFMGR.dll
;   OUTFILE   the setup program to make
;   ICON      the icon of the setup program and the uninstaller
;   LICENSE   the license shown before installing
;   URL       (optional) the release's web page, for the uninstall entry
;   FILES_BYTES the bytes of the three DLLs, for the space required
;   PANEL     the picture of the welcome and finish pages, 164 x 314
;   SIGN      (optional) a command that signs the file named by its last
;             argument
;
; Options, each matched whole and in any case, besides NSIS's own /S
; (silent), /NCRC and /D=FOLDER (where to install, given last; also taken
; in quotes, as "/D=FOLDER" or /D="FOLDER"):
;   /FM32     register the 32-bit DLL, for a 32-bit build of today's File
;             Manager on 64-bit Windows (x64 or ARM64)
;   /FMX64    register the 64-bit DLL, for an x64 build of today's File
;             Manager, run under emulation on Windows on ARM
; Without them it registers the DLL of the File Manager that runs (its
; process's kind), or of the one chosen on the wizard's page, and when
; none runs the DLL of the machine's own kind: ARM64 on Windows on ARM,
; 64-bit on x64 Windows, 32-bit on 32-bit Windows.

Unicode true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifdef SIGN
  !finalize '${SIGN} "%1"' = 0
  !uninstfinalize '${SIGN} "%1"' = 0
!endif

!include LogicLib.nsh
!include FileFunc.nsh
!include x64.nsh
!include MUI2.nsh
!include nsDialogs.nsh

!define PRODUCT   "Zolvane File Manager Extension"
!define PUBLISHER "Zolvane Project"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZVFMGR"
!define RUNONCE_KEY "Software\Microsoft\Windows\CurrentVersion\RunOnce"
!define NT_ADDONS_KEY "SOFTWARE\Microsoft\Windows NT\CurrentVersion\File Manager\AddOns"
!define ADDON_NAME "Zolvane"
!define FM_FRAME_CLASS "WFS_Frame"
!define FM_RELOAD_EXTENSIONS 0x607
!define FM_PACKAGE_FAMILY "Microsoft.WindowsFileManager_8wekyb3d8bbwe"
!define DEFAULT_DIR "$LOCALAPPDATA\Programs\Zolvane\ZVFMGR"
!define LOCK_NAME "Local\ZVFMGR.Setup." ; and the user's name
!define LOCK_WAIT 10000          ; ms that setup and the uninstaller wait for it
!define CLEANUP_LOCK_WAIT 60000  ; ms that the clean-up copy waits for it
!searchparse "${VERSION}" "" VERSION_MAJOR "." VERSION_MINOR

Name "${PRODUCT} ${VERSION}"
; After a failure the title says so (Stopped is set then), as the finished
; progress page's caption (see the pages).
Caption "$(^Name) Setup"
UninstallCaption "$(^Name) Uninstall"
BrandingText "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "${DEFAULT_DIR}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${FIXED}"
VIAddVersionKey /LANG=1033 "ProductName" "Zolvane"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) 2026 ${PUBLISHER}"

; --- Pages -------------------------------------------------------------------

; What the last page's header says, set by the steps.
Var Stopped     ; what the finished page's title adds once a step has failed
Var StoppedText ; setup's, once stopped: whether it had changed anything
Var UnDoneTitle ; the uninstaller's, once done: whether a file was left
Var UnDoneText

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${PANEL}"
!define MUI_WELCOMEFINISHPAGE_BITMAP_NOSTRETCH ; pixel for pixel, as it was drawn
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_NOAUTOCLOSE
!define MUI_UNFINISHPAGE_NOAUTOCLOSE

!define MUI_WELCOMEPAGE_TEXT "Setup will install $(^NameDA) for you, the current user: the $\"Hex$\" menu of File Manager, which hands the files selected in File Manager to the Zolvane hex editor. It needs no administrator rights.$\r$\n$\r$\nFile Manager may stay open: the menu shows in it as soon as setup is done.$\r$\n$\r$\n$_CLICK"
; MUI2 gives its pages the caption " ", which the title would end with:
; each page's show function sets the title without it (PageCaption).
!define MUI_PAGE_CUSTOMFUNCTION_SHOW PageCaption
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_SHOW PageCaption
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE LeaveFolderPage
!define MUI_PAGE_CUSTOMFUNCTION_SHOW PageCaption
!insertmacro MUI_PAGE_DIRECTORY
Page custom KindPage KindPageLeave
!define MUI_PAGE_CUSTOMFUNCTION_SHOW PageCaption
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE InstFilesDone
!define MUI_INSTFILESPAGE_ABORTHEADER_TEXT "Installation Stopped"
!define MUI_INSTFILESPAGE_ABORTHEADER_SUBTEXT "$StoppedText"
!insertmacro MUI_PAGE_INSTFILES
SubCaption 4 "$Stopped" ; MUI2's is " "
!define MUI_PAGE_CUSTOMFUNCTION_SHOW PageCaption
!define MUI_FINISHPAGE_TEXT "$(^NameDA) is installed for you, the current user: File Manager shows the $\"Hex$\" menu, now if it runs, else when you start it.$\r$\n$\r$\nTo remove it, choose $(^NameDA) under $\"Apps$\" or $\"Programs and Features$\".$\r$\n$\r$\nClick Finish to close Setup."
!insertmacro MUI_PAGE_FINISH

!define MUI_PAGE_CUSTOMFUNCTION_SHOW un.PageCaption
!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_PAGE_CUSTOMFUNCTION_SHOW un.PageCaption
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE un.InstFilesDone
!undef MUI_INSTFILESPAGE_ABORTHEADER_TEXT ; MUI2 leaves the two set
!undef MUI_INSTFILESPAGE_ABORTHEADER_SUBTEXT
!define MUI_INSTFILESPAGE_ABORTHEADER_TEXT "Uninstallation Stopped"
!define MUI_INSTFILESPAGE_ABORTHEADER_SUBTEXT "Nothing was removed."
; After an uninstall that left a held DLL, the header says so (un.SayHeld).
!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "$UnDoneTitle"
!define MUI_INSTFILESPAGE_FINISHHEADER_SUBTEXT "$UnDoneText"
!insertmacro MUI_UNPAGE_INSTFILES
UninstallSubCaption 2 "$Stopped"

!insertmacro MUI_LANGUAGE "English"

; --- State that lives across the steps of setup ---------------------------------

; File Manager's lists (winfile.nsh)
Var WinfileIni   ; today's File Manager's profile file
Var MadeFolder   ; the folder of it that this run made, or ""
Var NewIniFile   ; "1" when WINFILE.INI was missing before this run
Var NewSection   ; "1" when its [AddOns] section was missing before this run
Var OldReg       ; what WINFILE.INI named before, or ""
Var Unregistered ; "1" once this run took OldReg out of WINFILE.INI
Var IniChanged   ; "1" once this run wrote its own key
Var Registered   ; what WINFILE.INI names: DllPath or its short form
Var PackagedIni  ; the Store's File Manager's WINFILE.INI, or "" when it has none
Var PackagedNewSection   ; as the four above, for that file
Var PackagedOldReg
Var PackagedUnregistered
Var PackagedChanged
Var PackagedRegistered

; The files (files.nsh)
Var DllArch  ; the folder of the DLL that File Manager is to load: x86, x64
             ; or arm64
Var DllWhat  ; its width, as the log says it
Var DllPath  ; that DLL
Var Levels   ; the folders this run made for INSTDIR, INSTDIR included
Var State86  ; for each file: "" untouched, "new" written, "replaced"
Var State64  ;   when the earlier one waits as FILE.old
Var StateA64
Var StateUn

; The earlier installation (entry.nsh)
Var OldDir         ; the installation that this one upgrades, or ""
Var OldLevels      ; the folders setup made for OldDir
Var OldAddOnsFile  ; the list the earlier installation registered in
Var OldPackagedFile
Var HadEntry       ; "1" when there was an entry before this run

; --- The concerns ---------------------------------------------------------------

!addincludedir "${__FILEDIR__}"
!include support.nsh
!include folders.nsh
!include cmdline.nsh
!include fmkind.nsh
!include lock.nsh
!include winfile.nsh
!include files.nsh
!include entry.nsh
!include uninstall.nsh

; --- Setup ---------------------------------------------------------------------------

Function .onInit
    Call MakePluginsDir
    Call ParseCommandLine
    !insertmacro TakeLockOrQuit "" "setup"
    ; What a killed run left: its plug-ins' folder, the removals it took
    ; out of RunOnce.
    Call RemoveStalePluginsDirs
    Call RequeueRemovals
    Call CheckFolder
    Call CountUninstallerSize
FunctionEnd

Section "ZVFMGR" SecMain
    SetDetailsPrint both
    SetOverwrite try ; a file that cannot be written is an error, with no box
    StrCpy $Failed ""
    !insertmacro Step ChooseDll
    !insertmacro Step CheckNoOpenWindow
    !insertmacro Step DequeueRemovals
    !insertmacro Step FindEarlierInstallation
    !insertmacro Step FindLists
    !insertmacro Step CountNewFolders
    !insertmacro Step ClaimFolder
    !insertmacro Step UnregisterEarlier
    !insertmacro Step PlaceFiles
    !insertmacro Step RegisterInLists
    Call UnclaimFolder
    !insertmacro Step WriteUninstallEntry
    Call DropDequeued
    Call RemoveEarlierFiles
    ; The "Hex" menu shows at once in a File Manager that is running.
    Call ReloadFileManagers
    DetailPrint "Asked File Manager to reload its extensions."
    Call FillProgress
    Return

failed:
    ; The reason in the list, where it is shown whole; the status line
    ; above it gets a short one (StoppedText).
    SetDetailsPrint listonly
    DetailPrint "$Reason"
    Call SayStopped
    MessageBox MB_OK|MB_ICONSTOP "$Reason" /SD IDOK
    SetOutPath $TEMP ; not in a folder that is to go, nor in PLUGINSDIR
    ; Put back what this run changed, the last change first.
    Call RemoveNewEntry
    Call UnregisterThisRun
    Call RestoreFiles
    Call ReregisterEarlier
    Call RemoveMadeFolders
    Call UnclaimFolder
    Call RequeueRemovals
    SetDetailsPrint both
    SetErrorLevel $Failed
    Abort "$StoppedText"
SectionEnd

; --- The uninstaller ------------------------------------------------------------------

Section "Uninstall"
    SetDetailsPrint none ; one line of its own for each step
    StrCpy $Failed ""
    Call un.ReadEntry
    !insertmacro Step un.Unregister
    Call un.RemoveListFiles
    Call un.RemoveNtValue
    Call un.RemoveInstalledFiles
    Call un.RemoveEntry
    Call un.SayHeld
    Call un.FillProgress
    SetDetailsPrint both
    Return

failed:
    !insertmacro Say "$Reason"
    MessageBox MB_OK|MB_ICONSTOP "$Reason" /SD IDOK
    SetDetailsPrint both
    SetErrorLevel $Failed
    Abort "Nothing was removed."
SectionEnd
