// Runs the latentix command on the bundled data sets and checks its summary against figures
// computed here another way: SVD for PCA, Krylov least squares and ordinary least squares for
// PLS, the library's own cross-validation tables for RMSECV, LibreOffice for the workbook.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "latentix.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using lxtest::DataSet;
using nlohmann::json;

const std::string kData = LATENTIX_DATA_DIR;

struct Result {
    int status = -1;
    std::string out, err;
};

std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A fresh directory per test.
fs::path Scratch() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::path dir =
        fs::temp_directory_path() / ("latentix_cli_" + std::string(info->test_suite_name()) + "_" +
                                     info->name() + "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

Result Latentix(const std::string& args, const fs::path& dir) {
    const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
    const std::string command = std::string("'") + LATENTIX_CLI + "' " + args + " >'" +
                                out.string() + "' 2>'" + err.string() + "' </dev/null";
    const int raw = std::system(command.c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

json Summary(const std::string& args, const fs::path& dir) {
    const Result r = Latentix(args + " --json", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "nothing on standard error when it is not a terminal";
    return json::parse(r.out);
}

Eigen::MatrixXd ToEigen(const lxtest::Matrix& m) {
    Eigen::MatrixXd e(m.rows, m.cols);
    for (int i = 0; i < m.rows; ++i)
        for (int j = 0; j < m.cols; ++j) e(i, j) = m.at(i, j);
    return e;
}

// Centred and scaled to unit deviation (n - 1 divisor); statistics of `train` applied to `rows`.
Eigen::MatrixXd Autoscaled(const Eigen::MatrixXd& train, const Eigen::MatrixXd& rows) {
    const Eigen::RowVectorXd mean = train.colwise().mean();
    const Eigen::RowVectorXd sd =
        ((train.rowwise() - mean).array().square().colwise().sum() / (train.rows() - 1.0)).sqrt();
    return ((rows.rowwise() - mean).array().rowwise() / sd.array()).matrix();
}

Eigen::MatrixXd DropRows(const Eigen::MatrixXd& m, int start, int length) {
    Eigen::MatrixXd out(m.rows() - length, m.cols());
    out << m.topRows(start), m.bottomRows(m.rows() - start - length);
    return out;
}

std::vector<LxCell> Cells(const Eigen::MatrixXd& m) {
    std::vector<LxCell> cells(std::max<Eigen::Index>(1, m.size()));
    for (Eigen::Index j = 0; j < m.cols(); ++j)
        for (Eigen::Index i = 0; i < m.rows(); ++i) cells[i + m.rows() * j].value = m(i, j);
    return cells;
}

double Relative(double a, double b) { return std::abs(a - b) / std::max(std::abs(b), 1e-300); }

struct Folds {
    std::vector<int> start, length;
};
Folds TenFolds(int n) {  // contiguous, the first n % 10 folds one longer
    Folds f;
    int at = 0;
    for (int j = 0; j < 10; ++j) {
        const int len = n / 10 + (j < n % 10 ? 1 : 0);
        f.start.push_back(at);
        f.length.push_back(len);
        at += len;
    }
    return f;
}

// Gasoline spectra (every column but octane) and octane.
struct Gasoline {
    Eigen::MatrixXd x, y;
    std::vector<std::string> names;
};
Gasoline LoadGasoline() {
    const DataSet d = lxtest::LoadDataSet("gasoline.csv");
    Gasoline g;
    g.names = d.objectNames;
    const Eigen::MatrixXd all = ToEigen(d.values);
    g.y = all.col(0);
    g.x = all.rightCols(all.cols() - 1);
    return g;
}

TEST(LatentixPca, GasolineCrossValidationMatchesSvdAndTheLibraryFolds) {
    const fs::path dir = Scratch();
    const int A = 4;
    const json s = Summary("pca '" + kData + "/gasoline.csv' --exclude octane -a 4 --cv", dir);
    const Gasoline g = LoadGasoline();
    const int n = static_cast<int>(g.x.rows());
    ASSERT_EQ(s["objects"], n);
    ASSERT_EQ(s["xVariables"], 401);

    // Calibration: eigenvalues, explained variance, T2 and Q from the SVD of the scaled data.
    const Eigen::MatrixXd xs = Autoscaled(g.x, g.x);
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(xs, Eigen::ComputeThinU);
    const Eigen::VectorXd sv2 = svd.singularValues().array().square();
    const double total = xs.squaredNorm();
    double cumulative = 0.0;
    for (int a = 0; a < A; ++a) {
        const json& row = s["perComponent"][a];
        cumulative += sv2(a);
        EXPECT_LT(Relative(row["eigenvalue"], sv2(a) / (n - 1)), 1e-8) << a;
        EXPECT_NEAR(row["x"]["cumulative"].get<double>(), 100.0 * cumulative / total, 1e-7) << a;
    }
    for (int i = 0; i < n; ++i) {
        const json& o = s["objectStatistics"][i];
        EXPECT_EQ(o["name"], g.names[i]);
        const double t2 = (n - 1.0) * svd.matrixU().row(i).head(A).squaredNorm();
        double q = 0.0;
        for (int a = A; a < sv2.size(); ++a)
            q += sv2(a) * svd.matrixU()(i, a) * svd.matrixU()(i, a);
        EXPECT_LT(Relative(o["t2"], t2), 1e-7) << i;
        EXPECT_LT(Relative(o["q"], q), 1e-6) << i;
        EXPECT_EQ(o["beyondLimits"].get<bool>(),
                  o["t2"].get<double>() > s["limits"]["t2"].get<double>() ||
                      o["q"].get<double>() > s["limits"]["q"].get<double>());
    }
    // 95 % T2 limit, A (n - 1) / (n - A) F(0.95; 4, 56); the F tables give 2.5572 for 50 and
    // 2.5252 for 60 denominator degrees of freedom, 2.5366 by interpolation in 1 / df.
    EXPECT_NEAR(s["limits"]["t2"].get<double>(), 4.0 * 59.0 / 56.0 * 2.5366, 2e-3);

    // Validation: the library's cross-validation scores, and the held-out rows scaled here with
    // each fold's training statistics; with orthonormal loadings the residual of a row is its
    // squared norm less its squared scores.
    const std::vector<LxCell> cells = Cells(g.x);
    ASSERT_EQ(GetMatrixPCA(cells.data(), n, 401, A, 1, 1, LX_CROSS_VALIDATION, cells.data()), 1);
    std::vector<double> t(1), p(1), tNew(static_cast<size_t>(A) * n);
    OutPCA(t.data(), p.data(), tNew.data());
    const Folds folds = TenFolds(n);
    std::vector<double> residual(A, 0.0);
    double heldTotal = 0.0;
    for (int j = 0; j < 10; ++j) {
        const Eigen::MatrixXd held = Autoscaled(DropRows(g.x, folds.start[j], folds.length[j]),
                                                g.x.middleRows(folds.start[j], folds.length[j]));
        for (int r = 0; r < held.rows(); ++r) {
            const int i = folds.start[j] + r;
            double left = held.row(r).squaredNorm();
            heldTotal += left;
            for (int a = 0; a < A; ++a) {
                left -= tNew[static_cast<size_t>(i) * A + a] * tNew[static_cast<size_t>(i) * A + a];
                residual[a] += left;
            }
        }
    }
    for (int a = 0; a < A; ++a)
        EXPECT_NEAR(s["perComponent"][a]["xValidation"]["cumulative"].get<double>(),
                    100.0 * (1.0 - residual[a] / heldTotal), 1e-6)
            << a;
}

// Fitted scaled responses of PLS1 with a components: the least-squares projection of y onto the
// Krylov space of X X' applied to y.
Eigen::VectorXd KrylovFit(const Eigen::MatrixXd& xs, const Eigen::VectorXd& ys, int a) {
    Eigen::MatrixXd k(xs.rows(), a);
    Eigen::VectorXd v = ys;
    for (int c = 0; c < a; ++c) {
        v = xs * (xs.transpose() * v);
        v.normalize();
        k.col(c) = v;
    }
    Eigen::HouseholderQR<Eigen::MatrixXd> qr(k);
    const Eigen::MatrixXd q = qr.householderQ() * Eigen::MatrixXd::Identity(xs.rows(), a);
    return q * (q.transpose() * ys);
}

TEST(LatentixPls1, GasolineRmsecAndRmsecvMatchKrylovFitAndTheLibraryResponseTable) {
    const fs::path dir = Scratch();
    const int A = 4;
    const json s = Summary("pls1 '" + kData + "/gasoline.csv' --y octane -a 4 --cv", dir);
    const Gasoline g = LoadGasoline();
    const int n = static_cast<int>(g.x.rows()), m = static_cast<int>(g.x.cols());
    const double mean = g.y.mean();
    const double sd = std::sqrt((g.y.array() - mean).square().sum() / (n - 1.0));
    const double total = (g.y.array() - mean).square().sum();
    const Eigen::MatrixXd xs = Autoscaled(g.x, g.x);
    const Eigen::VectorXd ys = (g.y.array() - mean) / sd;
    for (int a = 1; a <= A; ++a) {
        const Eigen::VectorXd fitted = (KrylovFit(xs, ys, a).array() * sd + mean).matrix();
        const double press = (g.y - fitted).squaredNorm();
        const json& e = s["perComponent"][a - 1]["responses"][0];
        EXPECT_LT(Relative(e["rmsec"], std::sqrt(press / n)), 1e-6) << a;
        EXPECT_NEAR(e["r2"].get<double>(), 1.0 - press / total, 1e-7) << a;
    }

    // RMSECV from the library's own cross-validation: with A + 1 components its response table
    // holds, in block a, each object's residual after a components in its fold's scaled units.
    const std::vector<LxCell> xc = Cells(g.x), yc = Cells(g.y);
    ASSERT_EQ(GetMatrixPLS1(xc.data(), yc.data(), n, m, A + 1, 1, 1, 1, 1, LX_CROSS_VALIDATION,
                            xc.data(), LX_CROSS_VALIDATION, yc.data()),
              1);
    std::vector<double> one(1), tNew(static_cast<size_t>(A + 1) * n), uNew(tNew.size());
    std::vector<double> t(1), u(1), p(1), w(1), q(1);
    OutPLS1(t.data(), u.data(), p.data(), w.data(), q.data(), tNew.data(), uNew.data());
    const Folds folds = TenFolds(n);
    std::vector<double> press(A + 1, 0.0);
    for (int j = 0; j < 10; ++j) {
        const Eigen::VectorXd train = DropRows(g.y, folds.start[j], folds.length[j]);
        const double foldSd =
            std::sqrt((train.array() - train.mean()).square().sum() / (train.size() - 1.0));
        for (int i = folds.start[j]; i < folds.start[j] + folds.length[j]; ++i)
            for (int a = 1; a <= A; ++a) {
                const double r = uNew[static_cast<size_t>(a) * n + i] * foldSd;
                press[a] += r * r;
            }
    }
    for (int a = 1; a <= A; ++a) {
        const json& e = s["perComponent"][a - 1]["responses"][0];
        EXPECT_LT(Relative(e["validationError"], std::sqrt(press[a] / n)), 1e-9) << a;
        EXPECT_NEAR(e["q2"].get<double>(), 1.0 - press[a] / total, 1e-9) << a;
    }
}

// Rows [begin, end) of gasoline as a CSV file (values written so they read back to the same bits).
std::string WriteGasolineRows(const fs::path& path, int begin, int end) {
    const DataSet d = lxtest::LoadDataSet("gasoline.csv");
    std::ofstream out(path);
    out << "\"sample\"";
    for (const std::string& v : d.variableNames) out << ",\"" << v << "\"";
    out << "\n";
    char text[32];
    for (int i = begin; i < end; ++i) {
        out << d.objectNames[i];
        for (int j = 0; j < d.values.cols; ++j) {
            std::snprintf(text, sizeof text, "%.17g", d.values.at(i, j));
            out << "," << text;
        }
        out << "\n";
    }
    return path.string();
}

// A test table: train on the first 40 spectra, validate on the last 20.
TEST(LatentixTestSet, PcaAndPls1ValidationMatchSvdAndKrylovRegression) {
    const fs::path dir = Scratch();
    const std::string train = WriteGasolineRows(dir / "train.csv", 0, 40);
    const std::string test = WriteGasolineRows(dir / "test.csv", 40, 60);
    const Gasoline g = LoadGasoline();
    const Eigen::MatrixXd xTrain = g.x.topRows(40), xTest = g.x.bottomRows(20);
    const Eigen::VectorXd yTrain = g.y.topRows(40), yTest = g.y.bottomRows(20);
    const Eigen::MatrixXd xs = Autoscaled(xTrain, xTrain), xt = Autoscaled(xTrain, xTest);
    const int A = 3;

    const json pca =
        Summary("pca '" + train + "' --exclude octane -a 3 --test '" + test + "'", dir);
    EXPECT_EQ(pca["testObjects"], 20);
    Eigen::JacobiSVD<Eigen::MatrixXd> svd(xs, Eigen::ComputeThinV);
    for (int a = 1; a <= A; ++a) {
        const Eigen::MatrixXd v = svd.matrixV().leftCols(a);
        const double residual = (xt - xt * v * v.transpose()).squaredNorm();
        EXPECT_NEAR(pca["perComponent"][a - 1]["xValidation"]["cumulative"].get<double>(),
                    100.0 * (1.0 - residual / xt.squaredNorm()), 1e-7)
            << a;
    }
    EXPECT_EQ(pca["testObjectStatistics"][0]["name"], g.names[40]);

    // PLS1 coefficients with a components lie in the Krylov space of X'X applied to X'y, and
    // are the least-squares fit of y there.
    const json pls = Summary("pls1 '" + train + "' --y octane -a 3 --test '" + test + "'", dir);
    const double mean = yTrain.mean();
    const double sd = std::sqrt((yTrain.array() - mean).square().sum() / 39.0);
    const Eigen::VectorXd ys = (yTrain.array() - mean) / sd;
    const double total = (yTest.array() - yTest.mean()).square().sum();
    for (int a = 1; a <= A; ++a) {
        Eigen::MatrixXd basis(xs.cols(), a);
        Eigen::VectorXd v = xs.transpose() * ys;
        for (int c = 0; c < a; ++c) {
            v.normalize();
            basis.col(c) = v;
            v = xs.transpose() * (xs * v);
        }
        const Eigen::VectorXd b = basis * (xs * basis).colPivHouseholderQr().solve(ys);
        const Eigen::VectorXd predicted = ((xt * b).array() * sd + mean).matrix();
        const double press = (yTest - predicted).squaredNorm();
        const json& e = pls["perComponent"][a - 1]["responses"][0];
        EXPECT_LT(Relative(e["validationError"], std::sqrt(press / 20.0)), 1e-6) << a;
        EXPECT_NEAR(e["q2"].get<double>(), 1.0 - press / total, 1e-6) << a;
    }
}

// Linnerud with as many latent variables as X variables: PLS2 is then ordinary least squares,
// in calibration and in every fold.
TEST(LatentixPls2, LinnerudWithFullRankMatchesOrdinaryLeastSquares) {
    const fs::path dir = Scratch();
    const json s =
        Summary("pls2 '" + kData + "/linnerud.csv' --y Weight,Waist,Pulse -a 3 --cv", dir);
    const DataSet d = lxtest::LoadDataSet("linnerud.csv");
    const Eigen::MatrixXd all = ToEigen(d.values);
    const Eigen::MatrixXd x = all.leftCols(3), y = all.rightCols(3);
    const int n = static_cast<int>(x.rows());
    const auto ols = [](const Eigen::MatrixXd& xt, const Eigen::MatrixXd& yt,
                        const Eigen::MatrixXd& xp) {
        Eigen::MatrixXd design(xt.rows(), 4), at(xp.rows(), 4);
        design << Eigen::VectorXd::Ones(xt.rows()), xt;
        at << Eigen::VectorXd::Ones(xp.rows()), xp;
        return Eigen::MatrixXd(at * design.colPivHouseholderQr().solve(yt));
    };
    const Eigen::MatrixXd fitted = ols(x, y, x);
    Eigen::MatrixXd validated(n, 3);
    const Folds folds = TenFolds(n);
    for (int j = 0; j < 10; ++j)
        validated.middleRows(folds.start[j], folds.length[j]) =
            ols(DropRows(x, folds.start[j], folds.length[j]),
                DropRows(y, folds.start[j], folds.length[j]),
                x.middleRows(folds.start[j], folds.length[j]));
    const json& last = s["perComponent"][2]["responses"];
    for (int k = 0; k < 3; ++k) {
        const double total = (y.col(k).array() - y.col(k).mean()).square().sum();
        const double rss = (y.col(k) - fitted.col(k)).squaredNorm();
        const double press = (y.col(k) - validated.col(k)).squaredNorm();
        EXPECT_EQ(last[k]["name"], (std::vector<std::string>{"Weight", "Waist", "Pulse"})[k]);
        EXPECT_LT(Relative(last[k]["rmsec"], std::sqrt(rss / n)), 1e-9) << k;
        EXPECT_NEAR(last[k]["r2"].get<double>(), 1.0 - rss / total, 1e-9) << k;
        EXPECT_LT(Relative(last[k]["validationError"], std::sqrt(press / n)), 1e-9) << k;
        EXPECT_NEAR(last[k]["q2"].get<double>(), 1.0 - press / total, 1e-9) << k;
    }
    EXPECT_NEAR(s["perComponent"][2]["x"]["cumulative"].get<double>(), 100.0, 1e-9);
}

// predict with the saved model gives the fitted values of the model on its own objects.
TEST(LatentixPredict, SavedModelReproducesFittedValues) {
    const fs::path dir = Scratch();
    struct Case {
        std::string fit, responses;
    };
    for (const Case& c : {Case{"pls1 '" + kData + "/gasoline.csv' --y octane -a 3", "octane"},
                          Case{"pls2 '" + kData + "/linnerud.csv' --y Weight,Waist,Pulse -a 2",
                               "Weight,Waist,Pulse"}}) {
        const fs::path out = dir / "tables", model = dir / "model.json";
        const Result fit =
            Latentix(c.fit + " --out '" + out.string() + "' --save '" + model.string() + "'", dir);
        ASSERT_EQ(fit.status, 0) << fit.err;
        const std::string file =
            c.fit.substr(c.fit.find('\'') + 1, c.fit.rfind('\'') - c.fit.find('\'') - 1);
        const Result predicted =
            Latentix("predict '" + model.string() + "' '" + file + "' --json", dir);
        ASSERT_EQ(predicted.status, 0) << predicted.err;
        const json p = json::parse(predicted.out);
        // fitted.csv: object, then measured and predicted per response.
        std::ifstream fitted(out / "fitted.csv");
        std::string line;
        std::getline(fitted, line);
        size_t i = 0;
        while (std::getline(fitted, line)) {
            std::stringstream fields(line);
            std::string name, cell;
            std::getline(fields, name, ',');
            ASSERT_LT(i, p["predictions"].size());
            EXPECT_EQ(p["predictions"][i]["name"], name);
            for (const json& response : p["responses"]) {
                std::getline(fields, cell, ',');  // measured
                std::getline(fields, cell, ',');
                const double expected = std::stod(cell);
                const double got = p["predictions"][i]["values"][response.get<std::string>()];
                EXPECT_LT(Relative(got, expected), 1e-12) << name << " " << response;
            }
            ++i;
        }
        EXPECT_EQ(i, p["predictions"].size());
        fs::remove_all(out);
    }
}

// Semicolon and tab tables with quoted fields (a delimiter inside a quoted name, CRLF endings)
// give the same summary as the comma table.
TEST(LatentixTable, DelimitersAndQuotingAreDetected) {
    const fs::path dir = Scratch();
    const std::string base = "--y Weight,Waist,Pulse -a 2 --cv";
    const json comma = Summary("pls2 '" + kData + "/linnerud.csv' " + base, dir);
    const DataSet d = lxtest::LoadDataSet("linnerud.csv");
    for (const char delimiter : {';', '\t'}) {
        const fs::path path = dir / "table.txt";
        {
            std::ofstream out(path, std::ios::binary);
            out << "\"subject\"";
            for (const char* v : {"Chins", "Situps", "Jumps", "Weight", "Waist", "Pulse"})
                out << delimiter << '"' << v << '"';
            out << "\r\n";
            for (int i = 0; i < d.values.rows; ++i) {
                out << "\"" << d.objectNames[i] << delimiter << " \"\"x\"\"\"";
                for (int j = 0; j < d.values.cols; ++j) out << delimiter << d.values.at(i, j);
                out << "\r\n";
            }
        }
        json other = Summary("pls2 '" + path.string() + "' " + base, dir);
        EXPECT_EQ(other["objectNames"][0], "P01" + std::string(1, delimiter) + " \"x\"");
        json plain = comma;
        for (json* j : {&other, &plain}) {
            j->erase("file");
            j->erase("objectNames");
            for (auto& t : (*j)["tables"].items()) t.value().erase("rows");
        }
        EXPECT_EQ(other.dump(), plain.dump()) << int(delimiter);
    }
}

// Bad input: a message naming the file and where, status 2, and no output file at all.
TEST(LatentixBadInput, ClearMessageStatusTwoAndNoOutputFiles) {
    const fs::path dir = Scratch();
    const auto write = [&](const std::string& name, const std::string& text) {
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    };
    const std::string good =
        write("good.csv", "name,a,b,c,y\nA,1,2,3,4\nB,2,1,5,3\nC,4,4,1,2\nD,3,5,2,6\n");
    struct Case {
        std::string label, args, message;
    };
    const std::vector<Case> cases = {
        {"not a number",
         "pls1 '" + write("nan.csv", "name,a,b,y\nA,1,2,3\nB,2,x1,3\nC,4,4,1\n") + "' --y y",
         "nan.csv: row 3, column 3 (b): \"x1\" is not a number"},
        {"NUL byte inside a number",
         "pls1 '" + write("nul.csv", std::string("name,a,b,y\nA,1,2,3\nB,2,1\0abc,3\nC,4,4,1\n", 39)) +
             "' --y y",
         "nul.csv: row 3, column 3 (b): "},
        {"ragged row", "pca '" + write("ragged.csv", "name,a,b\nA,1,2\nB,2\nC,4,4\n") + "'",
         "ragged.csv: row 3 has 2 fields, the header has 3"},
        {"empty table", "pca '" + write("empty.csv", "name,a,b\n") + "'", "empty.csv: empty table"},
        {"empty file", "pca '" + write("nothing.csv", "") + "'", "nothing.csv: empty table"},
        {"unknown response", "pls1 '" + good + "' --y z",
         "good.csv: no response column named \"z\""},
        {"too many components", "pls2 '" + good + "' --y y -a 4", "4 components need more objects"},
        {"too many for folds", "pca '" + good + "' -a 3 --cv", "3 components need more objects"},
        {"test columns",
         "pls1 '" + good + "' --y y --test '" + write("test.csv", "name,a,b,y\nE,1,2,3\n") + "'",
         "test.csv: the columns do not match the model: no column \"c\""},
        {"missing file", "pca '" + (dir / "absent.csv").string() + "'", "absent.csv: cannot open"},
        {"unknown option", "pca '" + good + "' --frobnicate", "frobnicate"},
    };
    for (const Case& c : cases) {
        const fs::path out = dir / "out", xlsx = dir / "book.xlsx", model = dir / "model.json";
        const Result r =
            Latentix(c.args + " --out '" + out.string() + "' --xlsx '" + xlsx.string() +
                         (c.args.rfind("pca", 0) == 0 ? "'" : "' --save '" + model.string() + "'"),
                     dir);
        EXPECT_EQ(r.status, 2) << c.label << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.label << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.label;
        EXPECT_FALSE(fs::exists(out)) << c.label;
        EXPECT_FALSE(fs::exists(xlsx)) << c.label;
        EXPECT_FALSE(fs::exists(model)) << c.label;
    }
    // Nothing but the inputs is left in the directory (no temporaries either).
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().extension(), ".csv") << entry.path();
}

TEST(LatentixHelp, UsageWithExamples) {
    const fs::path dir = Scratch();
    for (const char* args :
         {"--help", "pca --help", "pls1 --help", "pls2 --help", "predict --help"}) {
        const Result r = Latentix(args, dir);
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_NE(r.out.find("Example"), std::string::npos) << args;
        EXPECT_NE(r.out.find("latentix "), std::string::npos) << args;
    }
    EXPECT_EQ(Latentix("", dir).status, 2);
}

// The workbook opens in LibreOffice (headless) and its score sheet holds the scores.
TEST(LatentixWorkbook, OpensInLibreOfficeAndHoldsTheScores) {
    if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "no soffice";
    const fs::path dir = Scratch();
    const fs::path out = dir / "tables", book = dir / "pca.xlsx";
    const Result r =
        Latentix("pca '" + kData + "/gasoline.csv' --exclude octane -a 3 --cv --out '" +
                     out.string() + "' --xlsx '" + book.string() + "'",
                 dir);
    ASSERT_EQ(r.status, 0) << r.err;
    // Sheet 2 is "scores" (sheet 1 holds the charts); cell values as stored, not as shown.
    const std::string command = "cd '" + dir.string() + "' && HOME='" + dir.string() +
                                "' timeout 180 soffice --headless " +
                                "-env:UserInstallation=file://" + dir.string() + "/profile " +
                                "--convert-to 'csv:Text - txt - csv "
                                "(StarCalc):44,34,76,1,,0,false,true,false,false,false,2' " +
                                "pca.xlsx >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const fs::path sheet = dir / "pca-scores.csv";
    ASSERT_TRUE(fs::exists(sheet));
    std::ifstream fromBook(sheet), fromCsv(out / "scores.csv");
    std::string a, b;
    int rows = 0;
    std::getline(fromBook, a);
    std::getline(fromCsv, b);
    EXPECT_EQ(a, b);
    while (std::getline(fromCsv, b)) {
        ASSERT_TRUE(std::getline(fromBook, a));
        std::stringstream sa(a), sb(b);
        std::string fa, fb;
        std::getline(sa, fa, ',');
        std::getline(sb, fb, ',');
        EXPECT_EQ(fa, fb);
        while (std::getline(sb, fb, ',')) {
            ASSERT_TRUE(std::getline(sa, fa, ','));
            EXPECT_LT(Relative(std::stod(fa), std::stod(fb)), 1e-13) << fa << " " << fb;
        }
        ++rows;
    }
    EXPECT_EQ(rows, 60);
    fs::remove_all(dir);
}

}  // namespace
