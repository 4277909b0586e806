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
;   4  an installed DLL is in use and cannot be replaced: File Manager keeps
;      it loaded (close File Manager and run setup again)
;   5  the folder's name does not survive in WINFILE.INI (characters outside
;      the ANSI code page) and the volume gives it no short name
;   6  /D= names a folder that is not a full path
;   7  the uninstall entry cannot be written
;   8  /FM32 and /FMX64 are given together, or /FMX64 on 32-bit Windows
; The uninstaller:
;   0  removed
;   1  cancelled by the user
;   2  WINFILE.INI cannot be written: nothing was removed
;   3  removed and unregistered, but a DLL that File Manager still holds was
;      left; it goes at the next sign-in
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
;   URL       the release's web page, for the uninstall entry
;   SIGN      (optional) a command that signs the file named by its last
;             argument
;
; Options, besides NSIS's own /S (silent) and /D=FOLDER (where to install;
; also taken in quotes, as "/D=FOLDER" or /D="FOLDER"):
;   /FM32     register the 32-bit DLL, for a 32-bit build of today's File
;             Manager on 64-bit Windows (x64 or ARM64)
;   /FMX64    register the 64-bit DLL, for an x64 build of today's File
;             Manager, run under emulation on Windows on ARM
; Without them it registers the DLL of the machine's own kind: ARM64 on
; Windows on ARM, 64-bit on x64 Windows, 32-bit on 32-bit Windows.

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

!define PRODUCT   "Zolvane File Manager Extension"
!define PUBLISHER "Zolvane Project"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ZVFMGR"
!define RUNONCE_KEY "Software\Microsoft\Windows\CurrentVersion\RunOnce"
!define NT_ADDONS_KEY "SOFTWARE\Microsoft\Windows NT\CurrentVersion\File Manager\AddOns"
!define ADDON_NAME "Zolvane"
!define FM_FRAME_CLASS "WFS_Frame"
!define FM_RELOAD_EXTENSIONS 0x607
!define DEFAULT_DIR "$LOCALAPPDATA\Programs\Zolvane\ZVFMGR"
!searchparse "${VERSION}" "" VERSION_MAJOR "." VERSION_MINOR

Name "${PRODUCT} ${VERSION}"
; After a failure the title says so (Stopped is set then).
Caption "$(^Name) Setup$Stopped"
UninstallCaption "$(^Name) Uninstall$Stopped"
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

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_NOAUTOCLOSE
!define MUI_UNFINISHPAGE_NOAUTOCLOSE

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_DIRECTORY
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE InstFilesDone
!define MUI_INSTFILESPAGE_ABORTHEADER_TEXT "Installation Stopped"
!define MUI_INSTFILESPAGE_ABORTHEADER_SUBTEXT "Setup was stopped; what it had changed was put back."
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE un.InstFilesDone
!undef MUI_INSTFILESPAGE_ABORTHEADER_TEXT ; MUI2 leaves the two set
!undef MUI_INSTFILESPAGE_ABORTHEADER_SUBTEXT
!define MUI_INSTFILESPAGE_ABORTHEADER_TEXT "Uninstallation Stopped"
!define MUI_INSTFILESPAGE_ABORTHEADER_SUBTEXT "Nothing was removed."
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; --- State ---------------------------------------------------------------------

Var WinfileIni  ; today's File Manager's profile file
Var MadeFolder  ; the folder of it that this run made, or ""
Var Failed      ; the exit code of a failed step, or ""
Var Reason      ; what failed and why
Var Stopped     ; what the title adds once a step has failed

; --- Shared by setup and the uninstaller ----------------------------------------

; One line in the log while NSIS's own lines for each operation stay out.
!macro Say text
    SetDetailsPrint both
    DetailPrint "${text}"
    SetDetailsPrint none
!macroend

; Writes a profile file's cached changes out. Its answer means nothing (the
; flush reports a failure under Wine whatever happens): the write before
; it tells.
!macro FlushINI file
    FlushINI ${file}
    ClearErrors
!macroend

; Today's File Manager's WINFILE.INI, found as File Manager finds it:
; %APPDATA%\Microsoft\Winfile\WINFILE.INI when that folder exists or one
; CreateDirectory makes it (never %APPDATA%\Microsoft as well), else
; %APPDATA%\WINFILE.INI, and the Windows directory's without APPDATA. The
; folder is made only when "make" is pushed; MadeFolder names it then.
!macro FindWinfileIni un
Function ${un}FindWinfileIni
    Exch $0 ; "make" or ""
    Push $1
    Push $2
    StrCpy $MadeFolder ""
    ReadEnvStr $1 APPDATA
    ${If} $1 == ""
        StrCpy $WinfileIni "$WINDIR\WINFILE.INI"
    ${Else}
        ${If} $0 == "make"
            System::Call 'kernel32::CreateDirectoryW(w "$1\Microsoft\Winfile", p 0) i .r2'
            ${If} $2 != 0
                StrCpy $MadeFolder "$1\Microsoft\Winfile"
            ${EndIf}
        ${EndIf}
        ${If} ${FileExists} "$1\Microsoft\Winfile\*.*"
            StrCpy $WinfileIni "$1\Microsoft\Winfile\WINFILE.INI"
        ${Else}
            StrCpy $WinfileIni "$1\WINFILE.INI"
        ${EndIf}
    ${EndIf}
    Pop $2
    Pop $1
    Pop $0
