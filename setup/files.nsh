; The installation's files and folders: where they go (/D=), placing each
; file so that an upgrade can be undone, putting them back after a failure,
; and removing files and the folders setup made, now or, for a DLL in use,
; at the next sign-in.

; --- Where it goes ------------------------------------------------------------

; /D=, from the command line as it was given: NSIS takes the option only
; bare, and goes back to the default folder for one in quotes or a relative
; one, which must fail instead. (INSTDIR itself drops what a path cannot
; hold, such as a quote and a colon after it.) The folder must pass
; CheckFolderValue (folders.nsh), as the folder page's must.
Function CheckFolder
    ; /D= as ParseCommandLine read it, without its quotes.
    StrCpy $1 $INSTDIR
    ${If} $CmdHasFolder == 1
        StrCpy $1 $CmdFolder
    ${EndIf}
    ; Without a closing backslash.
    ${Do}
        StrCpy $2 $1 1 -1
        ${If} $2 == "\"
        ${OrIf} $2 == " "
            StrCpy $1 $1 -1
        ${Else}
            ${Break}
        ${EndIf}
    ${Loop}
    Push $1
    Call CheckFolderValue
    Pop $6
    ${If} $6 != ""
        MessageBox MB_OK|MB_ICONSTOP "Cannot install to $\"$1$\": $6. Nothing was changed." /SD IDOK
        SetErrorLevel 6
        Quit
    ${EndIf}
    ; Kept, compared and registered in its full long form.
    Push $1
    Call LongForm
    Pop $INSTDIR
FunctionEnd

; The folder page's check, when the user leaves it: the same as /D='s; the
; page stays, with a message saying what is wrong.
Function LeaveFolderPage
    Push $INSTDIR
    Call CheckFolderValue
    Pop $0
    ${If} $0 != ""
        MessageBox MB_OK|MB_ICONSTOP "Cannot install to $\"$INSTDIR$\": $0."
        Abort
    ${EndIf}
    Push $INSTDIR
    Call LongForm
    Pop $INSTDIR
FunctionEnd

; The space required: what the files take once installed, the three DLLs
; (their bytes come with the build, as NSIS counts only the files of the
; section itself) and the uninstaller, whose size is known once it is
; written; in KB, rounded up.
Function CountUninstallerSize
    InitPluginsDir
    WriteUninstaller "$PLUGINSDIR\uninstall.exe"
    ${GetSize} $PLUGINSDIR "/M=uninstall.exe /S=0B /G=0" $0 $1 $2
    Delete "$PLUGINSDIR\uninstall.exe"
    IntOp $0 $0 + ${FILES_BYTES}
    IntOp $0 $0 + 1023
    IntOp $0 $0 / 1024
    SectionSetSize 0 $0
FunctionEnd

; The folders on the way to INSTDIR that are not there yet, or that an
; earlier installation there made.
Function CountNewFolders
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
    ; The folders that a removal taken out of RunOnce would have removed.
    ${If} $DequeuedLevels > $Levels
        StrCpy $Levels $DequeuedLevels
    ${EndIf}
FunctionEnd

; --- Owned while it is placed --------------------------------------------------

; A run can be killed at any moment. So that every file it places is owned
; meanwhile, by the uninstall entry or by a removal queued for the next
; sign-in, the files of a folder that the entry does not name yet (a first
; installation, one after an uninstall that left a held DLL, an upgrade
; into another folder) are queued for removal before they are placed, as
; "ZVFMGR <file> (setup)", and taken out again just before the entry names
; the folder. A run that goes on into the same folder takes them out as
; queued removals of its folder; otherwise the next sign-in removes them.
!macro ClaimOne name file
    Push "ZVFMGR ${name} (setup)"
    Push "$INSTDIR\${file}"
    Push $INSTDIR
    Push $Levels
    Call QueueRemoval
    ${If} ${Errors}
        !insertmacro Fail 7 "Cannot queue $INSTDIR\${file} for removal at the next sign-in under HKEY_CURRENT_USER\${RUNONCE_KEY}, as setup does while it places it. Nothing was changed."
    ${EndIf}
