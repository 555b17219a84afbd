/*
 * Latentix: PCA, PLS1 and PLS2 projection models behind a C ABI.
 *
 * Every model takes two calls: a GetMatrix... call builds the model from host cells and keeps it
 * in one process-wide workspace (result 1 built, 0 refused or out of memory); the matching Out...
 * call copies the tables into double arrays that the caller has sized and empties the workspace
 * (result always 1). Input matrices are column-major arrays of 16-byte host cells; the library
 * reads only the double at byte 8 of each cell. The workspace is not locked: call from one thread.
 */
#ifndef LATENTIX_H
#define LATENTIX_H

#include <stdint.h>

/* LX_CALL: stdcall on 32-bit Windows (the spreadsheet host's convention), the default elsewhere. */
#if defined(_WIN32) && !defined(_WIN64)
#define LX_CALL __stdcall
#else
#define LX_CALL
#endif

/* LX_EXPORT: marks the six entry points; every other symbol of the library is hidden. */
#if defined(LATENTIX_BUILDING)
#if defined(_WIN32)
#define LX_EXPORT __declspec(dllexport)
#else
#define LX_EXPORT __attribute__((visibility("default")))
#endif
#else
#if defined(_WIN32)
#define LX_EXPORT __declspec(dllimport)
#else
#define LX_EXPORT
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One input cell as the host lays it out (an automation variant): bytes 0 to 7 are the host's
 * (type tag and reserved words) and are never read; bytes 8 to 15 hold the double. */
typedef struct LxCell {
    uint8_t hostBytes[8];
    double value;
} LxCell;

#ifdef __cplusplus
static_assert(sizeof(LxCell) == 16, "a host cell is 16 bytes");
#else
typedef char lx_cell_size_check[(sizeof(LxCell) == 16) ? 1 : -1];
#endif

/* Validation codes: 0 none, N > 0 a test set of N objects, -2 ten-fold cross-validation. */
#define LX_CROSS_VALIDATION (-2)

/* PCA. x: rows x cols cells; testX: N x cols cells, read when validation = N > 0. */
LX_EXPORT int32_t LX_CALL GetMatrixPCA(const LxCell* x, int32_t rows, int32_t cols,
                                       int32_t components, int32_t centerX, int32_t scaleX,
                                       int32_t validation, const LxCell* testX);
/* t: components*rows, p: components*cols, tNew: the validation scores (or 1.0 at [0]). */
LX_EXPORT int32_t LX_CALL OutPCA(double* t, double* p, double* tNew);

/* PLS1. y: rows cells; testX: N x cols cells; testY: M cells (yValidation = M > 0). */
LX_EXPORT int32_t LX_CALL GetMatrixPLS1(const LxCell* x, const LxCell* y, int32_t rows,
                                        int32_t cols, int32_t components, int32_t centerX,
                                        int32_t scaleX, int32_t centerY, int32_t scaleY,
                                        int32_t xValidation, const LxCell* testX,
                                        int32_t yValidation, const LxCell* testY);
/* Argument order T, U, P, W, q, Tnew, Unew is fixed (it differs from OutPLS2). */
LX_EXPORT int32_t LX_CALL OutPLS1(double* t, double* u, double* p, double* w, double* q,
                                  double* tNew, double* uNew);

/* PLS2. y: rows x yVars cells; testX: N x cols cells; testY: M x yVars cells. */
LX_EXPORT int32_t LX_CALL GetMatrixPLS2(const LxCell* x, const LxCell* y, int32_t rows,
                                        int32_t cols, int32_t yVars, int32_t components,
                                        int32_t centerX, int32_t scaleX, int32_t centerY,
                                        int32_t scaleY, int32_t xValidation,
                                        const LxCell* testX, int32_t yValidation,
                                        const LxCell* testY);
/* Argument order T, P, W, U, Q, Tnew, Unew is fixed (it differs from OutPLS1). */
LX_EXPORT int32_t LX_CALL OutPLS2(double* t, double* p, double* w, double* u, double* q,
                                  double* tNew, double* uNew);

#ifdef __cplusplus
}
#endif

#endif /* LATENTIX_H */
