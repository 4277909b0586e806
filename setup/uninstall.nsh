; The uninstaller: its steps, and how it runs.
;
; It runs in place, from the installation folder, as QuietUninstallString
; starts it ("uninstall.exe /S _?=FOLDER"): it returns when it is done, with
; its own exit code. Started without "_?=" (as "Apps" starts it, or a
; double click), NSIS first copies it to %TEMP%\~nsuN.tmp and runs the copy;
; that copy hands over to the installed uninstaller in place at once, which
; deletes the copy and its folder once the copy has ended.
;
; A file that runs cannot delete itself: once the in-place run has ended,
; a clean-up copy of it in %TEMP%, which cmd.exe runs and then deletes,
; deletes uninstall.exe and the folders setup made, under the lock, and
; only when no installation has been registered in that folder meanwhile.
; No folder's name reaches cmd.exe. Nothing of the uninstaller's stays in
; %TEMP%.
;
; It removes only the installation it belongs to (un.CheckOwnInstallation):
; exit code 10 for a "_?=" it cannot use, 11 for a folder that is not the
; registered installation's.

Var UnMadeFile     ; "1" when setup made the list file
Var UnMadeSection  ; "1" when setup made its [AddOns]
Var UnMadeFolders  ; the list's folder that setup made, or ""
Var UnMadeWhich    ; for an earlier setup program's entry: which it made
Var UnLevels       ; the folders setup made for INSTDIR, INSTDIR included
Var UnPackagedMadeSection ; "1" when setup made [AddOns] of the Store's list
Var UnHeld         ; "1" when a DLL that File Manager holds was left
Var UnInPlace      ; "1" when this run is $INSTDIR\uninstall.exe itself
Var UnNsisCopy     ; "1" when this run is the copy NSIS made in %TEMP%

!define TEMP_COPY "ZVFMGR_TEMPCOPY" ; names NSIS's copy for the in-place run

; --- How it runs ---------------------------------------------------------------------

Function un.onInit
    Call un.MakePluginsDir
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/CLEANUP=" $1
    ${IfNot} ${Errors}
        ${GetOptions} $0 "/LEVELS=" $2
        Call un.CleanUp
    ${EndIf}
    Call un.CheckFolderGiven
    Call un.FullInstDir
    ; Only NSIS's copy hands over, and only once: the run it hands over to
    ; has TEMP_COPY set, whatever form its path was started in.
    ReadEnvStr $1 ${TEMP_COPY}
    ${If} $UnNsisCopy == 1
    ${AndIf} $1 == ""
    ${AndIf} ${FileExists} "$INSTDIR\uninstall.exe"
        Call un.HandOver
    ${EndIf}
    !insertmacro TakeLockOrQuit "un." "the uninstaller"
    Call un.CheckOwnInstallation
    ; What a killed setup left: its plug-ins' folder, the removals it took
    ; out of RunOnce.
    Call un.RemoveStalePluginsDirs
    Call un.RequeueRemovals
    Call un.RemoveTempCopy
FunctionEnd