!macroend
Var Claimed ; "1" while this run's files are queued for removal
Function ClaimFolder
    StrCpy $Claimed 0
    ${If} $OldDir == $INSTDIR
        Return ; the entry owns them
    ${EndIf}
    StrCpy $Claimed 1
    !insertmacro ClaimOne uninstall uninstall.exe
    !insertmacro ClaimOne x86 x86\ZVFMGR.dll
    !insertmacro ClaimOne x64 x64\ZVFMGR.dll
    !insertmacro ClaimOne arm64 arm64\ZVFMGR.dll
FunctionEnd

; Before the entry names the folder, and after a failure.
Function UnclaimFolder
    ${If} $Claimed == 1
        DeleteRegValue HKCU "${RUNONCE_KEY}" "ZVFMGR uninstall (setup)"
        DeleteRegValue HKCU "${RUNONCE_KEY}" "ZVFMGR x86 (setup)"
        DeleteRegValue HKCU "${RUNONCE_KEY}" "ZVFMGR x64 (setup)"
        DeleteRegValue HKCU "${RUNONCE_KEY}" "ZVFMGR arm64 (setup)"
        StrCpy $Claimed 0
    ${EndIf}
    ClearErrors
FunctionEnd

; --- Placing and putting back -------------------------------------------------------

; Writes one file of the installation, keeping the earlier one as FILE.old
; until the end. A DLL in use is one that File Manager holds; an uninstaller
; in use is one that runs, waiting for the lock that this run holds. NSIS's
; own lines for each operation stay out of the log: one line says what was
; done.
!macro PlaceFile state target source what inuse
    SetDetailsPrint none
    ${If} ${FileExists} "${target}\*.*"
        !insertmacro Fail 3 "Cannot write ${target}: a folder of that name is in the way."
    ${ElseIf} ${FileExists} "${target}"
        Push "${target}"
        Call WaitWritable
        Pop $0
        ${If} $0 != 1
            !insertmacro ${inuse} "${target}"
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

!macro DllInUse target
    !insertmacro Fail 4 "Cannot replace ${target}: it is in use. File Manager keeps a DLL loaded until it ends once the DLL was unloaded with one of its windows open; close File Manager and run setup again."
!macroend
!macro UninstallerInUse target
    !insertmacro Fail 8 "Cannot replace ${target}: another uninstall of ZVFMGR runs from it. Let it finish, then run setup again. Nothing was changed."
!macroend

; Setup's step: the uninstaller, then the three DLLs.
Function PlaceFiles
    !insertmacro PlaceFile $StateUn "$INSTDIR\uninstall.exe" "" "the uninstaller" UninstallerInUse
    !insertmacro PlaceFile $State86 "$INSTDIR\x86\ZVFMGR.dll" "${X86_DLL}" "the 32-bit DLL" DllInUse
    !insertmacro PlaceFile $State64 "$INSTDIR\x64\ZVFMGR.dll" "${X64_DLL}" "the 64-bit DLL" DllInUse
    !insertmacro PlaceFile $StateA64 "$INSTDIR\arm64\ZVFMGR.dll" "${ARM64_DLL}" "the ARM64 DLL" DllInUse
FunctionEnd

; Puts back one file of the installation; says so when it cannot.
!macro RestoreFile state target
    ${If} ${state} != ""
        ClearErrors
        Delete "${target}"
        ${If} ${state} == "replaced"
            Rename "${target}.old" "${target}"
            ${If} ${Errors}
                !insertmacro Say "Could not put back the earlier ${target}: rename ${target}.old to it by hand."
            ${EndIf}
        ${ElseIf} ${Errors}
            !insertmacro Say "Could not remove ${target}, which this run wrote: delete it by hand."
        ${EndIf}
    ${EndIf}
!macroend

; Setup's failure: the files as they were.
Function RestoreFiles
    !insertmacro RestoreFile $StateUn "$INSTDIR\uninstall.exe"
    !insertmacro RestoreFile $StateA64 "$INSTDIR\arm64\ZVFMGR.dll"
    !insertmacro RestoreFile $State64 "$INSTDIR\x64\ZVFMGR.dll"
    !insertmacro RestoreFile $State86 "$INSTDIR\x86\ZVFMGR.dll"
FunctionEnd

