// The glibc calls that hand freed heap pages back and keep large blocks mapped on their own.
#include "base/FreedMemory.h"

#include <cstdlib> // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tandro {

void releaseFreedMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void keepLargeBlocksMapped()
{
#if defined(__GLIBC__)
    constexpr int mappedBlockSize = 1024 * 1024;
    mallopt(M_MMAP_THRESHOLD, mappedBlockSize);
#endif
}

} // namespace tandro
