/* The serial line to the host: the UART at 2400 baud 8N1 and the clock
   that tells how long the line has been quiet.

   The UART's own receive buffer is all the boot loader needs: its two-byte
   FIFO and its shift register hold the three bytes that 2400 baud can bring
   in the 9 ms of a page write. A host sends nothing meanwhile anyway: it
   waits for the page's reply. */
#ifndef TORVI_BOOT_LINE_H
#define TORVI_BOOT_LINE_H

#include <stdbool.h>
#include <stdint.h>

/* The clock: Timer1 counting F_CPU / 1024, 128 us a tick at 8 MHz; it
   wraps after 8.4 s, more than any span the boot loader measures. */
#define TICKS_PER_SECOND (F_CPU / 1024)
#define TICKS(milliseconds) ((uint16_t)((uint32_t)(milliseconds)*TICKS_PER_SECOND / 1000))

/* Sets up the UART and the clock and enables interrupts. */
void LineOpen(void);
/* Waits until the last byte has left the UART, then puts the UART, the
   clocks and the interrupts back as a reset leaves them. */
void LineClose(void);

/* The next byte received, if there is one; false also for a byte that
   came with a framing error, which is dropped. */
bool LineReceive(uint8_t* byte);
/* Sends `count` bytes of a text in the flash (PROGMEM); the receiver goes
   on meanwhile. */
void LineSend(const char* text, uint8_t count);

/* The clock's ticks. */
uint16_t LineNow(void);
/* Sleeps until the next interrupt: a byte, or the wake-up every 2 ms. */
void LineSleep(void);

#endif
