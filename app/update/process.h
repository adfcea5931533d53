// Child processes of the updater.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace tessera::app {

// Runs the tool at `path` with `arguments`, its standard error a pipe and its standard
// input and output this process's own, and waits for it. The pipe is read while the tool
// runs, so a tool that writes more than a pipe holds cannot stall. Returns when the tool
// ends with status 0; otherwise throws an UpdateError of `domain` and code 1 whose
// message is the trimmed error output, or "PATH failed with exit code N." when that is
// empty or not UTF-8. A tool that cannot be started throws a posix error.
void runTool(const std::string& path, const std::vector<std::string>& arguments,
             const char* domain);

// Starts `path` with `arguments` without waiting for it and without redirecting anything;
// returns its process id or throws a posix error.
pid_t startDetached(const std::string& path, const std::vector<std::string>& arguments);

}  // namespace tessera::app
