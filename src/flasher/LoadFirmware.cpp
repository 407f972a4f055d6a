#include "flasher/LoadFirmware.h"

#include "flasher/OtherFormat.h"

namespace {

// The format is told by the file's first bytes, never by its name.
bool ReadImage(FILE* file, const char* path, CFirmwareLoad& load)
{
    switch (FormatOf(file)) {
    case FileFormat::Elf:
        return ReadElfImage(file, path, load);
    case FileFormat::SRecords:
        return ReadSRecordImage(file, path, load);
    case FileFormat::IntelHexOrText:
    case FileFormat::Binary:
        break;
    }
    return ReadHexImage(file, path, load);
}

}  // namespace

CFirmwareLoad LoadFirmware(const char* path)
{
    CFirmwareLoad load;
    if (path[0] == '\0') {
        load.Refuse(path, nullptr);
        return load;
    }
    char reason[REASON_TEXT_SIZE];
    FILE* file = OpenTextFile(path, reason, sizeof reason);
    if (!file) {
        load.Refuse(path, nullptr, reason);
        return load;
    }
    return LoadFirmwareFrom(file, path);
}

CFirmwareLoad LoadFirmwareFrom(FILE* file, const char* path)
{
    CFirmwareLoad load;
    ReadImage(file, path, load);
    fclose(file);
    return load;
}
