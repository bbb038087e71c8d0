; The component "Service for one project" and its page (service.nsh says
; what they do), included by tav4100.nsi after the program's own section, so
; that the service is installed once the program files are there.

!ifdef HAVE_RUNNER

Var ServiceProject
Var ServiceName
Var ServiceDialog
Var ServiceField

Section /o "Service for one project" SecService
  ${If} $ServiceProject == ""
    IfSilent +2
    MessageBox MB_ICONSTOP "No project was chosen for the service."
    SetErrorLevel 1
    Abort
  ${EndIf}
  Call ServiceProjectUsable
  Pop $0
  ${If} $0 == 0
    IfSilent +2
    MessageBox MB_ICONSTOP "The service's project $ServiceProject is not a .kmf file that exists."
    SetErrorLevel 1
    Abort
  ${EndIf}
  ${GetBaseName} "$ServiceProject" $ServiceName
  ; Installed before for this very project (an upgrade): kept as it is.
  ReadRegStr $0 HKLM "${SERVICES_KEY}" "$ServiceName"
  ${If} $0 == $ServiceProject
    Return
  ${EndIf}
  nsExec::ExecToLog '"$INSTDIR\tav4100-run.exe" --install-service "$ServiceName" "$ServiceProject"'
  Pop $0
  ${If} $0 != 0
    IfSilent +2
    MessageBox MB_ICONSTOP "The service $ServiceName for $ServiceProject could not be installed (tav4100-run.exe ended with $0)."
    SetErrorLevel 1
    Abort
  ${EndIf}
  WriteRegStr HKLM "${SERVICES_KEY}" "$ServiceName" "$ServiceProject"
SectionEnd

; /SERVICEPROJECT=PATH on the command line: the component, with that project.
Function ServiceFromCommandLine
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/SERVICEPROJECT=" $1
  ${IfNot} ${Errors}
    StrCpy $ServiceProject $1
    !insertmacro SelectSection ${SecService}
  ${EndIf}
FunctionEnd

; A project file that is there, named *.kmf.
Function ServiceProjectUsable
  ${GetFileExt} "$ServiceProject" $0
  ${If} $0 != "kmf"
  ${OrIfNot} ${FileExists} "$ServiceProject"
    Push 0
  ${Else}
    Push 1
  ${EndIf}
FunctionEnd

Function ServicePage
  ${IfNot} ${SectionIsSelected} ${SecService}
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Service for one project" \
    "The project that the service runs without a desktop session."
  nsDialogs::Create 1018
  Pop $ServiceDialog
  ${NSD_CreateLabel} 0 0 100% 36u \
    "The service runs this project (a .kmf file) on the relay board from start-up on, with no one logged in. It is named after the file, without .kmf."
  Pop $0
  ${NSD_CreateFileRequest} 0 40u 80% 12u "$ServiceProject"
  Pop $ServiceField
  ${NSD_CreateBrowseButton} 82% 39u 18% 14u "Browse..."
  Pop $0
  ${NSD_OnClick} $0 ServiceBrowse
  nsDialogs::Show
FunctionEnd

Function ServiceBrowse
  ${NSD_GetText} $ServiceField $0
  nsDialogs::SelectFileDialog open "$0" "Projects (*.kmf)|*.kmf"
  Pop $0
  ${If} $0 != ""
    ${NSD_SetText} $ServiceField $0
  ${EndIf}
FunctionEnd

Function ServicePageLeave
  ${NSD_GetText} $ServiceField $ServiceProject
  Call ServiceProjectUsable
  Pop $0
  ${If} $0 == 0
    MessageBox MB_ICONEXCLAMATION "Choose a project file (.kmf) that exists."
    Abort
  ${EndIf}
FunctionEnd

!endif

