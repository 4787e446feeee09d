// Giving freed heap memory back to the system at idle, and letting long texts grow without being copied.
#pragma once

namespace tandro {

// Hands the heap's free pages back to the system. The C library keeps memory
// that was freed for later allocations, so after a large answer the process
// would go on holding hundreds of megabytes it no longer uses. It walks the
// whole heap under the allocator's lock: call it at idle, never on a hot path.
// Does nothing where the C library has no such call.
void releaseFreedMemory();

// Gives every block of a mebibyte or more pages of its own, for the life of
// the process: such a block, a long answer's text, grows by having its pages
// remapped, in a moment whatever its size, rather than by being copied into a
// new block, page by page, on the main thread. glibc otherwise raises that
// size each time it frees a large block (up to 32 MiB), so that after the
// first long answer every later one is copied whole each time it outgrows
// its block. Call it once, first thing in the program. Does nothing where the
// C library has no such setting.
void keepLargeBlocksMapped();

} // namespace tandro
