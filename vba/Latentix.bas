Attribute VB_Name = "Latentix"
' Latentix for the add-in's macro code: the declarations of the six exports of Latentix.dll
' (32-bit Office) and Latentix64.dll (64-bit Office), and safe wrappers to call instead of them.
'
' The wrappers (LatentixPca, LatentixPls1, LatentixPls2) are what a macro should call:
' - they load the DLL from the workbook's own folder (ThisWorkbook.Path) by full path before the
'   first call, so it needs no copying into Office's folder and no ChDir;
' - they read each range with .Value2 and refuse, naming the cell, a selection that is not one
'   rectangle (of at least two rows for training data) and any cell that is not a number (blank,
'   text, boolean or error): the library itself reads bytes 8 to 15 of every cell whatever it
'   holds, so a blank would count as 0 and text as the bits of a pointer;
' - they size every output array from the counts and the validation mode exactly as the library
'   writes it (LatentixOutputSizes below), so no output can be too small;
' - they return a Collection of 2-D arrays ready to write to a range (rows = objects or
'   variables, columns = components), keyed by table name, and raise error LX_ERROR with a
'   message when the library refuses a call.
'
' The raw declarations: counts, switches and validation codes are Long (validation 0 none, N > 0
' a test set of N objects, LX_CROSS_VALIDATION ten-fold cross-validation; a switch is on when
' nonzero). Input cells are passed as their first element: on 32-bit Office x(1, 1) of a Variant
' array whose every cell holds a Double (a Variant is 16 bytes there); on 64-bit Office a Variant
' is 24 bytes, so the cells are an LxCell array, c(1) passed, with .Value set. Outputs are the
' first element of a Double array sized as LatentixOutputSizes says. GetMatrix... returns 1 when
' the model was built, 0 when it refused its arguments or ran out of memory; Out... always
' returns 1 and must follow a GetMatrix... call of its kind that returned 1.
Option Explicit

Public Const LX_NO_VALIDATION As Long = 0
Public Const LX_CROSS_VALIDATION As Long = -2
' Wrappers only: validate on the test objects given as testData (testX, testY).
Public Const LX_TEST_SET As Long = 1
' The error number a wrapper raises (Err.Description says what was wrong).
Public Const LX_ERROR As Long = vbObjectError + 1717

' One input cell as the library reads it: 16 bytes, the Double at byte 8.
Public Type LxCell
    hostBytes(0 To 7) As Byte
    Value As Double
End Type

#If VBA7 Then
#If Win64 Then
Public Declare PtrSafe Function GetMatrixPCA Lib "Latentix64.dll" (ByRef x As LxCell, _
    ByVal rows As Long, ByVal cols As Long, ByVal components As Long, ByVal centerX As Long, _
    ByVal scaleX As Long, ByVal validation As Long, ByRef testX As LxCell) As Long
Public Declare PtrSafe Function OutPCA Lib "Latentix64.dll" (ByRef t As Double, _
    ByRef p As Double, ByRef tNew As Double) As Long
Public Declare PtrSafe Function GetMatrixPLS1 Lib "Latentix64.dll" (ByRef x As LxCell, _
    ByRef y As LxCell, ByVal rows As Long, ByVal cols As Long, ByVal components As Long, _
    ByVal centerX As Long, ByVal scaleX As Long, ByVal centerY As Long, ByVal scaleY As Long, _
    ByVal xValidation As Long, ByRef testX As LxCell, ByVal yValidation As Long, _
    ByRef testY As LxCell) As Long
Public Declare PtrSafe Function OutPLS1 Lib "Latentix64.dll" (ByRef t As Double, _
    ByRef u As Double, ByRef p As Double, ByRef w As Double, ByRef q As Double, _
    ByRef tNew As Double, ByRef uNew As Double) As Long
Public Declare PtrSafe Function GetMatrixPLS2 Lib "Latentix64.dll" (ByRef x As LxCell, _
    ByRef y As LxCell, ByVal rows As Long, ByVal cols As Long, ByVal yVars As Long, _
    ByVal components As Long, ByVal centerX As Long, ByVal scaleX As Long, _
    ByVal centerY As Long, ByVal scaleY As Long, ByVal xValidation As Long, _
    ByRef testX As LxCell, ByVal yValidation As Long, ByRef testY As LxCell) As Long
