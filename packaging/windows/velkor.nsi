; The Windows setup: installs the window and the command-line tools into
; Program Files, with a Start-menu entry, an uninstaller and its entry in the
; list of installed programs. The tools' folder goes on the system PATH only
; when the user ticks the box (silently: setup.exe /S /ADDTOPATH). The
; exporter runs as the service velkor-exporter only when its box is ticked
; (silently: /EXPORTERSERVICE, with /LISTEN=ADDR:PORT for its address); its
; settings live in %ProgramData%\Velkor GUI\velkor-exporter.conf, which an
; upgrade keeps and the uninstaller keeps once the user has changed it.
;
; Built by scripts/package-windows, which defines:
;   VERSION   the project's version (x.y.z)
;   PROGRAMS  an include file with one "File" line per executable, and
;             UNINSTALL_PROGRAMS with the matching "Delete" lines
;   ICON      the program's icon (.ico)
;   ALERT_RULES  the exporter's Prometheus alert rules (velkor-alerts.yml)
;   DASHBOARD    the Grafana dashboard for them (velkor-dashboard.json)
;   SIGN      (when signing) a command that signs the file it is given in
;             place, with the name to show: the setup and its uninstaller
;   OUTFILE   the setup executable to write

Unicode true
Target amd64-unicode
!ifdef SIGN
  !finalize '"${SIGN}" "%1" "Velkor GUI setup"' = 0
  !uninstfinalize '"${SIGN}" "%1" "Velkor GUI uninstaller"' = 0
!endif
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "x64.nsh"
!include "nsDialogs.nsh"

!define PRODUCT "Velkor GUI"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\VelkorGui"
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!define SERVICE "velkor-exporter"
!define SERVICE_KEY "SYSTEM\CurrentControlSet\Services\${SERVICE}"
; The service's event source. It needs no message file of its own:
; EventCreate.exe's messages are the event's one string for the IDs 1 to 1000.
!define EVENT_SOURCE_KEY "SYSTEM\CurrentControlSet\Services\EventLog\Application\${SERVICE}"
; Where the service finds its settings, and the log it keeps there when its
; settings ask for one (log-file): $APPDATA is %ProgramData% with
; SetShellVarContext all.
!define DATA_DIR "$APPDATA\${PRODUCT}"
!define CONF "${DATA_DIR}\velkor-exporter.conf"
!define LOG "${DATA_DIR}\velkor-exporter.log"
!define DEFAULT_LISTEN "127.0.0.1:19210"
!define SC '"$SYSDIR\sc.exe"'

Var ListenAddress
Var ListenField

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "CompanyName" "Velkor"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Velkor"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
Page custom ListenPage ListenPageLeave
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Stops the service when it is registered and waits, at most 20 s, until it
; has stopped (the exporter abandons a scrape after 5 s), so that its
; program can be replaced or removed.
!macro STOP_SERVICE_FUNCTION UN
Function ${UN}StopExporterService
  nsExec::ExecToStack '${SC} query ${SERVICE}'
  Pop $0
  Pop $1
  ${If} $0 != 0
    Return
  ${EndIf}
  ClearErrors
  ${${UN}WordFind} "$1" "STOPPED" "E+1{" $3
  ${IfNot} ${Errors}
    Return
  ${EndIf}
  DetailPrint "Stopping the service ${SERVICE}"
  nsExec::ExecToLog '${SC} stop ${SERVICE}'
  Pop $0
  StrCpy $2 0
  ${Do}
    Sleep 500
    nsExec::ExecToStack '${SC} query ${SERVICE}'
    Pop $0
    Pop $1
    ClearErrors
    ${${UN}WordFind} "$1" "STOPPED" "E+1{" $3
    ${IfNot} ${Errors}
      ; The process ends right after it reports the stop.
      Sleep 1000
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
    ${If} $2 >= 40
      DetailPrint "The service ${SERVICE} did not stop within 20 s"
      ${Break}
    ${EndIf}
  ${Loop}
FunctionEnd
!macroend
!insertmacro STOP_SERVICE_FUNCTION ""
!insertmacro STOP_SERVICE_FUNCTION "un."

