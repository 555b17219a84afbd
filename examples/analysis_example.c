/* A PLS1 model through the analysis library's C API: 30 objects x 12 variables made up on the
 * spot, Savitzky-Golay first derivative, venetian-blind cross-validation, the RMSECV per
 * component, the recommended number of components, and a prediction with its diagnostics. */
#include <math.h>
#include <stdio.h>

#include "latentix/analysis.h"

#define N 30
#define M 12

static int check(int code, const LxaError* error) {
    if (code != LXA_OK) fprintf(stderr, "error %s: %s\n", lxa_code_name(code), lxa_error_message(error));
    return code;
}

int main(void) {
    double x[N][M], y[N];
    for (int i = 0; i < N; ++i) {
        const double a = sin(0.7 * i), b = cos(1.3 * i);
        y[i] = 2.0 * a - b;
        for (int j = 0; j < M; ++j) x[i][j] = a * exp(-0.1 * (j - 4) * (j - 4)) + b * 0.1 * j + 0.01 * sin(i * j);
    }
    LxaError* error = NULL;
    LxaOptions* options = NULL;
    LxaData* data = NULL;
    LxaModel* model = NULL;
    if (lxa_error_create(&error) != LXA_OK) return 1;
    int code = lxa_options_create(&options, error);
    if (!code) code = lxa_options_set_kind(options, LXA_KIND_PLS1, error);
    if (!code) code = lxa_options_set_components(options, 4, error);
    if (!code) code = lxa_options_set_preprocessing(options, "sg:5:2:1", error);
    if (!code) code = lxa_options_set_validation(options, "venetian:5", error);
    if (!code) code = lxa_data_create(&data, error);
    /* x is row-major: row stride M, column stride 1. */
    if (!code) code = lxa_data_set_x(data, &x[0][0], N, M, M, 1, error);
    if (!code) code = lxa_data_set_y(data, y, N, 1, 1, 1, error);
    if (!code) code = lxa_fit(options, data, &model, error);
    if (check(code, error)) return 1;

    for (int a = 1; a <= 4; ++a) {
        double rmsecv = 0.0, q2 = 0.0;
        lxa_model_figure(model, "rmsev", a, 0, &rmsecv, NULL);
        lxa_model_figure(model, "q2", a, 0, &q2, NULL);
        printf("LV %d  RMSECV %.4f  Q2 %.4f\n", a, rmsecv, q2);
    }
    int32_t recommended = 0;
    const char* figure = NULL;
    double value = 0.0;
    if (check(lxa_model_recommended(model, &recommended, &figure, &value, error), error)) return 1;
    printf("recommended: %d components (%s %.4f)\n", recommended, figure, value);

    double predicted[1], t2[1], q[1];
    int32_t flags[1];
    if (check(lxa_predict(model, &x[0][0], 1, M, M, 1, predicted, NULL, t2, q, flags, error), error))
        return 1;
    printf("object 1: predicted %.4f (measured %.4f), T2 %.3f, Q %.3g, flags %d\n", predicted[0],
           y[0], t2[0], q[0], (int)flags[0]);

    lxa_model_free(model);
    lxa_data_free(data);
    lxa_options_free(options);
    lxa_error_free(error);
    return recommended >= 1 && recommended <= 4 ? 0 : 1;
}
