// The ELF loader, over elfutils' libelf: what avr-gcc's linker writes is
// read as it is. It takes what "avr-objcopy -O ihex -j .text -j .data"
// would take, and any other section of the flash as well: every section
// that is loaded and has contents in the file, at its load address (LMA),
// where its segment puts it. The AVR's other memories (RAM, EEPROM, fuses,
// lock bits, signature) lie at 0x800000 and above in its ELF files; the
// boot loader writes the flash only, so their sections are left out.
#include <gelf.h>
#include <libelf.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "flasher/FirmwareImage.h"
#include "flasher/RecordLine.h"

namespace {

// Where the AVR's memories other than the flash begin in its ELF files.
constexpr GElf_Addr AVR_OTHER_MEMORIES = 0x800000;
// Far above any ELF file that avr-gcc writes for this device, debugging
// information included.
constexpr size_t MAX_ELF_BYTES = 64u << 20;
// The record size of the Intel HEX that avr-objcopy makes of a section:
// the page range is taken as from that file.
constexpr unsigned OBJCOPY_RECORD_BYTES = 16;

struct CSection {
    const char* name;
    GElf_Addr address;
    const unsigned char* bytes;
    size_t size;
};

// Why the bytes are no ELF file the device can take, as one line.
struct CRefusal {
    const char* error = nullptr;
    char reason[REASON_TEXT_SIZE] = "";

    bool Refuse(const char* text, const char* format, ...) __attribute__((format(printf, 3, 4)))
    {
        error = text;
        va_list arguments;
        va_start(arguments, format);
        vsnprintf(reason, sizeof reason, format, arguments);
        va_end(arguments);
        return false;
    }
    // A part of the file that libelf cannot read.
    bool Damaged(const char* part)
    {
        return Refuse(WRONG_FORMAT, "the ELF file is damaged: %s cannot be read (%s)", part,
                      elf_errmsg(-1));
    }
};

const char* MachineName(unsigned machine)
{
    switch (machine) {
    case EM_NONE:
        return "no machine";
    case EM_386:
        return "x86";
    case EM_ARM:
        return "ARM";
    case EM_X86_64:
        return "x86-64";
    case EM_AARCH64:
        return "AArch64";
    case EM_RISCV:
        return "RISC-V";
    case EM_MSP430:
        return "MSP430";
    default:
        return "another machine";
    }
}

bool IsAvrProgram(Elf* elf, CRefusal& refusal)
{
    if (gelf_getclass(elf) == ELFCLASS64)
        return refusal.Refuse(WRONG_FORMAT,
                              "the ELF file is a 64-bit program (ELFCLASS64), as a host's are, "
                              "not firmware for the TORVI's AVR: build it with avr-gcc");
    GElf_Ehdr header;
    if (gelf_getclass(elf) != ELFCLASS32 || !gelf_getehdr(elf, &header))
        return refusal.Damaged("its header");
    if (header.e_machine != EM_AVR)
        return refusal.Refuse(WRONG_FORMAT,
                              "the ELF file is for machine %u (%s), not for the AVR (%u) of the "
                              "TORVI: build the firmware with avr-gcc",
                              unsigned(header.e_machine), MachineName(header.e_machine),
                              unsigned(EM_AVR));
    return true;
}

// A section's load address: where the loadable segment that holds its
// bytes puts them, else its own address, as objcopy takes it.
GElf_Addr LoadAddress(const GElf_Shdr& section, const std::vector<GElf_Phdr>& segments)
{
    for (const GElf_Phdr& segment : segments)
        if (section.sh_offset >= segment.p_offset &&
            section.sh_offset + section.sh_size <= segment.p_offset + segment.p_filesz)
            return segment.p_paddr + (section.sh_offset - segment.p_offset);
    return section.sh_addr;
}

bool LoadSegments(Elf* elf, std::vector<GElf_Phdr>& segments, CRefusal& refusal)
{
    size_t count = 0;
    if (elf_getphdrnum(elf, &count) != 0)
        return refusal.Damaged("its program headers");
    for (size_t i = 0; i < count; ++i) {
        GElf_Phdr segment;
        if (!gelf_getphdr(elf, int(i), &segment))
            return refusal.Damaged("a program header");
        if (segment.p_type == PT_LOAD && segment.p_filesz > 0)
            segments.push_back(segment);
    }
    return true;
}

bool FitsTheDevice(const CSection& section, CRefusal& refusal)
{
    if (section.address + section.size <= RECORD_END_LIMIT)
        return true;
    return refusal.Refuse(SIZE_ERROR,
                          "the ELF file's section %s of %zu bytes at 0x%04llX ends beyond "
                          "0x%04X, the last byte of the device's image that the firmware may "
                          "set",
                          section.name, section.size, (unsigned long long)section.address,
                          RECORD_END_LIMIT - 1);
}

// The sections of the flash, each within the device's pages.
bool FlashSections(Elf* elf, std::vector<CSection>& sections, CRefusal& refusal)
{
    std::vector<GElf_Phdr> segments;
    size_t names = 0;
    if (!LoadSegments(elf, segments, refusal))
        return false;
    if (elf_getshdrstrndx(elf, &names) != 0)
        return refusal.Damaged("its section names");
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr header;
        if (!gelf_getshdr(scn, &header))
            return refusal.Damaged("a section header");
        if ((header.sh_flags & SHF_ALLOC) == 0 || header.sh_type == SHT_NOBITS ||
            header.sh_size == 0)
            continue;
        GElf_Addr address = LoadAddress(header, segments);
        if (address >= AVR_OTHER_MEMORIES)
            continue;
        const char* name = elf_strptr(elf, names, header.sh_name);
        if (!name)
            name = "?";
        Elf_Data* data = elf_rawdata(scn, nullptr);
        if (!data || data->d_size != header.sh_size || !data->d_buf)
            return refusal.Damaged("the contents of a section");
        CSection section = {name, address, (const unsigned char*)data->d_buf, data->d_size};
        if (!FitsTheDevice(section, refusal))
            return false;
        sections.push_back(section);
    }
    if (sections.empty())
        return refusal.Refuse(WRONG_FORMAT,
                              "the ELF file holds nothing for the flash: no loaded section with "
                              "contents (.text, .data) below 0x800000");
    return true;
}

