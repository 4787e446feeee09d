// The macro naming a loadable module's one exported factory after the build that made it.
#pragma once

#include "base/ModuleBuildId.h"

// A loadable module exports one symbol, its factory, under a name that
// carries the id of the build that made it: "tandro_secret_store_backend"
// becomes "tandro_secret_store_backend_b1f…". The program looks for the name
// with its own id (loadable::resolve), so a module of another build (a stale
// copy, a module of the sanitizer build beside a Release program) has no
// factory it knows and is refused like a missing module, before any of its
// code runs: the file's dynamic symbol table is read as data before it is
// loaded (base/ElfExports.h).
#define TANDRO_MODULE_JOIN_(name, id) name##_##id
#define TANDRO_MODULE_JOIN(name, id) TANDRO_MODULE_JOIN_(name, id)
#define TANDRO_MODULE_TEXT_(id) #id
#define TANDRO_MODULE_TEXT(id) TANDRO_MODULE_TEXT_(id)

// The exported name of the factory called `name` in code.
#define TANDRO_MODULE_FACTORY(name) TANDRO_MODULE_JOIN(name, TANDRO_MODULE_BUILD_ID)

// The build's id as text.
#define TANDRO_MODULE_BUILD_ID_TEXT TANDRO_MODULE_TEXT(TANDRO_MODULE_BUILD_ID)
