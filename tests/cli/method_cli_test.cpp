// `latentix ... --method NAME` run as a user runs it: every solver a kind takes gives the same
// explained variance (NIPALS, the exports' arithmetic, against the decompositions computed
// another way) and the summary names the solver that ran; a solver the kind does not take, an
// unknown name and --method with --chunked are refused with nothing written.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command_run.h"

namespace {

using nlohmann::json;
using namespace cmdtest;

const std::string kData = LATENTIX_DATA_DIR;

std::vector<double> Explained(const json& j) {
    std::vector<double> v;
    for (const json& c : j["perComponent"])
        v.push_back(c.contains("y") ? c["y"]["explained"].get<double>() : c["x"]["explained"].get<double>());
    return v;
}

TEST(MethodCommand, EverySolverGivesTheSameModelAndTheSummaryNamesIt) {
    struct Case {
        std::string base;
        std::vector<const char*> methods;
    } cases[] = {
        {"pca '" + kData + "/gasoline.csv' --exclude octane -a 4", {"nipals", "gram", "svd", "krylov"}},
        {"pls2 '" + kData + "/linnerud.csv' --y Weight,Waist,Pulse -a 2", {"nipals", "kernel"}},
    };
    for (const Case& c : cases) {
        const fs::path dir = Scratch();
        std::vector<double> first;
        for (const char* method : c.methods) {
            const Result r = Latentix(c.base + " --json --method " + method, dir);
            ASSERT_EQ(r.status, 0) << c.base << " " << method << "\n" << r.err;
            const json j = json::parse(r.out);
            EXPECT_EQ(j["method"], method) << c.base;
            const std::vector<double> e = Explained(j);
            if (first.empty()) first = e;
            ASSERT_EQ(e.size(), first.size());
            for (std::size_t a = 0; a < e.size(); ++a) EXPECT_NEAR(e[a], first[a], 1e-8) << method << " " << a;
        }
        const Result text = Latentix(c.base, dir);
        EXPECT_NE(text.out.find("; solver "), std::string::npos) << text.out;
        fs::remove_all(dir);
    }
}

TEST(MethodCommand, RefusalsWriteNothing) {
    struct Case {
        std::string args, message;
    } cases[] = {
        {"pca '" + kData + "/gasoline.csv' --exclude octane --method kernel", "is a PLS method"},
        {"pls1 '" + kData + "/gasoline.csv' --y octane --method gram", "is a PCA method"},
        {"pca '" + kData + "/gasoline.csv' --exclude octane --method qr", "qr"},
        {"pca '" + kData + "/gasoline.csv' --exclude octane --chunked --method svd", "not available with --chunked"},
    };
    for (const Case& c : cases) {
        const fs::path dir = Scratch();
        const Result r = Latentix(c.args + " --save '" + (dir / "m.model").string() + "'", dir);
        EXPECT_EQ(r.status, 2) << c.args << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << "\n" << r.err;
        EXPECT_FALSE(fs::exists(dir / "m.model")) << c.args;
        fs::remove_all(dir);
    }
}

}  // namespace