Public Declare PtrSafe Function OutPLS2 Lib "Latentix64.dll" (ByRef t As Double, _
    ByRef p As Double, ByRef w As Double, ByRef u As Double, ByRef q As Double, _
    ByRef tNew As Double, ByRef uNew As Double) As Long
#Else
Public Declare PtrSafe Function GetMatrixPCA Lib "Latentix.dll" (ByRef x As Variant, _
    ByVal rows As Long, ByVal cols As Long, ByVal components As Long, ByVal centerX As Long, _
    ByVal scaleX As Long, ByVal validation As Long, ByRef testX As Variant) As Long
Public Declare PtrSafe Function OutPCA Lib "Latentix.dll" (ByRef t As Double, _
    ByRef p As Double, ByRef tNew As Double) As Long
Public Declare PtrSafe Function GetMatrixPLS1 Lib "Latentix.dll" (ByRef x As Variant, _
    ByRef y As Variant, ByVal rows As Long, ByVal cols As Long, ByVal components As Long, _
    ByVal centerX As Long, ByVal scaleX As Long, ByVal centerY As Long, ByVal scaleY As Long, _
    ByVal xValidation As Long, ByRef testX As Variant, ByVal yValidation As Long, _
    ByRef testY As Variant) As Long
Public Declare PtrSafe Function OutPLS1 Lib "Latentix.dll" (ByRef t As Double, _
    ByRef u As Double, ByRef p As Double, ByRef w As Double, ByRef q As Double, _
    ByRef tNew As Double, ByRef uNew As Double) As Long
Public Declare PtrSafe Function GetMatrixPLS2 Lib "Latentix.dll" (ByRef x As Variant, _
    ByRef y As Variant, ByVal rows As Long, ByVal cols As Long, ByVal yVars As Long, _
    ByVal components As Long, ByVal centerX As Long, ByVal scaleX As Long, _
    ByVal centerY As Long, ByVal scaleY As Long, ByVal xValidation As Long, _
    ByRef testX As Variant, ByVal yValidation As Long, ByRef testY As Variant) As Long
Public Declare PtrSafe Function OutPLS2 Lib "Latentix.dll" (ByRef t As Double, _
    ByRef p As Double, ByRef w As Double, ByRef u As Double, ByRef q As Double, _
    ByRef tNew As Double, ByRef uNew As Double) As Long
#End If
Private Declare PtrSafe Function LoadLibraryW Lib "kernel32" (ByVal fileName As LongPtr) As LongPtr
#Else
Public Declare Function GetMatrixPCA Lib "Latentix.dll" (ByRef x As Variant, _
    ByVal rows As Long, ByVal cols As Long, ByVal components As Long, ByVal centerX As Long, _
    ByVal scaleX As Long, ByVal validation As Long, ByRef testX As Variant) As Long
Public Declare Function OutPCA Lib "Latentix.dll" (ByRef t As Double, _
    ByRef p As Double, ByRef tNew As Double) As Long
Public Declare Function GetMatrixPLS1 Lib "Latentix.dll" (ByRef x As Variant, _
    ByRef y As Variant, ByVal rows As Long, ByVal cols As Long, ByVal components As Long, _
    ByVal centerX As Long, ByVal scaleX As Long, ByVal centerY As Long, ByVal scaleY As Long, _
    ByVal xValidation As Long, ByRef testX As Variant, ByVal yValidation As Long, _
    ByRef testY As Variant) As Long
Public Declare Function OutPLS1 Lib "Latentix.dll" (ByRef t As Double, _
    ByRef u As Double, ByRef p As Double, ByRef w As Double, ByRef q As Double, _
    ByRef tNew As Double, ByRef uNew As Double) As Long
Public Declare Function GetMatrixPLS2 Lib "Latentix.dll" (ByRef x As Variant, _
    ByRef y As Variant, ByVal rows As Long, ByVal cols As Long, ByVal yVars As Long, _
    ByVal components As Long, ByVal centerX As Long, ByVal scaleX As Long, _
    ByVal centerY As Long, ByVal scaleY As Long, ByVal xValidation As Long, _
    ByRef testX As Variant, ByVal yValidation As Long, ByRef testY As Variant) As Long