FunctionEnd
!macroend
!insertmacro FindWinfileIni ""
!insertmacro FindWinfileIni "un."

; Asks every running File Manager to reload its extensions, and waits until
; each has done so (a hung one is given up on after 10 s).
!macro ReloadFileManagers un
Function ${un}ReloadFileManagers
    Push $0
    Push $1
    StrCpy $0 0
    ${Do}
        FindWindow $0 "${FM_FRAME_CLASS}" "" 0 $0
        ${If} $0 == 0
            ${Break}
        ${EndIf}
        System::Call 'user32::SendMessageTimeoutW(p r0, i ${FM_RELOAD_EXTENSIONS}, p 0, p 0, i 2, i 10000, *p .r1)'
    ${Loop}
    Pop $1
    Pop $0
FunctionEnd
!macroend
!insertmacro ReloadFileManagers ""
!insertmacro ReloadFileManagers "un."

; Whether a file can be written: "1" or "0" on the stack. A DLL that File
; Manager has just let go may take a moment to be unmapped, so this asks
; again for up to 2 s.
!macro WaitWritable un
Function ${un}WaitWritable
    Exch $0 ; the file
    Push $1
    Push $2
    StrCpy $2 0
    ${Do}
        ClearErrors
        FileOpen $1 $0 a
        ${IfNot} ${Errors}
            FileClose $1
            StrCpy $0 1
            ${Break}
        ${EndIf}
        IntOp $2 $2 + 1
        ${If} $2 >= 20
            StrCpy $0 0
            ${Break}
        ${EndIf}
        Sleep 100
    ${Loop}
    Pop $2
    Pop $1
    Exch $0
FunctionEnd
!macroend
!insertmacro WaitWritable ""
!insertmacro WaitWritable "un."

; Takes the key out of a WINFILE.INI, with the [AddOns] section when made
; is "1" and nothing else is left in it; the error flag tells whether the
; key is still there.
!macro RemoveRegistration un
Function ${un}RemoveRegistration
    Exch $1 ; "1" when setup made the section
    Exch
    Exch $0 ; the file
    Push $2
    Push $3
    ClearErrors
    DeleteINIStr $0 "AddOns" "${ADDON_NAME}"
    ${IfNot} ${Errors}
        !insertmacro FlushINI $0
        ; Read back, as File Manager will read it.
        ReadINIStr $2 $0 "AddOns" "${ADDON_NAME}"
        ${If} ${Errors}
            ClearErrors
            ${If} $1 == 1
                System::Call 'kernel32::GetPrivateProfileSectionW(w "AddOns", w .r2, i ${NSIS_MAX_STRLEN}, w r0) i .r3'
                ${If} $3 == 0
                    DeleteINISec $0 "AddOns"
                    !insertmacro FlushINI $0
                ${EndIf}
            ${EndIf}
        ${Else}
            SetErrors
        ${EndIf}
    ${Else}
        SetErrors ; as it was: the test above cleared it
    ${EndIf}
    Pop $3
    Pop $2
    Pop $0
    Pop $1
FunctionEnd
!macroend
!insertmacro RemoveRegistration ""
!insertmacro RemoveRegistration "un."

; Deletes a profile file that setup made, when nothing is left in it.
!macro DeleteIfEmpty un
Function ${un}DeleteIfEmpty
    Exch $0
    Push $1
    Push $2
    ClearErrors
    FileOpen $1 $0 r
    ${IfNot} ${Errors}
        FileSeek $1 0 END $2
        FileClose $1
        ${If} $2 == 0
            Delete $0
        ${EndIf}
    ${EndIf}
    Pop $2
    Pop $1
    Pop $0
FunctionEnd
!macroend
!insertmacro DeleteIfEmpty ""
!insertmacro DeleteIfEmpty "un."

