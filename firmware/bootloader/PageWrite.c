/* SPM as the datasheet gives it: erase the page, fill the temporary page
   buffer, write it, then enable the read-while-write section again before
   reading it back. Erase and write take about 4 ms each; the CPU runs on in
   the boot section meanwhile, and the UART's interrupt goes on receiving. */
#include "PageWrite.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/pgmspace.h>

#include "Link.h"

/* One SPM instruction with `command` in SPMCR, Z = `address` and r1:r0 =
   `word`, then the wait until it is done. SPM must follow the write of
   SPMCR within four cycles, so no interrupt may come between them; the
   wait keeps interrupts on. */
static void Spm(uint8_t command, uint16_t address, uint16_t word)
{
    cli();
    __asm__ volatile("movw r0, %[word]\n\t"
                     "out %[spmcr], %[command]\n\t"
                     "spm\n\t"
                     "clr r1\n\t"
                     :
                     : [word] "r"(word), [spmcr] "I"(_SFR_IO_ADDR(SPMCR)), [command] "r"(command),
                       "z"(address)
                     : "r0");
    sei();
    while (SPMCR & _BV(SPMEN)) {}
}

/* A call of its own: inlined into the frame's handling it would make that
   save more registers, and the boot loader must fit its section. */
bool __attribute__((noinline)) PageWrite(uint8_t page, const uint8_t* data)
{
    const uint16_t address = (uint16_t)page * PAGE_SIZE;
    Spm(_BV(PGERS) | _BV(SPMEN), address, 0);
    for (uint8_t i = 0; i < PAGE_SIZE; i += 2)
        Spm(_BV(SPMEN), address + i, data[i] | (uint16_t)data[i + 1] << 8);
    Spm(_BV(PGWRT) | _BV(SPMEN), address, 0);
    Spm(_BV(RWWSRE) | _BV(SPMEN), address, 0);
    for (uint8_t i = 0; i < PAGE_SIZE; ++i) {
        if (pgm_read_byte(address + i) != data[i])
            return false;
    }
    return true;
}

bool ApplicationPresent(void)
{
    return pgm_read_word(0) != 0xFFFF;
}