Public Declare Function OutPLS2 Lib "Latentix.dll" (ByRef t As Double, _
    ByRef p As Double, ByRef w As Double, ByRef u As Double, ByRef q As Double, _
    ByRef tNew As Double, ByRef uNew As Double) As Long
Private Declare Function LoadLibraryW Lib "kernel32" (ByVal fileName As Long) As Long
#End If

' --- Output sizes

' The validation mode of a pair of validation codes, as LatentixOutputSizes names it: "none",
' "test" (N test objects, no test responses), "testY" (N test objects, the first M with
' responses), "cv" (cross-validation of the scores only), "cvY" (cross-validation with the
' response table); "" for a pair the library refuses.
Public Function LatentixMode(ByVal xValidation As Long, ByVal yValidation As Long) As String
    LatentixMode = ""
    If xValidation = 0 And yValidation = 0 Then
        LatentixMode = "none"
    ElseIf xValidation > 0 And yValidation = 0 Then
        LatentixMode = "test"
    ElseIf xValidation > 0 And yValidation > 0 And yValidation <= xValidation Then
        LatentixMode = "testY"
    ElseIf xValidation = LX_CROSS_VALIDATION And yValidation = 0 Then
        LatentixMode = "cv"
    ElseIf xValidation = LX_CROSS_VALIDATION And yValidation = LX_CROSS_VALIDATION Then
        LatentixMode = "cvY"
    End If
End Function

' The number of Doubles the library writes into each output of an Out... call, in the order of
' its arguments: A components, rows training objects, cols X variables, yVars responses, N test
' objects, M test objects with responses; 1 where the mode writes only the placeholder 1.0 into
' element 1. model is "PCA", "PLS1" or "PLS2"; for PCA pass yVars = 1 and yValidation = 0.
' Every line below is one row of the table of output sizes (the README holds the same table).
Public Function LatentixOutputSizes(ByVal model As String, ByVal rows As Long, _
    ByVal cols As Long, ByVal yVars As Long, ByVal A As Long, ByVal xValidation As Long, _
    ByVal yValidation As Long) As Variant
    Dim N As Long, M As Long, sizes As Variant
    N = xValidation
    M = yValidation
    '     model and mode         T         P         Tnew
    Select Case model & " " & LatentixMode(xValidation, yValidation)
    Case "PCA none":   sizes = Array(A * rows, A * cols, 1)
    Case "PCA test":   sizes = Array(A * rows, A * cols, A * N)
    Case "PCA cv":     sizes = Array(1, 1, A * rows)
    '     model and mode         T         U         P         W         q   Tnew      Unew
    Case "PLS1 none":  sizes = Array(A * rows, A * rows, A * cols, A * cols, A, 1, 1)
    Case "PLS1 test":  sizes = Array(A * rows, A * rows, A * cols, A * cols, A, A * N, 1)
    Case "PLS1 testY": sizes = Array(A * rows, A * rows, A * cols, A * cols, A, A * N, A * M)
    Case "PLS1 cv":    sizes = Array(1, 1, 1, 1, 1, A * rows, A * rows)
    Case "PLS1 cvY":   sizes = Array(1, 1, 1, 1, 1, A * rows, A * rows)
    '     model and mode         T         P         W         U         Q          Tnew   Unew
    Case "PLS2 none":  sizes = Array(A * rows, A * cols, A * cols, A * rows, A * yVars, 1, 1)
    Case "PLS2 test":  sizes = Array(A * rows, A * cols, A * cols, A * rows, A * yVars, A * N, 1)
    Case "PLS2 testY": sizes = Array(A * rows, A * cols, A * cols, A * rows, A * yVars, A * N, A * M)
    Case "PLS2 cv":    sizes = Array(1, 1, 1, 1, 1, A * rows, A * rows)
    Case "PLS2 cvY":   sizes = Array(1, 1, 1, 1, 1, A * rows, A * rows)
    Case Else
        Err.Raise LX_ERROR, "Latentix", model & ": validation codes " & xValidation & " and " & _
            yValidation & " are not a mode the library accepts"
    End Select
    LatentixOutputSizes = sizes