; Removes a folder and then, while empty, as many of its parents as setup
; made on the way to it: levels counts the folder itself and them.
!macro RemoveFolders un
Function ${un}RemoveFolders
    Exch $1 ; levels
    Exch
    Exch $0 ; folder
    ${Do}
        RMDir $0
        IntOp $1 $1 - 1
        ${If} $1 <= 0
        ${OrIf} ${FileExists} "$0\*.*"
            ${Break}
        ${EndIf}
        ${GetParent} $0 $0
    ${LoopUntil} $0 == ""
    Pop $0
    Pop $1
FunctionEnd
!macroend
!insertmacro RemoveFolders ""
!insertmacro RemoveFolders "un."

; Removes a DLL once File Manager has let it go. One that stays in use is
; queued for the next sign-in (HKCU RunOnce, as a per-user program cannot
; queue a delete for the next boot), together with its folder and the
; installation folder; "1" on the stack then, else "0".
!macro RemoveDll un
Function ${un}RemoveDll
    Exch $0 ; the DLL
    Exch
    Exch $1 ; the name of the RunOnce value
    Push $2
    Push $3
    SetDetailsPrint none
    ${If} ${FileExists} $0
        Push $0
        Call ${un}WaitWritable
        Pop $2
        ClearErrors
        Delete $0
        ${If} ${Errors}
            ${GetParent} $0 $2
            ${GetParent} $2 $3
            ClearErrors
            WriteRegStr HKCU "${RUNONCE_KEY}" $1 'cmd.exe /c del /f /q "$0" & rd "$2" & rd "$3"'
            ${If} ${Errors}
                !insertmacro Say "Left $0, which is in use; it could not be queued for removal: remove it by hand."
            ${Else}
                !insertmacro Say "Left $0, which File Manager still holds; it is removed at the next sign-in."
            ${EndIf}
            StrCpy $0 1
        ${Else}
            !insertmacro Say "Removed $0"
            StrCpy $0 0
        ${EndIf}
    ${Else}
        StrCpy $0 0
    ${EndIf}
    SetDetailsPrint both
    Pop $3
    Pop $2
    Pop $1
    Exch $0
FunctionEnd
!macroend
!insertmacro RemoveDll ""
!insertmacro RemoveDll "un."

; The details list as wide as its longest line, so that no line is cut,
; and after a failure a title that says that setup stopped.
!macro InstFilesDone un
Function ${un}InstFilesDone
    Push $0
    FindWindow $0 "#32770" "" $HWNDPARENT
    GetDlgItem $0 $0 1016
    SendMessage $0 ${LVM_SETCOLUMNWIDTH} 0 -1
    ${If} ${Abort}
        !if "${un}" == ""
            StrCpy $Stopped ": Installation Stopped"
            SendMessage $HWNDPARENT ${WM_SETTEXT} 0 "STR:$(^SetupCaption)"
        !else
            StrCpy $Stopped ": Uninstallation Stopped"
            SendMessage $HWNDPARENT ${WM_SETTEXT} 0 "STR:$(^UninstallCaption)"
        !endif
    ${EndIf}
    Pop $0
FunctionEnd
!macroend
!insertmacro InstFilesDone ""
!insertmacro InstFilesDone "un."

; A failed step: its exit code and what to say; the section goes on at its
; label "failed".
!macro Fail code text
    StrCpy $Failed ${code}
    StrCpy $Reason "${text}"
    Goto failed
!macroend

; --- Setup ---------------------------------------------------------------------------

Var DllPath     ; the DLL that File Manager is to load
Var Registered  ; what WINFILE.INI names: DllPath or its short form
Var OldDir      ; the installation that this one upgrades, or ""
Var OldReg      ; what WINFILE.INI named before, or ""
Var OldLevels   ; the folders setup made for OldDir
Var Levels      ; the folders this run made for INSTDIR, INSTDIR included
Var Unregistered ; "1" once this run took OldReg out of WINFILE.INI
Var IniChanged  ; "1" once this run wrote its own key
Var NewIniFile  ; "1" when WINFILE.INI was missing before this run
Var NewSection  ; "1" when its [AddOns] section was missing before this run
Var State86     ; for each file: "" untouched, "new" written, "replaced"
Var State64     ;   when the earlier one waits as FILE.old
Var StateA64
Var StateUn
Var DllFolder   ; the folder of the DLL to register: x86, x64 or arm64
Var DllKind     ; the same in words: 32-bit, 64-bit or ARM64

