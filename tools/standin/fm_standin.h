// A stand-in for File Manager: a real top-level window that loads an
// extension DLL with LoadLibrary, drives its FMExtensionProc the way File
// Manager does, and answers the extension's selection messages from a
// scripted selection.
//
// Two hosts are modelled:
//   Host::NT     the File Manager of Windows NT: add-ons listed in the
//                registry, item identifiers offset by the menu delta, and
//                FMEVENT_INITMENU with MAKELONG(delta, menu handle);
//   Host::Today  today's File Manager: add-ons listed in WINFILE.INI, every
//                item deleted and inserted again as (id mod 100) + delta,
//                FMEVENT_INITMENU with the menu handle itself, and dwSize
//                checked after FMEVENT_LOAD and FMEVENT_TOOLBARLOAD.
//
// Both answer the selection messages as File Manager does:
//   FM_GETSELCOUNT, FM_GETFILESEL      the short-name forms: only the items
//                                      that have an alias or an 8.3 name,
//                                      under that short name;
//   FM_GETSELCOUNTLFN, FM_GETFILESELLFN,
//   FM_GETFILESELLFNW                  the long-name forms: every item
//                                      under its long name;
// the ANSI forms convert to the ANSI code page with "?" for what does not
// convert, and only today's host answers FM_GETFILESELLFNW.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../../extension/fmhost.h"

namespace standin {

enum class Host { NT, Today };

struct MenuItem {
    UINT id = 0;
    std::string text;
    UINT state = 0; // GetMenuState flags
    bool separator = false;
};

class FileManager {
public:
    // Throws std::runtime_error, saying why, when the window cannot be made.
    explicit FileManager(Host host = Host::NT, const char *frameClass = FM_FRAME_CLASS);
    ~FileManager();
    FileManager(const FileManager &) = delete;
    FileManager &operator=(const FileManager &) = delete;

    HWND window() const { return hwnd_; }

    // Loads one extension: LoadLibrary, FMEVENT_LOAD, the menu under its
    // title, then FMEVENT_TOOLBARLOAD. False when the DLL cannot be loaded
    // or refuses, or (today's host) answers with the wrong dwSize.
    bool Load(const std::string &dllPath);
    void Unload();
    bool loaded() const { return proc_ != nullptr; }
    HMODULE module() const { return module_; }

    // The extension's callback, called directly.
    LONG Call(WPARAM event, LPARAM param);

    // The selection File Manager reports: long names in UTF-8, and for some
    // of them, by index, the alias that a volume with 8.3 names gives them.
    // count, when set, overrides the number of names for both counts; items
    // listed in unfilled are left untouched by every form of FM_GETFILESEL.
    // Items listed in unterminated fill the whole of szName with the first
    // 260 characters of their name, and no NUL, as a faulty host might.
    std::vector<std::string> selection;
    std::map<uint32_t, std::string> aliases;
    std::optional<uint32_t> count;
    std::set<uint32_t> unfilled;
    std::set<uint32_t> unterminated;
    uint32_t getSelCountCalls = 0;
    uint32_t getFileSelCalls = 0;
    uint32_t shortCountCalls = 0;   // of those, in the short-name forms
    uint32_t shortFileSelCalls = 0;

    // The menu as the host holds it.
    std::string menuTitle() const { return menuTitle_; }
    UINT menuDelta() const { return delta_; }
    std::vector<MenuItem> MenuItems() const;
    void OpenMenu();                 // FMEVENT_INITMENU in this host's form
    void ChooseItem(UINT position);  // the user picks the item at position

    // The user opens a file in a window, as today's File Manager handles
    // it before it starts the file's program: the window's folder, the
    // file's, becomes the process's current directory, and stays so.
    bool OpenFile(const std::string &file);

    // The toolbar, as the host built it from FMEVENT_TOOLBARLOAD.
    FMS_TOOLBARLOAD toolbar{};
    LONG toolbarResult = 0;
    HBITMAP buttonImage = nullptr;   // loaded from the module by idBitmap
    bool hasButton() const { return buttonImage != nullptr; }
    void ClickButton();

    // FMEVENT_HELPSTRING for one identifier; szHelp starts as preset.
    std::string Help(int idCommand, const char *preset = "");

    // The add-on list this host reloads from, and FM_RELOAD_EXTENSIONS.
    std::vector<std::string> AddOns() const;
    static std::string TodayProfilePath();
    uint32_t reloads = 0;
    // When set, a reload leaves the extension's module loaded (one more
    // reference that is never freed), as a DLL that pins itself stays in
    // File Manager until File Manager ends.
    bool keepModuleOnReload = false;
    void Pump(); // dispatches what was posted to the window

private:
    // The short-name forms' view of the selection: the indexes listed.
    std::vector<uint32_t> ShortNamed() const;
    static LRESULT CALLBACK WndProc(HWND, UINT, WPARAM, LPARAM);
    LRESULT OnMessage(UINT, WPARAM, LPARAM);
    void Reload();

    Host host_;
    HWND hwnd_ = nullptr;
    HMENU menuBar_ = nullptr;
    HMENU extMenu_ = nullptr;
    HMODULE module_ = nullptr;
    FM_EXT_PROC proc_ = nullptr;
    std::string menuTitle_;
    UINT delta_ = 0;
    std::string className_;
};

// UTF-8 and UTF-16, for names.
std::wstring Wide(const std::string &utf8);
std::string Utf8(const std::wstring &wide);
// A name in the ANSI code page, with "?" for what does not convert.
std::string Ansi(const std::string &utf8);

// This program's own folder, with a trailing backslash.
std::string ProgramFolder();

// The system's text for an error code, without the line break that ends it.
std::string SystemText(DWORD error);

// An export of module as a function pointer of the given type.
template <typename F> F Export(HMODULE module, const char *name)
{
    return reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

} // namespace standin
