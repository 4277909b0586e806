// The ARM64 DLL (build/arm64/ZVFMGR.dll), as the loader of Windows on ARM
// will see it, read as a file beside the 64-bit DLL of this build: an
// ARM64 image with the same exports, entry point, characteristics, time
// stamp and resources, importing the same system functions. Its behaviour
// is tested under ARM64 Wine (tests/arm64); x86-64 Wine cannot load it.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../tools/standin/fm_standin.h"

namespace {

// A PE image as a file: its headers, and its data by RVA.
class PeFile {
public:
    explicit PeFile(const std::string &path) : path_(path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        data_ = bytes.str();
        if (data_.size() < sizeof(IMAGE_DOS_HEADER))
            return;
        auto lfanew = reinterpret_cast<const IMAGE_DOS_HEADER *>(data_.data())->e_lfanew;
        if (lfanew < 0 || size_t(lfanew) + sizeof(IMAGE_NT_HEADERS64) > data_.size())
            return;
        nt_ = reinterpret_cast<const IMAGE_NT_HEADERS64 *>(data_.data() + lfanew);
        if (nt_->Signature != IMAGE_NT_SIGNATURE)
            nt_ = nullptr;
    }

    bool valid() const { return nt_ != nullptr; }
    const std::string &path() const { return path_; }
    const IMAGE_FILE_HEADER &file() const { return nt_->FileHeader; }
    const IMAGE_OPTIONAL_HEADER64 &optional() const { return nt_->OptionalHeader; }
    const IMAGE_DATA_DIRECTORY &Directory(int index) const { return nt_->OptionalHeader.DataDirectory[index]; }

    // What lies at rva, when the image's sections hold size bytes there.
    template <typename T = char> const T *At(DWORD rva, size_t size = sizeof(T)) const
    {
        const auto *section = IMAGE_FIRST_SECTION(nt_);
        for (WORD i = 0; i < nt_->FileHeader.NumberOfSections; i++, section++) {
            if (rva < section->VirtualAddress || rva - section->VirtualAddress >= section->SizeOfRawData)
                continue;
            size_t offset = section->PointerToRawData + (rva - section->VirtualAddress);
            if (offset + size > data_.size())
                return nullptr;
            return reinterpret_cast<const T *>(data_.data() + offset);
        }
        return nullptr;
    }
    std::string Text(DWORD rva) const
    {
        const char *text = At(rva, 1);
        return text ? std::string(text, strnlen(text, data_.size() - size_t(text - data_.data()))) : "";
    }

    // The named exports, with their ordinals and RVAs.
    struct Export {
        DWORD ordinal, rva;
    };
    std::map<std::string, Export> Exports(std::string *moduleName) const
    {
        std::map<std::string, Export> exports;
        const auto &dir = Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
        const auto *e = At<IMAGE_EXPORT_DIRECTORY>(dir.VirtualAddress);
        if (dir.VirtualAddress == 0 || !e)
            return exports;
        *moduleName = Text(e->Name);
        const auto *names = At<DWORD>(e->AddressOfNames, e->NumberOfNames * sizeof(DWORD));
        const auto *ordinals = At<WORD>(e->AddressOfNameOrdinals, e->NumberOfNames * sizeof(WORD));
        const auto *functions = At<DWORD>(e->AddressOfFunctions, e->NumberOfFunctions * sizeof(DWORD));
        for (DWORD i = 0; names && ordinals && functions && i < e->NumberOfNames; i++) {
            if (ordinals[i] < e->NumberOfFunctions)
                exports[Text(names[i])] = {ordinals[i] + e->Base, functions[ordinals[i]]};
        }
        return exports;
    }

    // The export directory itself, or nullptr.
    const IMAGE_EXPORT_DIRECTORY *ExportDirectory() const
    {
        const auto &dir = Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
        return dir.VirtualAddress ? At<IMAGE_EXPORT_DIRECTORY>(dir.VirtualAddress) : nullptr;
    }

