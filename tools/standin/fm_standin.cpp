#include "fm_standin.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

namespace standin {

namespace {

constexpr UINT kNtDelta = 100;    // NT: offset of the first extension's items
constexpr UINT kTodayDelta = 700; // today: (7 + 0) * 100 for the first

const char *const kWindowTitle = "File Manager (stand-in)";

// Why the stand-in has no window, in the system's words.
std::string WindowFailure(const char *call, DWORD error)
{
    std::string reason = SystemText(error);
    return std::string("the stand-in File Manager has no window: ") + call + " failed with error " +
           std::to_string(error) + (reason.empty() ? "" : " (" + reason + ")");
}

} // namespace

std::wstring Wide(const std::string &utf8)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), n);
    return wide;
}

std::string Utf8(const std::wstring &wide)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::string Ansi(const std::string &utf8)
{
    std::wstring wide = Wide(utf8);
    int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), nullptr, 0, "?", nullptr);
    std::string ansi(size_t(n), '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()), ansi.data(), n, "?", nullptr);
    return ansi;
}

namespace {

// Whether every part of a path is an 8.3 name of its own.
bool Is83(const std::string &path)
{
    size_t begin = path.size() > 2 && path[1] == ':' ? 3 : 0;
    while (begin < path.size()) {
        size_t end = path.find('\\', begin);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(begin, end - begin);
        size_t dot = part.find('.');
        std::string base = part.substr(0, dot), ext = dot == std::string::npos ? "" : part.substr(dot + 1);
        if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos)
            return false;
        for (char c : base + ext)
            if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("_-~!#$%&'@^`{}()", c)) ||
                static_cast<unsigned char>(c) >= 0x80)
                return false;
        begin = end + 1;
    }
    return true;
}

} // namespace

std::string ProgramFolder()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    return s.substr(0, s.find_last_of('\\') + 1);
}

std::string SystemText(DWORD error)
{
    char text[512] = "";
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, sizeof text,
                   nullptr);
    std::string s = text;
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    return s;
}

