Attribute VB_Name = "Latentix"
' Declarations of Latentix.dll for the add-in's macro code (32-bit Office).
'
' Latentix.dll must be on the DLL search path of Excel: beside the workbook's add-in is not
' enough; copy it into the folder that holds EXCEL.EXE, or ChDir/ChDrive to its folder before the
' first call, or put its folder on PATH.
'
' Every array is passed by reference as its first element: input matrices as x(1, 1) of a
' Variant array filled from a range's Value (each cell a Double, column-major, rows x columns);
' outputs as t(1) or t(1, 1) of a Double array the macro has sized before the Out... call.
' Counts, switches and validation codes are Long (0 none, N > 0 a test set of N objects,
' LX_CROSS_VALIDATION for ten-fold cross-validation). A switch is on when nonzero.
' GetMatrix... returns 1 when the model was built, 0 when it refused its arguments or ran out of
' memory; Out... always returns 1 and must follow a GetMatrix... call of its kind that returned 1.
Option Explicit

Public Const LX_CROSS_VALIDATION As Long = -2

' T: components*rows, P: components*cols, tNew: the validation scores, object-major (or 1.0 in
' element 1 when there was no validation).
Public Declare Function GetMatrixPCA Lib "Latentix.dll" (ByRef x As Variant, ByVal rows As Long, _
    ByVal cols As Long, ByVal components As Long, ByVal centerX As Long, ByVal scaleX As Long, _
    ByVal validation As Long, ByRef testX As Variant) As Long
Public Declare Function OutPCA Lib "Latentix.dll" (ByRef t As Double, ByRef p As Double, _
    ByRef tNew As Double) As Long

' Output order T, U, P, W, q, Tnew, Unew (it differs from OutPLS2).
Public Declare Function GetMatrixPLS1 Lib "Latentix.dll" (ByRef x As Variant, ByRef y As Variant, _
    ByVal rows As Long, ByVal cols As Long, ByVal components As Long, ByVal centerX As Long, _
    ByVal scaleX As Long, ByVal centerY As Long, ByVal scaleY As Long, ByVal xValidation As Long, _
    ByRef testX As Variant, ByVal yValidation As Long, ByRef testY As Variant) As Long
Public Declare Function OutPLS1 Lib "Latentix.dll" (ByRef t As Double, ByRef u As Double, _
    ByRef p As Double, ByRef w As Double, ByRef q As Double, ByRef tNew As Double, _
    ByRef uNew As Double) As Long

' Output order T, P, W, U, Q, Tnew, Unew (it differs from OutPLS1).
Public Declare Function GetMatrixPLS2 Lib "Latentix.dll" (ByRef x As Variant, ByRef y As Variant, _
    ByVal rows As Long, ByVal cols As Long, ByVal yVars As Long, ByVal components As Long, _
    ByVal centerX As Long, ByVal scaleX As Long, ByVal centerY As Long, ByVal scaleY As Long, _
    ByVal xValidation As Long, ByRef testX As Variant, ByVal yValidation As Long, _
    ByRef testY As Variant) As Long
Public Declare Function OutPLS2 Lib "Latentix.dll" (ByRef t As Double, ByRef p As Double, _
    ByRef w As Double, ByRef u As Double, ByRef q As Double, ByRef tNew As Double, _
    ByRef uNew As Double) As Long
