; What setup and the uninstaller share beyond their concerns: the log's
; lines, a failed step, waiting for a file, File Manager's reload and the
; search for an open window of ZVFMGR in it, hidden processes, and the
; instfiles page's end.

; Makes a function of setup and the same one of the uninstaller from a macro
; that takes the prefix ("" or "un.").
!macro Shared name
    !insertmacro ${name} ""
    !insertmacro ${name} "un."
!macroend

; One line in the log while NSIS's own lines for each operation stay out.
!macro Say text
    SetDetailsPrint both
    DetailPrint "${text}"
    SetDetailsPrint none
!macroend

Var Failed  ; the exit code of a failed step, or ""
Var Reason  ; what failed and why

; A failed step: its exit code and what to say. Used inside a step's
; function, which ends there; the section then puts back what was changed.
!macro Fail code text
    StrCpy $Failed ${code}
    StrCpy $Reason "${text}"
    Return
!macroend

; One step of a section: the section goes on at its label "failed" when the
; step failed.
!macro Step function
    Call ${function}
    StrCmp $Failed "" +2
    Goto failed
!macroend

; Writes a profile file's cached changes out. Its answer means nothing (the
; flush reports a failure under Wine whatever happens): the write before
; it tells.
!macro FlushINI file
    FlushINI ${file}
    ClearErrors
!macroend

; How many times a text holds another, ignoring case, on the stack.
;   Push TEXT, Push PART, Call StrCount, Pop COUNT
!macro StrCount un
Function ${un}StrCount
    Exch $1 ; the part
    Exch
    Exch $0 ; the text
    Push $2
    Push $3
    Push $4
    Push $5
    Push $6
    StrLen $2 $1
    StrLen $3 $0
    IntOp $3 $3 - $2 ; the last place it can start
    StrCpy $4 0
    StrCpy $6 0
    ${DoWhile} $4 <= $3
        StrCpy $5 $0 $2 $4
        ${If} $5 == $1
            IntOp $6 $6 + 1
            IntOp $4 $4 + $2
        ${Else}
            IntOp $4 $4 + 1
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
!macroend
!insertmacro StrCount "" ; setup only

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
!insertmacro Shared WaitWritable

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
!insertmacro Shared ReloadFileManagers

; A dialog or message box of a running File Manager's thread that carries
; one of the captions that ZVFMGR's windows have: that caption on the
; stack, or "". A reload frees the DLL under such a window, and a DLL that
; does not keep itself loaded then crashes File Manager when the window
; goes on.
!macro OneCaption caption
    ${If} $0 == ""
        StrCpy $3 0
        ${Do}
            FindWindow $3 "#32770" "${caption}" 0 $3
            ${If} $3 == 0
                ${Break}
            ${EndIf}
            System::Call 'user32::GetWindowThreadProcessId(p r3, p 0) i .r4'
            ${If} $4 == $2
                StrCpy $0 "${caption}"
                ${Break}
            ${EndIf}
        ${Loop}
    ${EndIf}
!macroend
Function FindOpenWindow
    Push $0
    Push $1
    Push $2
    Push $3
    Push $4
    StrCpy $0 ""
    StrCpy $1 0
    ${Do}
        FindWindow $1 "${FM_FRAME_CLASS}" "" 0 $1
        ${If} $1 == 0
        ${OrIf} $0 != ""
            ${Break}
        ${EndIf}
        System::Call 'user32::GetWindowThreadProcessId(p r1, p 0) i .r2'
        !insertmacro OneCaption "About Zolvane"
        !insertmacro OneCaption "Zolvane"
        !insertmacro OneCaption "Error Loading Zolvane"
        !insertmacro OneCaption "Error"
    ${Loop}
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Exch $0
FunctionEnd

; Setup's first step: no window of ZVFMGR open in a running File Manager.
; (The uninstaller goes on all the same: the DLL it removes is of its own
; version, which keeps itself loaded under its windows.)
Function CheckNoOpenWindow
    Call FindOpenWindow
    Pop $0
    ${If} $0 != ""
        !insertmacro Fail 4 "A window of ZVFMGR is open in File Manager: $\"$0$\". Close that window and run setup again; File Manager can stay open. Nothing was changed."
    ${EndIf}
FunctionEnd

