// The library that makes the shared precompiled header (cmake/pch.h); it has
// no code of its own.
