// What the stand-in editor received, as it records it (see
// zolvane_standin.cpp), and how a caller points it at a record file.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace standin {

struct EditorRecord {
    std::string program;            // the program that was started
    std::string command;            // its whole command line
    std::string count;              // "Count" as read back
    std::vector<std::string> names; // keys "0" .. count - 1 as read back
};

// The stand-in editor beside this program.
std::string StandInEditor();

// Tells editors started from now on to record into a file beside this
// program, removed first; returns its path.
std::string PrepareEditorRecord();

// Waits for the editor's record until it can be read, for up to a minute;
// empty when there is none by then.
std::optional<EditorRecord> WaitForEditorRecord(const std::string &path);

} // namespace standin
