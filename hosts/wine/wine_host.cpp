// The 32-bit Windows test host: replays the cases of make_wine_cases against Latentix.dll the way
// the add-in's macro code calls it, and compares every result and output bit for bit.
//
//   wine_host.exe <case file>        (Latentix.dll beside the program or on the DLL search path)
//
// Like a Declare statement, it loads the DLL by name and takes each export by its plain name.
// Input matrices are real automation arrays (SafeArrayCreate of VT_VARIANT, two dimensions with
// lower bounds 1, each cell a VT_R8 variant, column-major like a range's values) passed as the
// address of their first cell; outputs are Double arrays passed as their first element. Every call
// goes through a thunk that pushes the arguments, calls, and measures the stack pointer, as the
// macro runtime does to report a bad calling convention. Before the cases it checks that the
// export table holds exactly the six names and that the DLL imports only system DLLs.
#include <float.h>
#include <windows.h>
// After windows.h, which it builds on.
#include <oleauto.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "case_format.h"

// Calls fn with count 32-bit arguments (words[0] first), after moving the stack pointer down by
// pad bytes (0, 4, 8 or 12: the host only keeps 4-byte alignment). *leftBytes receives what the
// callee left on the stack: 0 for a stdcall function that removed exactly its own arguments.
extern "C" int32_t CallWithStackCheck(const void* fn, const uint32_t* words, int32_t count,
                                      int32_t pad, int32_t* leftBytes);
