// The VBA module against include/latentix.h, as each host compiles it: 64-bit Office (VBA7 and
// Win64), 32-bit Office (VBA7) and hosts before VBA7. Each sees the same six exports with the
// argument count, order and names of the header, references ByRef as the element type the DLL
// reads and 32-bit integers ByVal As Long, results As Long; under VBA7 every Declare is PtrSafe;
// 64-bit Office calls Latentix64.dll with 16-byte LxCell cells (a Variant is 24 bytes there),
// 32-bit hosts Latentix.dll with Variant cells. The modules themselves have CRLF line ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vba_module.h"

namespace {

using vba::Declaration;
using vba::Parameter;

using Prototypes = std::map<std::string, std::vector<Parameter>>;

// What one host's declarations must be.
struct Host {
    const char* name;
    vba::Constants constants;
    const char* library;
    const char* cellType;  // the VBA type of an LxCell* argument
    bool ptrSafe;
    const char* pointerType;  // of LoadLibraryW's argument and result
};

const Host kHosts[] = {
    {"64-bit VBA7", {"vba7", "win64"}, "Latentix64.dll", "LxCell", true, "LongPtr"},
    {"32-bit VBA7", {"vba7", "win32"}, "Latentix.dll", "Variant", true, "LongPtr"},
    {"before VBA7", {"win32"}, "Latentix.dll", "Variant", false, "Long"},
};

std::vector<std::string> Split(const std::string& list) {
    std::vector<std::string> parts;
    std::stringstream in(list);
    std::string part;
    while (std::getline(in, part, ',')) parts.push_back(part);
    return parts;
}

// The exports of the C header, in the VBA terms they must be declared with.
Prototypes HeaderPrototypes(const std::string& header, const std::string& cellType) {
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
            const std::string type = reference ? (c == "LxCell"   ? cellType
                                                  : c == "double" ? "Double"
                                                                  : "?" + c)
                                               : (c == "int32_t" ? "Long" : "?" + c);
            params.push_back({pm[4], reference ? "ByRef" : "ByVal", type});
        }
    }
    return out;
}

// Every difference between the header's prototypes and one host's Declare statements, one line
// each. Declarations of the system's LoadLibraryW are checked on their own; any other library,
// an alias, a result other than Long or a missing (or, before VBA7, present) PtrSafe is a
// difference.
std::vector<std::string> Differences(const Prototypes& header, const std::vector<Declaration>& all,
                                     const Host& host) {
    std::vector<std::string> diffs;
    std::map<std::string, const Declaration*> vba;
    int loaders = 0;
    for (const Declaration& d : all) {
        if (d.ptrSafe != host.ptrSafe)
            diffs.push_back(d.name + (host.ptrSafe ? ": not PtrSafe" : ": PtrSafe before VBA7"));
        if (vba::Lower(d.library) == "kernel32" || vba::Lower(d.library) == "kernel32.dll") {
            ++loaders;
            const std::string p = host.pointerType;
            if (d.name != "LoadLibraryW" || d.alias || d.result != p || d.params.size() != 1 ||
                d.params[0].passing != "ByVal" || d.params[0].type != p)
                diffs.push_back(d.name + ": kernel32 declaration is not LoadLibraryW(ByVal As " + p +
                                ") As " + p);
            continue;
        }
        if (d.library != host.library || d.alias || d.result != "Long") {
            diffs.push_back(d.name + ": library " + d.library + (d.alias ? ", an alias" : "") +
                            ", result " + d.result + "; expected " + host.library + " As Long");
            continue;
        }
        if (vba.count(d.name) != 0) diffs.push_back(d.name + ": declared twice");
        vba[d.name] = &d;
    }
    if (loaders != 1) diffs.push_back(std::to_string(loaders) + " LoadLibraryW declarations");
    for (const auto& [name, params] : header) {
        const auto found = vba.find(name);
        if (found == vba.end()) {
            diffs.push_back(name + ": not declared");
            continue;
        }
        const std::vector<Parameter>& declared = found->second->params;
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

TEST(VbaDeclarations, MatchTheHeaderOnEveryHost) {
    const std::string headerText = vba::ReadText(kSource + "/include/latentix.h");
    const std::string module = vba::ReadText(kSource + "/vba/Latentix.bas");
    for (const Host& host : kHosts) {
        SCOPED_TRACE(host.name);
        const Prototypes header = HeaderPrototypes(headerText, host.cellType);
        ASSERT_EQ(header.size(), 6u);
        EXPECT_EQ(header.at("GetMatrixPCA").size(), 8u);
        EXPECT_EQ(header.at("GetMatrixPLS1").size(), 13u);
        EXPECT_EQ(header.at("GetMatrixPLS2").size(), 14u);
        std::string error;
        const std::vector<std::string> lines = vba::ActiveLines(module, host.constants, &error);
        EXPECT_EQ(error, "");
        for (const std::string& d : Differences(header, vba::Declarations(lines), host))
            ADD_FAILURE() << d;
    }
}

// The cell record of the 64-bit declarations is the header's LxCell: 8 host bytes, then the
// Double, 16 bytes with no padding.
TEST(VbaDeclarations, CellRecordIsSixteenBytes) {
    const std::string module = vba::ReadText(kSource + "/vba/Latentix.bas");
    std::string error;
    const std::vector<std::string> lines = vba::ActiveLines(module, {"vba7", "win64"}, &error);
    std::vector<std::string> members;
    bool inside = false;
    for (const std::string& line : lines) {
        const std::string t = vba::Trim(line);
        if (std::regex_match(t, std::regex(R"((Public\s+)?Type\s+LxCell)"))) {
            inside = true;
        } else if (inside && t == "End Type") {
            inside = false;
        } else if (inside && !t.empty() && t[0] != '\'') {
            members.push_back(t);
        }
    }
    EXPECT_EQ(members, (std::vector<std::string>{"hostBytes(0 To 7) As Byte", "Value As Double"}));
}

// Every module of vba/ starts with its name attribute and has CRLF line ends, which the macro
// editor's import expects (.gitattributes gives them on checkout).
TEST(VbaModules, CrlfLineEndsAndNamed) {
    for (const char* file :
         {"Latentix.bas", "PcaCrossValidationExample.bas", "Pls1TestSetExample.bas",
          "Pls2CrossValidationExample.bas"}) {
        SCOPED_TRACE(file);
        const std::string text = vba::ReadText(kSource + "/vba/" + file);
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.rfind("Attribute VB_Name = \"", 0), 0u);
        size_t bare = 0, lines = 0;
        for (size_t k = 0; k < text.size(); ++k)
            if (text[k] == '\n') {
                ++lines;
                if (k == 0 || text[k - 1] != '\r') ++bare;
            }
        EXPECT_GT(lines, 5u);
        EXPECT_EQ(bare, 0u) << "lines ending in LF alone";
        EXPECT_EQ(text.back(), '\n');
        std::string error;
        vba::ActiveLines(text, {"vba7", "win64"}, &error);
        EXPECT_EQ(error, "");
    }
}

// The conditional compilation reader on a small module: nesting, #ElseIf, Not, continuations,
// and the errors it must report rather than guess.
TEST(VbaDeclarations, ConditionalCompilation) {
    const std::string module =
        "a\r\n#If VBA7 Then\r\n#If Win64 Then\r\nb _\r\n  c\r\n#ElseIf Mac Then\r\nm\r\n#Else\r\n"
        "d\r\n#End If\r\n#Else\r\ne\r\n#End If\r\n#If Not Win64 Then\r\nf\r\n#End If\r\n";
    struct Case {
        vba::Constants constants;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{"vba7", "win64"}, {"a", "b   c"}},
        {{"vba7", "mac"}, {"a", "m", "f"}},
        {{"vba7"}, {"a", "d", "f"}},
        {{}, {"a", "e", "f"}},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(vba::ActiveLines(module, c.constants, &error), c.lines);
        EXPECT_EQ(error, "");
    }
    for (const char* bad : {"#If VBA7 Then\nx\n", "#End If\n", "#If VBA7 And Win64 Then\n#End If\n",
                            "#Const X = 1\n"}) {
        std::string error;
        vba::ActiveLines(bad, {"vba7"}, &error);
        EXPECT_NE(error, "") << bad;
    }
}

