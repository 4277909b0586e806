; One run at a time, and the removals queued for the next sign-in.
;
; Setup, the uninstaller and the uninstaller's clean-up copy each hold one
; lock of the user's for their whole work: a mutex named after the user in
; the session's namespace. A run that does not get it within the time given
; fails with exit code 8 and changes nothing. The lock goes with the
; process that holds it, however it ends.
;
; A DLL that File Manager still holds when it is to go is queued under the
; user's RunOnce key, one value per DLL (HKEY_CURRENT_USER has no queue of
; deletes for the next boot): a command that deletes it, then its folder,
; the installation folder and the folders setup made above it, each when
; empty. It runs through cmd.exe without AutoRun and delayed expansion,
; each name in quotes, where nothing in a folder name that setup accepts
; is read (it refuses two "%"). Setup takes every such value that names
; its installation folder, in any spelling, out before it writes anything,
; so that no queued removal deletes the new installation at the next
; sign-in; a failed run puts them back. What it took out is kept under
; HKEY_CURRENT_USER\${DEQUEUED_KEY} until the run's uninstall entry is
; written: a run that was killed before that leaves them there, and the
; next setup or uninstall puts them back in RunOnce.

; Runs started at the same moment: NSIS makes $PLUGINSDIR, the folder of
; the plug-ins that taking the lock needs, on the first plug-in call, by
; taking a temporary file's name, deleting that file and making a folder
; of its name. Under Wine, runs started together are given the same names,
; and the other run can take the name between the delete and the folder;
; NSIS then says "Can't initialize plug-ins directory" and quits with exit
; code 2 before the lock is even asked for. This makes the folder first,
; next to a temporary file that the run holds meanwhile: that file is this
; run's alone, so no other run makes a folder of the same name. NSIS
; deletes $PLUGINSDIR when the run ends, as its own. Should the folder not
; be made, NSIS makes one its own way, as before. The first step of
; setup's and the uninstaller's start, before any plug-in call.
;
; The run then holds that file open for as long as it lives, and it goes
; when the run ends, however it ends (FILE_FLAG_DELETE_ON_CLOSE); once it
; holds it, it marks its folder with a file "run". A marked folder
; "FILE.N" beside no file, or beside one that nobody holds, is a killed
; run's, which a later run removes (RemoveStalePluginsDirs); an unmarked
; one may be a run's that is just starting, and stays.
!define RUN_MARK "run"
!macro MakePluginsDir un
Function ${un}MakePluginsDir
    Push $0
    Push $1
    Push $2
    ClearErrors
    GetTempFileName $0
    ${IfNot} ${Errors}
        ; A folder of that name left by a run that crashed is passed over.
        StrCpy $1 0
        ${While} ${FileExists} "$0.$1"
            IntOp $1 $1 + 1
        ${EndWhile}
        CreateDirectory "$0.$1"
        ${IfNot} ${Errors}
            UnsafeStrCpy $PLUGINSDIR "$0.$1"
            ; The first plug-in call, now into that folder: GENERIC_READ |
            ; DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            ; OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE. The handle is never
            ; closed: it goes with the process.
            System::Call 'kernel32::CreateFileW(w r0, i 0x80010000, i 7, p 0, i 3, i 0x04000000, p 0) i .r2'
            ${If} $2 <> -1
                FileOpen $2 "$0.$1\${RUN_MARK}" w
                FileClose $2
            ${Else}
                Delete $0
            ${EndIf}
        ${Else}
            Delete $0
        ${EndIf}
    ${EndIf}
    ClearErrors
    Pop $2
    Pop $1
    Pop $0
FunctionEnd
!macroend
!insertmacro Shared MakePluginsDir

; The plug-ins' folders of killed runs (see MakePluginsDir): each marked
; %TEMP%\nsXXXX.tmp.N whose nsXXXX.tmp is gone or held by nobody, which
; no running run can be using. Under the lock.
!macro RemoveStalePluginsDirs un
Function ${un}RemoveStalePluginsDirs
    Push $0
    Push $1
    Push $2
    Push $3
    Push $4
    FindFirst $0 $1 "$TEMP\ns*.tmp.*"
    ${DoWhile} $1 != ""
        ; NAME.tmp.DIGITS, a folder, and not this run's.
        ${GetFileExt} $1 $2
        StrLen $4 $2
        IntOp $4 $4 + 1
        StrCpy $3 $1 -$4 ; the file's name
        ${GetFileExt} $3 $4
        ${If} $4 == "tmp"
        ${AndIf} $2 != ""
        ${AndIf} "$TEMP\$1" != $PLUGINSDIR
        ${AndIf} ${FileExists} "$TEMP\$1\${RUN_MARK}"
            IntOp $4 $2 + 0
            ${If} "$4" == "$2"
                ; OPEN_EXISTING with no sharing: fails while a run holds it.
                StrCpy $4 0
                ${If} ${FileExists} "$TEMP\$3"
                    System::Call 'kernel32::CreateFileW(w "$TEMP\$3", i 0x80000000, i 0, p 0, i 3, i 0, p 0) i .r4'
                    ${If} $4 = -1
                        StrCpy $4 1 ; held
                    ${Else}
                        System::Call 'kernel32::CloseHandle(i r4)'
                        Delete "$TEMP\$3"
                        StrCpy $4 0
                    ${EndIf}
                ${EndIf}
                ${If} $4 == 0
                    RMDir /r "$TEMP\$1"
                ${EndIf}
            ${EndIf}
        ${EndIf}
        FindNext $0 $1
    ${Loop}
    FindClose $0
    ClearErrors
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Pop $0
FunctionEnd
!macroend
!insertmacro Shared RemoveStalePluginsDirs

