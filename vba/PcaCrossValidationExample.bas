Attribute VB_Name = "PcaCrossValidationExample"
' PCA with ten-fold cross-validation of the numbers selected on the active sheet (objects in rows,
' variables in columns, every cell a number): the cross-validated scores go to a new sheet, one
' object per row and one component per column.
Option Explicit

Public Sub PcaCrossValidation()
    Const components As Long = 3
    Dim x() As Variant              ' a Variant array, so that x(1, 1) is passed in place
    Dim rows As Long, cols As Long
    x = Selection.Value
    rows = UBound(x, 1)
    cols = UBound(x, 2)
    If rows < 2 Then
        MsgBox "Select at least two objects (rows) of numbers."
        Exit Sub
    End If

    ' Centre and scale; test X is not read under cross-validation, so x(1, 1) stands in.
    If GetMatrixPCA(x(1, 1), rows, cols, components, 1, 1, LX_CROSS_VALIDATION, x(1, 1)) = 0 Then
        MsgBox "Latentix refused the data or ran out of memory."
        Exit Sub
    End If

    ' Under cross-validation T and P receive only the placeholder 1.0 in their first element.
    ' tNew is object-major: score of object r on component a at r*components + a, which is the
    ' column-major order of a components x rows array.
    Dim t(1 To 1) As Double, p(1 To 1) As Double
    Dim tNew() As Double
    ReDim tNew(1 To components, 1 To rows)
    OutPCA t(1), p(1), tNew(1, 1)

    Dim sheet As Worksheet, r As Long, a As Long
    Set sheet = Worksheets.Add
    For a = 1 To components
        sheet.Cells(1, a).Value = "t" & a & " (cross-validated)"
    Next a
    For r = 1 To rows
        For a = 1 To components
            sheet.Cells(r + 1, a).Value = tNew(a, r)
        Next a
    Next r
End Sub
