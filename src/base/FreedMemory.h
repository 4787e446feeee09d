#pragma once

namespace tandro {

// Hands the heap's free pages back to the system. The C library keeps memory
// that was freed for later allocations, so after a large answer the process
// would go on holding hundreds of megabytes it no longer uses. It walks the
// whole heap under the allocator's lock: call it at idle, never on a hot path.
// Does nothing where the C library has no such call.
void releaseFreedMemory();

} // namespace tandro