; Takes the lock, waiting up to the given milliseconds for another run to
; let it go: the error flag is set when it did not.
;   Push MILLISECONDS, Call TakeLock
!macro TakeLock un
Function ${un}TakeLock
    Exch $0 ; milliseconds
    Push $1
    Push $2
    StrCpy $1 ${NSIS_MAX_STRLEN}
    System::Call 'advapi32::GetUserNameW(w .r2, *i r1)'
    ; The handle is never closed: the lock is held until the process ends.
    System::Call 'kernel32::CreateMutexW(p 0, i 0, w "${LOCK_NAME}$2") p .r1'
    ${If} $1 P= 0
        SetErrors
    ${Else}
        System::Call 'kernel32::WaitForSingleObject(p r1, i r0) i .r2'
        ; Got it, or got it from a run that ended without letting it go.
        ${If} $2 = 0 ; WAIT_OBJECT_0
        ${OrIf} $2 = 0x80 ; WAIT_ABANDONED
            ClearErrors
        ${Else}
            SetErrors
        ${EndIf}
    ${EndIf}
    Pop $2
    Pop $1
    Pop $0
FunctionEnd
!macroend
!insertmacro Shared TakeLock

; The step of setup's and the uninstaller's start: the lock, or exit code 8.
!macro TakeLockOrQuit un what
    Push ${LOCK_WAIT}
    Call ${un}TakeLock
    ${If} ${Errors}
        MessageBox MB_OK|MB_ICONSTOP "Another setup or uninstall of ZVFMGR is running. Let it finish, then run ${what} again. Nothing was changed." /SD IDOK
        SetErrorLevel 8
        Quit
    ${EndIf}
!macroend

; Queues a DLL that is in use for removal at the next sign-in, with its
; folder, the installation folder and the folders made above it (levels
; counts the installation folder and those). The error flag is set when the
; value cannot be written.
;   Push NAME, Push DLL, Push FOLDER, Push LEVELS, Call QueueRemoval
!macro QueueRemoval un
Function ${un}QueueRemoval
    Exch $3 ; levels
    Exch
    Exch $2 ; the installation folder
    Exch 2
    Exch $1 ; the DLL
    Exch 3
    Exch $0 ; the name of the value
    Push $4
    Push $5
    ${GetParent} $1 $4
    StrCpy $5 '"$SYSDIR\cmd.exe" /d /v:off /c del /f /q "$1" & rd "$4"'
    ${Do}
        StrCpy $5 '$5 & rd "$2"'
        IntOp $3 $3 - 1
        ${GetParent} $2 $2
        ${If} $3 <= 0
        ${OrIf} $2 == ""
            ${Break}
        ${EndIf}
    ${Loop}
    ClearErrors
    WriteRegStr HKCU "${RUNONCE_KEY}" $0 $5
    Pop $5
    Pop $4
    Pop $0
    Pop $3
    Pop $2
    Pop $1
FunctionEnd
!macroend
!insertmacro Shared QueueRemoval

; --- Setup: the queued removals that name its folder ----------------------------

Var DequeuedLevels ; the most folders one of them would have removed above
                   ; the installation's files: the new installation owns them
!define DEQUEUED_KEY "Software\ZVFMGR\Dequeued"

