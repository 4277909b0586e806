// Files and profile entries of the test prefix.
#pragma once

#include <windows.h>

#include <optional>
#include <vector>
#include <string>

namespace zvtest {

std::string WindowsFolder();     // with no trailing backslash
std::string HandOffFile();       // zv.ini in the Windows folder
std::optional<std::string> ReadBytes(const std::string &path);
void WriteBytes(const std::string &path, const std::string &bytes);
bool Exists(const std::string &path);

// Drops this process's cached copy of a profile file, so that what is read
// next, or from outside, is what is on disk.
void FlushProfile(const char *file);

// WIN.INI [Zolvane] Path: a value, or none at all.
void SetEditorPath(const std::optional<std::string> &path);

// A new, empty folder of the test's own.
std::string FreshFolder(const std::string &name);

} // namespace zvtest