End Function

' --- Loading the DLL

' Loads the DLL from the workbook's folder by full path (once; the Declare statements then find
' the loaded module by its name). Raises LX_ERROR when the workbook has no folder or the DLL is
' not there.
Public Sub LatentixLoad()
    Static loaded As Boolean
    If loaded Then Exit Sub
    Dim dllName As String, dllPath As String
#If Win64 Then
    dllName = "Latentix64.dll"
#Else
    dllName = "Latentix.dll"
#End If
    If ThisWorkbook.Path = "" Then
        Err.Raise LX_ERROR, "Latentix", "Save the workbook first: " & dllName & _
            " is loaded from the workbook's folder."
    End If
    dllPath = ThisWorkbook.Path & Application.PathSeparator & dllName
    If LoadLibraryW(StrPtr(dllPath)) = 0 Then
        Err.Raise LX_ERROR, "Latentix", "Cannot load " & dllPath & " (Windows error " & _
            Err.LastDllError & "). Put " & dllName & " beside the workbook."
    End If
    loaded = True
End Sub

' --- Reading ranges

Private Sub Refuse(ByVal message As String)
    Err.Raise LX_ERROR, "Latentix", message
End Sub

Private Function CellName(ByVal data As Range, ByVal i As Long, ByVal j As Long) As String
    CellName = "'" & data.Worksheet.Name & "'!" & data.Cells(i, j).Address(False, False)
End Function

' Checks that data is one rectangle of at least minRows rows (and cols columns when cols > 0).
Private Sub CheckShape(ByVal data As Range, ByVal what As String, ByVal minRows As Long, _
    ByVal cols As Long)
    If data Is Nothing Then Refuse what & ": no range given."
    If data.Areas.Count <> 1 Then
        Refuse what & " (" & data.Address(False, False) & ") is not one rectangular block of cells."
    End If
    If data.Rows.Count < minRows Then
        Refuse what & " (" & data.Address(False, False) & ") has " & data.Rows.Count & _
            " row(s); it needs at least " & minRows & "."
    End If
    If cols > 0 And data.Columns.Count <> cols Then
        Refuse what & " (" & data.Address(False, False) & ") has " & data.Columns.Count & _
            " column(s); it needs " & cols & "."
    End If
End Sub

' The cells of data (one rectangle, every cell a number), column-major from element 1, as the
' library reads them: Variant cells on 32-bit Office, LxCell records on 64-bit Office.
#If Win64 Then
Private Sub ReadCells(ByVal data As Range, ByVal what As String, ByRef cells() As LxCell)
#Else
Private Sub ReadCells(ByVal data As Range, ByVal what As String, ByRef cells() As Variant)
#End If
    Dim values As Variant, rows As Long, cols As Long, i As Long, j As Long, k As Long
    rows = data.Rows.Count
    cols = data.Columns.Count
    If rows * cols = 1 Then
        ReDim values(1 To 1, 1 To 1)
        values(1, 1) = data.Value2
    Else
        values = data.Value2
    End If
    ReDim cells(1 To rows * cols)
    k = 0
    For j = 1 To cols
        For i = 1 To rows
            k = k + 1
            Select Case VarType(values(i, j))
            Case vbDouble, vbSingle, vbLong, vbInteger, vbByte, vbCurrency, vbDecimal
            Case vbEmpty
                Refuse what & ": cell " & CellName(data, i, j) & " is blank; every cell must hold a number."
            Case vbString
                Refuse what & ": cell " & CellName(data, i, j) & " holds text, not a number."
            Case vbBoolean
                Refuse what & ": cell " & CellName(data, i, j) & " holds TRUE or FALSE, not a number."
            Case vbError
                Refuse what & ": cell " & CellName(data, i, j) & " holds an error value, not a number."
            Case Else
                Refuse what & ": cell " & CellName(data, i, j) & " does not hold a number."
            End Select
#If Win64 Then
            cells(k).Value = CDbl(values(i, j))
#Else
            cells(k) = CDbl(values(i, j))
#End If
        Next i
    Next j
End Sub

Private Function Flag(ByVal switchOn As Boolean) As Long
    If switchOn Then Flag = 1 Else Flag = 0
End Function

' Output arrays of the given sizes, each 1-based.
Private Sub SizeOutputs(ByVal sizes As Variant, ByRef o1() As Double, ByRef o2() As Double, _
    ByRef o3() As Double, ByRef o4() As Double, ByRef o5() As Double, ByRef o6() As Double, _
    ByRef o7() As Double)
    ReDim o1(1 To sizes(0))
    ReDim o2(1 To sizes(1))
    ReDim o3(1 To sizes(2))
    If UBound(sizes) < 3 Then Exit Sub
    ReDim o4(1 To sizes(3))
    ReDim o5(1 To sizes(4))
    ReDim o6(1 To sizes(5))
    ReDim o7(1 To sizes(6))
End Sub

' A component-major table (component a of entry i at (a - 1) * entries + i) as entries x A.
Private Function ComponentMajor(ByRef values() As Double, ByVal entries As Long, _
    ByVal A As Long) As Variant
    Dim table() As Double, i As Long, c As Long
    ReDim table(1 To entries, 1 To A)
    For c = 1 To A
        For i = 1 To entries
            table(i, c) = values((c - 1) * entries + i)
        Next i
    Next c
    ComponentMajor = table
End Function

' An object-major table (component a of object i at (i - 1) * A + a) as objects x A.
Private Function ObjectMajor(ByRef values() As Double, ByVal objects As Long, _
    ByVal A As Long) As Variant
    Dim table() As Double, i As Long, c As Long
    ReDim table(1 To objects, 1 To A)
    For i = 1 To objects
        For c = 1 To A
            table(i, c) = values((i - 1) * A + c)
        Next c
    Next i
    ObjectMajor = table
End Function

Private Sub CheckArguments(ByVal components As Long, ByVal validation As Long, _
    ByVal testX As Range)
    If components < 1 Then Refuse "The number of components must be at least 1 (it is " & components & ")."
    Select Case validation
    Case LX_NO_VALIDATION, LX_CROSS_VALIDATION
    Case LX_TEST_SET
        If testX Is Nothing Then Refuse "LX_TEST_SET needs the test objects' X range."
    Case Else
        Refuse "validation must be LX_NO_VALIDATION, LX_TEST_SET or LX_CROSS_VALIDATION (it is " & _
            validation & ")."
    End Select
End Sub

Private Sub Refused(ByVal export As String)
    Refuse export & " refused the call (result 0): the counts or validation codes are outside " & _
        "what the library accepts, or memory ran out."
End Sub

' --- The wrappers

' PCA of data (objects in rows, variables in columns). validation: LX_NO_VALIDATION,
' LX_TEST_SET (testData: test objects with the same columns) or LX_CROSS_VALIDATION.
' Returns a Collection: "T" (rows x A) and "P" (cols x A) unless cross-validated, "Tnew"
' (test objects x A, or rows x A cross-validated) when validated.
Public Function LatentixPca(ByVal data As Range, ByVal components As Long, _
    ByVal center As Boolean, ByVal scale As Boolean, ByVal validation As Long, _
    Optional ByVal testData As Range) As Variant
#If Win64 Then
    Dim x() As LxCell, tx() As LxCell
#Else
    Dim x() As Variant, tx() As Variant
#End If
    Dim rows As Long, cols As Long, N As Long, sizes As Variant, result As Collection
    Dim t() As Double, p() As Double, tNew() As Double
    Dim unused4() As Double, unused5() As Double, unused6() As Double, unused7() As Double
    CheckArguments components, validation, testData
    CheckShape data, "The data", 2, 0
    rows = data.Rows.Count
    cols = data.Columns.Count
    ReadCells data, "The data", x
    N = validation
    If validation = LX_TEST_SET Then
        CheckShape testData, "The test data", 1, cols
        ReadCells testData, "The test data", tx
        N = testData.Rows.Count
    End If
    sizes = LatentixOutputSizes("PCA", rows, cols, 1, components, N, 0)
    SizeOutputs sizes, t, p, tNew, unused4, unused5, unused6, unused7
    LatentixLoad
    If N > 0 Then
        If GetMatrixPCA(x(1), rows, cols, components, Flag(center), Flag(scale), N, tx(1)) = 0 Then Refused "GetMatrixPCA"
    Else
        If GetMatrixPCA(x(1), rows, cols, components, Flag(center), Flag(scale), N, x(1)) = 0 Then Refused "GetMatrixPCA"
    End If
    OutPCA t(1), p(1), tNew(1)
    Set result = New Collection
    If validation <> LX_CROSS_VALIDATION Then
        result.Add ComponentMajor(t, rows, components), "T"
        result.Add ComponentMajor(p, cols, components), "P"
    End If
    If N > 0 Then result.Add ObjectMajor(tNew, N, components), "Tnew"
    If validation = LX_CROSS_VALIDATION Then result.Add ObjectMajor(tNew, rows, components), "Tnew"
    Set LatentixPca = result
End Function

' PLS1 of xData (objects in rows) on the one column yData. validation: LX_NO_VALIDATION,
' LX_TEST_SET (testX: test objects; testY, optional: the responses of the first M of them) or
' LX_CROSS_VALIDATION (the response table is cross-validated too).
' Returns a Collection: "T", "U" (rows x A), "P", "W" (cols x A), "q" (1 x A) unless
' cross-validated; "Tnew" (test objects x A, or rows x A) when validated; "Unew" (M x A, or
' rows x A) when test responses are given or cross-validated.
Public Function LatentixPls1(ByVal xData As Range, ByVal yData As Range, _
    ByVal components As Long, ByVal centerX As Boolean, ByVal scaleX As Boolean, _
    ByVal centerY As Boolean, ByVal scaleY As Boolean, ByVal validation As Long, _
    Optional ByVal testX As Range = Nothing, Optional ByVal testY As Range) As Variant
    Set LatentixPls1 = Pls("PLS1", xData, yData, components, centerX, scaleX, centerY, scaleY, _
        validation, testX, testY)
End Function

' PLS2 of xData (objects in rows) on the response columns yData; as LatentixPls1, with "Q"
' (yVars x A) in place of "q".
Public Function LatentixPls2(ByVal xData As Range, ByVal yData As Range, _
    ByVal components As Long, ByVal centerX As Boolean, ByVal scaleX As Boolean, _
    ByVal centerY As Boolean, ByVal scaleY As Boolean, ByVal validation As Long, _
    Optional ByVal testX As Range = Nothing, Optional ByVal testY As Range) As Variant
    Set LatentixPls2 = Pls("PLS2", xData, yData, components, centerX, scaleX, centerY, scaleY, _
        validation, testX, testY)
End Function

Private Function Pls(ByVal model As String, ByVal xData As Range, ByVal yData As Range, _
    ByVal components As Long, ByVal centerX As Boolean, ByVal scaleX As Boolean, _
    ByVal centerY As Boolean, ByVal scaleY As Boolean, ByVal validation As Long, _
    ByVal testX As Range, ByVal testY As Range) As Collection
#If Win64 Then
    Dim x() As LxCell, y() As LxCell, tx() As LxCell, ty() As LxCell
#Else
    Dim x() As Variant, y() As Variant, tx() As Variant, ty() As Variant
#End If
    Dim rows As Long, cols As Long, yVars As Long, N As Long, M As Long, A As Long
    Dim sizes As Variant, result As Collection, built As Long
    Dim t() As Double, u() As Double, p() As Double, w() As Double, q() As Double
    Dim tNew() As Double, uNew() As Double
    A = components
    CheckArguments components, validation, testX
    CheckShape xData, "The X data", 2, 0
    rows = xData.Rows.Count
    cols = xData.Columns.Count
    If model = "PLS1" Then
        CheckShape yData, "The y data", rows, 1
    Else
        CheckShape yData, "The Y data", rows, 0
    End If
    If yData.Rows.Count <> rows Then
        Refuse "The responses have " & yData.Rows.Count & " rows; the X data has " & rows & "."
    End If
    yVars = yData.Columns.Count
    ReadCells xData, "The X data", x
    ReadCells yData, "The responses", y
    N = validation
    M = 0
    If validation = LX_TEST_SET Then
        CheckShape testX, "The test X data", 1, cols
        ReadCells testX, "The test X data", tx
        N = testX.Rows.Count
        If Not testY Is Nothing Then
            CheckShape testY, "The test responses", 1, yVars
            If testY.Rows.Count > N Then
                Refuse "The test responses have " & testY.Rows.Count & " rows; there are only " & _
                    N & " test objects."
            End If
            ReadCells testY, "The test responses", ty
            M = testY.Rows.Count
        End If
    ElseIf validation = LX_CROSS_VALIDATION Then
        M = LX_CROSS_VALIDATION
    End If
    sizes = LatentixOutputSizes(model, rows, cols, yVars, A, N, M)
    LatentixLoad
    If model = "PLS1" Then
        SizeOutputs sizes, t, u, p, w, q, tNew, uNew
        If N > 0 And M > 0 Then
            built = GetMatrixPLS1(x(1), y(1), rows, cols, A, Flag(centerX), Flag(scaleX), _
                Flag(centerY), Flag(scaleY), N, tx(1), M, ty(1))
        ElseIf N > 0 Then
            built = GetMatrixPLS1(x(1), y(1), rows, cols, A, Flag(centerX), Flag(scaleX), _
                Flag(centerY), Flag(scaleY), N, tx(1), M, y(1))
        Else
            built = GetMatrixPLS1(x(1), y(1), rows, cols, A, Flag(centerX), Flag(scaleX), _
                Flag(centerY), Flag(scaleY), N, x(1), M, y(1))
        End If
        If built = 0 Then Refused "GetMatrixPLS1"
        OutPLS1 t(1), u(1), p(1), w(1), q(1), tNew(1), uNew(1)
    Else
        SizeOutputs sizes, t, p, w, u, q, tNew, uNew
        If N > 0 And M > 0 Then
            built = GetMatrixPLS2(x(1), y(1), rows, cols, yVars, A, Flag(centerX), Flag(scaleX), _
                Flag(centerY), Flag(scaleY), N, tx(1), M, ty(1))
        ElseIf N > 0 Then
            built = GetMatrixPLS2(x(1), y(1), rows, cols, yVars, A, Flag(centerX), Flag(scaleX), _
                Flag(centerY), Flag(scaleY), N, tx(1), M, y(1))
        Else
            built = GetMatrixPLS2(x(1), y(1), rows, cols, yVars, A, Flag(centerX), Flag(scaleX), _
                Flag(centerY), Flag(scaleY), N, x(1), M, y(1))
        End If
        If built = 0 Then Refused "GetMatrixPLS2"
        OutPLS2 t(1), p(1), w(1), u(1), q(1), tNew(1), uNew(1)
    End If
    Set result = New Collection
    If validation <> LX_CROSS_VALIDATION Then
        result.Add ComponentMajor(t, rows, A), "T"
        result.Add ComponentMajor(u, rows, A), "U"
        result.Add ComponentMajor(p, cols, A), "P"
        result.Add ComponentMajor(w, cols, A), "W"
        If model = "PLS1" Then
            result.Add ComponentMajor(q, 1, A), "q"
        Else
            result.Add ComponentMajor(q, yVars, A), "Q"
        End If
    End If
    If validation = LX_CROSS_VALIDATION Then
        result.Add ObjectMajor(tNew, rows, A), "Tnew"
        result.Add ComponentMajor(uNew, rows, A), "Unew"
    ElseIf N > 0 Then
        result.Add ObjectMajor(tNew, N, A), "Tnew"
        If M > 0 Then result.Add ComponentMajor(uNew, M, A), "Unew"
    End If
    Set Pls = result
End Function

' Writes a table returned by a wrapper to the block of cells that starts at topLeft.
Public Sub LatentixWriteTable(ByVal table As Variant, ByVal topLeft As Range)
    topLeft.Resize(UBound(table, 1), UBound(table, 2)).Value2 = table
End Sub
