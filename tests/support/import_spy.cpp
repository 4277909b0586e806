#include "import_spy.h"

#include <cstring>
#include <sstream>

#include "../../tools/standin/fm_standin.h"

namespace zvtest {

namespace {

template <typename Visit> void ForEachImport(HMODULE module, Visit visit)
{
    auto *base = reinterpret_cast<unsigned char *>(module);
    auto *dos = reinterpret_cast<IMAGE_DOS_HEADER *>(base);
    auto *nt = reinterpret_cast<IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY &dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0)
        return;
    for (auto *desc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + dir.VirtualAddress); desc->Name; desc++) {
        auto *names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + desc->OriginalFirstThunk);
        auto *slots = reinterpret_cast<IMAGE_THUNK_DATA *>(base + desc->FirstThunk);
        for (; names->u1.AddressOfData; names++, slots++) {
            std::string name;
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                name = "#" + std::to_string(IMAGE_ORDINAL(names->u1.Ordinal));
            else
                name = reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData)->Name;
            visit(name, reinterpret_cast<void **>(&slots->u1.Function));
        }
    }
}

void WriteSlot(void **slot, void *value)
{
    DWORD old;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
    *slot = value;
    VirtualProtect(slot, sizeof *slot, old, &old);
}

std::vector<MessageBoxCall> boxes;
void *realMessageBox = nullptr;
void *realMessageBoxW = nullptr;

} // namespace

ImportPatch::ImportPatch(HMODULE module, const char *function, void *replacement)
{
    ForEachImport(module, [&](const std::string &name, void **slot) {
        if (!slot_ && name == function) {
            slot_ = slot;
            original_ = *slot;
            WriteSlot(slot, replacement);
        }
    });
}

ImportPatch::~ImportPatch()
{
    if (slot_)
        WriteSlot(slot_, original_);
}

namespace {

DWORD WINAPI LongNameAsShort(LPCWSTR longPath, LPWSTR shortPath, DWORD size)
{
    DWORD length = DWORD(wcslen(longPath));
    if (length >= size)
        return length + 1;
    wcscpy(shortPath, longPath);
    return length;
}

} // namespace

NoShortNames::NoShortNames(HMODULE module)
    : patch_(module, "GetShortPathNameW", reinterpret_cast<void *>(&LongNameAsShort))
{
}

// Each counting thunk is "inc dword [count]; jmp [original]", with its
// count and the original address in the same block as its code, so that
// x86-64's 32-bit relative addressing always reaches them.
struct ImportCounter::Entry {
    std::string name;
    void **slot;
    unsigned char *block; // code at +0, count at +16, original at +24
    volatile LONG *count() const { return reinterpret_cast<volatile LONG *>(block + 16); }
    void **original() const { return reinterpret_cast<void **>(block + 24); }
};

ImportCounter::ImportCounter(HMODULE module)
{
    std::vector<std::pair<std::string, void **>> slots;
    ForEachImport(module, [&](const std::string &name, void **slot) { slots.emplace_back(name, slot); });
    const size_t size = 32;
    thunks_ = static_cast<unsigned char *>(
        VirtualAlloc(nullptr, slots.size() * size + size, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    for (size_t i = 0; i < slots.size(); i++) {
        auto *e = new Entry{slots[i].first, slots[i].second, thunks_ + i * size};
        entries_.push_back(e);
        *e->count() = 0;
        *e->original() = *e->slot;
        unsigned char *code = e->block;
        auto put32 = [](unsigned char *at, uint32_t v) { std::memcpy(at, &v, 4); };
#ifdef _WIN64
        // inc dword [rip+rel]; jmp qword [rip+rel]
        auto rel = [](const volatile void *target, const unsigned char *next) {
            return static_cast<uint32_t>(reinterpret_cast<intptr_t>(target) - reinterpret_cast<intptr_t>(next));
        };
        code[0] = 0xFF; code[1] = 0x05;
        put32(code + 2, rel(e->count(), code + 6));
        code[6] = 0xFF; code[7] = 0x25;
        put32(code + 8, rel(e->original(), code + 12));
#else
        // inc dword [abs]; jmp dword [abs]
        code[0] = 0xFF; code[1] = 0x05;
        put32(code + 2, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(e->count())));
        code[6] = 0xFF; code[7] = 0x25;
        put32(code + 8, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(e->original())));
#endif
        WriteSlot(e->slot, code);
    }
    FlushInstructionCache(GetCurrentProcess(), thunks_, slots.size() * size);
}

ImportCounter::~ImportCounter()
{
    for (Entry *e : entries_) {
        WriteSlot(e->slot, *e->original());
        delete e;
    }
    VirtualFree(thunks_, 0, MEM_RELEASE);
}

std::map<std::string, unsigned> ImportCounter::Calls() const
{
    std::map<std::string, unsigned> calls;
    for (const Entry *e : entries_)
        if (*e->count())
            calls[e->name] += static_cast<unsigned>(*e->count());
    return calls;
}

void ImportCounter::Reset()
{
    for (Entry *e : entries_)
        *e->count() = 0;
}

MessageBoxSpy::MessageBoxSpy(HMODULE module)
    : patch_(module, "MessageBoxA", reinterpret_cast<void *>(&Replacement)),
      patchW_(module, "MessageBoxW", reinterpret_cast<void *>(&ReplacementW))
{
    boxes.clear();
    realMessageBox = patch_.original();
    realMessageBoxW = patchW_.original();
}

MessageBoxSpy::~MessageBoxSpy()
{
    realMessageBox = nullptr;
    realMessageBoxW = nullptr;
}

const std::vector<MessageBoxCall> &MessageBoxSpy::calls() const
{
    return boxes;
}

int WINAPI MessageBoxSpy::Replacement(HWND owner, LPCSTR text, LPCSTR caption, UINT type)
{
    boxes.push_back({owner, text ? text : "", caption ? caption : "", type, false});
    return reinterpret_cast<decltype(&MessageBoxA)>(realMessageBox)(owner, text, caption, type);
}

int WINAPI MessageBoxSpy::ReplacementW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    boxes.push_back({owner, standin::Utf8(text ? text : L""), standin::Utf8(caption ? caption : L""), type, true});
    return reinterpret_cast<decltype(&MessageBoxW)>(realMessageBoxW)(owner, text, caption, type);
}

std::string Describe(const std::vector<MessageBoxCall> &calls)
{
    std::ostringstream out;
    out << calls.size() << " message box(es)";
    for (const MessageBoxCall &c : calls)
        out << "\n  [" << c.caption << "] \"" << c.text << "\" type 0x" << std::hex << c.type << std::dec;
    return out.str();
}

} // namespace zvtest
