// A firmware file as the loader read it: the image a run sends, its page
// range, which bytes the file set, and on a refusal the texts that say why.
// The loader knows no flasher and no view: it fills this value, and the
// flasher takes it over and reports it.
#ifndef TORVI_FIRMWARE_IMAGE_H
#define TORVI_FIRMWARE_IMAGE_H

#include <cstdio>

#include "flasher/LinkTimings.h"
#include "flasher/TextFile.h"

constexpr unsigned PAGE_COUNT = 144;
constexpr unsigned IMAGE_SIZE = PAGE_SIZE * PAGE_COUNT;
constexpr unsigned LAST_PAGE = PAGE_COUNT - 1;
// The start of the page range before any record: above every page that a
// 16-bit address can give, so that the first record lowers it.
constexpr unsigned NO_PAGE_YET = 8192;
// Room for the missing-file text around a whole path.
constexpr unsigned LOAD_ERROR_SIZE = PATH_SIZE + 32;

struct CFirmwareImage {
    // What no record of the file sets is a zero byte.
    unsigned char bytes[IMAGE_SIZE] = {};
    unsigned startPage = NO_PAGE_YET;
    unsigned endPage = 0;
    // The bytes that a data record (an ELF section) of the file set.
    bool held[IMAGE_SIZE] = {};
};

// The record that ends a file of records, as a reason names it.
struct CEndRecord {
    const char* name;
    const char* text;
};

// One load: the image as far as the file was read (after a refusal, the
// records that passed before the refused one), and whether it was taken.
struct CFirmwareLoad {
    // The file was read through its end and every record passed.
    bool Loaded();
    // Refuses the file with the error text `error`, or with the
    // missing-file text for `path` when `error` is null, and `reason` if
    // there is one. Always false.
    bool Refuse(const char* path, const char* error, const char* reason = nullptr);
    // The open `file`, named `path`, ended before its end record `end`:
    // refused with the missing-file text and a reason that says what the
    // file lacks.
    bool RefuseAtEnd(FILE* file, const char* path, const CEndRecord& end);
    // A data record sets `count` bytes at `address`.
    void Place(unsigned address, const unsigned char* bytes, unsigned count);

    bool loaded = false;
    CFirmwareImage image;
    // After a refusal: the error text, and why (empty when there is no
    // more to say).
    char error[LOAD_ERROR_SIZE] = "";
    char reason[REASON_TEXT_SIZE] = "";
};

// The readers of the formats, each of an open file at its beginning, named
// `path` in the texts; the caller closes the file.
bool ReadHexImage(FILE* file, const char* path, CFirmwareLoad& load);
bool ReadSRecordImage(FILE* file, const char* path, CFirmwareLoad& load);
bool ReadElfImage(FILE* file, const char* path, CFirmwareLoad& load);

#endif
