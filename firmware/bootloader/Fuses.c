/* The fuse and lock bytes the boot loader needs, kept in the ELF file
   (sections .fuse and .lock) for a programmer to take from there:

   low  0x3F  8 MHz crystal (CKSEL 1111, CKOPT unprogrammed), start-up
              16K CK + 65 ms (SUT 11), brown-out detection at 4.0 V
              (BODEN and BODLEVEL programmed): no flash write at a failing
              supply;
   high 0xDA  boot section of 512 words from byte 0x1C00 (BOOTSZ 01), the
              reset vector in it (BOOTRST programmed), SPI programming on;
   lock 0xEF  SPM may not write the boot section (BLB1 mode 2). */
#include <avr/io.h>

FUSES = {
    .low = FUSE_BODLEVEL & FUSE_BODEN,
    .high = FUSE_SPIEN & FUSE_BOOTSZ1 & FUSE_BOOTRST,
};

LOCKBITS = BLB1_MODE_2;