FileManager::FileManager(Host host, const char *frameClass) : host_(host), className_(frameClass)
{
    WNDCLASSA wc{};
    wc.lpfnWndProc = WndProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    wc.lpszClassName = className_.c_str();
    if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        throw std::runtime_error(WindowFailure("RegisterClassA", GetLastError()));

    // Every selection message is answered by this window: without it, each
    // one sent to the handle comes back 0, as from a File Manager with
    // nothing selected, and a test of no selection would pass by accident.
    hwnd_ = CreateWindowA(className_.c_str(), kWindowTitle, WS_OVERLAPPEDWINDOW, 100, 100, 640, 480,
                          nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    if (!hwnd_)
        throw std::runtime_error(WindowFailure("CreateWindowA", GetLastError()));
    SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    menuBar_ = CreateMenu();
    SetMenu(hwnd_, menuBar_);
}

FileManager::~FileManager()
{
    Unload();
    if (hwnd_) {
        SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
    Pump();
}

bool FileManager::Load(const std::string &dllPath)
{
    Unload();
    module_ = LoadLibraryA(dllPath.c_str());
    if (!module_)
        return false;
    if (host_ == Host::Today)
        proc_ = Export<FM_EXT_PROC>(module_, "FMExtensionProcW");
    if (!proc_)
        proc_ = Export<FM_EXT_PROC>(module_, "FMExtensionProc");
    if (!proc_) {
        Unload();
        return false;
    }

    FMS_LOAD load;
    std::memset(&load, host_ == Host::Today ? 0xCC : 0, sizeof load); // today's host leaves dwSize unset
    delta_ = host_ == Host::Today ? kTodayDelta : kNtDelta;
    load.wMenuDelta = delta_;
    if (proc_(hwnd_, FMEVENT_LOAD, reinterpret_cast<LPARAM>(&load)) == 0 || !load.hMenu ||
        (host_ == Host::Today && load.dwSize != sizeof(FMS_LOAD))) {
        Unload();
        return false;
    }
    menuTitle_.assign(load.szMenuName, strnlen(load.szMenuName, MENU_TEXT_LEN));
    extMenu_ = load.hMenu;

    // The host renumbers the extension's items into its own range.
    int n = GetMenuItemCount(extMenu_);
    for (int pos = 0; pos < n; pos++) {
        UINT id = GetMenuItemID(extMenu_, pos);
        if (id == 0 || id == UINT(-1))
            continue; // separators stay
        char text[256] = "";
        GetMenuStringA(extMenu_, pos, text, sizeof text, MF_BYPOSITION);
        if (host_ == Host::Today) {
            DeleteMenu(extMenu_, pos, MF_BYPOSITION);
            InsertMenuA(extMenu_, pos, MF_BYPOSITION | MF_STRING, id % 100 + delta_, text);
        } else {
            UINT state = GetMenuState(extMenu_, pos, MF_BYPOSITION) & (MF_GRAYED | MF_DISABLED | MF_CHECKED);
            ModifyMenuA(extMenu_, pos, MF_BYPOSITION | MF_STRING | state, id + delta_, text);
        }
    }
    AppendMenuA(menuBar_, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(extMenu_), menuTitle_.c_str());
    DrawMenuBar(hwnd_);

    std::memset(&toolbar, 0, sizeof toolbar);
    if (host_ == Host::Today)
        toolbar.dwSize = sizeof(FMS_TOOLBARLOAD);
    toolbarResult = proc_(hwnd_, FMEVENT_TOOLBARLOAD, reinterpret_cast<LPARAM>(&toolbar));
    bool sizeOk = host_ == Host::NT || toolbar.dwSize == sizeof(FMS_TOOLBARLOAD);
    if (toolbarResult && sizeOk && toolbar.cButtons && toolbar.lpButtons && (toolbar.idBitmap || toolbar.hBitmap)) {
        buttonImage = toolbar.idBitmap ? LoadBitmapA(module_, MAKEINTRESOURCEA(toolbar.idBitmap)) : toolbar.hBitmap;
    }
    return true;
}

void FileManager::Unload()
{
    if (proc_)
        proc_(hwnd_, FMEVENT_UNLOAD, 0);
    if (extMenu_) {
        int n = GetMenuItemCount(menuBar_);
        for (int pos = 0; pos < n; pos++) {
            if (GetSubMenu(menuBar_, pos) == extMenu_) {
                RemoveMenu(menuBar_, pos, MF_BYPOSITION);
                break;
            }
        }
        DestroyMenu(extMenu_);
        extMenu_ = nullptr;
    }
    if (buttonImage && toolbar.idBitmap)
        DeleteObject(buttonImage);
    buttonImage = nullptr;
    if (module_)
        FreeLibrary(module_);
    module_ = nullptr;
    proc_ = nullptr;
    menuTitle_.clear();
}

LONG FileManager::Call(WPARAM event, LPARAM param)
{
    return proc_ ? proc_(hwnd_, event, param) : 0;
}

std::vector<MenuItem> FileManager::MenuItems() const
{
    std::vector<MenuItem> items;
    int n = extMenu_ ? GetMenuItemCount(extMenu_) : 0;
    for (int pos = 0; pos < n; pos++) {
        MenuItem item;
        item.id = GetMenuItemID(extMenu_, pos);
        item.state = GetMenuState(extMenu_, pos, MF_BYPOSITION);
        item.separator = (item.state & MF_SEPARATOR) != 0;
        char text[256] = "";
        GetMenuStringA(extMenu_, pos, text, sizeof text, MF_BYPOSITION);
        item.text = text;
        items.push_back(item);
    }
    return items;
}

void FileManager::OpenMenu()
{
    if (host_ == Host::Today) {
        Call(FMEVENT_INITMENU, reinterpret_cast<LPARAM>(extMenu_));
    } else {
        WORD handle = LOWORD(reinterpret_cast<UINT_PTR>(extMenu_));
        Call(FMEVENT_INITMENU, static_cast<LPARAM>(MAKELONG(delta_, handle)));
    }
}

void FileManager::ChooseItem(UINT position)
{
    UINT id = GetMenuItemID(extMenu_, position);
    SendMessageA(hwnd_, WM_COMMAND, MAKEWPARAM(id, 0), 0);
}

bool FileManager::OpenFile(const std::string &file)
{
    std::string folder = file.substr(0, file.find_last_of("\\/"));
    if (folder.size() == 2 && folder[1] == ':')
        folder += '\\';
    return SetCurrentDirectoryA(folder.c_str()) != FALSE;
}

void FileManager::ClickButton()
{
    // A button's command is the extension's own identifier, as for today's
    // host's menu items: it is sent without offset.
    if (hasButton())
        Call(toolbar.lpButtons[0].idCommand, 0);
}

std::string FileManager::Help(int idCommand, const char *preset)
{
    FMS_HELPSTRING help{};
    help.idCommand = idCommand;
    help.hMenu = extMenu_;
    std::strncpy(help.szHelp, preset, sizeof help.szHelp - 1);
    Call(FMEVENT_HELPSTRING, reinterpret_cast<LPARAM>(&help));
    return std::string(help.szHelp, strnlen(help.szHelp, sizeof help.szHelp));
}

std::string FileManager::TodayProfilePath()
{
    char appdata[MAX_PATH];
    DWORD n = GetEnvironmentVariableA("APPDATA", appdata, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        char windir[MAX_PATH];
        GetWindowsDirectoryA(windir, MAX_PATH);
        return std::string(windir) + "\\" FM_PROFILE_NAME;
    }
    std::string folder = std::string(appdata) + FM_PROFILE_FOLDER;
    DWORD attr = GetFileAttributesA(folder.c_str());
    if (attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY))
        return folder + "\\" FM_PROFILE_NAME;
    return std::string(appdata) + "\\" FM_PROFILE_NAME;
}

std::vector<std::string> FileManager::AddOns() const
{
    std::vector<std::string> paths;
    if (host_ == Host::Today) {
        std::string file = TodayProfilePath();
        std::vector<char> buf(32768);
        DWORD n = GetPrivateProfileSectionA(FM_PROFILE_ADDONS, buf.data(), DWORD(buf.size()), file.c_str());
        for (const char *p = buf.data(); p < buf.data() + n && *p; p += std::strlen(p) + 1) {
            const char *eq = std::strchr(p, '=');
            if (eq && paths.size() < 10)
                paths.emplace_back(eq + 1);
        }
        return paths;
    }
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, FM_ADDONS_KEY, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return paths;
    for (DWORD i = 0;; i++) {
        char name[256], value[MAX_PATH];
        DWORD nameLen = sizeof name, valueLen = sizeof value, type = 0;
        if (RegEnumValueA(key, i, name, &nameLen, nullptr, &type, reinterpret_cast<BYTE *>(value), &valueLen) !=
            ERROR_SUCCESS)
            break;
        if (type == REG_SZ)
            paths.emplace_back(value, strnlen(value, valueLen));
    }
    RegCloseKey(key);
    return paths;
}

std::vector<uint32_t> FileManager::ShortNamed() const
{
    std::vector<uint32_t> listed;
    for (uint32_t i = 0; i < selection.size(); i++)
        if (aliases.count(i) || Is83(selection[i]))
            listed.push_back(i);
    return listed;
}

void FileManager::Reload()
{
    reloads++;
    HMODULE kept = nullptr;
    if (keepModuleOnReload && module_)
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCSTR>(module_), &kept);
    Unload();
    for (const std::string &path : AddOns()) {
        if (Load(path))
            break; // one extension slot is all the tests need
    }
}

