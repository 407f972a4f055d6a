/* Writing one page of the application area with SPM. */
#ifndef TORVI_BOOT_PAGE_WRITE_H
#define TORVI_BOOT_PAGE_WRITE_H

#include <stdbool.h>
#include <stdint.h>

/* Erases page `page` (below APPLICATION_PAGES), writes the 64 bytes of
   `data` into it and reads it back: true when the flash holds them. */
bool PageWrite(uint8_t page, const uint8_t* data);

/* Whether the application area holds a program: its reset vector is not
   erased flash. */
bool ApplicationPresent(void);

#endif