; Setup's failure: the folders that this run made, when empty; none when it
; stopped before it counted them (Levels is set then).
Function RemoveMadeFolders
    ${If} $INSTDIR != $OldDir
    ${AndIf} $Levels != ""
        RMDir "$INSTDIR\x86"
        RMDir "$INSTDIR\x64"
        RMDir "$INSTDIR\arm64"
        Push $INSTDIR
        Push $Levels
        Call RemoveFolders
    ${EndIf}
FunctionEnd

; --- Removing -----------------------------------------------------------------------

; Removes a folder and then, while empty, as many of its parents as setup
; made on the way to it: levels counts the folder itself and them.
;   Push FOLDER, Push LEVELS, Call RemoveFolders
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
!insertmacro Shared RemoveFolders

; Removes a DLL once File Manager has let it go. One that stays in use is
; queued for the next sign-in together with its folder, the installation
; folder and the folders made above it; "1" on the stack then, else "0".
;   Push NAME, Push DLL, Push FOLDER, Push LEVELS, Call RemoveDll, Pop HELD
!macro RemoveDll un
Function ${un}RemoveDll
    Exch $3 ; levels
    Exch
    Exch $2 ; the installation folder
    Exch 2
    Exch $0 ; the DLL
    Exch 3
    Exch $1 ; the name of the RunOnce value
    Push $4
    SetDetailsPrint none
    ${If} ${FileExists} $0
        Push $0
        Call ${un}WaitWritable
        Pop $4
        ClearErrors
        Delete $0
        ${If} ${Errors}
            Push $1
            Push $0
            Push $2
            Push $3
            Call ${un}QueueRemoval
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
    Pop $4
    Pop $1
    Pop $3
    Pop $2
    Exch $0
FunctionEnd
!macroend
!insertmacro Shared RemoveDll

; The three DLLs of an installation, as RemoveDll removes each (its RunOnce
; value named "ZVFMGR <its folder><suffix>"), their .old copies and their
; folders; "1" on the stack when one is left in use, else "0".
;   Push SUFFIX, Push FOLDER, Push LEVELS, Call RemoveDlls, Pop HELD
!macro RemoveOneDll un arch
    Push "ZVFMGR ${arch}$0"
    Push "$1\${arch}\ZVFMGR.dll"
    Push $1
    Push $2
    Call ${un}RemoveDll
    Pop $4
    ${If} $4 == 1
        StrCpy $3 1
    ${EndIf}
!macroend
!macro RemoveDlls un
Function ${un}RemoveDlls
    Exch $2 ; levels
    Exch
    Exch $1 ; the installation folder
    Exch 2
    Exch $0 ; the suffix of the RunOnce values
    Push $3
    Push $4
    StrCpy $3 0
    !insertmacro RemoveOneDll "${un}" x86
    !insertmacro RemoveOneDll "${un}" x64
    !insertmacro RemoveOneDll "${un}" arm64
    SetDetailsPrint none
    Delete "$1\x86\ZVFMGR.dll.old"
    Delete "$1\x64\ZVFMGR.dll.old"
    Delete "$1\arm64\ZVFMGR.dll.old"
    Delete "$1\uninstall.exe.old"
    RMDir "$1\x86"
    RMDir "$1\x64"
    RMDir "$1\arm64"
    StrCpy $0 $3
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Exch $0
FunctionEnd
!macroend
!insertmacro Shared RemoveDlls

; Setup's last step: the earlier files go, and an earlier installation in
; another folder.
Function RemoveEarlierFiles
    SetDetailsPrint none
    Delete "$INSTDIR\x86\ZVFMGR.dll.old"
    Delete "$INSTDIR\x64\ZVFMGR.dll.old"
    Delete "$INSTDIR\arm64\ZVFMGR.dll.old"
    Delete "$INSTDIR\uninstall.exe.old"
    SetDetailsPrint both
    ${If} $OldDir != ""
    ${AndIf} $OldDir != $INSTDIR
    ${AndIf} ${FileExists} "$OldDir\uninstall.exe"
        Push " (earlier)"
        Push $OldDir
        Push $OldLevels
        Call RemoveDlls
        Pop $0
        Delete "$OldDir\uninstall.exe"
        Push $OldDir
        Push $OldLevels
        Call RemoveFolders
        SetDetailsPrint both
        DetailPrint "Removed the earlier installation in $OldDir"
    ${EndIf}
FunctionEnd
