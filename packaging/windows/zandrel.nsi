; The Windows installer: a per-user install of zandrel.exe into
; %LOCALAPPDATA%\Programs\zandrel (no administrator rights, so the self-updater can replace the
; program in place), a Start menu entry, and an entry in "Installed apps" whose uninstaller
; removes the program and leaves the user's settings (%LOCALAPPDATA%\zandrel) and liveries
; (Documents) alone.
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

; Removes what the installer and the self-updater put into the install folder, the shortcut, the
; entry in "Installed apps" and the start with the session. The settings in %LOCALAPPDATA%\zandrel and the liveries in
; Documents stay; so does any other file in the install folder, and with it the folder.
Section "Uninstall"
  Call un.WaitUntilClosed

  Delete "${SHORTCUT}"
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