// The comparison itself sees the faults it is there for: swapped outputs (the orders of OutPLS1
// and OutPLS2 differ), a count passed ByRef, a missing argument, an alias, an extra function,
// another library, PtrSafe missing under VBA7, and Variant cells for 64-bit Office.
TEST(VbaDeclarations, ComparisonReportsMismatches) {
    const std::string header =
        "LX_EXPORT int32_t LX_CALL F(const LxCell* x, int32_t rows, double* t, double* u);\n"
        "LX_EXPORT int32_t LX_CALL G(int32_t a);\n";
    const std::string loader32 =
        "Private Declare Function LoadLibraryW Lib \"kernel32\" (ByVal f As Long) As Long\n";
    const std::string loader64 =
        "Private Declare PtrSafe Function LoadLibraryW Lib \"kernel32\" (ByVal f As LongPtr) As "
        "LongPtr\n";
    struct Case {
        const Host& host;
        std::string module;
        size_t differences;
    };
    const Case cases[] = {
        {kHosts[2],
         "Declare Function F Lib \"Latentix.dll\" (ByRef x As Variant, ByVal rows As Long, _\n"
         "    ByRef t As Double, ByRef u As Double) As Long\n"
         "Declare Function G Lib \"Latentix.dll\" (ByVal a As Long) As Long\n" + loader32,
         0},
        {kHosts[2],
         "Declare Function F Lib \"Latentix.dll\" (ByRef x As Variant, ByVal rows As Long, "
         "ByRef u As Double, ByRef t As Double) As Long\n"
         "Declare Function G Lib \"Latentix.dll\" (ByRef a As Long) As Long\n" + loader32,
         3},
        {kHosts[2],
         "Declare Function F Lib \"Latentix.dll\" Alias \"_F@16\" (ByRef x As Variant, ByVal rows "
         "As Long, ByRef t As Double, ByRef u As Double) As Long\n"
         "Declare Function G Lib \"Other.dll\" (ByVal a As Long) As Long\n"
         "Declare Function K Lib \"Latentix.dll\" () As Long\n" + loader32,
         5},
        {kHosts[0],
         "Declare PtrSafe Function F Lib \"Latentix64.dll\" (ByRef x As LxCell, ByVal rows As "
         "Long, ByRef t As Double, ByRef u As Double) As Long\n"
         "Declare PtrSafe Function G Lib \"Latentix64.dll\" (ByVal a As Long) As Long\n" + loader64,
         0},
        {kHosts[0],
         "Declare PtrSafe Function F Lib \"Latentix64.dll\" (ByRef x As Variant, ByVal rows As "
         "Long, ByRef t As Double, ByRef u As Double) As Long\n"
         "Declare Function G Lib \"Latentix.dll\" (ByVal a As Long) As Long\n" + loader32,
         6},
    };
    for (const Case& c : cases) {
        std::string error;
        const auto declared = vba::Declarations(vba::ActiveLines(c.module, c.host.constants, &error));
        EXPECT_EQ(error, "");
        EXPECT_EQ(Differences(HeaderPrototypes(header, c.host.cellType), declared, c.host).size(),
                  c.differences)
            << c.module;
    }
}

}  // namespace