; "_?=" may name the installation folder in another form than the one
; setup registered (a short name, "." or "..", a "\" at the end): the
; uninstaller works on the form Windows keeps, so that it finds its own
; file, its entry and WINFILE.INI's key as setup wrote them, and runs in
; place instead of handing over to itself. UnInPlace tells whether this
; run is that folder's uninstall.exe.
Function un.FullInstDir
    Push $0
    Push $1
    Push $INSTDIR
    Call un.LongForm
    Pop $INSTDIR
    Push $EXEPATH
    Call un.LongForm
    Pop $0
    StrCpy $UnInPlace 0
    ${If} $0 == "$INSTDIR\uninstall.exe"
        StrCpy $UnInPlace 1
    ${EndIf}
    ${GetParent} $EXEDIR $0
    ${GetFileName} $EXEDIR $1
    StrCpy $1 $1 4
    StrCpy $UnNsisCopy 0
    ${If} $0 == $TEMP
    ${AndIf} $1 == "~nsu"
        StrCpy $UnNsisCopy 1
    ${EndIf}
    Pop $1
    Pop $0
FunctionEnd

; "_?=" as it was given (NSIS drops from INSTDIR what a path cannot hold,
; such as "/"): a folder that the uninstaller cannot use stops it with exit
; code 10 before it changes anything. (NSIS itself ends with 2, before
; this, for a relative or empty one.) Quotes in it are taken out, as NSIS
; takes them out.
!define UN_BAD_FOLDER 10
!define UN_NOT_THIS 11
Function un.CheckFolderGiven
    System::Call 'kernel32::GetCommandLineW() w .r0'
    StrCpy $1 ""
    StrLen $2 $0
    ${DoWhile} $2 > 0
        IntOp $2 $2 - 1
        StrCpy $3 $0 4 $2
        ${If} $3 == " _?="
            IntOp $2 $2 + 4
            StrCpy $1 $0 "" $2
            ${Break}
        ${EndIf}
    ${Loop}
    StrCpy $4 "" ; the folder without its quotes
    StrCpy $5 "" ; what is wrong with it
    StrLen $2 $1
    StrCpy $3 0
    ${DoWhile} $3 < $2
        StrCpy $6 $1 1 $3
        ${If} $6 == "/"
        ${OrIf} $6 == "<"
        ${OrIf} $6 == ">"
        ${OrIf} $6 == "|"
        ${OrIf} $6 == "*"
        ${OrIf} $6 == "?"
            StrCpy $5 1
        ${ElseIf} $6 == ":"
            StrLen $7 $4
            ${If} $7 != 1
                StrCpy $5 1
            ${EndIf}
        ${EndIf}
        ${If} $6 != '"'
            StrCpy $4 "$4$6"
        ${EndIf}
        IntOp $3 $3 + 1
    ${Loop}
    StrCpy $6 $4 2 1
    StrCpy $7 $4 2
    ${If} $6 != ":\"
    ${AndIf} $7 != "\\"
        StrCpy $5 1
    ${EndIf}
    ${If} $1 == ""
        Return ; NSIS's own INSTDIR
    ${EndIf}
    ${If} $5 != ""
        MessageBox MB_OK|MB_ICONSTOP "Cannot uninstall ZVFMGR from $\"$1$\": _?= must name the installation folder as a full path, such as _?=C:\Zolvane\ZVFMGR. Nothing was removed." /SD IDOK
        SetErrorLevel ${UN_BAD_FOLDER}
        Quit
    ${EndIf}
FunctionEnd

; The uninstaller removes only the installation it belongs to: the folder
; it works on must be the registered one (InstallLocation, in any
; spelling), holding uninstall.exe, and this run must be that file or the
; copy NSIS made of it in %TEMP% (which hands over to it, or does the work
; when it cannot). Otherwise it stops with exit code 11 and removes nothing.
Function un.CheckOwnInstallation
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
    StrCpy $1 0
    ${If} $0 != ""
        Push $0
        Push $INSTDIR
        Call un.SameFolder
        Pop $1
    ${EndIf}
    ${If} $UnInPlace == 1
    ${OrIf} $UnNsisCopy == 1
        StrCpy $2 1
    ${Else}
        StrCpy $2 0
    ${EndIf}
    ${If} $1 != 1
    ${OrIf} $2 != 1
    ${OrIfNot} ${FileExists} "$INSTDIR\uninstall.exe"
        ${If} $0 == ""
            StrCpy $0 "ZVFMGR is not installed for this user"
        ${Else}
            StrCpy $0 "ZVFMGR is installed in $0"
        ${EndIf}
        Call un.RemoveTempCopy
        MessageBox MB_OK|MB_ICONSTOP "This uninstaller removes only the installation of ZVFMGR it belongs to, and $INSTDIR is not it: $0. Run the uninstaller of that folder, or remove it from $\"Apps$\". Nothing was removed." /SD IDOK
        SetErrorLevel ${UN_NOT_THIS}
        Quit
    ${EndIf}
FunctionEnd

; NSIS's copy in %TEMP%: the installed uninstaller runs in place instead,
; and is told which copy to delete once this one has ended.
Function un.HandOver
    System::Call 'kernel32::GetCurrentProcessId() i .r1'
    System::Call 'kernel32::SetEnvironmentVariableW(w "${TEMP_COPY}", w "$EXEPATH")'
    System::Call 'kernel32::SetEnvironmentVariableW(w "${TEMP_COPY}_PID", w "$1")'
    StrCpy $2 ""
    ${If} ${Silent}
        StrCpy $2 "/S "
    ${EndIf}
    Push '"$INSTDIR\uninstall.exe" $2_?=$INSTDIR'
    Push $TEMP
    Call un.StartHidden
    ${IfNot} ${Errors}
        SetErrorLevel 0
        Quit
    ${EndIf}
    ; Else this copy does the work, as NSIS meant it to.
    System::Call 'kernel32::SetEnvironmentVariableW(w "${TEMP_COPY}", p 0)'
FunctionEnd

; The in-place run that NSIS's copy handed over to: the copy and its folder
; go once the copy has ended (only such a copy: ~nsu*.tmp in %TEMP%).
Function un.RemoveTempCopy
    ReadEnvStr $2 ${TEMP_COPY}
    ReadEnvStr $1 ${TEMP_COPY}_PID
    ${If} $2 != ""
        System::Call 'kernel32::SetEnvironmentVariableW(w "${TEMP_COPY}", p 0)'
        System::Call 'kernel32::SetEnvironmentVariableW(w "${TEMP_COPY}_PID", p 0)'
        ${GetParent} $2 $3
        ${GetParent} $3 $4
        ${GetFileName} $3 $5
        StrCpy $5 $5 4
        ${If} $4 == $TEMP
        ${AndIf} $5 == "~nsu"
            Push $1
            Push 30000
            Call un.WaitForProcess
            Delete $2
            RMDir $3
        ${EndIf}
    ${EndIf}
FunctionEnd

; The clean-up copy: once the in-place run has ended, and under the lock,
; uninstall.exe and the folders setup made go, unless an installation has
; been registered in the folder since. The folder comes in CLEANUP_FOLDER,
; its "_?=" is a stand-in that NSIS needs to run it in place.
!define CLEANUP_FOLDER "ZVFMGR_CLEANUP_FOLDER"
!define CLEANUP_STANDIN "C:\ZVFMGR"
Function un.CleanUp
    SetOutPath $TEMP ; not in a folder that is to go
    ReadEnvStr $3 ${CLEANUP_FOLDER}
    ${If} $3 != ""
        StrCpy $INSTDIR $3
        Push $1
        Push 30000
        Call un.WaitForProcess
        ; Nobody waits for this copy: it may wait for a setup that runs.
        Push ${CLEANUP_LOCK_WAIT}
        Call un.TakeLock
        ${IfNot} ${Errors}
            ReadRegStr $3 HKCU "${UNINSTALL_KEY}" "InstallLocation"
            StrCpy $4 0
            ${If} $3 != ""
                Push $3
                Push $INSTDIR
                Call un.SameFolder
                Pop $4
            ${EndIf}
            ${If} $4 != 1
                Delete "$INSTDIR\uninstall.exe"
                Push $INSTDIR
                Push $2
                Call un.RemoveFolders
            ${EndIf}
        ${EndIf}
    ${EndIf}
    SetErrorLevel 0
    Quit
FunctionEnd

; Once the uninstaller's window has closed: the clean-up copy, which waits
; for this run to end. cmd.exe runs it and then deletes it, as nothing can
; delete its own running file; no name but the copy's own (ZVFMGR-uninstall-
; and the process number) is on cmd.exe's command line: it runs in %TEMP%,
; and the folder reaches the copy in its environment, which cmd.exe passes
; on without reading.
Function un.onUninstSuccess
    ${If} $UnInPlace != 1
        Return ; not in place: uninstall.exe went already
    ${EndIf}
    System::Call 'kernel32::GetCurrentProcessId() i .r1'
    StrCpy $2 "ZVFMGR-uninstall-$1.exe"
    ClearErrors
    CopyFiles /SILENT $EXEPATH "$TEMP\$2"
    ${IfNot} ${Errors}
        System::Call 'kernel32::SetEnvironmentVariableW(w "${CLEANUP_FOLDER}", w "$INSTDIR")'
        Push '"$SYSDIR\cmd.exe" /d /v:off /s /c ".\$2 /S /CLEANUP=$1 /LEVELS=$UnLevels _?=${CLEANUP_STANDIN}& del /f /q $2"'
        Push $TEMP
        Call un.StartHidden
    ${EndIf}
    ${If} ${Errors}
        Delete "$TEMP\$2"
        MessageBox MB_OK|MB_ICONEXCLAMATION "ZVFMGR was removed, but $INSTDIR\uninstall.exe was left: remove it by hand." /SD IDOK
    ${EndIf}