Section "${PRODUCT} and the command-line tools" SectionProgram
  SectionIn RO
  SetShellVarContext all
  ; An upgrade replaces a running exporter's program; the service section
  ; starts it again.
  Call StopExporterService
  SetOutPath "$INSTDIR"
  !include "${PROGRAMS}"
  File "/oname=velkor-gui.ico" "${ICON}"
  ; Beside velkor-exporter.exe, for the Prometheus server to load, and
  ; the dashboard for Grafana to import.
  File "/oname=velkor-alerts.yml" "${ALERT_RULES}"
  File "/oname=velkor-dashboard.json" "${DASHBOARD}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\velkor-gui.exe" "" \
    "$INSTDIR\velkor-gui.ico"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Velkor"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velkor-gui.ico"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; PATH holds other programs' folders too: it is changed only when it was read
; whole (NSIS strings are limited to NSIS_MAX_STRLEN), and the uninstaller
; removes exactly the entry added here.
Section /o "Add the command-line tools to PATH" SectionPath
  ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
  StrLen $1 $0
  StrLen $2 "$INSTDIR"
  IntOp $1 $1 + $2
  ${If} $1 >= ${NSIS_MAX_STRLEN}
    MessageBox MB_OK|MB_ICONEXCLAMATION "PATH is too long to be changed here; add $INSTDIR to it by hand." /SD IDOK
    Return
  ${EndIf}
  ; Entries are compared whole: ";PATH;" holds ";FOLDER;" when it is there.
  ClearErrors
  ${WordFind} ";$0;" ";$INSTDIR;" "E+1{" $3
  ${If} ${Errors}
    ${If} $0 == ""
      StrCpy $0 "$INSTDIR"
    ${Else}
      StrCpy $0 "$0;$INSTDIR"
    ${EndIf}
    WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$0"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "AddedToPath" 1
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${EndIf}
SectionEnd