; The DLL that fits the File Manager that loads it: that of the machine's
; own kind, or the one /FM32 or /FMX64 asks for, for a File Manager that
; runs under emulation. Options that ask for no DLL this Windows can load
; stop setup before it changes anything.
Function ChooseDll
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/FM32" $1
    ${If} ${Errors}
        StrCpy $1 ""
    ${Else}
        StrCpy $1 "/FM32"
    ${EndIf}
    ClearErrors
    ${GetOptions} $0 "/FMX64" $2
    ${If} ${Errors}
        StrCpy $2 ""
    ${Else}
        StrCpy $2 "/FMX64"
    ${EndIf}
    ${If} $1 != ""
    ${AndIf} $2 != ""
        MessageBox MB_OK|MB_ICONSTOP "Give /FM32 or /FMX64, not both: /FM32 registers the 32-bit DLL, /FMX64 the 64-bit one. Nothing was changed." /SD IDOK
        SetErrorLevel 8
        Quit
    ${ElseIf} $1 != ""
        StrCpy $DllFolder "x86"
        StrCpy $DllKind "32-bit"
    ${ElseIf} $2 != ""
        ${IfNot} ${RunningX64}
            MessageBox MB_OK|MB_ICONSTOP "/FMX64 registers the 64-bit DLL, which 32-bit Windows cannot run. Nothing was changed." /SD IDOK
            SetErrorLevel 8
            Quit
        ${EndIf}
        StrCpy $DllFolder "x64"
        StrCpy $DllKind "64-bit"
    ${ElseIf} ${IsNativeARM64}
        StrCpy $DllFolder "arm64"
        StrCpy $DllKind "ARM64"
    ${ElseIf} ${RunningX64}
        StrCpy $DllFolder "x64"
        StrCpy $DllKind "64-bit"
    ${Else}
        StrCpy $DllFolder "x86"
        StrCpy $DllKind "32-bit"
    ${EndIf}
FunctionEnd

Function .onInit
    ; /D=, from the command line as it was given: NSIS takes the option only
    ; bare, and goes back to the default folder for one in quotes or a
    ; relative one, which must fail instead.
    ; (INSTDIR itself drops what a path cannot hold, such as a quote and a
    ; colon after it.)
    System::Call 'kernel32::GetCommandLineW() w .r0'
    StrCpy $5 $INSTDIR
    StrLen $1 $0
    StrCpy $2 1
    ${DoWhile} $2 < $1
        StrCpy $3 $0 3 $2
        IntOp $4 $2 - 1
        StrCpy $4 $0 1 $4
        ${If} $3 S== "/D="
            ${If} $4 == " "
            ${OrIf} $4 == '"'
                IntOp $2 $2 + 3
                StrCpy $5 $0 "" $2
                ${Break}
            ${EndIf}
        ${EndIf}
        IntOp $2 $2 + 1
    ${Loop}
    ; Without its quotes and a closing backslash.
    StrCpy $1 ""
    StrLen $2 $5
    StrCpy $3 0
    ${DoWhile} $3 < $2
        StrCpy $4 $5 1 $3
        ${If} $4 != '"'
            StrCpy $1 "$1$4"
        ${EndIf}
        IntOp $3 $3 + 1
    ${Loop}
    ${Do}
        StrCpy $2 $1 1 -1
        ${If} $2 == "\"
        ${OrIf} $2 == " "
            StrCpy $1 $1 -1
        ${Else}
            ${Break}
        ${EndIf}
    ${Loop}
    ; A full path only: a relative one would install wherever setup
    ; happens to run.
    StrCpy $2 $1 2 1
    StrCpy $3 $1 2
    ${If} $2 != ":\"
    ${AndIf} $3 != "\\"
        MessageBox MB_OK|MB_ICONSTOP "Cannot install to $\"$1$\": /D= must name a full path, such as /D=C:\Zolvane\ZVFMGR." /SD IDOK
        SetErrorLevel 6
        Quit
    ${EndIf}
    StrCpy $INSTDIR $1
    Call ChooseDll

    ; The uninstaller counts in the space required: its size is known once
    ; it is written.
    InitPluginsDir
    WriteUninstaller "$PLUGINSDIR\uninstall.exe"
    ${GetSize} $PLUGINSDIR "/M=uninstall.exe /S=0B /G=0" $0 $1 $2
    Delete "$PLUGINSDIR\uninstall.exe"
    IntOp $0 $0 + 1023
    IntOp $0 $0 / 1024
    SectionGetSize 0 $1
    IntOp $1 $1 + $0
    SectionSetSize 0 $1
FunctionEnd