FunctionEnd

; --- Its steps -----------------------------------------------------------------------

; What setup found and made, from the uninstall entry.
Function un.ReadEntry
    ReadRegStr $WinfileIni HKCU "${UNINSTALL_KEY}" "AddOnsFile"
    ${If} $WinfileIni == ""
        Push ""
        Call un.FindWinfileIni
    ${EndIf}
    ReadRegDWORD $UnMadeFile HKCU "${UNINSTALL_KEY}" "MadeAddOnsFile"
    ReadRegDWORD $UnMadeSection HKCU "${UNINSTALL_KEY}" "MadeAddOnsSection"
    ReadRegStr $UnMadeFolders HKCU "${UNINSTALL_KEY}" "MadeFolders"
    ReadRegDWORD $UnLevels HKCU "${UNINSTALL_KEY}" "MadeLevels"
    ${If} $UnLevels == ""
        ; As an earlier setup program made them.
        ${If} $INSTDIR == "${DEFAULT_DIR}"
            StrCpy $UnLevels 2
        ${Else}
            StrCpy $UnLevels 1
        ${EndIf}
    ${EndIf}
    ; Earlier setup programs wrote which folders, not their path.
    ReadEnvStr $0 APPDATA
    ${If} $UnMadeFolders == "Winfile"
    ${OrIf} $UnMadeFolders == "Microsoft"
        StrCpy $UnMadeWhich $UnMadeFolders
        StrCpy $UnMadeFolders "$0\Microsoft\Winfile"
    ${EndIf}
    Call un.FindPackagedIni
    ReadRegStr $0 HKCU "${UNINSTALL_KEY}" "PackagedAddOnsFile"
    ReadRegDWORD $UnPackagedMadeSection HKCU "${UNINSTALL_KEY}" "PackagedMadeSection"
    ${If} $0 != $PackagedIni
        StrCpy $UnPackagedMadeSection 0 ; not made by setup
    ${EndIf}
