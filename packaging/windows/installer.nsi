; The Windows installer: a per-user installation (no administrator rights) into
; %LOCALAPPDATA%\Programs\Quorvane, a Start-menu shortcut, and an uninstaller registered for
; "Apps & features". Made by packaging/windows/make-installer.sh, which passes:
;   VERSION   the program's version (x.y.z)
;   PAYLOAD   the folder with Quorvane.exe, quorvane-cli.exe, tray.ico, icon.ico, tickers\kr.json
;   OUTFILE   the installer to write
;   SIGN      a command that signs the file named by its last argument in place (optional)
Unicode true
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define APP "Quorvane"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvane"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; The event every running Quorvane waits on (install_quit_signals): set, each of them ends; it
; is gone once the last of them has.
!define QUIT_EVENT "Local\Quorvane.Quit"

Name "${APP}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Quorvane"
; Over an earlier installation: in place, wherever it was put.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
; Not the program's product name: the update installs only a file that names itself "quorvane".
VIAddVersionKey /LANG=1042 "ProductName" "quorvane-setup"
VIAddVersionKey /LANG=1042 "CompanyName" "Quorvane"
VIAddVersionKey /LANG=1042 "FileDescription" "Quorvane 설치"
VIAddVersionKey /LANG=1042 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1042 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1042 "LegalCopyright" "Quorvane"

!ifdef SIGN
  ; The uninstaller is signed before it goes into the installer, the installer once written.
  !uninstfinalize '"${SIGN}" "%1"' = 0
  !finalize '"${SIGN}" "%1"' = 0
!endif

!define MUI_ICON "${PAYLOAD}\icon.ico"
!define MUI_UNICON "${PAYLOAD}\icon.ico"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\Quorvane.exe"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!define MUI_COMPONENTSPAGE_NODESC
!define MUI_COMPONENTSPAGE_TEXT_TOP "Quorvane을 삭제합니다. 설정(관심 종목)과 로그는 아래 항목을 선택할 때만 함께 삭제되며, 선택하지 않으면 다시 설치할 때 그대로 쓸 수 있습니다."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "Korean"

; Asks every running Quorvane of this session to end and waits, bounded, until none runs, so
; that no file of the installation is in use. Another wait ends only when the user gives up.
!macro CLOSE_RUNNING un
Function ${un}CloseRunning
  Push $0
  Push $1
  retry:
  ; EVENT_MODIFY_STATE | SYNCHRONIZE
  System::Call 'kernel32::OpenEventW(i 0x00100002, i 0, w "${QUIT_EVENT}") p .r0'
  StrCmp $0 0 done
  DetailPrint "실행 중인 Quorvane을 종료합니다..."
  System::Call 'kernel32::SetEvent(p r0)'
  System::Call 'kernel32::CloseHandle(p r0)'
  StrCpy $1 0
  wait:
  Sleep 100
  System::Call 'kernel32::OpenEventW(i 0x00100000, i 0, w "${QUIT_EVENT}") p .r0'
  StrCmp $0 0 done
  System::Call 'kernel32::CloseHandle(p r0)'
  IntOp $1 $1 + 1
  IntCmp $1 150 0 wait 0
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
    "실행 중인 Quorvane이 종료되지 않았습니다.$\r$\n트레이 아이콘의 메뉴에서 '종료'를 누른 뒤 [다시 시도]를 누르세요." \
    /SD IDCANCEL IDRETRY retry
  SetErrorLevel 2
  Quit
  done:
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro CLOSE_RUNNING ""
!insertmacro CLOSE_RUNNING "un."

; Waits, bounded, until FILE can be written: a program that has just ended may still hold its
; image for a moment.
!macro WAIT_WRITABLE FILE
  StrCpy $1 0
  ${Do}
    ${IfNot} ${FileExists} "${FILE}"
      ${Break}
    ${EndIf}
    ClearErrors
    FileOpen $0 "${FILE}" a
    ${IfNot} ${Errors}
      FileClose $0
      ${Break}
    ${EndIf}
    IntOp $1 $1 + 1
    ${If} $1 >= 50
      ${Break}
    ${EndIf}
    Sleep 100
  ${Loop}
!macroend

Section "Quorvane" SecProgram
  SectionIn RO
  SetShellVarContext current
  Call CloseRunning
  SetOutPath "$INSTDIR"
  !insertmacro WAIT_WRITABLE "$INSTDIR\Quorvane.exe"
  SetOverwrite on
  File "${PAYLOAD}\Quorvane.exe"
  File "${PAYLOAD}\quorvane-cli.exe"
  File "${PAYLOAD}\tray.ico"
  File "${PAYLOAD}\icon.ico"
  SetOutPath "$INSTDIR\tickers"
  File "${PAYLOAD}\tickers\kr.json"
  SetOutPath "$INSTDIR"
  ; What an interrupted update left.
  Delete "$INSTDIR\Quorvane.exe.new"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\Quorvane.lnk" "$INSTDIR\Quorvane.exe" "" "$INSTDIR\Quorvane.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Quorvane"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Quorvane.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "un.Quorvane" UnSecProgram
  SectionIn RO
  SetShellVarContext current
  Call un.CloseRunning
  !insertmacro WAIT_WRITABLE "$INSTDIR\Quorvane.exe"
  Delete "$INSTDIR\Quorvane.exe"
  Delete "$INSTDIR\Quorvane.exe.new"
  Delete "$INSTDIR\quorvane-cli.exe"
  Delete "$INSTDIR\tray.ico"
  Delete "$INSTDIR\icon.ico"
  Delete "$INSTDIR\tickers\kr.json"
  RMDir "$INSTDIR\tickers"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: nothing the user put there goes with it.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Quorvane.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "Quorvane"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

Section /o "un.설정과 로그도 삭제 (%APPDATA%\Quorvane)" UnSecData
  SetShellVarContext current
  RMDir /r "$APPDATA\Quorvane"
SectionEnd
