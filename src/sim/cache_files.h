// The few file operations the cache of synthetic fingers needs, each system
// in a file of its own (cache_files_posix.cpp, cache_files_win32.cpp). Paths
// are UTF-8 with '/' between their parts; failures are answered, never
// thrown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace livescan::sim::cache_files {

// The environment variable `name`, nullopt when it is not set.
std::optional<std::string> Environment(const char* name);

// The user's folder for caches: XDG_CACHE_HOME (when absolute) or
// ~/.cache on Linux, LOCALAPPDATA on Windows. Empty when there is none.
std::string UserCacheFolder();

// Makes `folder` and any parent it lacks; true when it is there afterwards.
bool MakeFolders(const std::string& folder);

// The whole file, when it can be read and holds at most `limit` bytes.
std::optional<std::vector<std::uint8_t>> ReadWhole(const std::string& path, std::size_t limit);

// Writes `size` bytes as folder/name: into a new file of a name no other
// writer uses, then renamed over folder/name, so that a reader finds the old
// file or the whole new one, never a part, and two writers at once leave one
// whole file. False, and nothing left behind, when it cannot be done.
bool WriteWhole(const std::string& folder, const std::string& name, const void* data, std::size_t size);

struct Entry {
    std::string name;
    std::int64_t modified = 0;  // in the system's own units: only compared
};
// The files in `folder` whose names end in `suffix`.
std::vector<Entry> List(const std::string& folder, const std::string& suffix);

// Marks the file as used now (its modification time).
void Touch(const std::string& path);
// Removes the file; false when it is not removed (in use, already gone).
bool Remove(const std::string& path);

}  // namespace livescan::sim::cache_files