; Writes one file of the installation, keeping the earlier one as FILE.old
; until the end. A DLL in use is one that File Manager holds. NSIS's own
; lines for each operation stay out of the log: one line says what was
; done.
!macro PlaceFile state target source what
    SetDetailsPrint none
    ${If} ${FileExists} "${target}\*.*"
        !insertmacro Fail 3 "Cannot write ${target}: a folder of that name is in the way."
    ${ElseIf} ${FileExists} "${target}"
        Push "${target}"
        Call WaitWritable
        Pop $0
        ${If} $0 != 1
            !insertmacro Fail 4 "Cannot replace ${target}: it is in use. File Manager keeps the earlier DLL loaded while one of its windows is open; close File Manager and run setup again."
        ${EndIf}
        Delete "${target}.old"
        ClearErrors
        Rename "${target}" "${target}.old"
        ${If} ${Errors}
            !insertmacro Fail 4 "Cannot replace ${target}: it is in use."
        ${EndIf}
        StrCpy ${state} "replaced"
    ${Else}
        StrCpy ${state} "new"
    ${EndIf}
    ${GetParent} "${target}" $0
    ClearErrors
    SetOutPath $0
    ${IfNot} ${Errors}
        !if "${source}" == ""
            WriteUninstaller "${target}"
        !else
            File "/oname=${target}" "${source}"
        !endif
    ${Else}
        SetErrors ; as SetOutPath left it: the test above cleared it
    ${EndIf}
    ${If} ${Errors}
    ${OrIfNot} ${FileExists} "${target}"
        !insertmacro Fail 3 "Cannot write ${target}: its folder cannot be made or written, or a file of that name is in the way."
    ${EndIf}
    SetDetailsPrint both
    DetailPrint "Installed ${what} ${target}"
!macroend

; Puts back one file of the installation.
!macro RestoreFile state target
    ${If} ${state} != ""
        Delete "${target}"
        ${If} ${state} == "replaced"
            Rename "${target}.old" "${target}"
        ${EndIf}
    ${EndIf}
!macroend

