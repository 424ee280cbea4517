// Whether the exits of a program's children are kept for it to collect. A program started with
// the child signal ignored (some process managers and scripts start programs so) has the exit
// statuses of its children discarded, and could read none of them. A narrow interface of ours:
// Windows keeps a process's exit code for every handle, and its implementation does nothing.
#pragma once

namespace orbex::platform {

// Puts the child signal back to its default, so that exits are kept: called at a program's start,
// before it starts any child.
void keepChildExits();

}  // namespace orbex::platform
