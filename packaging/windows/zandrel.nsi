; The Windows installer: a per-user install of zandrel.exe into
; %LOCALAPPDATA%\Programs\zandrel (no administrator rights, so the self-updater can replace the
; program in place), a Start menu entry, and an entry in "Installed apps" whose uninstaller
; removes the program and leaves the user's settings (%LOCALAPPDATA%\zandrel) and liveries
; (Documents) alone. The folder goes on the user's PATH too (a component, on by default), so
; that "zandrel" works in a terminal; the uninstaller takes that entry away again.
;
; Built by the CMake target zandrel_package (make windows-installer), which defines:
;   VERSION       the program's version, for instance 0.1.0
;   VERSION_DOTS  the same as four numbers, 0.1.0.0
;   EXE           the path of the built zandrel.exe
;   ICON          the path of zandrel.ico (the same icon as the program's)
;   WIZARD_BMP    the picture of the first and last pages (packaging/windows/wizard.svg)
;   WEBSITE       the public web site
;   OUTFILE       where the installer is written
; Silent use: zandrel-setup-VERSION.exe /S [/D=FOLDER], uninstall.exe /S.

; A 64-bit installer for a 64-bit program (and Wine without 32-bit support runs it too).
Target amd64-unicode
Unicode true
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!define PRODUCT "Zandrel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\zandrel"
; Where the program's setting "start with the session" puts its value "Zandrel".
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
; The user's own environment variables, Path among them.
!define ENV_KEY "Environment"
; How long a silent run waits for a running zandrel.exe to end before it gives up (seconds).
!define SILENT_WAIT 5

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\zandrel"
; A new version goes where the last one was installed.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WinMessages.nsh"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${WIZARD_BMP}"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "This installs ${PRODUCT} ${VERSION} for you alone; it needs no administrator rights.$\r$\n$\r$\n${PRODUCT} keeps the liveries of the collections you follow in step with your Assetto Corsa Competizione folders.$\r$\n$\r$\nIf ${PRODUCT} is running, close it before you go on."
!define MUI_FINISHPAGE_RUN "$INSTDIR\zandrel.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"

; Whether the program runs is asked when leaving the page before the work starts (Cancel there
; stays on the page), and again by the work itself, which is all that a silent run does.
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE WaitUntilClosed
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!define MUI_PAGE_CUSTOMFUNCTION_LEAVE un.WaitUntilClosed
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VERSION_DOTS}"
VIFileVersion "${VERSION_DOTS}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "OriginalFilename" "zandrel-setup-${VERSION}.exe"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "Copyright (C) the ${PRODUCT} developers"

; Both the installer and the uninstaller need to know whether the program is running: Windows
; does not let anyone open a running program's file for writing. The program may run from the
; install folder or, after a self-update and before the restart, from a backup under
; old_versions.
!macro RUNNING_CHECKS un
  ; $R2: a file. Out: $R3 = 1 when it exists and cannot be opened for writing.
  Function ${un}IsLocked
    StrCpy $R3 0
    ${If} ${FileExists} "$R2"
      ClearErrors
      FileOpen $R6 "$R2" a
      ${If} ${Errors}
        StrCpy $R3 1
      ${Else}
        FileClose $R6
      ${EndIf}
    ${EndIf}
  FunctionEnd

  ; Out: $R0 = the path of a running zandrel.exe under $INSTDIR, or "".
  Function ${un}FindRunning
    StrCpy $R0 ""
    StrCpy $R2 "$INSTDIR\zandrel.exe"
    Call ${un}IsLocked
    ${If} $R3 == 1
      StrCpy $R0 $R2
      Return
    ${EndIf}
    FindFirst $R4 $R5 "$INSTDIR\old_versions\*"
    next_backup:
      StrCmp $R5 "" backups_done
      ${If} $R5 != "."
      ${AndIf} $R5 != ".."
        StrCpy $R2 "$INSTDIR\old_versions\$R5\zandrel.exe"
        Call ${un}IsLocked
        ${If} $R3 == 1
          StrCpy $R0 $R2
          Goto backups_done
        ${EndIf}
      ${EndIf}
      FindNext $R4 $R5
      Goto next_backup
    backups_done:
    FindClose $R4
  FunctionEnd

  ; Returns when no zandrel.exe under $INSTDIR is running. Interactive: asks to close it, with
  ; Retry and Cancel (on a page, Cancel stays on the page; in a section it ends the run).
  ; Silent: waits up to SILENT_WAIT seconds, then ends with exit code 2.
  Function ${un}WaitUntilClosed
    StrCpy $R7 0
    ${Do}
      Call ${un}FindRunning
      ${If} $R0 == ""
        Return
      ${EndIf}
      DetailPrint "${PRODUCT} is running: $R0"
      ${If} ${Silent}
        ${If} $R7 >= ${SILENT_WAIT}
          SetErrorLevel 2
          Quit
        ${EndIf}
        IntOp $R7 $R7 + 1
        Sleep 1000
      ${Else}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} is running:$\r$\n$R0$\r$\n$\r$\nClose ${PRODUCT} (its window, and any zandrel.exe in a terminal), then click Retry." IDRETRY retry
        Abort "${PRODUCT} is still running; nothing was changed."
        retry:
      ${EndIf}
    ${Loop}
  FunctionEnd