Section "ZVFMGR" SecMain
    SetDetailsPrint both
    SetOverwrite try ; a file that cannot be written is an error, with no box
    StrCpy $Failed ""
    StrCpy $DllPath "$INSTDIR\$DllFolder\ZVFMGR.dll"

    ; What an earlier installation left: it is upgraded.
    ReadRegStr $OldDir HKCU "${UNINSTALL_KEY}" "InstallLocation"
    ReadRegDWORD $OldLevels HKCU "${UNINSTALL_KEY}" "MadeLevels"
    ${If} $OldLevels == ""
        ; Made by an earlier setup program, which kept no count: it made
        ; the folder, and Zolvane above the default one.
        ${If} $OldDir == "${DEFAULT_DIR}"
            StrCpy $OldLevels 2
        ${Else}
            StrCpy $OldLevels 1
        ${EndIf}
    ${EndIf}
    ReadRegStr $R4 HKCU "${UNINSTALL_KEY}" "AddOnsFile"
    Push "make"
    Call FindWinfileIni
    ${If} ${FileExists} $WinfileIni
        StrCpy $NewIniFile 0
    ${Else}
        StrCpy $NewIniFile 1
    ${EndIf}
    System::Call 'kernel32::GetPrivateProfileSectionW(w "AddOns", w .r7, i ${NSIS_MAX_STRLEN}, w "$WinfileIni") i .r8'
    ${If} $8 == 0
        StrCpy $NewSection 1
    ${Else}
        StrCpy $NewSection 0
    ${EndIf}
    ClearErrors
    ReadINIStr $OldReg $WinfileIni "AddOns" "${ADDON_NAME}"
    DetailPrint "File Manager's list of extensions: $WinfileIni"

    ; The folders on the way to INSTDIR that are not there yet.
    StrCpy $Levels 0
    StrCpy $0 $INSTDIR
    ${DoWhile} $0 != ""
        ${If} ${FileExists} "$0\*.*"
            ${Break}
        ${EndIf}
        IntOp $Levels $Levels + 1
        ${GetParent} $0 $0
    ${Loop}
    ${If} $INSTDIR == $OldDir
    ${AndIf} $Levels == 0
        StrCpy $Levels $OldLevels
    ${ElseIf} $Levels == 0
        StrCpy $Levels 1 ; the folder itself goes when empty
    ${EndIf}

    ; A File Manager that runs lets the earlier DLL go before it is
    ; replaced: out of its list, and a reload.
    ${If} $OldReg != ""
        ClearErrors
        DeleteINIStr $WinfileIni "AddOns" "${ADDON_NAME}"
        ${If} ${Errors}
            !insertmacro Fail 2 "Cannot write $WinfileIni, File Manager's list of extensions: it is read-only or held open by another program. Nothing was changed."
        ${EndIf}
        !insertmacro FlushINI $WinfileIni
        StrCpy $Unregistered 1
        Call ReloadFileManagers
    ${EndIf}

    !insertmacro PlaceFile $State86 "$INSTDIR\x86\ZVFMGR.dll" "${X86_DLL}" "the 32-bit DLL"
    !insertmacro PlaceFile $State64 "$INSTDIR\x64\ZVFMGR.dll" "${X64_DLL}" "the 64-bit DLL"
    !insertmacro PlaceFile $StateA64 "$INSTDIR\arm64\ZVFMGR.dll" "${ARM64_DLL}" "the ARM64 DLL"
    !insertmacro PlaceFile $StateUn "$INSTDIR\uninstall.exe" "" "the uninstaller"

    ; Registered, and read back as File Manager reads it. A path that an
    ; ANSI file cannot hold comes back with "?": its short form then.
    StrCpy $Registered $DllPath
    ${Do}
        ClearErrors
        WriteINIStr $WinfileIni "AddOns" "${ADDON_NAME}" $Registered
        ${If} ${Errors}
            !insertmacro Fail 2 "Cannot write $WinfileIni, File Manager's list of extensions: it is read-only or held open by another program. Nothing was changed."
        ${EndIf}
        !insertmacro FlushINI $WinfileIni
        StrCpy $IniChanged 1
        ClearErrors
        ReadINIStr $0 $WinfileIni "AddOns" "${ADDON_NAME}"
        ${If} $0 S== $Registered
            ${Break}
        ${EndIf}
        ${If} $Registered != $DllPath
            StrCpy $Registered ""
            ${Break}
        ${EndIf}
        GetFullPathName /SHORT $Registered $DllPath
        ${If} $Registered == ""
        ${OrIf} $Registered S== $DllPath
            StrCpy $Registered ""
            ${Break}
        ${EndIf}
        DetailPrint "File Manager would read $DllPath as $0; registering its short form."
    ${Loop}
    ${If} $Registered == ""
        !insertmacro Fail 5 "Cannot register ZVFMGR from $INSTDIR: its name holds characters that File Manager's list $WinfileIni cannot hold, and the folder has no short name. Install into a folder whose name uses only the letters of the system's code page, such as C:\Zolvane\ZVFMGR."
    ${EndIf}
    DetailPrint "Registered the $DllKind DLL $Registered as ${ADDON_NAME} in [AddOns] of $WinfileIni"

    ; The uninstall entry. What setup found and made stays from the first
    ; installation, so that the uninstaller puts that back.
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "DisplayName"
    ${If} $0 == ""
        StrCpy $R9 0 ; no entry before: it goes again when this run fails
    ${Else}
        StrCpy $R9 1
    ${EndIf}
    ${GetSize} "$INSTDIR" "/S=0K" $R6 $R7 $R8
    ${GetTime} "" "L" $0 $1 $2 $3 $4 $5 $6
    ClearErrors
    ${If} $R4 != $WinfileIni
        WriteRegStr HKCU "${UNINSTALL_KEY}" "AddOnsFile" $WinfileIni
        WriteRegDWORD HKCU "${UNINSTALL_KEY}" "MadeAddOnsFile" $NewIniFile
        WriteRegDWORD HKCU "${UNINSTALL_KEY}" "MadeAddOnsSection" $NewSection
        WriteRegStr HKCU "${UNINSTALL_KEY}" "MadeFolders" $MadeFolder
    ${EndIf}
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "MadeLevels" $Levels
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "VersionMajor" ${VERSION_MAJOR}
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "VersionMinor" ${VERSION_MINOR}
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${URL}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\uninstall.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallDate" "$2$1$0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    ; Run in place, it waits and returns its own exit code.
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $R6
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${If} ${Errors}
        !insertmacro Fail 7 "Cannot write the uninstall entry HKEY_CURRENT_USER\${UNINSTALL_KEY}."
    ${EndIf}

    ; The "Hex" menu shows at once in a File Manager that is running.
    Call ReloadFileManagers
    DetailPrint "Asked File Manager to reload its extensions."

    ; Done: the earlier files go, and an earlier installation elsewhere.
    SetDetailsPrint none
    Delete "$INSTDIR\x86\ZVFMGR.dll.old"
    Delete "$INSTDIR\x64\ZVFMGR.dll.old"
    Delete "$INSTDIR\arm64\ZVFMGR.dll.old"
    Delete "$INSTDIR\uninstall.exe.old"
    SetDetailsPrint both
    ${If} $OldDir != ""
    ${AndIf} $OldDir != $INSTDIR
    ${AndIf} ${FileExists} "$OldDir\uninstall.exe"
        Push "ZVFMGR x86 (earlier)"
        Push "$OldDir\x86\ZVFMGR.dll"
        Call RemoveDll
        Pop $0
        Push "ZVFMGR x64 (earlier)"
        Push "$OldDir\x64\ZVFMGR.dll"
        Call RemoveDll
        Pop $0
        Push "ZVFMGR arm64 (earlier)"
        Push "$OldDir\arm64\ZVFMGR.dll"
        Call RemoveDll
        Pop $0
        SetDetailsPrint none
        Delete "$OldDir\uninstall.exe"
        RMDir "$OldDir\x86"
        RMDir "$OldDir\x64"
        RMDir "$OldDir\arm64"
        Push $OldDir
        Push $OldLevels
        Call RemoveFolders
        SetDetailsPrint both
        DetailPrint "Removed the earlier installation in $OldDir"
    ${EndIf}
    Return