void FileManager::Pump()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

LRESULT CALLBACK FileManager::WndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    auto *self = reinterpret_cast<FileManager *>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (self)
        return self->OnMessage(msg, wParam, lParam);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

LRESULT FileManager::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    switch (msg) {
    case FM_GETSELCOUNT:
        getSelCountCalls++;
        shortCountCalls++;
        return count ? *count : static_cast<uint32_t>(ShortNamed().size());
    case FM_GETSELCOUNTLFN:
        getSelCountCalls++;
        return count ? *count : static_cast<uint32_t>(selection.size());
    case FM_GETFILESEL:
    case FM_GETFILESELLFN:
    case FM_GETFILESELLFNW: {
        if (msg == FM_GETFILESELLFNW && host_ == Host::NT)
            return 0; // not part of NT's interface: nothing is filled in
        getFileSelCalls++;
        if (msg == FM_GETFILESEL)
            shortFileSelCalls++;
        auto index = static_cast<uint32_t>(wParam);
        std::string name;
        if (msg == FM_GETFILESEL) {
            std::vector<uint32_t> listed = ShortNamed();
            if (index < listed.size()) {
                auto alias = aliases.find(listed[index]);
                name = alias != aliases.end() ? alias->second : selection[listed[index]];
                index = listed[index];
            } else {
                index = UINT32_MAX;
            }
        } else if (index < selection.size()) {
            name = selection[index];
        }
        if (unfilled.count(index) == 0) {
            size_t room = unterminated.count(index) ? MAX_PATH : MAX_PATH - 1;
            if (msg == FM_GETFILESELLFNW) {
                auto *item = reinterpret_cast<FMS_GETFILESELW *>(lParam);
                std::memset(item, 0, sizeof *item);
                std::wcsncpy(item->szName, Wide(name).c_str(), room);
            } else {
                auto *item = reinterpret_cast<FMS_GETFILESEL *>(lParam);
                std::memset(item, 0, sizeof *item);
                std::strncpy(item->szName, Ansi(name).c_str(), room);
            }
        }
        return host_ == Host::Today ? static_cast<LRESULT>(wParam) : 0;
    }
    case FM_RELOAD_EXTENSIONS:
        Reload();
        return 0;
    case WM_COMMAND: {
        UINT id = LOWORD(wParam);
        if (extMenu_ && id > delta_ && id < delta_ + 100)
            Call(host_ == Host::Today ? id % 100 : id - delta_, 0);
        return 0;
    }
    default:
        return DefWindowProcA(hwnd_, msg, wParam, lParam);
    }
}

} // namespace standin
