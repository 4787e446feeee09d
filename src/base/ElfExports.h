// Whether a shared library exports a symbol, read as data so none of its code runs before the check.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Reads a shared library's dynamic symbol table as data, without loading it:
// whether the file defines and exports a symbol. A loadable module is checked
// this way before the loader runs any of its code (base/LoadableModule.h).
namespace tandro::elf {

// Whether the 64-bit little-endian ELF shared object at path exports a
// defined function or object named symbol. An error text (not an ELF shared
// object, or a table that does not fit the file) when it cannot be read;
// false when it reads fine and has no such symbol.
struct ExportCheck {
    bool exported = false;
    std::optional<QString> error;
};
ExportCheck exportsSymbol(const QString &path, const QByteArray &symbol);
// The same over the file's bytes.
ExportCheck exportsSymbolIn(const QByteArray &file, const QByteArray &symbol);

} // namespace tandro::elf
