// The runtime folder's upkeep: folders that belong to provider processes, the engine copy
// and its build identity.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessera::provider {

// Folders that a provider process names after its process id while it makes a new
// engine copy ("engine.partial-<pid>") or sets the old one aside ("engine.old-<pid>").
inline constexpr char kEngineCopyPrefix[] = "engine.partial-";
inline constexpr char kEngineOldPrefix[] = "engine.old-";
// The file in the engine copy that names the build it was copied from.
inline constexpr char kBuildIdentityFile[] = ".tessera-build";
// Each build's engine copy is the folder "engine-<build identity>" of the runtime folder.
inline constexpr char kEngineFolderPrefix[] = "engine-";
// The file in a process folder ("process-<pid>") that names the engine copy the process
// uses.
inline constexpr char kEngineInUseFile[] = "engine-in-use";

// Whether the entry name, one of the prefixes followed by a process id, belongs to a
// process that has ended. A name whose rest is no process id has no owner and counts as
// ended; this process's own names never do.
bool ownerHasEnded(const std::string& name, const std::string& prefix);

// Removes the entries of the folder that carry one of the prefixes and whose process has
// ended. A folder that cannot be listed, and removal errors, are passed over.
void removeFoldersOfEndedProcesses(const std::filesystem::path& folder,
                                   const std::vector<std::string>& prefixes);

// The build identity of an engine folder: a digest of the relative path, size and
// modification time of every file in it, so that any update of the shipped folder gives a
// new one.
std::string buildIdentity(const std::filesystem::path& engineFolder);

// The engine copy of the template's build for the process whose folder is
// `processFolder`: runtime/"engine-<identity>", made unless it is already a complete copy
// (it holds "tessera/qen.dll", "tessera/synhost.exe" and the identity). A new copy is made
// in a folder of its own and renamed into place, the identity written last, so that an
// interrupted copy is never taken for a complete one. The process folder records which
// copy the process uses; copies that no running process uses are removed, so a provider
// of another build never takes away the copy (drive d:, with its FIFOs and logs) of one
// that runs. Provider processes take turns at this through a lock file. Throws the file
// system's error when the copy cannot be made.
std::filesystem::path engineCopyFor(const std::filesystem::path& engineTemplate,
                                    const std::filesystem::path& runtime,
                                    const std::filesystem::path& processFolder);

// Fills an empty writable root from a prepared one: files of at least `linkFrom` bytes
// (the libraries Wine copied into its prefix, which it only reads) are linked, the rest
// (its registry, which it rewrites) copied, so that a root costs little disk and its
// writes never reach the prepared one's small files. Errors are the file system's.
void seedRoot(const std::filesystem::path& prepared, const std::filesystem::path& root,
              std::uintmax_t linkFrom = 256 * 1024);

}  // namespace tessera::provider
