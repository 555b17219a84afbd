// The Windows test host: replays the cases of make_wine_cases against Latentix.dll (32-bit build)
// or Latentix64.dll (64-bit build) the way the add-in's macro code calls it, and compares every
// result and output bit for bit.
//
//   wine_host.exe <case file>        (the DLL beside the program or on the DLL search path)
//
// Like a Declare statement, it loads the DLL by name and takes each export by its plain name.
// Input matrices are real automation arrays (SafeArrayCreate of VT_VARIANT, two dimensions with
// lower bounds 1, each cell a VT_R8 variant, column-major like a range's values) passed as the
// address of their first cell; outputs are Double arrays passed as their first element. On 32-bit
// Windows every call goes through a thunk that pushes the arguments, calls, and measures the stack
// pointer, as the macro runtime does to report a bad calling convention. On 64-bit Windows a
// variant is 24 bytes, so the cells are 16-byte LxCell records (bytes 0 to 7 the host's, 8 to 15
// the double), as the macro layer fills them there; the x64 convention has one form, and the
// arguments go through a plain call. Every call must leave the x87 control word and the SSE
// control bits (MXCSR less its sticky exception flags) as it found them. Before the cases it
// checks that the export table holds exactly the six names and that the DLL imports only system
// DLLs.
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
#if !defined(_WIN64)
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
#endif