failed:
    !insertmacro Say "$Reason"
    MessageBox MB_OK|MB_ICONSTOP "$Reason" /SD IDOK
    SetOutPath $PLUGINSDIR ; not in a folder that is to go
    ; Put back what this run changed, the last change first.
    ${If} $R9 == 0
        DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ${EndIf}
    ${If} $IniChanged == 1
    ${AndIf} $OldReg == ""
        Push $WinfileIni
        Push $NewSection
        Call RemoveRegistration
        ${If} ${Errors}
            !insertmacro Say "Could not take the key ${ADDON_NAME} out of $WinfileIni again: remove it by hand."
        ${EndIf}
    ${EndIf}
    !insertmacro RestoreFile $StateUn "$INSTDIR\uninstall.exe"
    !insertmacro RestoreFile $StateA64 "$INSTDIR\arm64\ZVFMGR.dll"
    !insertmacro RestoreFile $State64 "$INSTDIR\x64\ZVFMGR.dll"
    !insertmacro RestoreFile $State86 "$INSTDIR\x86\ZVFMGR.dll"
    ${If} $Unregistered == 1
    ${OrIf} $IniChanged == 1
        ${If} $OldReg != ""
            ClearErrors
            WriteINIStr $WinfileIni "AddOns" "${ADDON_NAME}" $OldReg
            ${If} ${Errors}
                !insertmacro Say "Could not register $OldReg in $WinfileIni again: add ${ADDON_NAME}=$OldReg to its [AddOns] by hand."
            ${EndIf}
            !insertmacro FlushINI $WinfileIni
        ${EndIf}
        Call ReloadFileManagers
    ${EndIf}
    ${If} $NewIniFile == 1
        Push $WinfileIni
        Call DeleteIfEmpty
    ${EndIf}
    ${If} $MadeFolder != ""
        RMDir $MadeFolder
    ${EndIf}
    ${If} $INSTDIR != $OldDir
        RMDir "$INSTDIR\x86"
        RMDir "$INSTDIR\x64"
        RMDir "$INSTDIR\arm64"
        Push $INSTDIR
        Push $Levels
        Call RemoveFolders
    ${EndIf}
    !insertmacro Say "Put back what this run had changed."
    SetDetailsPrint both
    SetErrorLevel $Failed
    Abort "Setup was stopped; what it had changed was put back."
SectionEnd

; --- The uninstaller ------------------------------------------------------------------

Function un.onInit
    ; The in-place run (as QuietUninstallString starts it) cannot delete its
    ; own file; a copy of it in %TEMP% does that once it has ended.
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/CLEANUP=" $1
    ${IfNot} ${Errors}
        ${GetOptions} $0 "/LEVELS=" $2
        System::Call 'kernel32::OpenProcess(i 0x100000, i 0, i r1) p .r3'
        ${If} $3 P<> 0
            System::Call 'kernel32::WaitForSingleObject(p r3, i 30000)'
            System::Call 'kernel32::CloseHandle(p r3)'
        ${EndIf}
        Delete "$INSTDIR\uninstall.exe"
        Push $INSTDIR
        Push $2
        Call un.RemoveFolders
        SetErrorLevel 0
        Quit
    ${EndIf}
FunctionEnd

