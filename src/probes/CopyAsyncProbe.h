#pragma once
// "--copy-async-probe": the crash-safe copy against throw-away folders, in nine sections (the main
// thread during a slow copy, reservations, concurrent copies, errors, cancellation, same-folder
// copies and imports, clone parity, locked files, the journal after a killed child). Its other
// modes copy one file ("--child") and drive the kill test ("--kill-test").
#include <cstdint>
#include <string>
#include <vector>

namespace CopyAsyncProbe {

// The words after the option; 0 when every check passed, 1 otherwise, 2 for refused options.
int32_t run(const std::vector<std::string>& arguments);

// "--child <src> <dstFolder> <journalFolder>": one copy without cloning, journaled. The variable
// TAMBRELIX_COPY_KILL_AT ("journal:0", "data:<bytes>", "rename:0") makes the child kill itself
// with SIGKILL at that point of the copy. 0 copied, 1 failed, 2 fewer than 4 words.
int32_t runChild(const std::vector<std::string>& arguments);

}  // namespace CopyAsyncProbe
