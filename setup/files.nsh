; The installation's files and folders: where they go (/D=), which DLL File
; Manager is to load, placing each file so that an upgrade can be undone,
; putting them back after a failure, and removing files and the folders
; setup made, now or, for a DLL in use, at the next sign-in.

; --- Where it goes ------------------------------------------------------------

; /D=, from the command line as it was given: NSIS takes the option only
; bare, and goes back to the default folder for one in quotes or a relative
; one, which must fail instead. (INSTDIR itself drops what a path cannot
; hold, such as a quote and a colon after it.) The folder must pass
; CheckFolderValue (folders.nsh), as the folder page's must.
Function CheckFolder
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

; The uninstaller counts in the space required: its size is known once it
; is written.
Function CountUninstallerSize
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

; The DLL that File Manager is to load: the one of the machine's own kind
; (ARM64 on Windows on ARM, 64-bit on x64 Windows, 32-bit on 32-bit
; Windows), or the one /FM32 or /FMX64 asks for, for a build of File
; Manager that runs under emulation. Options that ask for no DLL this
; Windows can load stop setup before it changes anything.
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
        !insertmacro Fail 9 "Give /FM32 or /FMX64, not both: /FM32 registers the 32-bit DLL, /FMX64 the 64-bit one. Nothing was changed."
    ${ElseIf} $1 != ""
        StrCpy $DllArch "x86"
        StrCpy $DllWhat "32-bit"
    ${ElseIf} $2 != ""
        ${IfNot} ${RunningX64}
            !insertmacro Fail 9 "/FMX64 registers the 64-bit DLL, which 32-bit Windows cannot run. Nothing was changed."
        ${EndIf}
        StrCpy $DllArch "x64"
        StrCpy $DllWhat "64-bit"
    ${ElseIf} ${IsNativeARM64}
        StrCpy $DllArch "arm64"
        StrCpy $DllWhat "ARM64"
    ${ElseIf} ${RunningX64}
        StrCpy $DllArch "x64"
        StrCpy $DllWhat "64-bit"
    ${Else}
        StrCpy $DllArch "x86"
        StrCpy $DllWhat "32-bit"
    ${EndIf}
    StrCpy $DllPath "$INSTDIR\$DllArch\ZVFMGR.dll"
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
