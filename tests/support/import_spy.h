// Spies on a module's calls into the platform by rewriting its import
// address table, so a test sees exactly what the DLL itself called.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace zvtest {

// Replaces one imported function of module; the original comes back when
// the patch is destroyed.
class ImportPatch {
public:
    ImportPatch(HMODULE module, const char *function, void *replacement);
    ~ImportPatch();
    ImportPatch(const ImportPatch &) = delete;
    ImportPatch &operator=(const ImportPatch &) = delete;
    bool active() const { return slot_ != nullptr; }
    void *original() const { return original_; }

private:
    void **slot_ = nullptr;
    void *original_ = nullptr;
};

// A volume without 8.3 names (exFAT, ReFS, NTFS with short names off), as
// one module sees it: its GetShortPathNameW gives every path back as it is.
// Wine gives every file a short name, so such a volume can only be modelled.
class NoShortNames {
public:
    explicit NoShortNames(HMODULE module);
    bool active() const { return patch_.active(); }

private:
    ImportPatch patch_;
};

// Counts every call the module makes through its import table, per
// imported function, while it lives.
class ImportCounter {
public:
    explicit ImportCounter(HMODULE module);
    ~ImportCounter();
    ImportCounter(const ImportCounter &) = delete;
    ImportCounter &operator=(const ImportCounter &) = delete;
    size_t functions() const { return entries_.size(); }
    // The functions called since the last Reset, with their counts.
    std::map<std::string, unsigned> Calls() const;
    void Reset();

private:
    struct Entry;
    std::vector<Entry *> entries_;
    unsigned char *thunks_ = nullptr;
};

// Every MessageBoxA and MessageBoxW that the module shows, recorded (the
// wide ones in UTF-8) and then passed on to the real one.
struct MessageBoxCall {
    HWND owner;
    std::string text;
    std::string caption;
    UINT type;
    bool wide;
};

class MessageBoxSpy {
public:
    explicit MessageBoxSpy(HMODULE module);
    ~MessageBoxSpy();
    const std::vector<MessageBoxCall> &calls() const;

private:
    static int WINAPI Replacement(HWND, LPCSTR, LPCSTR, UINT);
    static int WINAPI ReplacementW(HWND, LPCWSTR, LPCWSTR, UINT);
    ImportPatch patch_, patchW_;
};

std::string Describe(const std::vector<MessageBoxCall> &calls);

} // namespace zvtest
