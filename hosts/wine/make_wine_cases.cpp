// Writes the cases that the Windows test host replays against Latentix.dll under Wine, with the
// results and outputs of this (Linux) build of the library as the expected values.
//
//   make_wine_cases <data directory> <case file>
//
// The cases cover all six exports through the public header only: every model in every
// validation mode, zero and too many components, switch values other than 1, cells whose type
// tag is not a double, refused arguments, and Out... calls that find no model. Nothing here
// knows which models are implemented: whatever this build answers is what the DLL must answer.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "case_format.h"
#include "latentix.h"

namespace {

// A row-major matrix of doubles.
struct Mat {
    int rows = 0, cols = 0;
    std::vector<double> v;
    double at(int i, int j) const { return v[static_cast<size_t>(i) * cols + j]; }
};

Mat RowsOf(const Mat& m, int begin, int end) {
    Mat r{end - begin, m.cols, {}};
    r.v.assign(m.v.begin() + static_cast<long>(begin) * m.cols,
               m.v.begin() + static_cast<long>(end) * m.cols);
    return r;
}

Mat ColumnsOf(const Mat& m, const std::vector<int>& columns) {
    Mat r{m.rows, static_cast<int>(columns.size()), {}};
    for (int i = 0; i < m.rows; ++i)
        for (int j : columns) r.v.push_back(m.at(i, j));
    return r;
}

// Uniform values with a different offset and spread per column (so centring and scaling
// matter) plus a rank-two structure (so components differ in size).
Mat RandomMat(int rows, int cols, uint64_t seed) {
    std::mt19937_64 bits(seed);
    auto uniform = [&bits] {
        return static_cast<double>(bits() >> 11) / 9007199254740992.0 * 2.0 - 1.0;
    };
    std::vector<double> a(rows), b(rows);
    for (int i = 0; i < rows; ++i) a[i] = uniform(), b[i] = uniform();
    Mat m{rows, cols, {}};
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            m.v.push_back(1.5 * j + (1.0 + j) * (0.3 * uniform() + 2.0 * a[i] * (j % 3 + 1) -
                                                 b[i] * (j % 2)));
    return m;
}

// A data set of data/: the header row names the variables, the first column names the objects.
bool LoadCsv(const std::string& path, std::vector<std::string>& names, Mat& m) {
    std::ifstream in(path);
    std::string line, field;
    auto nextLine = [&in, &line] {
        if (!std::getline(in, line)) return false;
        if (!line.empty() && line.back() == '\r') line.pop_back();  // CRLF files
        return true;
    };
    if (!nextLine()) return false;
    std::stringstream header(line);
    std::getline(header, field, ',');
    while (std::getline(header, field, ',')) {
        if (field.size() >= 2 && field.front() == '"') field = field.substr(1, field.size() - 2);
        names.push_back(field);
    }
    m = Mat{0, static_cast<int>(names.size()), {}};
    while (nextLine()) {
        if (line.empty()) continue;
        std::stringstream fields(line);
        std::getline(fields, field, ',');
        int count = 0;
        for (; std::getline(fields, field, ','); ++count) {
            char* end = nullptr;
            m.v.push_back(std::strtod(field.c_str(), &end));
            if (end == field.c_str()) return false;
        }
        if (count != m.cols) return false;
        ++m.rows;
    }
    return m.rows > 0;
}

int ColumnIndex(const std::vector<std::string>& names, const std::string& name) {
    for (size_t k = 0; k < names.size(); ++k)
        if (names[k] == name) return static_cast<int>(k);
    return -1;
}

// One argument of a call.
struct Arg {
    char kind = 'i';  // i int32, z null, c host cells, o output doubles
    int32_t value = 0;
    Mat cells;          // kind c, row-major here, written column-major
    int tags = 0;       // kind c: the host-byte pattern of lxcase::HostBytes
    int32_t count = 0;  // kind o
};

Arg Int(int32_t v) {
    Arg a;
    a.value = v;
    return a;
}
Arg Null() {
    Arg a;
    a.kind = 'z';
    return a;
}
Arg Cells(const Mat& m, int tags) {
    Arg a;
    a.kind = 'c';
    a.cells = m;
    a.tags = tags;
    return a;
}
Arg Cells(const Mat* m, int tags) { return m != nullptr ? Cells(*m, tags) : Null(); }
Arg Out(int32_t count) {
    Arg a;
    a.kind = 'o';
    a.count = count;
    return a;
}

struct Call {
    Call(std::string n, std::vector<Arg> a) : name(std::move(n)), args(std::move(a)) {}
    std::string name;
    std::vector<Arg> args;
    int32_t result = 0;
    std::vector<std::vector<double>> outputs;  // per o argument, after the call
};

struct Case {
    std::string name;
    std::vector<Call> calls;
};

// Room for every table of a model with these counts, plus a margin that must stay untouched.
int32_t OutputRoom(int components, std::initializer_list<int> extents) {
    int widest = 1;
    for (int e : extents) widest = e > widest ? e : widest;
    return (components > 0 ? components : 1) * widest + 8;
}

struct Validation {
    int32_t x = 0, y = 0;
    const Mat* testX = nullptr;
    const Mat* testY = nullptr;
};

Call PcaCall(const Mat& x, int a, int cx, int sx, Validation v, int tags = 0) {
    return {"GetMatrixPCA",
            {Cells(x, tags), Int(x.rows), Int(x.cols), Int(a), Int(cx), Int(sx), Int(v.x),
             Cells(v.testX, tags)}};
}

Call Pls1Call(const Mat& x, const Mat& y, int a, int cx, int sx, int cy, int sy, Validation v,
              int tags = 0) {
    return {"GetMatrixPLS1",
            {Cells(x, tags), Cells(y, tags), Int(x.rows), Int(x.cols), Int(a), Int(cx), Int(sx),
             Int(cy), Int(sy), Int(v.x), Cells(v.testX, tags), Int(v.y), Cells(v.testY, tags)}};
}

Call Pls2Call(const Mat& x, const Mat& y, int a, int cx, int sx, int cy, int sy, Validation v,
              int tags = 0) {
    return {"GetMatrixPLS2",
            {Cells(x, tags), Cells(y, tags), Int(x.rows), Int(x.cols), Int(y.cols), Int(a), Int(cx),
             Int(sx), Int(cy), Int(sy), Int(v.x), Cells(v.testX, tags), Int(v.y),
             Cells(v.testY, tags)}};
}

Call OutCall(const std::string& name, int32_t room) {
    Call c{name, {}};
    const int arrays = name == "OutPCA" ? 3 : 7;
    for (int k = 0; k < arrays; ++k) c.args.push_back(Out(room));
    return c;
}

const char* OutNameOf(const std::string& getMatrix) {
    if (getMatrix == "GetMatrixPCA") return "OutPCA";
    if (getMatrix == "GetMatrixPLS1") return "OutPLS1";
    return "OutPLS2";
}

// A model case: the GetMatrix... call and its Out... call with room for any of its tables.
Case ModelCase(const std::string& name, Call build, int32_t room) {
    const std::string out = OutNameOf(build.name);
    return {name, {std::move(build), OutCall(out, room)}};
}

// Runs one call against this build of the library and keeps its result and outputs.
void Run(Call& call) {
    std::vector<std::vector<LxCell>> cells;
    std::vector<std::vector<double>> outs;
    cells.reserve(call.args.size());
    outs.reserve(call.args.size());
    std::vector<int32_t> ints;
    std::vector<void*> refs;
    for (const Arg& a : call.args) {
        void* ref = nullptr;
        if (a.kind == 'c') {
            const Mat& m = a.cells;
            std::vector<LxCell> host(static_cast<size_t>(m.rows) * m.cols);
            for (int j = 0; j < m.cols; ++j)
                for (int i = 0; i < m.rows; ++i) {
                    const size_t k = static_cast<size_t>(j) * m.rows + i;
                    lxcase::HostBytes(a.tags, k, host[k].hostBytes);
                    host[k].value = m.at(i, j);
                }
            cells.push_back(std::move(host));
            ref = cells.back().data();
        } else if (a.kind == 'o') {
            std::vector<double> out(a.count);
            for (int32_t k = 0; k < a.count; ++k) {
                const uint64_t b = lxcase::kSentinelBits + static_cast<uint64_t>(k);
                std::memcpy(&out[k], &b, sizeof b);
            }
            outs.push_back(std::move(out));
            ref = outs.back().data();
        }
        ints.push_back(a.value);
        refs.push_back(ref);
    }
    auto C = [&refs](int k) { return static_cast<const LxCell*>(refs[k]); };
    auto D = [&refs](int k) { return static_cast<double*>(refs[k]); };
    const auto& I = ints;
    const size_t n = call.args.size();
    if (call.name == "GetMatrixPCA" && n == 8) {
        call.result = GetMatrixPCA(C(0), I[1], I[2], I[3], I[4], I[5], I[6], C(7));
    } else if (call.name == "OutPCA" && n == 3) {
        call.result = OutPCA(D(0), D(1), D(2));
    } else if (call.name == "GetMatrixPLS1" && n == 13) {
        call.result = GetMatrixPLS1(C(0), C(1), I[2], I[3], I[4], I[5], I[6], I[7], I[8], I[9],
                                    C(10), I[11], C(12));
    } else if (call.name == "OutPLS1" && n == 7) {
        call.result = OutPLS1(D(0), D(1), D(2), D(3), D(4), D(5), D(6));
    } else if (call.name == "GetMatrixPLS2" && n == 14) {
        call.result = GetMatrixPLS2(C(0), C(1), I[2], I[3], I[4], I[5], I[6], I[7], I[8], I[9],
                                    I[10], C(11), I[12], C(13));
    } else if (call.name == "OutPLS2" && n == 7) {
        call.result = OutPLS2(D(0), D(1), D(2), D(3), D(4), D(5), D(6));
    } else {
        std::fprintf(stderr, "make_wine_cases: no export %s with %zu arguments\n",
                     call.name.c_str(), n);
        std::exit(2);
    }
    call.outputs = std::move(outs);
}

void PutDouble(std::FILE* f, double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    std::fprintf(f, " %016" PRIx64, b);
}

void Write(std::FILE* f, const std::vector<Case>& cases) {
    std::fprintf(f, "LXCASES 1 %zu\n", cases.size());
    for (const Case& c : cases) {
        std::fprintf(f, "case %s %zu\n", c.name.c_str(), c.calls.size());
        for (const Call& call : c.calls) {
            std::fprintf(f, "call %s %zu\n", call.name.c_str(), call.args.size());
            for (const Arg& a : call.args) {
                if (a.kind == 'i') std::fprintf(f, "i %" PRId32 "\n", a.value);
                if (a.kind == 'z') std::fprintf(f, "z\n");
                if (a.kind == 'o') std::fprintf(f, "o %" PRId32 "\n", a.count);
                if (a.kind == 'c') {
                    std::fprintf(f, "c %d %d %d", a.cells.rows, a.cells.cols, a.tags);
                    for (int j = 0; j < a.cells.cols; ++j)
                        for (int i = 0; i < a.cells.rows; ++i) PutDouble(f, a.cells.at(i, j));
                    std::fprintf(f, "\n");
                }
            }
            std::fprintf(f, "r %" PRId32 "\n", call.result);
            for (const auto& out : call.outputs) {
                std::fprintf(f, "e %zu", out.size());
                for (double d : out) PutDouble(f, d);
                std::fprintf(f, "\n");
            }
        }
    }
}

std::vector<Case> MakeCases(const Mat& gasX, const Mat& gasY, const Mat& linX, const Mat& linY) {
    std::vector<Case> cases;
    // Out... before any model in the process, for each kind (placeholders only).
    for (const char* out : {"OutPCA", "OutPLS1", "OutPLS2"})
        cases.push_back({std::string("first_call_") + out, {OutCall(out, 9)}});

    const Mat r12 = RandomMat(12, 5, 1), r25 = RandomMat(25, 4, 2), r4x6 = RandomMat(4, 6, 3);
    const Mat train = RandomMat(15, 4, 4), test = RandomMat(6, 4, 5);
    Mat constant = RandomMat(9, 4, 6);
    for (int i = 0; i < constant.rows; ++i)
        constant.v[static_cast<size_t>(i) * constant.cols + 2] = 3.25;
    Mat withNan = r12;
    withNan.v[7] = std::nan("");
    const Mat gasTrain = RowsOf(gasX, 0, 50), gasTest = RowsOf(gasX, 50, 60);
    const Mat gasYTrain = RowsOf(gasY, 0, 50), gasYTest = RowsOf(gasY, 50, 60);
    const Mat y12 = ColumnsOf(RandomMat(12, 3, 7), {1}), y25 = ColumnsOf(RandomMat(25, 3, 8), {0});
    const Mat yTrain = ColumnsOf(RandomMat(15, 3, 9), {2}),
              yTest = ColumnsOf(RandomMat(6, 3, 10), {2});
    const Mat y4 = ColumnsOf(RandomMat(4, 2, 11), {0});
    const Mat y2Train = ColumnsOf(RandomMat(15, 4, 12), {0, 3}),
              y2Test = ColumnsOf(RandomMat(6, 4, 13), {0, 3});
    const Mat y2_25 = ColumnsOf(RandomMat(25, 3, 14), {0, 1, 2}),
              y2_12 = ColumnsOf(RandomMat(12, 2, 15), {0, 1});
    const Mat linTrain = RowsOf(linX, 0, 15), linTest = RowsOf(linX, 15, 20);
    const Mat linYTrain = RowsOf(linY, 0, 15), linYTest = RowsOf(linY, 15, 20);
    const Mat weight = ColumnsOf(linY, {0});
    const Mat testShort = RowsOf(test, 0, 4), yTestShort = RowsOf(yTest, 0, 4),
              y2TestShort = RowsOf(y2Test, 0, 3);

    const Validation none{};
    auto testSet = [](const Mat& tx, int y = 0, const Mat* ty = nullptr) {
        return Validation{tx.rows, y, &tx, ty};
    };
    const Validation cv{LX_CROSS_VALIDATION, 0, nullptr, nullptr};
    const Validation cvBoth{LX_CROSS_VALIDATION, LX_CROSS_VALIDATION, nullptr, nullptr};

    // PCA in every mode.
    cases.push_back(ModelCase("pca_none", PcaCall(r12, 3, 1, 1, none), OutputRoom(3, {12, 5})));
    cases.push_back(
        ModelCase("pca_switches_minus1_7", PcaCall(r12, 2, -1, 7, none), OutputRoom(2, {12, 5})));
    cases.push_back(ModelCase("pca_raw", PcaCall(r12, 2, 0, 0, none), OutputRoom(2, {12, 5})));
    cases.push_back(
        ModelCase("pca_zero_components", PcaCall(r12, 0, 1, 1, none), OutputRoom(0, {12, 5})));
    cases.push_back(ModelCase("pca_more_components_than_rank", PcaCall(r4x6, 6, 1, 0, none),
                              OutputRoom(6, {4, 6})));
    cases.push_back(
        ModelCase("pca_constant_column", PcaCall(constant, 3, 1, 1, none), OutputRoom(3, {9, 4})));
    cases.push_back(
        ModelCase("pca_nan_cell", PcaCall(withNan, 2, 1, 1, none), OutputRoom(2, {12, 5})));
    cases.push_back(ModelCase("pca_test_set", PcaCall(train, 3, 1, 1, testSet(test)),
                              OutputRoom(3, {15, 4, 6})));
    cases.push_back(
        ModelCase("pca_cross_validation", PcaCall(r25, 3, 1, 1, cv), OutputRoom(3, {25, 4})));
    cases.push_back(ModelCase("pca_cross_validation_two_rows",
                              PcaCall(RowsOf(r25, 0, 2), 1, 1, 0, cv), OutputRoom(1, {2, 4})));
    cases.push_back(ModelCase("pca_other_tags_test_set", PcaCall(train, 3, 1, 1, testSet(test), 1),
                              OutputRoom(3, {15, 4, 6})));
    cases.push_back(ModelCase("pca_other_tags_cross_validation", PcaCall(r25, 2, 1, 0, cv, 1),
                              OutputRoom(2, {25, 4})));
    cases.push_back(
        ModelCase("pca_gasoline_none", PcaCall(gasX, 5, 1, 0, none), OutputRoom(5, {60, 401})));
    cases.push_back(ModelCase("pca_gasoline_test_set", PcaCall(gasTrain, 4, 1, 1, testSet(gasTest)),
                              OutputRoom(4, {50, 401, 10})));
    cases.push_back(ModelCase("pca_gasoline_cross_validation", PcaCall(gasX, 5, 1, 0, cv),
                              OutputRoom(5, {60, 401})));

    // PLS1: every pair of validation codes with a meaning.
    cases.push_back(
        ModelCase("pls1_none", Pls1Call(r12, y12, 3, 1, 1, 1, 1, none), OutputRoom(3, {12, 5})));
    cases.push_back(ModelCase("pls1_switches_minus1_7", Pls1Call(r12, y12, 2, -1, 7, 7, -1, none),
                              OutputRoom(2, {12, 5})));
    cases.push_back(ModelCase("pls1_zero_components", Pls1Call(r12, y12, 0, 1, 1, 1, 1, none),
                              OutputRoom(0, {12, 5})));
    cases.push_back(ModelCase("pls1_more_components_than_rank",
                              Pls1Call(r4x6, y4, 6, 1, 1, 1, 0, none), OutputRoom(6, {4, 6})));
    cases.push_back(ModelCase("pls1_constant_column",
                              Pls1Call(constant, ColumnsOf(constant, {0}), 3, 1, 1, 1, 1, none),
                              OutputRoom(3, {9, 4})));
    cases.push_back(ModelCase("pls1_test_set_x_only",
                              Pls1Call(train, yTrain, 3, 1, 1, 1, 1, testSet(test)),
                              OutputRoom(3, {15, 4, 6})));
    cases.push_back(ModelCase("pls1_test_set_with_responses",
                              Pls1Call(train, yTrain, 3, 1, 1, 1, 1, testSet(test, 6, &yTest)),
                              OutputRoom(3, {15, 4, 6})));
    cases.push_back(ModelCase("pls1_test_set_fewer_responses",
                              Pls1Call(train, yTrain, 2, 1, 0, 1, 0, testSet(test, 4, &yTestShort)),
                              OutputRoom(2, {15, 4, 6})));
    cases.push_back(ModelCase("pls1_cross_validation", Pls1Call(r25, y25, 3, 1, 1, 1, 1, cv),
                              OutputRoom(3, {25, 4})));
    cases.push_back(ModelCase("pls1_cross_validation_with_responses",
                              Pls1Call(r25, y25, 3, 1, 1, 1, 1, cvBoth), OutputRoom(3, {25, 4})));
    cases.push_back(ModelCase(
        "pls1_cross_validation_response_code_minus1",
        Pls1Call(r25, y25, 2, 1, 1, 1, 1, Validation{LX_CROSS_VALIDATION, -1, nullptr, nullptr}),
        OutputRoom(2, {25, 4})));
    cases.push_back(ModelCase("pls1_other_tags_test_set",
                              Pls1Call(train, yTrain, 3, 1, 1, 1, 1, testSet(test, 6, &yTest), 1),
                              OutputRoom(3, {15, 4, 6})));
    cases.push_back(ModelCase("pls1_gasoline_none", Pls1Call(gasX, gasY, 5, 1, 0, 1, 0, none),
                              OutputRoom(5, {60, 401})));
    cases.push_back(
        ModelCase("pls1_gasoline_test_set",
                  Pls1Call(gasTrain, gasYTrain, 4, 1, 1, 1, 1, testSet(gasTest, 10, &gasYTest)),
                  OutputRoom(4, {50, 401, 10})));
    cases.push_back(ModelCase("pls1_gasoline_cross_validation",
                              Pls1Call(gasX, gasY, 5, 1, 0, 1, 0, cvBoth),
                              OutputRoom(5, {60, 401})));
    cases.push_back(ModelCase("pls1_linnerud_cross_validation",
                              Pls1Call(linX, weight, 2, 1, 1, 1, 1, cvBoth),
                              OutputRoom(2, {20, 3})));

    // PLS2.
    cases.push_back(ModelCase("pls2_none", Pls2Call(r12, y2_12, 3, 1, 1, 1, 1, none),
                              OutputRoom(3, {12, 5, 2})));
    cases.push_back(ModelCase("pls2_switches_minus1_7", Pls2Call(r12, y2_12, 2, 7, -1, -1, 7, none),
                              OutputRoom(2, {12, 5, 2})));
    cases.push_back(ModelCase("pls2_zero_components", Pls2Call(r12, y2_12, 0, 1, 1, 1, 1, none),
                              OutputRoom(0, {12, 5, 2})));
    cases.push_back(ModelCase("pls2_one_response", Pls2Call(r12, y12, 2, 1, 1, 1, 1, none),
                              OutputRoom(2, {12, 5, 1})));
    cases.push_back(
        ModelCase("pls2_more_components_than_rank",
                  Pls2Call(r4x6, ColumnsOf(RandomMat(4, 2, 16), {0, 1}), 6, 1, 1, 1, 0, none),
                  OutputRoom(6, {4, 6, 2})));
    cases.push_back(ModelCase("pls2_test_set_x_only",
                              Pls2Call(train, y2Train, 3, 1, 1, 1, 1, testSet(test)),
                              OutputRoom(3, {15, 4, 6, 2})));
    cases.push_back(ModelCase("pls2_test_set_with_responses",
                              Pls2Call(train, y2Train, 3, 1, 1, 1, 1, testSet(test, 6, &y2Test)),
                              OutputRoom(3, {15, 4, 6, 2})));
    cases.push_back(
        ModelCase("pls2_test_set_fewer_responses",
                  Pls2Call(train, y2Train, 2, 1, 1, 1, 1, testSet(test, 3, &y2TestShort)),
                  OutputRoom(2, {15, 4, 6, 2})));
    cases.push_back(ModelCase("pls2_cross_validation", Pls2Call(r25, y2_25, 3, 1, 1, 1, 1, cv),
                              OutputRoom(3, {25, 4, 3})));
    cases.push_back(ModelCase("pls2_cross_validation_with_responses",
                              Pls2Call(r25, y2_25, 3, 1, 1, 1, 1, cvBoth),
                              OutputRoom(3, {25, 4, 3})));
    cases.push_back(ModelCase("pls2_other_tags_cross_validation",
                              Pls2Call(r25, y2_25, 2, 1, 1, 1, 1, cvBoth, 1),
                              OutputRoom(2, {25, 4, 3})));
    cases.push_back(ModelCase("pls2_linnerud_none", Pls2Call(linX, linY, 3, 1, 1, 1, 1, none),
                              OutputRoom(3, {20, 3})));
    cases.push_back(
        ModelCase("pls2_linnerud_test_set",
                  Pls2Call(linTrain, linYTrain, 2, 1, 1, 1, 1, testSet(linTest, 5, &linYTest)),
                  OutputRoom(2, {15, 3, 5})));
    cases.push_back(ModelCase("pls2_linnerud_cross_validation",
                              Pls2Call(linX, linY, 3, 1, 1, 1, 1, cvBoth), OutputRoom(3, {20, 3})));

    // Refused arguments: each call follows a good build of the same kind, returns 0, and leaves
    // no model, so the Out... call writes placeholders only.
    struct Refusal {
        const char* name;
        Call call;
    };
    const Validation noTestX{3, 0, nullptr, nullptr};
    Call nullX = PcaCall(r12, 2, 1, 1, none);
    nullX.args[0] = Null();
    Call pcaCvOneRow = PcaCall(RowsOf(r12, 0, 1), 1, 1, 1, cv);
    Call pcaNegativeRows = PcaCall(r12, 2, 1, 1, none);
    pcaNegativeRows.args[1] = Int(-1);
    Call pcaZeroCols = PcaCall(r12, 2, 1, 1, none);
    pcaZeroCols.args[2] = Int(0);
    Call pcaHugeRows = PcaCall(r12, 2, 1, 1, none);
    pcaHugeRows.args[1] = Int(0x7FFFFFFF);
    pcaHugeRows.args[2] = Int(0x7FFFFFFF);
    Call pls1NullY = Pls1Call(r12, y12, 2, 1, 1, 1, 1, none);
    pls1NullY.args[1] = Null();
    Call pls2ZeroYVars = Pls2Call(r12, y2_12, 2, 1, 1, 1, 1, none);
    pls2ZeroYVars.args[4] = Int(0);
    Call pls2NegativeComponents = Pls2Call(r12, y2_12, 2, 1, 1, 1, 1, none);
    pls2NegativeComponents.args[5] = Int(-3);
    const std::vector<Refusal> refusals = {
        {"pca_null_x", nullX},
        {"pca_no_rows", PcaCall(RowsOf(r12, 0, 0), 2, 1, 1, none)},
        {"pca_negative_rows", pcaNegativeRows},
        {"pca_no_columns", pcaZeroCols},
        {"pca_size_overflow", pcaHugeRows},
        {"pca_negative_components", PcaCall(r12, -1, 1, 1, none)},
        {"pca_validation_minus1", PcaCall(r12, 2, 1, 1, Validation{-1, 0, nullptr, nullptr})},
        {"pca_validation_minus3", PcaCall(r12, 2, 1, 1, Validation{-3, 0, nullptr, nullptr})},
        {"pca_cross_validation_one_row", pcaCvOneRow},
        {"pca_test_set_null", PcaCall(r12, 2, 1, 1, noTestX)},
        {"pls1_null_y", pls1NullY},
        {"pls1_responses_without_x_validation",
         Pls1Call(r12, y12, 2, 1, 1, 1, 1, Validation{0, 3, nullptr, &yTest})},
        {"pls1_more_responses_than_test_rows",
         Pls1Call(train, yTrain, 2, 1, 1, 1, 1, testSet(testShort, 6, &yTest))},
        {"pls1_cross_validation_with_test_responses",
         Pls1Call(r25, y25, 2, 1, 1, 1, 1, Validation{LX_CROSS_VALIDATION, 3, nullptr, &yTest})},
        {"pls1_test_responses_null",
         Pls1Call(train, yTrain, 2, 1, 1, 1, 1, testSet(test, 3, nullptr))},
        {"pls1_responses_with_zero_components",
         Pls1Call(train, yTrain, 0, 1, 1, 1, 1, testSet(test, 6, &yTest))},
        {"pls2_no_response_variables", pls2ZeroYVars},
        {"pls2_negative_components", pls2NegativeComponents},
        {"pls2_cross_validation_response_code_minus1",
         Pls2Call(r25, y2_25, 2, 1, 1, 1, 1,
                  Validation{LX_CROSS_VALIDATION, -1, nullptr, nullptr})},
        {"pls2_test_set_negative_response_code",
         Pls2Call(train, y2Train, 2, 1, 1, 1, 1,
                  Validation{6, LX_CROSS_VALIDATION, &test, nullptr})},
    };
    for (const Refusal& r : refusals) {
        Call good = r.call.name == "GetMatrixPCA"    ? PcaCall(r12, 2, 1, 1, none)
                    : r.call.name == "GetMatrixPLS1" ? Pls1Call(r12, y12, 2, 1, 1, 1, 1, none)
                                                     : Pls2Call(r12, y2_12, 2, 1, 1, 1, 1, none);
        cases.push_back({std::string("refused_") + r.name,
                         {good, r.call, OutCall(OutNameOf(r.call.name), 40)}});
    }

    // Out... calls that find no model: a second Out..., an Out... of another kind, and a model
    // replaced by a second GetMatrix... call before its Out... call.
    cases.push_back({"second_out_pca",
                     {PcaCall(r12, 2, 1, 1, none), OutCall("OutPCA", 40), OutCall("OutPCA", 40)}});
    cases.push_back({"second_out_pls1",
                     {Pls1Call(r12, y12, 2, 1, 1, 1, 1, none), OutCall("OutPLS1", 40),
                      OutCall("OutPLS1", 40)}});
    cases.push_back({"second_out_pls2",
                     {Pls2Call(r12, y2_12, 2, 1, 1, 1, 1, none), OutCall("OutPLS2", 40),
                      OutCall("OutPLS2", 40)}});
    cases.push_back({"pca_model_out_pls1_then_pca",
                     {PcaCall(r12, 2, 1, 1, none), OutCall("OutPLS1", 40), OutCall("OutPCA", 40)}});
    cases.push_back({"pls1_model_out_pls2_then_pls1",
                     {Pls1Call(r12, y12, 2, 1, 1, 1, 1, none), OutCall("OutPLS2", 40),
                      OutCall("OutPLS1", 40)}});
    cases.push_back({"pls2_model_out_pca_then_pls2",
                     {Pls2Call(r12, y2_12, 2, 1, 1, 1, 1, none), OutCall("OutPCA", 40),
                      OutCall("OutPLS2", 40)}});
    cases.push_back({"pca_replaced_by_pls2",
                     {PcaCall(r12, 2, 1, 1, none), Pls2Call(r12, y2_12, 2, 1, 1, 1, 1, none),
                      OutCall("OutPCA", 40), OutCall("OutPLS2", 40)}});
    cases.push_back({"pls1_replaced_by_pls1",
                     {Pls1Call(r25, y25, 3, 1, 1, 1, 1, cvBoth),
                      Pls1Call(r12, y12, 2, 1, 0, 1, 0, none), OutCall("OutPLS1", 40)}});
    return cases;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_wine_cases <data directory> <case file>\n");
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<std::string> gasNames, linNames;
    Mat gasoline, linnerud;
    if (!LoadCsv(dir + "/gasoline.csv", gasNames, gasoline) ||
        !LoadCsv(dir + "/linnerud.csv", linNames, linnerud)) {
        std::fprintf(stderr, "make_wine_cases: cannot read the data sets in %s\n", dir.c_str());
        return 2;
    }
    const int octane = ColumnIndex(gasNames, "octane");
    std::vector<int> spectrum;
    for (int j = 0; j < gasoline.cols; ++j)
        if (j != octane) spectrum.push_back(j);
    std::vector<int> linXColumns, linYColumns;
    for (const char* name : {"Chins", "Situps", "Jumps"})
        linXColumns.push_back(ColumnIndex(linNames, name));
    for (const char* name : {"Weight", "Waist", "Pulse"})
        linYColumns.push_back(ColumnIndex(linNames, name));
    bool named = octane >= 0;
    for (int k : linXColumns) named = named && k >= 0;
    for (int k : linYColumns) named = named && k >= 0;
    if (!named) {
        std::fprintf(stderr, "make_wine_cases: the data sets lack the expected variable names\n");
        return 2;
    }

    std::vector<Case> cases =
        MakeCases(ColumnsOf(gasoline, spectrum), ColumnsOf(gasoline, {octane}),
                  ColumnsOf(linnerud, linXColumns), ColumnsOf(linnerud, linYColumns));
    int built = 0;
    for (Case& c : cases)
        for (Call& call : c.calls) {
            Run(call);
            if (call.name.compare(0, 9, "GetMatrix") == 0 && call.result == 1) ++built;
        }
    std::FILE* f = std::fopen(argv[2], "w");
    if (f == nullptr) {
        std::fprintf(stderr, "make_wine_cases: cannot write %s\n", argv[2]);
        return 2;
    }
    Write(f, cases);
    if (std::fclose(f) != 0) return 2;
    std::printf("make_wine_cases: %zu cases, %d models built by this build, written to %s\n",
                cases.size(), built, argv[2]);
    return 0;
}