FunctionEnd

!macro CannotTakeOut list
    !insertmacro Fail 2 "Cannot take ZVFMGR out of ${list}, File Manager's list of extensions: it is read-only or held open by another program. Nothing was removed; close that program and uninstall again."
!macroend

; Out of File Manager's lists first: when that cannot be done, nothing else
; is removed, so that no list names a deleted DLL. The Store's File
; Manager's list goes first, and gets its key back when today's cannot be
; written.
Function un.Unregister
    StrCpy $1 ""
    ${If} $PackagedIni != ""
        ClearErrors
        ReadINIStr $1 $PackagedIni "AddOns" "${ADDON_NAME}"
        ${If} ${Errors}
            StrCpy $1 ""
        ${Else}
            Push $PackagedIni
            Push $UnPackagedMadeSection
            Call un.RemoveRegistration
            ${If} ${Errors}
                !insertmacro CannotTakeOut $PackagedIni
            ${EndIf}
            !insertmacro Say "Took ${ADDON_NAME} out of [AddOns] of $PackagedIni"
        ${EndIf}
    ${EndIf}
    ClearErrors
    ReadINIStr $0 $WinfileIni "AddOns" "${ADDON_NAME}"
    ${IfNot} ${Errors}
        Push $WinfileIni
        Push $UnMadeSection
        Call un.RemoveRegistration
        ${If} ${Errors}
            ${If} $1 != ""
                ClearErrors
                WriteINIStr $PackagedIni "AddOns" "${ADDON_NAME}" $1
                ${If} ${Errors}
                    !insertmacro Say "Could not register ZVFMGR in $PackagedIni again: add ${ADDON_NAME}=$1 to its [AddOns] section by hand."
                ${EndIf}
                !insertmacro FlushINI $PackagedIni
            ${EndIf}
            !insertmacro CannotTakeOut $WinfileIni
        ${EndIf}
        !insertmacro Say "Took ${ADDON_NAME} out of [AddOns] of $WinfileIni"
    ${EndIf}