; Starts a command line with no window of its own, in the given folder (so
; that it holds no folder that is to go), and does not wait: the error
; flag is set when it cannot be started.
;   Push COMMAND, Push FOLDER, Call StartHidden
!macro StartHidden un
Function ${un}StartHidden
    Exch $1 ; the folder
    Exch
    Exch $0 ; the command line
    Push $2
    Push $3
    Push $4
    System::Alloc 68 ; STARTUPINFOW of a 32-bit program, zeroed
    Pop $2
    System::Call '*$2(i 68)'
    System::Alloc 16 ; PROCESS_INFORMATION
    Pop $3
    ; CREATE_NO_WINDOW: a console program shows no console.
    System::Call 'kernel32::CreateProcessW(p 0, w r0, p 0, p 0, i 0, i 0x08000000, p 0, w r1, p r2, p r3) i .r4'
    ${If} $4 != 0
        System::Call '*$3(p .r0, p .r1)'
        System::Call 'kernel32::CloseHandle(p r0)'
        System::Call 'kernel32::CloseHandle(p r1)'
        ClearErrors
    ${Else}
        SetErrors
    ${EndIf}
    System::Free $2
    System::Free $3
    Pop $4
    Pop $3
    Pop $2
    Pop $0
    Pop $1
FunctionEnd
!macroend
!insertmacro StartHidden "un." ; the uninstaller only

; Waits up to the given milliseconds for a process to end; one that has
; already ended is not waited for.
;   Push PID, Push MILLISECONDS, Call WaitForProcess
!macro WaitForProcess un
Function ${un}WaitForProcess
    Exch $1 ; milliseconds
    Exch
    Exch $0 ; the process
    Push $2
    System::Call 'kernel32::OpenProcess(i 0x100000, i 0, i r0) p .r2' ; SYNCHRONIZE
    ${If} $2 P<> 0
        System::Call 'kernel32::WaitForSingleObject(p r2, i r1)'
        System::Call 'kernel32::CloseHandle(p r2)'
    ${EndIf}
    Pop $2
    Pop $0
    Pop $1
FunctionEnd
!macroend
!insertmacro WaitForProcess "un." ; the uninstaller only

; The title of each page, as the script's caption gives it: MUI2's pages
; would add a space.
!macro PageCaption un
Function ${un}PageCaption
    !if "${un}" == ""
        SendMessage $HWNDPARENT ${WM_SETTEXT} 0 "STR:$(^SetupCaption)"
    !else
        SendMessage $HWNDPARENT ${WM_SETTEXT} 0 "STR:$(^UninstallCaption)"
    !endif
FunctionEnd
!macroend
!insertmacro Shared PageCaption

; Setup's failure: what the status line and the stopped page's header say,
; short enough for the line: the reasons of steps that stop before any
; change end in "Nothing was changed.", and say so.
Function SayStopped
    Push $Reason
    Push "Nothing was changed."
    Call StrCount
    Pop $0
    ${If} $0 > 0
        StrCpy $StoppedText "Setup stopped before it changed anything."
    ${Else}
        StrCpy $StoppedText "Setup stopped; what it had changed is put back."
    ${EndIf}
FunctionEnd

; The details list as wide as its longest line, so that no line is cut, a
; progress bar that ends full, and after a failure a title that says that
; setup stopped.
!macro InstFilesDone un
Function ${un}InstFilesDone
    Push $0
    FindWindow $0 "#32770" "" $HWNDPARENT
    GetDlgItem $0 $0 1016
    SendMessage $0 ${LVM_SETCOLUMNWIDTH} 0 -1
    ${If} ${Abort}
        !if "${un}" == ""
            StrCpy $Stopped ": Installation Stopped"
        !else
            StrCpy $Stopped ": Uninstallation Stopped"
        !endif
    ${EndIf}
    Pop $0
FunctionEnd
!macroend
!insertmacro Shared InstFilesDone

; The progress bar full once all steps are done. NSIS moves it by the
; instructions of the section, and the failure's steps, which are never
; run, keep it short of the end; it sets it once more after this call, so
; the bar's range ends where it is now, and what NSIS sets then only
; overshoots the end.
!macro FillProgress un
Function ${un}FillProgress
    Push $0
    Push $1
    FindWindow $0 "#32770" "" $HWNDPARENT
    ${If} $0 != 0
        GetDlgItem $0 $0 1004
        SendMessage $0 ${PBM_GETPOS} 0 0 $1
        ${If} $1 > 0
            SendMessage $0 ${PBM_SETRANGE32} 0 $1
            SendMessage $0 ${PBM_SETPOS} $1 0
        ${EndIf}
    ${EndIf}
    Pop $1
    Pop $0
FunctionEnd
!macroend
!insertmacro Shared FillProgress