    // Every slot of the export address table, by ordinal: its RVA and the
    // names that point at it.
    struct Slot {
        DWORD rva;
        std::vector<std::string> names;
    };
    std::map<DWORD, Slot> ExportSlots() const
    {
        std::map<DWORD, Slot> slots;
        const auto *e = ExportDirectory();
        if (!e)
            return slots;
        const auto *functions = At<DWORD>(e->AddressOfFunctions, e->NumberOfFunctions * sizeof(DWORD));
        for (DWORD i = 0; functions && i < e->NumberOfFunctions; i++)
            slots[e->Base + i] = {functions[i], {}};
        const auto *names = At<DWORD>(e->AddressOfNames, e->NumberOfNames * sizeof(DWORD));
        const auto *ordinals = At<WORD>(e->AddressOfNameOrdinals, e->NumberOfNames * sizeof(WORD));
        for (DWORD i = 0; names && ordinals && i < e->NumberOfNames; i++)
            slots[e->Base + ordinals[i]].names.push_back(Text(names[i]));
        return slots;
    }

    // The imported functions, by DLL (in lower case).
    std::map<std::string, std::set<std::string>> Imports() const
    {
        std::map<std::string, std::set<std::string>> imports;
        const auto &dir = Directory(IMAGE_DIRECTORY_ENTRY_IMPORT);
        for (DWORD rva = dir.VirtualAddress; rva != 0; rva += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
            const auto *d = At<IMAGE_IMPORT_DESCRIPTOR>(rva);
            if (!d || d->Name == 0)
                break;
            std::string dll = Text(d->Name);
            std::transform(dll.begin(), dll.end(), dll.begin(), [](char c) { return char(tolower(c)); });
            auto &functions = imports[dll];
            DWORD thunk = d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk;
            for (;; thunk += sizeof(ULONGLONG)) {
                const auto *entry = At<ULONGLONG>(thunk);
                if (!entry || *entry == 0)
                    break;
                if (*entry & IMAGE_ORDINAL_FLAG64)
                    functions.insert("#" + std::to_string(*entry & 0xFFFF));
                else
                    functions.insert(Text(DWORD(*entry) + sizeof(WORD)));
            }
        }
        return imports;
    }

private:
    std::string path_;
    std::string data_;
    const IMAGE_NT_HEADERS64 *nt_ = nullptr;
};

// The ARM64 DLL, which the arm64 preset builds; Wine reaches it on Z:.
std::string Arm64Path() { return ZV_ARM64_DLL; }
std::string X64Path() { return standin::ProgramFolder() + "ZVFMGR.dll"; }

class Arm64Module : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(arm64.valid()) << arm64.path()
                                   << " is missing or no PE image: build the arm64 preset first "
                                      "(cmake --preset arm64 && cmake --build --preset arm64)";
        ASSERT_TRUE(x64.valid()) << x64.path();
    }

    PeFile arm64{Arm64Path()};
    PeFile x64{X64Path()};
};

