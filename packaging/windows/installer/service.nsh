; The unattended service for one project, included by tav4100.nsi: the
; macros here, the component and its page in service-section.nsh.
;
; With tav4100-run.exe in the program folder (HAVE_RUNNER), the installer has
; an optional component "Service for one project": a page asks for the
; project file (.kmf), and the install runs
;   tav4100-run.exe --install-service NAME PROJECT
; where NAME is the project's file name without .kmf (as the Linux service
; is named). Silently, /SERVICEPROJECT=PATH selects the component and names
; the project. Every service installed so is listed under
; HKLM\Software\TAV4100\Services (NAME = PROJECT):
;  - an upgrade stops the services that run (their program file is replaced),
;    keeps them registered as they are and starts again those it stopped;
;  - the uninstaller removes each one with
;    tav4100-run.exe --remove-service NAME, before the files go.
; A service that cannot be installed is said (or, silently, ends the install
; with status 1 and no listing of that service).

!define SERVICES_KEY "${PRODUCT_KEY}\Services"

Var StoppedServices  ; "|" and the names of the services the upgrade stopped, each ended by "|"

; The services listed (each value the NAME of the service tav4100-run@NAME,
; its data the project): stopped before the program files are replaced. "net
; stop" waits until the service has stopped; status 2 means it was not
; running, and it is then not started again.
!macro StopListedServices
  StrCpy $StoppedServices "|"
  StrCpy $R0 0
  ${Do}
    EnumRegValue $R1 HKLM "${SERVICES_KEY}" $R0
    ${If} $R1 == ""
      ${Break}
    ${EndIf}
    nsExec::ExecToLog '"$SYSDIR\net.exe" stop "tav4100-run@$R1"'
    Pop $R2
    ${If} $R2 == 0
      StrCpy $StoppedServices "$StoppedServices$R1|"
    ${EndIf}
    IntOp $R0 $R0 + 1
  ${Loop}
!macroend

!macro StartStoppedServices
  StrCpy $R0 0
  ${Do}
    EnumRegValue $R1 HKLM "${SERVICES_KEY}" $R0
    ${If} $R1 == ""
      ${Break}
    ${EndIf}
    ${StrStr} $R2 "$StoppedServices" "|$R1|"
    ${If} $R2 != ""
      nsExec::ExecToLog '"$SYSDIR\net.exe" start "tav4100-run@$R1"'
      Pop $R2
    ${EndIf}
    IntOp $R0 $R0 + 1
  ${Loop}
!macroend

; The uninstaller's part: every service listed is removed, whether this
; version or an older one installed it.
!macro RemoveListedServices
  ${Do}
    EnumRegValue $R1 HKLM "${SERVICES_KEY}" 0
    ${If} $R1 == ""
      ${Break}
    ${EndIf}
    ${If} ${FileExists} "$INSTDIR\tav4100-run.exe"
      nsExec::ExecToLog '"$SYSDIR\net.exe" stop "tav4100-run@$R1"'
      Pop $R2
      nsExec::ExecToLog '"$INSTDIR\tav4100-run.exe" --remove-service "$R1"'
      Pop $R2
      ${If} $R2 != 0
        IfSilent +2
        MessageBox MB_ICONEXCLAMATION "The service $R1 could not be removed (tav4100-run.exe ended with $R2); remove it with: sc.exe delete tav4100-run@$R1"
        SetErrorLevel 1
      ${EndIf}
    ${EndIf}
    DeleteRegValue HKLM "${SERVICES_KEY}" "$R1"
  ${Loop}
  DeleteRegKey /ifempty HKLM "${SERVICES_KEY}"
!macroend