// The whole file, within MAX_ELF_BYTES.
bool ReadWhole(FILE* file, std::string& bytes, CRefusal& refusal)
{
    char buffer[65536];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, file)) > 0 && bytes.size() <= MAX_ELF_BYTES)
        bytes.append(buffer, count);
    int error = ferror(file) ? errno : 0;
    if (error != 0)
        return refusal.Refuse(WRONG_FORMAT, "the ELF file cannot be read: %s", strerror(error));
    if (bytes.size() > MAX_ELF_BYTES)
        return refusal.Refuse(WRONG_FORMAT, "the ELF file is larger than %zu MiB",
                              MAX_ELF_BYTES >> 20);
    return true;
}

}  // namespace

bool ReadElfImage(FILE* file, const char* path, CFirmwareLoad& load)
{
    CRefusal refusal;
    std::string bytes;
    if (!ReadWhole(file, bytes, refusal))
        return load.Refuse(path, refusal.error, refusal.reason);
    elf_version(EV_CURRENT);
    Elf* elf = elf_memory(&bytes[0], bytes.size());
    std::vector<CSection> sections;
    bool taken = false;
    if (!elf || elf_kind(elf) != ELF_K_ELF) {
        int error = elf_errno();
        refusal.Refuse(WRONG_FORMAT, "the ELF file cannot be read: %s",
                       error != 0 ? elf_errmsg(error) : "its header is cut short or damaged");
    } else {
        taken = IsAvrProgram(elf, refusal) && FlashSections(elf, sections, refusal);
    }
    if (taken) {
        // As the Intel HEX that avr-objcopy makes of it: its end-of-file
        // record puts page 0 into the range, and its records of 16 bytes
        // the rest.
        load.image.startPage = 0;
        for (const CSection& section : sections) {
            unsigned address = unsigned(section.address), size = unsigned(section.size);
            // A record of 16 bytes adds the page it begins in.
            unsigned lastRecord =
                address + (size - 1) / OBJCOPY_RECORD_BYTES * OBJCOPY_RECORD_BYTES;
            load.image.endPage = std::max(load.image.endPage, PageOf(lastRecord));
            load.Place(address, section.bytes, size);
        }
    }
    elf_end(elf);
    return taken ? load.Loaded() : load.Refuse(path, refusal.error, refusal.reason);
}