TEST_F(Arm64Module, ImageIsArm64WithTheCharacteristicsOfThe64BitDll)
{
    EXPECT_EQ(arm64.file().Machine, IMAGE_FILE_MACHINE_ARM64);
    EXPECT_EQ(arm64.optional().Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    EXPECT_TRUE(arm64.file().Characteristics & IMAGE_FILE_DLL);
    EXPECT_FALSE(arm64.file().Characteristics & IMAGE_FILE_RELOCS_STRIPPED) << "it may be loaded anywhere";
    const WORD expected = IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE | IMAGE_DLLCHARACTERISTICS_NX_COMPAT;
    EXPECT_EQ(arm64.optional().DllCharacteristics & expected, expected) << "ASLR and DEP";
    EXPECT_EQ(arm64.optional().DllCharacteristics, x64.optional().DllCharacteristics)
        << "the ARM64 DLL's DllCharacteristics, 0x" << std::hex << arm64.optional().DllCharacteristics
        << ", differ from the 64-bit DLL's, 0x" << x64.optional().DllCharacteristics;
    EXPECT_EQ(arm64.file().TimeDateStamp, x64.file().TimeDateStamp)
        << "both carry the one time of the commit they were configured at: configure both presets again "
           "(cmake --preset x64, cmake --preset arm64) and build them";
    EXPECT_EQ(arm64.Directory(IMAGE_DIRECTORY_ENTRY_TLS).VirtualAddress, 0u) << "no thread-local start-up callbacks";
    EXPECT_EQ(arm64.Directory(IMAGE_DIRECTORY_ENTRY_DEBUG).VirtualAddress, 0u) << "no debug directory, as the others";
}

TEST_F(Arm64Module, ExportsByNameAndOrdinalWithLibMainAsEntryPoint)
{
    std::string name, x64Name;
    auto exports = arm64.Exports(&name);
    auto x64Exports = x64.Exports(&x64Name);
    EXPECT_EQ(name, "ZVFMGR.dll");
    ASSERT_EQ(exports.size(), 3u);
    for (const auto &[function, ordinal] : {std::pair<const char *, DWORD>{"LibMain", 1}, {"WEP", 2},
                                           {"FMExtensionProc", 3}}) {
        ASSERT_TRUE(exports.count(function)) << function << " is not exported by that name";
        EXPECT_EQ(exports[function].ordinal, ordinal) << function;
        EXPECT_EQ(exports[function].ordinal, x64Exports[function].ordinal) << function;
        EXPECT_NE(exports[function].rva, 0u) << function;
    }
    EXPECT_EQ(arm64.optional().AddressOfEntryPoint, exports["LibMain"].rva)
        << "the image's entry point must be LibMain itself, with no start-up code before it";
}

// The export address table as File Manager's loader walks it: ordinal base
// 1 and exactly three slots, 1 LibMain, 2 WEP, 3 FMExtensionProc, each with
// code behind it, in both 64-bit DLLs alike (no empty slot at ordinal 0).
TEST_F(Arm64Module, ExportTableHasOrdinalBaseOneAndExactlyThreeSlots)
{
    const std::map<DWORD, std::string> expected = {{1, "LibMain"}, {2, "WEP"}, {3, "FMExtensionProc"}};
    for (const PeFile *image : {&arm64, &x64}) {
        const auto *e = image->ExportDirectory();
        ASSERT_NE(e, nullptr) << image->path() << " has no export directory";
        EXPECT_EQ(e->Base, 1u) << image->path() << ": the ordinal base";
        EXPECT_EQ(e->NumberOfFunctions, 3u) << image->path() << ": the slots of the export address table";
        EXPECT_EQ(e->NumberOfNames, 3u) << image->path() << ": the exported names";
        auto slots = image->ExportSlots();
        std::ostringstream got;
        for (const auto &[ordinal, slot] : slots) {
            got << " @" << ordinal << "=";
            for (const auto &n : slot.names)
                got << n << ",";
            got << "rva 0x" << std::hex << slot.rva << std::dec;
        }
        ASSERT_EQ(slots.size(), expected.size()) << image->path() << ": the slots are" << got.str();
        for (const auto &[ordinal, function] : expected) {
            ASSERT_TRUE(slots.count(ordinal)) << image->path() << ": no slot @" << ordinal << "; the slots are"
                                              << got.str();
            EXPECT_EQ(slots[ordinal].names, std::vector<std::string>{function})
                << image->path() << ": the names at @" << ordinal << "; the slots are" << got.str();
            EXPECT_NE(slots[ordinal].rva, 0u) << image->path() << ": " << function << " @" << ordinal;
        }
    }
}

// The same system DLLs and functions as the 64-bit DLL. Of msvcrt's string
// and memory functions, one compiler calls some that the other writes out
// in place: those may differ.
TEST_F(Arm64Module, ImportsTheSameSystemFunctionsAsThe64BitDll)
{
    const std::set<std::string> allowed = {"kernel32.dll", "user32.dll", "advapi32.dll", "msvcrt.dll"};
    const std::set<std::string> inlined = {"memchr", "memcmp", "memcpy", "memmove", "memset", "strcat",
                                           "strchr", "strcpy", "strlen", "wcscat", "wcschr", "wcscpy", "wcslen"};
    auto imports = arm64.Imports();
    auto x64Imports = x64.Imports();
    ASSERT_FALSE(imports.empty());
    for (const auto &[dll, functions] : imports)
        EXPECT_TRUE(allowed.count(dll)) << "imports " << dll;
    for (const std::string &dll : allowed) {
        std::vector<std::string> onlyArm64, onlyX64;
        std::set_difference(imports[dll].begin(), imports[dll].end(), x64Imports[dll].begin(), x64Imports[dll].end(),
                            std::back_inserter(onlyArm64));
        std::set_difference(x64Imports[dll].begin(), x64Imports[dll].end(), imports[dll].begin(), imports[dll].end(),
                            std::back_inserter(onlyX64));
        for (const std::string &f : onlyArm64)
            EXPECT_TRUE(dll == "msvcrt.dll" && inlined.count(f)) << "only the ARM64 DLL imports " << dll << "!" << f;
        for (const std::string &f : onlyX64)
            EXPECT_TRUE(dll == "msvcrt.dll" && inlined.count(f)) << "the ARM64 DLL lacks " << dll << "!" << f;
    }
}

// Every resource, by type, name and language, byte for byte as in the
// 64-bit DLL: the menu, the dialog, the pictures, the string and the
// version block.
using Resources = std::map<std::string, std::string>;

std::string ResourceId(LPCSTR id)
{
    return IS_INTRESOURCE(id) ? "#" + std::to_string(reinterpret_cast<ULONG_PTR>(id)) : std::string(id);
}

struct Enumeration {
    Resources *resources;
};

BOOL CALLBACK OnLanguage(HMODULE module, LPCSTR type, LPCSTR name, WORD language, LONG_PTR param)
{
    auto *e = reinterpret_cast<Enumeration *>(param);
    HRSRC res = FindResourceExA(module, type, name, language);
    const char *data = res ? static_cast<const char *>(LockResource(LoadResource(module, res))) : nullptr;
    std::string key = ResourceId(type) + "/" + ResourceId(name) + "/" + std::to_string(language);
    (*e->resources)[key] = data ? std::string(data, SizeofResource(module, res)) : std::string("(unreadable)");
    return TRUE;
}

BOOL CALLBACK OnName(HMODULE module, LPCSTR type, LPSTR name, LONG_PTR param)
{
    EnumResourceLanguagesA(module, type, name, OnLanguage, param);
    return TRUE;
}

BOOL CALLBACK OnType(HMODULE module, LPSTR type, LONG_PTR param)
{
    EnumResourceNamesA(module, type, OnName, param);
    return TRUE;
}

Resources ResourcesOf(const std::string &path)
{
    Resources resources;
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module)
        return resources;
    Enumeration e{&resources};
    EnumResourceTypesA(module, OnType, reinterpret_cast<LONG_PTR>(&e));
    FreeLibrary(module);
    return resources;
}

TEST_F(Arm64Module, ResourcesEqualThe64BitDlls)
{
    Resources resources = ResourcesOf(Arm64Path());
    Resources expected = ResourcesOf(X64Path());
    ASSERT_GE(expected.size(), 6u) << "menu, bitmap, string table, dialog, icons and version block of " << X64Path();
    for (const auto &[key, data] : expected) {
        ASSERT_TRUE(resources.count(key)) << "the ARM64 DLL lacks resource " << key;
        EXPECT_TRUE(resources[key] == data) << "resource " << key << " differs: " << resources[key].size()
                                            << " bytes, " << data.size() << " in the 64-bit DLL";
    }
    for (const auto &[key, data] : resources)
        EXPECT_TRUE(expected.count(key)) << "only the ARM64 DLL holds resource " << key;
}

} // namespace