!macroend
!insertmacro RUNNING_CHECKS ""
!insertmacro RUNNING_CHECKS "un."

; The user's Path (HKCU\Environment), read and changed with the installer's own string
; functions. Its strings hold NSIS_MAX_STRLEN characters: a longer Path is left as it is, and
; the user is told, since writing back a cut copy would lose entries.
Var PathValue     ; the Path as read, then as it is to be written
Var PathReadable  ; 0 when there is a Path that cannot be read whole
Var PathFolder    ; the folder whose entries WithoutPathEntry drops
Var PathResult
Var PathFound
Var PathEntry
Var PathTrimmed
Var PathIndex
Var PathLength
Var PathChar
Var PathKept
Var PathOld
Var PathChanged

!macro PATH_FUNCTIONS un
  ; Out: $PathValue, the user's Path ("" when there is none), and $PathReadable.
  Function ${un}ReadUserPath
    StrCpy $PathReadable 1
    ClearErrors
    ReadRegStr $PathValue HKCU "${ENV_KEY}" "Path"
    ${If} ${Errors}
      ; No Path, or one too long for a string here (or not text): only the first is empty.
      StrCpy $PathValue ""
      StrCpy $PathIndex 0
      ${Do}
        ClearErrors
        EnumRegValue $PathEntry HKCU "${ENV_KEY}" $PathIndex
        ${If} ${Errors}
        ${OrIf} $PathEntry == ""
          ${Break}
        ${EndIf}
        ${If} $PathEntry == "Path"
          StrCpy $PathReadable 0
          ${Break}
        ${EndIf}
        IntOp $PathIndex $PathIndex + 1
      ${Loop}
    ${EndIf}
    ; One that fills the string may have been cut.
    StrLen $PathLength $PathValue
    IntOp $PathIndex ${NSIS_MAX_STRLEN} - 1
    ${If} $PathLength >= $PathIndex
      StrCpy $PathReadable 0
    ${EndIf}
  FunctionEnd

  ; Keeps $PathEntry in $PathResult unless it names $PathFolder (any letter case, with or
  ; without a final "\").
  Function ${un}TakePathEntry
    StrCpy $PathTrimmed $PathEntry
    StrCpy $PathChar $PathEntry "" -1
    ${If} $PathChar == "\"
      StrCpy $PathTrimmed $PathEntry -1
    ${EndIf}
    ${If} $PathEntry != ""
    ${AndIf} $PathTrimmed == $PathFolder
      StrCpy $PathFound 1
      Return
    ${EndIf}
    ${If} $PathKept == 1
      StrCpy $PathResult "$PathResult;$PathEntry"
    ${Else}
      StrCpy $PathResult $PathEntry
      StrCpy $PathKept 1
    ${EndIf}
  FunctionEnd

  ; Out: $PathResult, $PathValue without its entries that name $PathFolder, every other entry
  ; as it was and in its place; $PathFound = 1 when there was one.
  Function ${un}WithoutPathEntry
    StrCpy $PathResult ""
    StrCpy $PathEntry ""
    StrCpy $PathFound 0
    StrCpy $PathKept 0
    StrLen $PathLength $PathValue
    StrCpy $PathIndex 0
    ${Do}
      ${If} $PathIndex >= $PathLength
        Call ${un}TakePathEntry
        ${Break}
      ${EndIf}
      StrCpy $PathChar $PathValue 1 $PathIndex
      ${If} $PathChar == ";"
        Call ${un}TakePathEntry
        StrCpy $PathEntry ""
      ${Else}
        StrCpy $PathEntry "$PathEntry$PathChar"
      ${EndIf}
      IntOp $PathIndex $PathIndex + 1
    ${Loop}
  FunctionEnd

  ; Writes $PathValue as the user's Path (gone when empty) and tells the running programs,
  ; so that a terminal opened from now on finds the change.
  Function ${un}WriteUserPath
    ${If} $PathValue == ""
      DeleteRegValue HKCU "${ENV_KEY}" "Path"
    ${Else}
      WriteRegExpandStr HKCU "${ENV_KEY}" "Path" $PathValue
    ${EndIf}
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
  FunctionEnd
!macroend
!insertmacro PATH_FUNCTIONS ""
!insertmacro PATH_FUNCTIONS "un."

Function .onInit
  SetShellVarContext current
FunctionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "${PRODUCT}" SecProgram
  SectionIn RO
  Call WaitUntilClosed

  SetOutPath "$INSTDIR"
  File "${EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; Started from the Start menu, the program's working folder is the install folder.
  CreateShortcut "${SHORTCUT}" "$INSTDIR\zandrel.exe" "" "$INSTDIR\zandrel.exe" 0 SW_SHOWNORMAL "" \
    "Keeps your Assetto Corsa Competizione liveries in step with the collections you follow"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\zandrel.exe$\",0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\uninstall.exe$\""
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\uninstall.exe$\" /S"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "${WEBSITE}"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KiB, as "Installed apps" expects it.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

; The install folder at the end of the user's Path. The uninstaller takes away the entry that
; this added (its folder is kept in the uninstall entry's value "PathEntry") and no other: an
; entry for the folder that the user had made before stays, then and at uninstall.
Section "Add zandrel.exe to my PATH" SecPath
  Call ReadUserPath
  ${If} $PathReadable == 0
    DetailPrint "Your PATH is too long for this installer to change: add $INSTDIR to it yourself."
    ${IfNot} ${Silent}
      MessageBox MB_OK|MB_ICONINFORMATION "Your PATH is too long for this installer to change safely, so it was left as it is.$\r$\n$\r$\nTo run zandrel in a terminal, add this folder to your PATH yourself:$\r$\n$INSTDIR"
    ${EndIf}
    Return
  ${EndIf}
  StrCpy $PathChanged 0
  StrCpy $PathOld ""
  ReadRegStr $PathOld HKCU "${UNINSTALL_KEY}" "PathEntry"
  ; The entry of an earlier install into another folder goes.
  ${If} $PathOld != ""
  ${AndIf} $PathOld != $INSTDIR
    StrCpy $PathFolder $PathOld
    Call WithoutPathEntry
    StrCpy $PathValue $PathResult
    StrCpy $PathChanged $PathFound
    DeleteRegValue HKCU "${UNINSTALL_KEY}" "PathEntry"
    StrCpy $PathOld ""
  ${EndIf}
  StrCpy $PathFolder $INSTDIR
  Call WithoutPathEntry
  ${If} $PathFound == 1
    ; There already: the user's own entry stays the user's; one of ours stays ours.
    ${If} $PathChanged == 1
      Call WriteUserPath
    ${EndIf}
    Return
  ${EndIf}
  StrCpy $PathChar $PathValue "" -1
  ${If} $PathValue == ""
    StrCpy $PathValue $INSTDIR
  ${ElseIf} $PathChar == ";"
    StrCpy $PathValue "$PathValue$INSTDIR"
  ${Else}
    StrCpy $PathValue "$PathValue;$INSTDIR"
  ${EndIf}
  StrLen $PathLength $PathValue
  IntOp $PathIndex ${NSIS_MAX_STRLEN} - 1
  ${If} $PathLength >= $PathIndex
    DetailPrint "Your PATH is too long for this installer to change: add $INSTDIR to it yourself."
    ${IfNot} ${Silent}
      MessageBox MB_OK|MB_ICONINFORMATION "Your PATH is too long for this installer to change safely, so it was left as it is.$\r$\n$\r$\nTo run zandrel in a terminal, add this folder to your PATH yourself:$\r$\n$INSTDIR"
    ${EndIf}
    Return
  ${EndIf}
  Call WriteUserPath
  WriteRegStr HKCU "${UNINSTALL_KEY}" "PathEntry" $INSTDIR
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "The program, a Start menu entry, and an uninstaller."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPath} "Lets you run zandrel in a terminal (Command Prompt, PowerShell) from any folder. For you alone; the uninstaller takes it away."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; Takes away the Path entry that the installer added, and nothing else of the user's Path.
Function un.RemovePathEntry
  ReadRegStr $PathFolder HKCU "${UNINSTALL_KEY}" "PathEntry"
  ${If} $PathFolder == ""
    Return
  ${EndIf}
  Call un.ReadUserPath
  ${If} $PathReadable == 0
    DetailPrint "Your PATH is too long for this uninstaller to change: remove $PathFolder from it yourself."
    ${IfNot} ${Silent}
      MessageBox MB_OK|MB_ICONINFORMATION "Your PATH is too long for this uninstaller to change safely, so it was left as it is.$\r$\n$\r$\nRemove this folder from your PATH yourself:$\r$\n$PathFolder"
    ${EndIf}
    Return
  ${EndIf}
  Call un.WithoutPathEntry
  ${If} $PathFound == 1
    StrCpy $PathValue $PathResult
    Call un.WriteUserPath
  ${EndIf}
FunctionEnd

; Removes what the installer and the self-updater put into the install folder, the shortcut, the
; entry in "Installed apps" and the start with the session. The settings in %LOCALAPPDATA%\zandrel and the liveries in
; Documents stay; so does any other file in the install folder, and with it the folder.
Section "Uninstall"
  Call un.WaitUntilClosed

  Delete "${SHORTCUT}"
  Call un.RemovePathEntry
  Delete "$INSTDIR\zandrel.exe"
  ; The self-updater's backups and its temporary download, and the default log file.
  RMDir /r "$INSTDIR\old_versions"
  Delete "$INSTDIR\.zandrel.exe.new"
  Delete "$INSTDIR\debug.log"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The start with the session (Settings), which would name a program that is gone.
  DeleteRegValue HKCU "${RUN_KEY}" "Zandrel"
SectionEnd