; Takes out of RunOnce every value of ZVFMGR whose command names the
; installation folder or something in it, in any spelling (QueuedInFolder),
; keeping each under DEQUEUED_KEY (its name and command as they were) to
; put back.
Function DequeueRemovals
    StrCpy $DequeuedLevels 0
    StrCpy $0 0
    ${Do}
        ClearErrors
        EnumRegValue $1 HKCU "${RUNONCE_KEY}" $0
        ${If} ${Errors}
        ${OrIf} $1 == ""
            ${Break}
        ${EndIf}
        IntOp $0 $0 + 1
        StrCpy $2 $1 7
        ${If} $2 != "ZVFMGR "
            ${Continue}
        ${EndIf}
        ReadRegStr $2 HKCU "${RUNONCE_KEY}" $1
        Push $2
        Push $INSTDIR
        Call QueuedInFolder
        Pop $3
        ${If} $3 == 1
            ClearErrors
            WriteRegStr HKCU "${DEQUEUED_KEY}" $1 $2
            ReadRegStr $5 HKCU "${DEQUEUED_KEY}" $1
            ${If} ${Errors}
            ${OrIf} $5 != $2
                !insertmacro Fail 7 "Cannot keep the removal $1, queued for the next sign-in, in HKEY_CURRENT_USER\${DEQUEUED_KEY} to put it back on failure, so it stays in HKEY_CURRENT_USER\${RUNONCE_KEY}. Nothing was changed."
            ${EndIf}
            ClearErrors
            DeleteRegValue HKCU "${RUNONCE_KEY}" $1
            ${If} ${Errors}
                DeleteRegValue HKCU "${DEQUEUED_KEY}" $1
                !insertmacro Fail 7 "Cannot take the removal $1, queued for the next sign-in, out of HKEY_CURRENT_USER\${RUNONCE_KEY}: it would delete the new installation. Nothing was changed."
            ${EndIf}
            !insertmacro Say "Took the removal of the earlier installation queued for the next sign-in ($1) out of RunOnce."
            ; Its folders: each "rd" but the first, the DLL's own folder.
            Push $2
            Push '& rd "'
            Call StrCount
            Pop $3
            IntOp $3 $3 - 1
            ${If} $3 > $DequeuedLevels
                StrCpy $DequeuedLevels $3
            ${EndIf}
            StrCpy $0 0 ; the values that follow moved up
        ${EndIf}
    ${Loop}
    SetDetailsPrint both
FunctionEnd

; Whether a queued removal's command names a folder or something in it, in
; any spelling: "1" or "0". Its names are the quoted ones after the
; program.
;   Push COMMAND, Push FOLDER, Call QueuedInFolder, Pop NAMES
Function QueuedInFolder
    Exch $1 ; the folder
    Exch
    Exch $0 ; the command
    Push $2
    Push $3
    Push $4
    Push $5
    Push $6
    StrCpy $2 0 ; where the next name is looked for
    StrCpy $3 0 ; how many quoted names were seen
    StrCpy $6 0
    StrLen $4 $0
    ${DoWhile} $2 < $4
        StrCpy $5 $0 1 $2
        IntOp $2 $2 + 1
        ${If} $5 != '"'
            ${Continue}
        ${EndIf}
        StrCpy $5 $2 ; the name's start
        ${Do}
            StrCpy $6 $0 1 $2
            ${If} $6 == '"'
            ${OrIf} $2 >= $4
                ${Break}
            ${EndIf}
            IntOp $2 $2 + 1
        ${Loop}
        IntOp $6 $2 - $5
        StrCpy $5 $0 $6 $5
        IntOp $2 $2 + 1
        IntOp $3 $3 + 1
        StrCpy $6 0
        ${If} $3 > 1
            Push $5
            Push $1
            Call InFolder
            Pop $6
            ${If} $6 == 1
                ${Break}
            ${EndIf}
        ${EndIf}
    ${Loop}
    StrCpy $0 $6
    Pop $6
    Pop $5
    Pop $4
    Pop $3
    Pop $2
    Exch ; the caller's $1 on top, its $0 below
    Pop $1
    Exch $0
FunctionEnd

; Puts back in RunOnce what DequeueRemovals kept: after a failure, and at
; the start of the next run for a run that was killed (the lock tells that
; no other run is using them). A value that RunOnce holds again is kept as
; it is there.
!macro RequeueRemovals un
Function ${un}RequeueRemovals
    Push $0
    Push $1
    Push $2
    ${Do}
        ClearErrors
        EnumRegValue $1 HKCU "${DEQUEUED_KEY}" 0
        ${If} ${Errors}
        ${OrIf} $1 == ""
            ${Break}
        ${EndIf}
        ReadRegStr $2 HKCU "${DEQUEUED_KEY}" $1
        ClearErrors
        ReadRegStr $0 HKCU "${RUNONCE_KEY}" $1
        ${If} ${Errors}
            ClearErrors
            WriteRegStr HKCU "${RUNONCE_KEY}" $1 $2
            ${If} ${Errors}
                !insertmacro Say "Could not queue $1 for the next sign-in again: add it under HKEY_CURRENT_USER\${RUNONCE_KEY} by hand, as $2"
            ${EndIf}
        ${EndIf}
        ClearErrors
        DeleteRegValue HKCU "${DEQUEUED_KEY}" $1
        ${If} ${Errors}
            ${Break}
        ${EndIf}
    ${Loop}
    Call ${un}ForgetDequeued
    Pop $2
    Pop $1
    Pop $0
FunctionEnd
!macroend

; The key of the values taken out, and its parent, once empty.
!macro ForgetDequeued un
Function ${un}ForgetDequeued
    DeleteRegKey /ifempty HKCU "${DEQUEUED_KEY}"
    DeleteRegKey /ifempty HKCU "Software\ZVFMGR"
    ClearErrors
FunctionEnd
!macroend
!insertmacro Shared ForgetDequeued
!insertmacro Shared RequeueRemovals

; Setup's step once the entry is written: the uninstall entry owns the
; files now, and the values taken out are no longer needed.
Function DropDequeued
    DeleteRegKey HKCU "${DEQUEUED_KEY}"
    Call ForgetDequeued
FunctionEnd
