// The VBA declarations module against include/latentix.h: the same six exports, each with the
// argument count, order and names of the header, references passed ByRef as the element type the
// DLL reads (a Variant cell or a Double) and 32-bit integers ByVal As Long, results As Long.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
// GCC 12 warns inside <regex> under the sanitizers (a false positive in std::function); the
// templates are instantiated at the end of this file, so the warning stays off for all of it.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Parameter {
    std::string name;
    std::string passing;  // "ByRef" or "ByVal"
    std::string type;     // VBA type: Variant, Double, Long
};

using Prototypes = std::map<std::string, std::vector<Parameter>>;

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> parts;
    std::stringstream in(list);
    std::string part;
    while (std::getline(in, part, ',')) parts.push_back(part);
    return parts;
}

// The exports of the C header, in the VBA terms they must be declared with.
Prototypes HeaderPrototypes(const std::string& header) {
    Prototypes out;
    const std::regex exportRe(R"(LX_EXPORT\s+int32_t\s+LX_CALL\s+(\w+)\s*\(([^)]*)\))");
    const std::regex paramRe(R"(^\s*(const\s+)?(\w+)\s*(\*?)\s*(\w+)\s*$)");
    for (std::sregex_iterator m(header.begin(), header.end(), exportRe), end; m != end; ++m) {
        std::vector<Parameter>& params = out[(*m)[1]];
        for (const std::string& p : Split((*m)[2])) {
            std::smatch pm;
            if (!std::regex_match(p, pm, paramRe)) {
                params.push_back({"unparsed: " + p, "", ""});
                continue;
            }
            const bool reference = pm[3] == "*";
            const std::string c = pm[2];
            const std::string type = reference ? (c == "LxCell"   ? "Variant"
                                                  : c == "double" ? "Double"
                                                                  : "?" + c)
                                               : (c == "int32_t" ? "Long" : "?" + c);
            params.push_back({pm[4], reference ? "ByRef" : "ByVal", type});
        }
    }
    return out;
}

// The Declare statements of a VBA module (line continuations joined). A declaration that uses
// an Alias, another library or another result type is recorded under a name that cannot match.
Prototypes VbaPrototypes(std::string module) {
    module = std::regex_replace(module, std::regex(R"( _\r?\n\s*)"), " ");
    Prototypes out;
    const std::regex declareRe(
        R"(Declare\s+Function\s+(\w+)\s+Lib\s+\"([^\"]+)\"\s*(Alias\s+\"[^\"]*\"\s*)?\(([^)]*)\)\s*As\s+(\w+))");
    const std::regex paramRe(R"(^\s*(ByRef|ByVal)\s+(\w+)\s+As\s+(\w+)\s*$)");
    for (std::sregex_iterator m(module.begin(), module.end(), declareRe), end; m != end; ++m) {
        std::string name = (*m)[1];
        if ((*m)[2] != "Latentix.dll" || (*m)[3].matched || (*m)[5] != "Long")
            name += " (alias, library or result)";
        std::vector<Parameter>& params = out[name];
        for (const std::string& p : Split((*m)[4])) {
            std::smatch pm;
            if (std::regex_match(p, pm, paramRe))
                params.push_back({pm[2], pm[1], pm[3]});
            else
                params.push_back({"unparsed: " + p, "", ""});
        }
    }
    return out;
}

// Every difference between the two sets of prototypes, one line each.
std::vector<std::string> Differences(const Prototypes& header, const Prototypes& vba) {
    std::vector<std::string> diffs;
    for (const auto& [name, params] : header) {
        const auto found = vba.find(name);
        if (found == vba.end()) {
            diffs.push_back(name + ": not declared");
            continue;
        }
        const std::vector<Parameter>& declared = found->second;
        if (declared.size() != params.size()) {
            diffs.push_back(name + ": " + std::to_string(declared.size()) +
                            " arguments, the header has " + std::to_string(params.size()));
            continue;
        }
        for (size_t k = 0; k < params.size(); ++k) {
            const Parameter &h = params[k], &v = declared[k];
            if (h.name != v.name || h.passing != v.passing || h.type != v.type)
                diffs.push_back(name + " argument " + std::to_string(k + 1) + ": " + v.passing +
                                " " + v.name + " As " + v.type + ", expected " + h.passing + " " +
                                h.name + " As " + h.type);
        }
    }
    for (const auto& entry : vba)
        if (header.count(entry.first) == 0)
            diffs.push_back(entry.first + ": declared but not exported");
    return diffs;
}

const std::string kSource = LATENTIX_SOURCE_DIR;

TEST(VbaDeclarations, MatchTheHeader) {
    const Prototypes header = HeaderPrototypes(ReadText(kSource + "/include/latentix.h"));
    const Prototypes vba = VbaPrototypes(ReadText(kSource + "/vba/Latentix.bas"));
    ASSERT_EQ(header.size(), 6u);
    for (const char* name :
         {"GetMatrixPCA", "OutPCA", "GetMatrixPLS1", "OutPLS1", "GetMatrixPLS2", "OutPLS2"})
        EXPECT_EQ(header.count(name), 1u) << name;
    EXPECT_EQ(header.at("GetMatrixPCA").size(), 8u);
    EXPECT_EQ(header.at("GetMatrixPLS1").size(), 13u);
    EXPECT_EQ(header.at("GetMatrixPLS2").size(), 14u);
    for (const std::string& d : Differences(header, vba)) ADD_FAILURE() << d;
}

// The comparison itself sees the faults it is there for: swapped outputs (the orders of OutPLS1
// and OutPLS2 differ), a count passed ByRef, a missing argument, an alias and an extra function.
TEST(VbaDeclarations, ComparisonReportsMismatches) {
    const Prototypes header = HeaderPrototypes(
        "LX_EXPORT int32_t LX_CALL F(const LxCell* x, int32_t rows, double* t, double* u);\n"
        "LX_EXPORT int32_t LX_CALL G(int32_t a);\n"
        "LX_EXPORT int32_t LX_CALL H(int32_t a);\n");
    struct Case {
        const char* module;
        size_t differences;
    };
    const Case cases[] = {
        {"Declare Function F Lib \"Latentix.dll\" (ByRef x As Variant, ByVal rows As Long, _\n"
         "    ByRef t As Double, ByRef u As Double) As Long\n"
         "Declare Function G Lib \"Latentix.dll\" (ByVal a As Long) As Long\n"
         "Declare Function H Lib \"Latentix.dll\" (ByVal a As Long) As Long\n",
         0},
        {"Declare Function F Lib \"Latentix.dll\" (ByRef x As Variant, ByVal rows As Long, ByRef u "
         "As Double, "
         "ByRef t As Double) As Long\nDeclare Function G Lib \"Latentix.dll\" (ByRef a As Long) As "
         "Long\n"
         "Declare Function H Lib \"Latentix.dll\" () As Long\n",
         4},
        {"Declare Function F Lib \"Latentix.dll\" Alias \"_F@16\" (ByRef x As Variant, ByVal rows "
         "As Long, "
         "ByRef t As Double, ByRef u As Double) As Long\nDeclare Function G Lib \"Latentix.dll\" "
         "(ByVal a As Long) "
         "As Long\nDeclare Function H Lib \"Other.dll\" (ByVal a As Long) As Long\n"
         "Declare Function K Lib \"Latentix.dll\" () As Long\n",
         5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Differences(header, VbaPrototypes(c.module)).size(), c.differences) << c.module;
}

}  // namespace