FunctionEnd

; WINFILE.INI itself and its folder, when setup made them and nothing else
; is left in them.
Function un.RemoveListFiles
    ${If} $UnMadeFile == 1
        Push $WinfileIni
        Call un.DeleteIfEmpty
    ${EndIf}
    ${If} $UnMadeFolders != ""
        RMDir $UnMadeFolders
        ${If} $UnMadeWhich == "Microsoft"
            ${GetParent} $UnMadeFolders $0
            RMDir $0
        ${EndIf}
    ${EndIf}
FunctionEnd

; The value in the list of File Manager of Windows NT, when there is one.
Function un.RemoveNtValue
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
FunctionEnd

; The reload lets the DLL go; one that File Manager keeps goes later.
Function un.RemoveInstalledFiles
    Call un.ReloadFileManagers
    !insertmacro Say "Asked File Manager to reload its extensions."
    SetOutPath $TEMP ; not in a folder that is to go
    Push ""
    Push $INSTDIR
    Push $UnLevels
    Call un.RemoveDlls
    Pop $UnHeld
FunctionEnd

; The uninstall entry, and uninstall.exe itself when this run is not it
; (the clean-up copy removes it otherwise).
Function un.RemoveEntry
    ClearErrors
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ${If} ${Errors}
        !insertmacro Say "Could not remove the uninstall entry HKEY_CURRENT_USER\${UNINSTALL_KEY}: remove it by hand."
    ${Else}
        !insertmacro Say "Removed the uninstall entry and $INSTDIR"
    ${EndIf}
    ${If} $UnInPlace != 1
        Delete "$INSTDIR\uninstall.exe"
        Push $INSTDIR
        Push $UnLevels
        Call un.RemoveFolders
    ${EndIf}
FunctionEnd

; Exit code 3 when a DLL was left for the next sign-in: the message and
; the last page's header name the files that File Manager still holds.
!macro HeldFile arch
    ${If} ${FileExists} "$INSTDIR\${arch}\ZVFMGR.dll"
        ${If} $1 != ""
            StrCpy $1 "$1 and "
        ${EndIf}
        StrCpy $1 "$1$INSTDIR\${arch}\ZVFMGR.dll"
        StrCpy $2 "${arch}\ZVFMGR.dll"
    ${EndIf}
!macroend
Function un.SayHeld
    StrCpy $UnDoneTitle "Uninstallation Complete"
    StrCpy $UnDoneText "Uninstall was completed successfully."
    ${If} $UnHeld == 1
        StrCpy $1 ""
        StrCpy $2 ""
        !insertmacro HeldFile x86
        !insertmacro HeldFile x64
        !insertmacro HeldFile arm64
        StrCpy $0 "ZVFMGR was removed, but File Manager still holds $1. It is deleted the next time you sign in to Windows, once File Manager is closed."
        MessageBox MB_OK|MB_ICONINFORMATION $0 /SD IDOK
        !insertmacro Say $0
        StrCpy $UnDoneTitle "Uninstallation Complete but for a File in Use"
        StrCpy $UnDoneText "File Manager still holds $2 of $INSTDIR: it is deleted at the next sign-in."
        SetErrorLevel 3
    ${EndIf}
FunctionEnd
