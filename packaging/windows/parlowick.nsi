; Parlowick's per-user installer: no administrator rights, installs into the user's own
; programs folder, and installs over the running installation when the updater hands over
; (silent mode /S).
;
; makensis -DVERSION=<x.y.z> -DSOURCE_DIR=<folder of parlowick.exe> -DOUTFILE=<setup.exe>
;          -DICON=<parlowick.ico, the program's icon> parlowick.nsi

; A 64-bit installer for the 64-bit program (and Wine without its 32-bit half).
Target amd64-unicode
!ifndef VERSION | SOURCE_DIR | OUTFILE | ICON
  !error "VERSION, SOURCE_DIR, OUTFILE and ICON must be given with -D"
!endif

!include LogicLib.nsh
!include FileFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\com.brindlefox.parlowick"

Name "Parlowick"
OutFile "${OUTFILE}"
Icon "${ICON}"
UninstallIcon "${ICON}"
RequestExecutionLevel user
SetCompressor /SOLID lzma
; An update goes where the earlier installation is: the updater starts the program again from
; the path it was running from.
InstallDir "$LOCALAPPDATA\Programs\Parlowick"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Parlowick"
VIAddVersionKey "CompanyName" "brindlefox"
VIAddVersionKey "FileDescription" "Parlowick setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "brindlefox"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Exit codes: 0 installed; 1 the person cancelled on a page; 2 a file of the earlier installation
; stayed in use, and nothing was changed; 3 a new file could not be written, and the earlier
; installation was put back as it was; 4 a moved-aside file could not be put back (it keeps its
; NAME.parlowick-old, and the next run puts it back).
;
; An update is all or nothing. Every file it replaces is first checked free and moved aside
; (NAME.parlowick-old); only when all of them moved are the new files written. If a file stays in
; use, the ones already moved go back; if writing fails, the new files go and the old ones come
; back. The moved-aside files are removed once the update is in; one still held then is removed by
; the next install or the uninstall.
;
; A file still in use: the program is running, or still closing when the updater starts us.
; Silent runs (the updater's) retry for a while, then stop with exit code 2; a person is asked to
; close the program. /parlowick-wait=SECONDS sets how long a silent run waits (30 by default).

!define BACKUP ".parlowick-old"

; Runs the macro for every file an installation holds.
!macro ForEachFile macro arg
  !insertmacro ${macro} "parlowick.exe" ${arg}
  !insertmacro ${macro} "resources\WindowsDictation.exe" ${arg}
  !insertmacro ${macro} "resources\piper\piper.exe" ${arg}
  !insertmacro ${macro} "resources\piper\en_GB-cori-high.onnx" ${arg}
  !insertmacro ${macro} "Uninstall.exe" ${arg}
!macroend

; $R9: the first file that cannot be replaced now, or "". A backup left by an earlier run must go
; first (a rename does not replace it), or go back when a run that was cut short left it alone; a
; file opened without write sharing, or a running program, cannot be opened for writing.
!macro CheckFree file unused
  ${If} $R9 == ""
  ${AndIf} ${FileExists} "$INSTDIR\${file}${BACKUP}"
    ${If} ${FileExists} "$INSTDIR\${file}"
      Delete "$INSTDIR\${file}${BACKUP}"
    ${Else}
      Rename "$INSTDIR\${file}${BACKUP}" "$INSTDIR\${file}"
    ${EndIf}
    ${If} ${FileExists} "$INSTDIR\${file}${BACKUP}"
      StrCpy $R9 "$INSTDIR\${file}${BACKUP}"
    ${EndIf}
  ${EndIf}
  ${If} $R9 == ""
  ${AndIf} ${FileExists} "$INSTDIR\${file}"
    ClearErrors
    FileOpen $R8 "$INSTDIR\${file}" a
    ${If} ${Errors}
      StrCpy $R9 "$INSTDIR\${file}"
    ${Else}
      FileClose $R8
    ${EndIf}
  ${EndIf}
!macroend

; A file opened without delete sharing cannot be renamed: $R9 names it, and moving stops there.
!macro MoveAside file unused
  ${If} $R9 == ""
  ${AndIf} ${FileExists} "$INSTDIR\${file}"
    ClearErrors
    Rename "$INSTDIR\${file}" "$INSTDIR\${file}${BACKUP}"
    ${If} ${Errors}
      StrCpy $R9 "$INSTDIR\${file}"
    ${EndIf}
  ${EndIf}
!macroend

; Puts a moved-aside file back. With "new" the file written in its place goes first, or goes alone
; when there was none before. $R7 becomes "failed" when a file could not be put back.
!macro PutBack file what
  ${If} ${FileExists} "$INSTDIR\${file}${BACKUP}"
    !if "${what}" == "new"
      Delete "$INSTDIR\${file}"
    !endif
    StrCpy $R8 0
    ${Do}
      ClearErrors
      Rename "$INSTDIR\${file}${BACKUP}" "$INSTDIR\${file}"
      ${IfNot} ${Errors}
        ${Break}
      ${EndIf}
      IntOp $R8 $R8 + 1
      ${If} $R8 >= 20
        DetailPrint "could not put back $INSTDIR\${file}"
        StrCpy $R7 "failed"
        ${Break}
      ${EndIf}
      Sleep 100
    ${Loop}
  ${Else}
    !if "${what}" == "new"
      Delete "$INSTDIR\${file}"
    !endif
  ${EndIf}
!macroend

!macro RemoveBackup file unused
  Delete "$INSTDIR\${file}${BACKUP}"
!macroend

; Waits until every file of the earlier installation is moved aside, or stops: silent runs after
; the wait with exit code 2, a person by choosing Cancel. Nothing is changed when it stops.
Function MoveAllAside
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/parlowick-wait=" $R1
  ${If} ${Errors}
    StrCpy $R1 30
  ${EndIf}
  IntOp $R1 $R1 * 2
  StrCpy $R7 ""
  ${Do}
    StrCpy $R9 ""
    !insertmacro ForEachFile CheckFree -
    ${If} $R9 == ""
      !insertmacro ForEachFile MoveAside -
      ${If} $R9 == ""
        Return
      ${EndIf}
      !insertmacro ForEachFile PutBack "old"
      ${If} $R7 != ""
        SetErrorLevel 4
        Abort "$R9 is in use, and the earlier installation could not be put back whole"
      ${EndIf}
    ${EndIf}
    ${If} ${Silent}
      ${If} $R1 <= 0
        DetailPrint "$R9 is still in use"
        SetErrorLevel 2
        Abort
      ${EndIf}
      IntOp $R1 $R1 - 1
      Sleep 500
    ${ElseIf} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Parlowick is still running. Close it, then choose Retry." IDCANCEL`
      SetErrorLevel 2
      Abort "$R9 is still in use"
    ${EndIf}
  ${Loop}
FunctionEnd

Section "Parlowick"
  ; Folders this run creates go again if it fails.
  StrCpy $R4 ""
  StrCpy $R5 ""
  StrCpy $R6 ""
  ${IfNot} ${FileExists} "$INSTDIR\*.*"
    StrCpy $R4 "new"
  ${EndIf}
  ${IfNot} ${FileExists} "$INSTDIR\resources\*.*"
    StrCpy $R5 "new"
  ${EndIf}
  ${IfNot} ${FileExists} "$INSTDIR\resources\piper\*.*"
    StrCpy $R6 "new"
  ${EndIf}

  Call MoveAllAside

  ; Nothing is in the way now: a file that still cannot be written means a full disk or the like.
  SetOverwrite try
  ClearErrors
  SetOutPath "$INSTDIR"
  File "${SOURCE_DIR}/parlowick.exe"
  SetOutPath "$INSTDIR\resources"
  File "${SOURCE_DIR}/resources/WindowsDictation.exe"
  SetOutPath "$INSTDIR\resources\piper"
  File "${SOURCE_DIR}/resources/piper/piper.exe"
  File "${SOURCE_DIR}/resources/piper/en_GB-cori-high.onnx"
  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  ${If} ${Errors}
    SetOutPath "$TEMP"
    StrCpy $R7 ""
    !insertmacro ForEachFile PutBack "new"
    ${If} $R6 == "new"
      RMDir "$INSTDIR\resources\piper"
    ${EndIf}
    ${If} $R5 == "new"
      RMDir "$INSTDIR\resources"
    ${EndIf}
    ${If} $R4 == "new"
      RMDir "$INSTDIR"
    ${EndIf}
    ${If} $R7 != ""
      SetErrorLevel 4
      Abort "the new files could not be written, and the earlier installation could not be put back whole"
    ${EndIf}
    SetErrorLevel 3
    Abort "the new files could not be written; the earlier installation was put back"
  ${EndIf}
  !insertmacro ForEachFile RemoveBackup -

  CreateShortcut "$SMPROGRAMS\Parlowick.lnk" "$INSTDIR\parlowick.exe" "" "$INSTDIR\parlowick.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Parlowick"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "brindlefox"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\parlowick.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The uninstaller, on a program file still in use: silent runs retry for a while (60 x 0.5 s),
; then stop with exit code 2; a person is asked to close the program. An uninstall that stops
; keeps its entry and its uninstaller, to be run again.
!macro FreeFile path
  StrCpy $R0 0
  ${Do}
    ClearErrors
    Delete "${path}"
    ${IfNot} ${Errors}
      ${Break}
    ${EndIf}
    ${If} ${Silent}
      IntOp $R0 $R0 + 1
      ${If} $R0 >= 60
        DetailPrint "${path} is still in use"
        SetErrorLevel 2
        Abort
      ${EndIf}
      Sleep 500
    ${ElseIf} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Parlowick is still running. Close it, then choose Retry." IDCANCEL`
      SetErrorLevel 2
      Abort "${path} is still in use"
    ${EndIf}
  ${Loop}
!macroend

; Only what we installed: the folder may have been chosen by the user, and the program keeps
; its settings elsewhere. The programs go first: while one runs, the rest stays, the entry and
; the uninstaller included, so the uninstall can be run again.
Section "Uninstall"
  !insertmacro FreeFile "$INSTDIR\parlowick.exe"
  !insertmacro FreeFile "$INSTDIR\resources\WindowsDictation.exe"
  !insertmacro FreeFile "$INSTDIR\resources\piper\piper.exe"
  Delete "$SMPROGRAMS\Parlowick.lnk"
  Delete "$INSTDIR\resources\piper\en_GB-cori-high.onnx"
  !insertmacro ForEachFile RemoveBackup -
  RMDir "$INSTDIR\resources\piper"
  RMDir "$INSTDIR\resources"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