namespace {

#if defined(_WIN64)
const char kDllName[] = "Latentix64.dll";
#else
const char kDllName[] = "Latentix.dll";
#endif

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
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(Rva(module, dos->e_lfanew));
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

constexpr size_t kCellBytes = 16;

// The input cells of one argument. 32-bit: a two-dimensional automation array of variants, as a
// range's values arrive. 64-bit: 16-byte records, as the macro layer's LxCell array.
struct CellArray {
    SAFEARRAY* array = nullptr;
    std::vector<double> records;     // 64-bit: two doubles per cell
    uint8_t* first = nullptr;        // cell k at first + 16*k
    long rows = 0, cols = 0;
    std::vector<uint64_t> values;    // column-major
    std::vector<uint8_t> hostBytes;  // 8 per cell, as passed
};

#if !defined(_WIN64)
bool MakeAutomationCells(CellArray& a, const std::string& where) {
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
    a.first = static_cast<uint8_t*>(data);
    // The library relies on the layout: cell (i, j) is cell i + rows*j, 16 bytes each.
    for (long j = 0; j < a.cols; ++j)
        for (long i = 0; i < a.rows; ++i) {
            LONG index[2] = {i + 1, j + 1};
            void* cell = nullptr;
            SafeArrayPtrOfIndex(a.array, index, &cell);
            if (cell != a.first + kCellBytes * static_cast<size_t>(i + a.rows * j)) {
                Fail(where, "the automation array is not column-major with 16-byte cells");
                return false;
            }
        }
    return true;
}
#endif

bool MakeCellArray(CellArray& a, Reader& in, const std::string& where) {
    a.rows = in.Int();
    a.cols = in.Int();
    const int tags = static_cast<int>(in.Int());
    if (!in.ok || a.rows < 0 || a.cols < 0) return false;
    const size_t count = static_cast<size_t>(a.rows) * static_cast<size_t>(a.cols);
    a.values.resize(count);
    for (uint64_t& v : a.values) v = in.Bits();
#if defined(_WIN64)
    (void)where;
    a.records.assign(2 * count + 2, 0.0);  // never empty, so first is a real address
    a.first = reinterpret_cast<uint8_t*>(a.records.data());
    for (size_t k = 0; k < count; ++k) {
        const uint16_t tag = VT_R8;
        std::memcpy(a.first + kCellBytes * k, &tag, sizeof tag);
        std::memcpy(a.first + kCellBytes * k + 8, &a.values[k], 8);
    }
#else
    if (!MakeAutomationCells(a, where)) return false;
#endif
    a.hostBytes.resize(count * 8);
    for (size_t k = 0; k < count; ++k) {
        uint8_t* bytes = a.first + kCellBytes * k;
        if (tags != 0) lxcase::HostBytes(tags, k, bytes);
        std::memcpy(&a.hostBytes[k * 8], bytes, 8);
    }
    return true;
}

// Checks that the call left the host's cells alone, then frees the array.
void ReleaseCellArray(CellArray& a, const std::string& where) {
    if (a.first != nullptr) {
        for (size_t k = 0; k < a.values.size(); ++k) {
            const uint8_t* bytes = a.first + kCellBytes * k;
            if (std::memcmp(bytes, &a.hostBytes[k * 8], 8) != 0 ||
                std::memcmp(bytes + 8, &a.values[k], 8) != 0) {
                Fail(where, "the call wrote into an input cell");
                break;
            }
        }
    }
    if (a.array != nullptr) {
        if (a.first != nullptr) {
            for (size_t k = 0; k < a.values.size(); ++k)
                V_VT(reinterpret_cast<VARIANT*>(a.first + kCellBytes * k)) = VT_R8;  // as created
            SafeArrayUnaccessData(a.array);
        }
        SafeArrayDestroy(a.array);
        a.array = nullptr;
    }
    a.first = nullptr;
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

// --- Calling an export.

// The floating-point modes a caller has set: the x87 control word (precision, rounding, masks)
// and MXCSR without its sticky exception flags (bits 0 to 5), which arithmetic may raise.
struct FpModes {
    uint16_t x87 = 0;
    uint32_t sse = 0;
    bool operator!=(const FpModes& o) const { return x87 != o.x87 || sse != o.sse; }
};

FpModes ReadFpModes() {
    FpModes m;
    uint32_t mxcsr = 0;
    asm volatile("fnstcw %0" : "=m"(m.x87));
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    m.sse = mxcsr & ~0x3Fu;
    return m;
}

#if defined(_WIN64)
#define HOST_CALL
#else
#define HOST_CALL __stdcall
#endif

// A callee that sets MXCSR's rounding to toward zero, so the host can see its own check of the
// floating-point modes catch a change.
int32_t HOST_CALL ChangeRounding() {
    uint32_t mxcsr = 0;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    mxcsr |= 0x6000u;
    asm volatile("ldmxcsr %0" : : "m"(mxcsr));
    return 0;
}

// Calls fn with the arguments (pointers, or 32-bit values sign-extended). *leftBytes receives
// what a 32-bit callee left on the stack (0 for stdcall with exactly these arguments).
int32_t CallExport(const void* fn, const std::vector<uintptr_t>& args, int32_t pad,
                   int32_t* leftBytes) {
#if defined(_WIN64)
    // The x64 convention: the caller owns the stack, so passing unused trailing arguments is
    // harmless; the callee reads the low 32 bits of a 32-bit argument.
    using Fn = int32_t (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                           uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                           uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    uintptr_t a[16] = {};
    for (size_t k = 0; k < args.size() && k < 16; ++k) a[k] = args[k];
    (void)pad;
    *leftBytes = 0;
    return reinterpret_cast<Fn>(const_cast<void*>(fn))(a[0], a[1], a[2], a[3], a[4], a[5], a[6],
                                                       a[7], a[8], a[9], a[10], a[11], a[12],
                                                       a[13], a[14], a[15]);
#else
    std::vector<uint32_t> words(args.begin(), args.end());
    return CallWithStackCheck(fn, words.data(), static_cast<int32_t>(words.size()), pad,
                              leftBytes);
#endif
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
    std::vector<uintptr_t> words;
    std::vector<CellArray> cells(static_cast<size_t>(count));
    std::vector<OutArray> outs(static_cast<size_t>(count));
    std::vector<long> outIndex;
    bool built = true;
    for (long k = 0; k < count && in.ok && built; ++k) {
        const std::string kind = in.Token();
        if (kind == "i") {
            words.push_back(static_cast<uintptr_t>(static_cast<intptr_t>(static_cast<int32_t>(in.Int()))));
        } else if (kind == "z") {
            words.push_back(0);
        } else if (kind == "c") {
            built = MakeCellArray(cells[k], in, where);
            words.push_back(reinterpret_cast<uintptr_t>(cells[k].first));
        } else if (kind == "o") {
            built = MakeOutArray(outs[k], in.Int(), where);
            words.push_back(reinterpret_cast<uintptr_t>(outs[k].first));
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
    const FpModes before = ReadFpModes();
    const int32_t result = CallExport(fn, words, pad, &left);
    const FpModes after = ReadFpModes();
    if (after != before) {
        char text[120];
        std::snprintf(text, sizeof text,
                      " changed the floating-point modes (x87 %04x -> %04x, MXCSR %08lx -> %08lx)",
                      before.x87, after.x87, static_cast<unsigned long>(before.sse),
                      static_cast<unsigned long>(after.sse));
        Fail(where, name + text);
    }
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
#if !defined(_WIN64)
    _controlfp(_PC_24, _MCW_PC);
#endif

    HMODULE dll = LoadLibraryA(kDllName);
    if (dll == nullptr) {
        std::printf("FAIL: cannot load %s (error %lu)\n", kDllName,
                    static_cast<unsigned long>(GetLastError()));
        return 1;
    }
    CheckExports(dll);
    CheckImports(dll);
    {
        uint32_t saved = 0;
        asm volatile("stmxcsr %0" : "=m"(saved));
        int32_t left = 0;
        const FpModes before = ReadFpModes();
        CallExport(reinterpret_cast<const void*>(&ChangeRounding), {}, 0, &left);
        const FpModes after = ReadFpModes();
        asm volatile("ldmxcsr %0" : : "m"(saved));
        if (!(after != before) || left != 0)
            Fail("floating-point modes", "the check does not see a callee change MXCSR");
    }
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