; The configuration is written only where there is none, so that an upgrade
; keeps the user's; its time stamp tells the uninstaller whether it was
; changed since.
Section /o "Run the Prometheus exporter as a Windows service" SectionService
  SetShellVarContext all
  CreateDirectory "${DATA_DIR}"
  ${IfNot} ${FileExists} "${CONF}"
    FileOpen $0 "${CONF}" w
    FileWrite $0 "# velkor-exporter's settings, read when the service starts: after a change,$\r$\n"
    FileWrite $0 "# restart it (sc stop ${SERVICE}, then sc start ${SERVICE}).$\r$\n"
    FileWrite $0 "# One NAME = VALUE a line, with the names of velkor-exporter's options$\r$\n"
    FileWrite $0 "# (velkor-exporter --help): listen, scrape-timeout, smart-interval, log-file, ...$\r$\n"
    FileWrite $0 "# The service reports its start, its stop and its problems to the Application$\r$\n"
    FileWrite $0 "# event log (source ${SERVICE}); log-file = PATH keeps a log file too.$\r$\n"
    FileWrite $0 "listen = $ListenAddress$\r$\n"
    FileClose $0
    GetFileTime "${CONF}" $1 $2
    WriteRegStr HKLM "${UNINSTALL_KEY}" "ExporterConfigWritten" "$1.$2"
    DetailPrint "Wrote ${CONF}: listen = $ListenAddress"
  ${Else}
    DetailPrint "Kept ${CONF}"
  ${EndIf}
  WriteRegExpandStr HKLM "${EVENT_SOURCE_KEY}" "EventMessageFile" "%SystemRoot%\System32\EventCreate.exe"
  WriteRegDWORD HKLM "${EVENT_SOURCE_KEY}" "TypesSupported" 7
  ; Quoted: the path has spaces. A service registered for another folder is
  ; registered again (sc config is not on every system's sc).
  StrCpy $1 '"$INSTDIR\velkor-exporter.exe"'
  ClearErrors
  ReadRegStr $2 HKLM "${SERVICE_KEY}" "ImagePath"
  ${If} ${Errors}
    StrCpy $2 ""
  ${EndIf}
  ${If} $2 != $1
    ${If} $2 != ""
      nsExec::ExecToLog '${SC} delete ${SERVICE}'
      Pop $0
    ${EndIf}
    nsExec::ExecToLog '${SC} create ${SERVICE} binPath= "\"$INSTDIR\velkor-exporter.exe\"" start= auto DisplayName= "${PRODUCT} Prometheus exporter"'
    Pop $0
    ${If} $0 != 0
      MessageBox MB_OK|MB_ICONEXCLAMATION "The service ${SERVICE} could not be registered (sc: $0)." /SD IDOK
      Return
    ${EndIf}
  ${EndIf}
  nsExec::ExecToLog '${SC} start ${SERVICE}'
  Pop $0
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONEXCLAMATION "The service ${SERVICE} did not start (sc: $0); the Application event log says why." /SD IDOK
  ${EndIf}
SectionEnd

; The box unticked over an installed service: the service goes (stopped by
; the first section already); its configuration stays.
Section "-Exporter service unticked"
  ${IfNot} ${SectionIsSelected} ${SectionService}
    nsExec::ExecToStack '${SC} query ${SERVICE}'
    Pop $0
    Pop $1
    ${If} $0 == 0
      nsExec::ExecToLog '${SC} delete ${SERVICE}'
      Pop $0
    ${EndIf}
    DeleteRegKey HKLM "${EVENT_SOURCE_KEY}"
  ${EndIf}
SectionEnd

; The address page: only for a new service configuration.
Function ListenPage
  ${IfNot} ${SectionIsSelected} ${SectionService}
    Abort
  ${EndIf}
  ${If} ${FileExists} "${CONF}"
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "The exporter's address" "Where the service serves its metrics"
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 48u "The address and port the service ${SERVICE} serves /metrics on. ${DEFAULT_LISTEN} answers this computer only; 0.0.0.0:19210 answers other hosts too, once the firewall lets them in. It is written to ${CONF}, where it can be changed later."
  Pop $0
  ${NSD_CreateText} 0 52u 60% 12u "$ListenAddress"
  Pop $ListenField
  nsDialogs::Show
FunctionEnd

Function ListenPageLeave
  ${NSD_GetText} $ListenField $ListenAddress
FunctionEnd

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} needs 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  ; /ADDTOPATH ticks the PATH box, for a silent install.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/ADDTOPATH" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SectionPath} ${SF_SELECTED}
  ${EndIf}
  ; /EXPORTERSERVICE ticks the service box; an upgrade over an installed
  ; service ticks it too, so that a silent upgrade keeps the service.
  SetShellVarContext all
  ClearErrors
  ${GetOptions} $0 "/EXPORTERSERVICE" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SectionService} ${SF_SELECTED}
  ${EndIf}
  ClearErrors
  ReadRegStr $1 HKLM "${SERVICE_KEY}" "ImagePath"
  ${IfNot} ${Errors}
    SectionSetFlags ${SectionService} ${SF_SELECTED}
  ${EndIf}
  StrCpy $ListenAddress "${DEFAULT_LISTEN}"
  ClearErrors
  ${GetOptions} $0 "/LISTEN=" $1
  ${IfNot} ${Errors}
    StrCpy $ListenAddress $1
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  Call un.StopExporterService
  nsExec::ExecToStack '${SC} query ${SERVICE}'
  Pop $0
  Pop $1
  ${If} $0 == 0
    nsExec::ExecToLog '${SC} delete ${SERVICE}'
    Pop $0
  ${EndIf}
  DeleteRegKey HKLM "${EVENT_SOURCE_KEY}"
  ; The configuration goes only as the setup wrote it; a log kept beside it
  ; goes with the service.
  ${If} ${FileExists} "${CONF}"
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "ExporterConfigWritten"
    GetFileTime "${CONF}" $1 $2
    ${If} $0 != ""
    ${AndIf} $0 == "$1.$2"
      Delete "${CONF}"
    ${Else}
      DetailPrint "Kept ${CONF}: it was changed after the setup wrote it"
      MessageBox MB_OK|MB_ICONINFORMATION "${CONF} was changed after the setup wrote it, so it is kept." /SD IDOK
    ${EndIf}
  ${EndIf}
  Delete "${LOG}"
  Delete "${LOG}.1"
  RMDir "${DATA_DIR}"
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "AddedToPath"
  ${If} $0 == 1
    ReadRegStr $1 HKLM "${ENVIRONMENT_KEY}" "Path"
    StrLen $2 $1
    ${If} $2 < ${NSIS_MAX_STRLEN}
      ; Whole entries only, as the installer added it.
      ${un.WordReplace} ";$1;" ";$INSTDIR;" ";" "+" $1
      StrCpy $1 $1 "" 1
      StrCpy $1 $1 -1
      WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$1"
      SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
    ${Else}
      MessageBox MB_OK|MB_ICONEXCLAMATION "PATH is too long to be changed here; remove $INSTDIR from it by hand." /SD IDOK
    ${EndIf}
  ${EndIf}
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  !include "${UNINSTALL_PROGRAMS}"
  Delete "$INSTDIR\velkor-gui.ico"
  Delete "$INSTDIR\velkor-alerts.yml"
  Delete "$INSTDIR\velkor-dashboard.json"
  Delete "$INSTDIR\uninstall.exe"
  ; Only the folder this setup made, and only once it is empty.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