asm(R"(
    .text
    .globl _CallWithStackCheck
    .def _CallWithStackCheck; .scl 2; .type 32; .endef
_CallWithStackCheck:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl %esp, %ebx
    subl 20(%ebp), %esp
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    movl %esp, %edi
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  call *8(%ebp)
    movl %edi, %ecx
    subl %esp, %ecx
    movl %ebx, %esp
    movl 24(%ebp), %edx
    movl %ecx, (%edx)
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

namespace {

int failures = 0;

void Fail(const std::string& where, const std::string& what) {
    ++failures;
    std::printf("FAIL %s: %s\n", where.c_str(), what.c_str());
}

std::string Hex(uint64_t bits) {
    char text[24];
    std::snprintf(text, sizeof text, "%08lx%08lx", static_cast<unsigned long>(bits >> 32),
                  static_cast<unsigned long>(bits & 0xFFFFFFFFu));
    return text;
}

// --- The export and import tables of the loaded image.

const uint8_t* Rva(HMODULE module, DWORD rva) {
    return reinterpret_cast<const uint8_t*>(module) + rva;
}

const IMAGE_DATA_DIRECTORY& Directory(HMODULE module, int entry) {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(Rva(module, dos->e_lfanew));
    return nt->OptionalHeader.DataDirectory[entry];
}

void CheckExports(HMODULE module) {
    const IMAGE_DATA_DIRECTORY& dir = Directory(module, IMAGE_DIRECTORY_ENTRY_EXPORT);
    if (dir.VirtualAddress == 0) return Fail("exports", "no export directory");
    const auto* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(Rva(module, dir.VirtualAddress));
    const auto* names = reinterpret_cast<const DWORD*>(Rva(module, exports->AddressOfNames));
    std::vector<std::string> found;
    for (DWORD k = 0; k < exports->NumberOfNames; ++k)
        found.push_back(reinterpret_cast<const char*>(Rva(module, names[k])));
    std::string list;
    for (const std::string& name : found) list += " " + name;
    std::printf("exports:%s\n", list.c_str());
    if (exports->NumberOfFunctions != 6 || found.size() != 6)
        Fail("exports", "expected exactly six exported functions, found" + list);
    for (const char* expected : lxcase::kExportNames) {
        bool present = false;
        for (const std::string& name : found) present = present || name == expected;
        if (!present) Fail("exports", std::string("missing ") + expected);
    }
}

bool SystemDll(std::string name) {
    for (char& ch : name) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    return name == "kernel32.dll" || name == "msvcrt.dll" || name == "ntdll.dll" ||
           name == "ucrtbase.dll" || name.compare(0, 11, "api-ms-win-") == 0;
}

void CheckImports(HMODULE module) {
    const IMAGE_DATA_DIRECTORY& dir = Directory(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
    std::string list;
    if (dir.VirtualAddress != 0) {
        const auto* d =
            reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(Rva(module, dir.VirtualAddress));
        for (; d->Name != 0; ++d) {
            const std::string name = reinterpret_cast<const char*>(Rva(module, d->Name));
            list += " " + name;
            if (!SystemDll(name))
                Fail("imports", "imports a DLL that is not the system's: " + name);
        }
    }
    std::printf("imports:%s\n", list.c_str());
    if (Directory(module, IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT).VirtualAddress != 0)
        Fail("imports", "the DLL has delay-loaded imports");
}

// --- Reading the case file.

struct Reader {
    std::FILE* f;
    bool ok = true;
    std::string Token() {
        std::string t;
        int ch;
        while ((ch = std::fgetc(f)) != EOF &&
               (ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t')) {
        }
        while (ch != EOF && ch != ' ' && ch != '\n' && ch != '\r' && ch != '\t') {
            t.push_back(static_cast<char>(ch));
            ch = std::fgetc(f);
        }
        if (t.empty()) ok = false;
        return t;
    }
    long Int() {
        const std::string t = Token();
        char* end = nullptr;
        const long v = std::strtol(t.c_str(), &end, 10);
        if (t.empty() || *end != '\0') ok = false;
        return v;
    }
    uint64_t Bits() {
        const std::string t = Token();
        char* end = nullptr;
        const uint64_t v = std::strtoull(t.c_str(), &end, 16);
        if (t.size() != 16 || *end != '\0') ok = false;
        return v;
    }
    void Expect(const char* word) {
        if (Token() != word) ok = false;
    }
};

// --- Host arrays.

// A two-dimensional automation array of variants, as a range's values arrive.
struct CellArray {
    SAFEARRAY* array = nullptr;
    VARIANT* first = nullptr;
    long rows = 0, cols = 0;
    std::vector<uint64_t> values;    // column-major
    std::vector<uint8_t> hostBytes;  // 8 per cell, as passed
};

bool MakeCellArray(CellArray& a, Reader& in, const std::string& where) {
    a.rows = in.Int();
    a.cols = in.Int();
    const int tags = static_cast<int>(in.Int());
    if (!in.ok || a.rows < 0 || a.cols < 0) return false;
    const size_t count = static_cast<size_t>(a.rows) * static_cast<size_t>(a.cols);
    a.values.resize(count);
    for (uint64_t& v : a.values) v = in.Bits();
    SAFEARRAYBOUND bounds[2];
    bounds[0].cElements = static_cast<ULONG>(a.rows);
    bounds[0].lLbound = 1;
    bounds[1].cElements = static_cast<ULONG>(a.cols);
    bounds[1].lLbound = 1;
    a.array = SafeArrayCreate(VT_VARIANT, 2, bounds);
    if (a.array == nullptr) {
        Fail(where, "SafeArrayCreate failed");
        return false;
    }
    for (long j = 0; j < a.cols; ++j)
        for (long i = 0; i < a.rows; ++i) {
            VARIANT v;
            VariantInit(&v);
            V_VT(&v) = VT_R8;
            std::memcpy(&V_R8(&v), &a.values[static_cast<size_t>(j) * a.rows + i], sizeof(double));
            LONG index[2] = {i + 1, j + 1};
            if (FAILED(SafeArrayPutElement(a.array, index, &v))) {
                Fail(where, "SafeArrayPutElement failed");
                return false;
            }
        }
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(a.array, &data))) {
        Fail(where, "SafeArrayAccessData failed");
        return false;
    }
    a.first = static_cast<VARIANT*>(data);
    // The library relies on the layout: cell (i, j) is cell i + rows*j, 16 bytes each.
    for (long j = 0; j < a.cols; ++j)
        for (long i = 0; i < a.rows; ++i) {
            LONG index[2] = {i + 1, j + 1};
            void* cell = nullptr;
            SafeArrayPtrOfIndex(a.array, index, &cell);
            if (cell != a.first + (i + a.rows * j)) {
                Fail(where, "the automation array is not column-major with 16-byte cells");
                return false;
            }
        }
    a.hostBytes.resize(count * 8);
    for (size_t k = 0; k < count; ++k) {
        uint8_t* bytes = reinterpret_cast<uint8_t*>(a.first + k);
        if (tags != 0) lxcase::HostBytes(tags, k, bytes);
        std::memcpy(&a.hostBytes[k * 8], bytes, 8);
    }
    return true;
}

// Checks that the call left the host's cells alone, then frees the array.
void ReleaseCellArray(CellArray& a, const std::string& where) {
    if (a.array == nullptr) return;
    if (a.first != nullptr) {
        for (size_t k = 0; k < a.values.size(); ++k) {
            const uint8_t* bytes = reinterpret_cast<const uint8_t*>(a.first + k);
            if (std::memcmp(bytes, &a.hostBytes[k * 8], 8) != 0 ||
                std::memcmp(bytes + 8, &a.values[k], 8) != 0) {
                Fail(where, "the call wrote into an input cell");
                break;
            }
        }
        for (size_t k = 0; k < a.values.size(); ++k)
            V_VT(a.first + k) = VT_R8;  // back to what it created
        SafeArrayUnaccessData(a.array);
    }
    SafeArrayDestroy(a.array);
    a.array = nullptr;
}

// A one-dimensional Double array sized for one output, as ReDim t(1 To count) As Double.
struct OutArray {
    SAFEARRAY* array = nullptr;
    uint64_t* first = nullptr;
    long count = 0;
};

bool MakeOutArray(OutArray& o, long count, const std::string& where) {
    o.count = count;
    o.array = SafeArrayCreateVector(VT_R8, 1, static_cast<ULONG>(count));
    void* data = nullptr;
    if (o.array == nullptr || FAILED(SafeArrayAccessData(o.array, &data))) {
        Fail(where, "cannot create a Double array");
        return false;
    }
    o.first = static_cast<uint64_t*>(data);
    for (long k = 0; k < count; ++k) o.first[k] = lxcase::kSentinelBits + static_cast<uint64_t>(k);
    return true;
}

void ReleaseOutArray(OutArray& o) {
    if (o.array == nullptr) return;
    if (o.first != nullptr) SafeArrayUnaccessData(o.array);
    SafeArrayDestroy(o.array);
    o.array = nullptr;
}

// --- Replaying the cases.

struct Exports {
    const void* address[6] = {};
    const void* Find(const std::string& name) const {
        for (int k = 0; k < 6; ++k)
            if (name == lxcase::kExportNames[k]) return address[k];
        return nullptr;
    }
};

// Runs one call of a case; returns false when the case file cannot be read on.
bool ReplayCall(Reader& in, const Exports& dll, const std::string& where, int32_t pad) {
    in.Expect("call");
    const std::string name = in.Token();
    const long count = in.Int();
    if (!in.ok || count < 0 || count > 32) return false;
    std::vector<uint32_t> words;
    std::vector<CellArray> cells(static_cast<size_t>(count));
    std::vector<OutArray> outs(static_cast<size_t>(count));
    std::vector<long> outIndex;
    bool built = true;
    for (long k = 0; k < count && in.ok && built; ++k) {
        const std::string kind = in.Token();
        if (kind == "i") {
            words.push_back(static_cast<uint32_t>(static_cast<int32_t>(in.Int())));
        } else if (kind == "z") {
            words.push_back(0);
        } else if (kind == "c") {
            built = MakeCellArray(cells[k], in, where);
            words.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(cells[k].first)));
        } else if (kind == "o") {
            built = MakeOutArray(outs[k], in.Int(), where);
            words.push_back(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(outs[k].first)));
            outIndex.push_back(k);
        } else {
            in.ok = false;
        }
    }
    in.Expect("r");
    const long expected = in.Int();
    const void* fn = dll.Find(name);
    if (!in.ok || !built || fn == nullptr) {
        if (fn == nullptr) Fail(where, "no export " + name);
        for (auto& c : cells) ReleaseCellArray(c, where);
        for (auto& o : outs) ReleaseOutArray(o);
        return in.ok && built;
    }

    int32_t left = 0;
    const int32_t result =
        CallWithStackCheck(fn, words.data(), static_cast<int32_t>(words.size()), pad, &left);
    if (left != 0)
        Fail(where, name + " left " + std::to_string(left) +
                        " bytes on the stack (not stdcall with " + std::to_string(words.size()) +
                        " arguments)");
    if (result != expected)
        Fail(where,
             name + " returned " + std::to_string(result) + ", Linux " + std::to_string(expected));

    for (long k : outIndex) {
        in.Expect("e");
        const long n = in.Int();
        if (!in.ok || n != outs[k].count) {
            in.ok = false;
            break;
        }
        long differing = 0, firstAt = -1;
        uint64_t got = 0, want = 0;
        for (long e = 0; e < n; ++e) {
            const uint64_t bits = in.Bits();
            if (bits != outs[k].first[e]) {
                if (differing++ == 0) firstAt = e, got = outs[k].first[e], want = bits;
            }
        }
        if (differing != 0)
            Fail(where, name + " argument " + std::to_string(k + 1) + ": " +
                            std::to_string(differing) + " elements differ, first at " +
                            std::to_string(firstAt) + " (DLL " + Hex(got) + ", Linux " + Hex(want) +
                            ")");
    }
    for (auto& c : cells) ReleaseCellArray(c, where);
    for (auto& o : outs) ReleaseOutArray(o);
    return in.ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: wine_host <case file>\n");
        return 2;
    }
    // x87 arithmetic anywhere in the DLL would now round to single precision and show as a
    // difference; the SSE2 arithmetic the DLL must use does not depend on this setting.
    _controlfp(_PC_24, _MCW_PC);

    HMODULE dll = LoadLibraryA("Latentix.dll");
    if (dll == nullptr) {
        std::printf("FAIL: cannot load Latentix.dll (error %lu)\n",
                    static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    CheckExports(dll);
    CheckImports(dll);
    Exports exports;
    for (int k = 0; k < 6; ++k) {
        exports.address[k] =
            reinterpret_cast<const void*>(GetProcAddress(dll, lxcase::kExportNames[k]));
        if (exports.address[k] == nullptr)
            Fail("exports", std::string("GetProcAddress ") + lxcase::kExportNames[k]);
    }
    if (GetProcAddress(dll, "_GetMatrixPCA@32") != nullptr ||
        GetProcAddress(dll, "GetMatrixPCA@32") != nullptr)
        Fail("exports", "a decorated name is exported");

    std::FILE* f = std::fopen(argv[1], "rb");
    if (f == nullptr) {
        std::printf("FAIL: cannot open %s\n", argv[1]);
        return 1;
    }
    Reader in{f};
    in.Expect("LXCASES");
    const long version = in.Int(), caseCount = in.Int();
    if (!in.ok || version != 1) {
        std::printf("FAIL: %s is not a case file of version 1\n", argv[1]);
        return 1;
    }
    long calls = 0;
    for (long c = 0; c < caseCount && in.ok; ++c) {
        in.Expect("case");
        const std::string name = in.Token();
        const long callCount = in.Int();
        const int before = failures;
        for (long k = 0; k < callCount && in.ok; ++k, ++calls) {
            const std::string where = name + " call " + std::to_string(k + 1);
            in.ok = ReplayCall(in, exports, where, static_cast<int32_t>((calls % 4) * 4));
        }
        if (in.ok && failures == before) std::printf("ok %s\n", name.c_str());
    }
    std::fclose(f);
    if (!in.ok) Fail(argv[1], "the case file ends early or is malformed");
    FreeLibrary(dll);
    std::printf("%s: %ld cases, %ld calls, %d failures\n", failures == 0 ? "PASS" : "FAIL",
                caseCount, calls, failures);
    return failures == 0 ? 0 : 1;
}
