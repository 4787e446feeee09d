// A bounds-checked reader of an ELF file's dynamic symbol table, looking for one exported symbol.
#include "base/ElfExports.h"

#include <QFile>

#include <cstring>
#include <elf.h>

namespace tandro::elf {

namespace {

// A view of the file with every read bounded by its size.
class Bytes {
public:
    explicit Bytes(const QByteArray &data) : m_data(data) {}
    template <typename T>
    bool read(quint64 offset, T &out) const
    {
        // Compares with the bytes left instead of adding to offset, since a sum could wrap around.
        // With 100 bytes, offset 90 and a 24-byte type, 10 is less than 24 and the read is
        // refused.
        if (offset > quint64(m_data.size()) || quint64(m_data.size()) - offset < sizeof(T))
            return false;
        // Copied because an offset taken from the file need not be aligned for T.
        std::memcpy(&out, m_data.constData() + offset, sizeof(T));
        return true;
    }
    bool fits(quint64 offset, quint64 size) const
    {
        return offset <= quint64(m_data.size()) && size <= quint64(m_data.size()) - offset;
    }
    // Unchecked: the caller must have passed the range through fits() first.
    const char *at(quint64 offset) const { return m_data.constData() + offset; }

private:
    // A reference, so the byte array must outlive this view.
    const QByteArray &m_data;
};

ExportCheck failed(const QString &why)
{
    return ExportCheck{false, why};
}

} // namespace

ExportCheck exportsSymbolIn(const QByteArray &file, const QByteArray &symbol)
{
    const Bytes bytes(file);
    Elf64_Ehdr header{};
    if (!bytes.read(0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0)
        return failed(QStringLiteral("not an ELF file"));
    // The fields are copied into the Elf64 structs without byte swapping, so the later checks mean
    // something only for this class and byte order.
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB)
        return failed(QStringLiteral("not a 64-bit little-endian ELF file"));
    if (header.e_type != ET_DYN)
        return failed(QStringLiteral("not a shared object"));
    // The loop below steps by sizeof(Elf64_Shdr), so the file's own entry size must agree.
    if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0)
        return failed(QStringLiteral("no section table"));
    // Once the whole table is known to fit, the section read in the loop cannot fail, and its
    // result is not tested.
    if (!bytes.fits(header.e_shoff, quint64(header.e_shnum) * sizeof(Elf64_Shdr)))
        return failed(QStringLiteral("the section table lies outside the file"));

    for (quint16 i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr symbols{};
        bytes.read(header.e_shoff + quint64(i) * sizeof(Elf64_Shdr), symbols);
        if (symbols.sh_type != SHT_DYNSYM)
            continue;
        Elf64_Shdr names{};
        // The order matters: the link is checked as an index before it is read, and names is
        // filled before its type and range are used.
        if (symbols.sh_link >= header.e_shnum
            || !bytes.read(header.e_shoff + quint64(symbols.sh_link) * sizeof(Elf64_Shdr), names)
            || names.sh_type != SHT_STRTAB || !bytes.fits(names.sh_offset, names.sh_size)
            || symbols.sh_entsize != sizeof(Elf64_Sym) || !bytes.fits(symbols.sh_offset, symbols.sh_size))
            return failed(QStringLiteral("the dynamic symbol table does not fit the file"));
        // Division rounds down, so a partial last entry is left out and each read below stays
        // inside the checked range.
        const quint64 count = symbols.sh_size / sizeof(Elf64_Sym);
        for (quint64 n = 0; n < count; ++n) {
            Elf64_Sym entry{};
            bytes.read(symbols.sh_offset + n * sizeof(Elf64_Sym), entry);
            const unsigned char binding = ELF64_ST_BIND(entry.st_info);
            const unsigned char type = ELF64_ST_TYPE(entry.st_info);
            // An undefined section index marks an import, not an export. The st_name test also
            // keeps the subtraction below from wrapping.
            if (entry.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)
                || (type != STT_FUNC && type != STT_OBJECT) || entry.st_name >= names.sh_size)
                continue;
            // The name ends at its terminator, within the string table.
            const quint64 room = names.sh_size - entry.st_name;
            // Comparing one byte more than the name includes the terminator, so "init" does not
            // match "init_v2". With room 5, the 4 letters and their terminator just fit.
            if (quint64(symbol.size()) < room && std::memcmp(bytes.at(names.sh_offset + entry.st_name), symbol.constData(),
                                                             size_t(symbol.size()) + 1) == 0)
                return ExportCheck{true, std::nullopt};
        }
        // The table was readable but has no such symbol: not exported, and no error. The search
        // ends with the first dynamic symbol table.
        return ExportCheck{};
    }
    return failed(QStringLiteral("no dynamic symbol table"));
}

ExportCheck exportsSymbol(const QString &path, const QByteArray &symbol)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failed(file.errorString());
    // Mapped, not read: a module is a few megabytes, of which the tables are a sliver.
    const qint64 size = file.size();
    uchar *mapped = size > 0 ? file.map(0, size) : nullptr;
    if (!mapped)
        return failed(size > 0 ? file.errorString() : QStringLiteral("an empty file"));
    // The array borrows the mapping without copying, so it may be used only until unmap. The
    // result holds no pointer into it and can be returned afterwards.
    const QByteArray view = QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), size);
    ExportCheck check = exportsSymbolIn(view, symbol);
    file.unmap(mapped);
    return check;
}

} // namespace tandro::elf
