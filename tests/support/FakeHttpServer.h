// The fake HTTP server under the name tests include it by; it lives beside the stand-in backend.
#pragma once

// The fake HTTP server lives beside the stand-in backend, which serves from
// it too; tests keep reaching it under this name.
#include "standin/FakeHttpServer.h"
