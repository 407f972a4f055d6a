/* The units of the flasher's link as the boot loader sees them. */
#ifndef TORVI_BOOT_LINK_H
#define TORVI_BOOT_LINK_H

#include <avr/io.h>

/* The connect request and the boot loader's answer to it. */
#define CONNECT_REQUEST "Flash"
#define CONNECT_REQUEST_SIZE 5
#define CONNECT_ANSWER "TORVI"
#define CONNECT_ANSWER_SIZE 5

/* A page frame: the page number, the page's 64 bytes, then the CRC-16/ARC
   of those 65 bytes, low byte first. The end frame is 67 bytes of 0xFF. */
#define PAGE_SIZE SPM_PAGESIZE /* 64 */
#define FRAME_SIZE (1 + PAGE_SIZE + 2)
#define CRC_OFFSET (1 + PAGE_SIZE)
#define END_FRAME_FILL 0xFF
/* What erased flash reads. */
#define ERASED 0xFF

/* The page replies. */
#define REPLY_ACCEPTED "OK"
#define REPLY_BAD_CHECK "CK"
#define REPLY_REFUSED "ER"
#define REPLY_SIZE 2

/* The application area: the flash below the 1 KB boot section, 112 pages.
   A frame for a page from 112 on is answered "OK" without a write when its
   64 bytes are all 0x00 or all 0xFF, and "ER" otherwise. */
#define BOOT_SECTION_START 0x1C00
#define APPLICATION_PAGES (BOOT_SECTION_START / PAGE_SIZE)

#endif
