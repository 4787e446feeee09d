// A module of another build whose constructor leaves a mark (the file named
// by TANDRO_TEST_MODULE_MARK): the program must refuse it before the loader
// runs any of its code, so the mark never appears.
#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void leaveMark()
{
    if (const char *path = std::getenv("TANDRO_TEST_MODULE_MARK")) {
        if (FILE *mark = std::fopen(path, "w"))
            std::fclose(mark);
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) void *tandro_secret_store_backend_bmarking();

extern "C" __attribute__((visibility("default"))) void *tandro_secret_store_backend_bmarking()
{
    return nullptr;
}