Section "Uninstall"
    SetDetailsPrint none ; one line of its own for each step
    ReadRegStr $R0 HKCU "${UNINSTALL_KEY}" "AddOnsFile"
    ${If} $R0 == ""
        Push ""
        Call un.FindWinfileIni
        StrCpy $R0 $WinfileIni
    ${EndIf}
    ReadRegDWORD $R1 HKCU "${UNINSTALL_KEY}" "MadeAddOnsFile"
    ReadRegDWORD $R2 HKCU "${UNINSTALL_KEY}" "MadeAddOnsSection"
    ReadRegStr $R3 HKCU "${UNINSTALL_KEY}" "MadeFolders"
    ReadRegDWORD $R4 HKCU "${UNINSTALL_KEY}" "MadeLevels"
    ${If} $R4 == ""
        ; As an earlier setup program made them.
        ${If} $INSTDIR == "${DEFAULT_DIR}"
            StrCpy $R4 2
        ${Else}
            StrCpy $R4 1
        ${EndIf}
    ${EndIf}
    ; Earlier setup programs wrote which folders, not their path.
    ReadEnvStr $0 APPDATA
    ${If} $R3 == "Winfile"
    ${OrIf} $R3 == "Microsoft"
        StrCpy $R5 $R3
        StrCpy $R3 "$0\Microsoft\Winfile"
    ${EndIf}

    ; Out of File Manager's list first: when that cannot be done, nothing
    ; else is removed, so that the list never names a deleted DLL.
    ClearErrors
    ReadINIStr $0 $R0 "AddOns" "${ADDON_NAME}"
    ${IfNot} ${Errors}
        Push $R0
        Push $R2
        Call un.RemoveRegistration
        ${If} ${Errors}
            StrCpy $0 "Cannot take ZVFMGR out of $R0, File Manager's list of extensions: it is read-only or held open by another program. Nothing was removed; close that program and uninstall again."
            !insertmacro Say $0
            MessageBox MB_OK|MB_ICONSTOP $0 /SD IDOK
            SetDetailsPrint both
            SetErrorLevel 2
            Abort "Nothing was removed."
        ${EndIf}
        !insertmacro Say "Took ${ADDON_NAME} out of [AddOns] of $R0"
    ${EndIf}
    ${If} $R1 == 1
        Push $R0
        Call un.DeleteIfEmpty
    ${EndIf}
    ${If} $R3 != ""
        RMDir $R3
        ${If} $R5 == "Microsoft"
            ${GetParent} $R3 $0
            RMDir $0
        ${EndIf}
    ${EndIf}
    ReadRegStr $0 HKLM "${NT_ADDONS_KEY}" "${ADDON_NAME}"
    ${If} $0 != ""
        ClearErrors
        DeleteRegValue HKLM "${NT_ADDONS_KEY}" "${ADDON_NAME}"
        ${If} ${Errors}
            StrCpy $0 "The list of File Manager of Windows NT still names ZVFMGR: the value ${ADDON_NAME} under HKEY_LOCAL_MACHINE\${NT_ADDONS_KEY} needs an administrator to remove."
            !insertmacro Say $0
            MessageBox MB_OK|MB_ICONEXCLAMATION $0 /SD IDOK
        ${EndIf}
    ${EndIf}

    ; The reload lets the DLL go; one that File Manager keeps goes later.
    Call un.ReloadFileManagers
    !insertmacro Say "Asked File Manager to reload its extensions."
    Push "ZVFMGR x86"
    Push "$INSTDIR\x86\ZVFMGR.dll"
    Call un.RemoveDll
    Pop $R6
    Push "ZVFMGR x64"
    Push "$INSTDIR\x64\ZVFMGR.dll"
    Call un.RemoveDll
    Pop $R7
    Push "ZVFMGR arm64"
    Push "$INSTDIR\arm64\ZVFMGR.dll"
    Call un.RemoveDll
    Pop $R8
    SetDetailsPrint none
    Delete "$INSTDIR\x86\ZVFMGR.dll.old"
    Delete "$INSTDIR\x64\ZVFMGR.dll.old"
    Delete "$INSTDIR\arm64\ZVFMGR.dll.old"
    Delete "$INSTDIR\uninstall.exe.old"
    RMDir "$INSTDIR\x86"
    RMDir "$INSTDIR\x64"
    RMDir "$INSTDIR\arm64"
    ClearErrors
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ${If} ${Errors}
        !insertmacro Say "Could not remove the uninstall entry HKEY_CURRENT_USER\${UNINSTALL_KEY}: remove it by hand."
    ${Else}
        !insertmacro Say "Removed the uninstall entry and $INSTDIR"
    ${EndIf}

    ${If} $EXEPATH == "$INSTDIR\uninstall.exe"
        ; Running in place: a copy removes this file once this run ends.
        GetTempFileName $0
        System::Call 'kernel32::GetCurrentProcessId() i .r1'
        ClearErrors
        CopyFiles /SILENT $EXEPATH $0
        Exec '"$0" /S /CLEANUP=$1 /LEVELS=$R4 _?=$INSTDIR'
        ${If} ${Errors}
            !insertmacro Say "Left $INSTDIR\uninstall.exe: remove it by hand."
        ${EndIf}
    ${Else}
        Delete "$INSTDIR\uninstall.exe"
        Push $INSTDIR
        Push $R4
        Call un.RemoveFolders
    ${EndIf}

    ${If} $R6 == 1
    ${OrIf} $R7 == 1
    ${OrIf} $R8 == 1
        StrCpy $0 "ZVFMGR was removed, but File Manager still holds ZVFMGR.dll in $INSTDIR. It is deleted the next time you sign in to Windows, once File Manager is closed."
        MessageBox MB_OK|MB_ICONINFORMATION $0 /SD IDOK
        !insertmacro Say $0
        SetErrorLevel 3
    ${EndIf}
    SetDetailsPrint both
SectionEnd
