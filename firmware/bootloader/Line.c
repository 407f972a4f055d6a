/* The UART and the clocks of the boot loader. */
#include "Line.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <avr/sleep.h>

#define BAUD 2400
#include <util/setbaud.h>

static bool s_sent;

/* UCSRA's own setting; written together with TXC, it clears that flag. */
#if USE_2X
#define UCSRA_SETTING _BV(U2X)
#else
#define UCSRA_SETTING 0
#endif

/* A received byte only wakes the sleep: the main loop reads it from the
   UART. The interrupt turns itself off, since RXC stays set until then,
   and LineSleep turns it on again. CBI leaves SREG alone, so the naked
   handler needs no prologue. */
ISR(USART_RXC_vect, ISR_NAKED)
{
    UCSRB &= ~_BV(RXCIE);
    reti();
}

/* Timer0 overflows every 2 ms (F_CPU / 64 / 256) and only wakes the sleep,
   so that the main loop sees the line go quiet. */
EMPTY_INTERRUPT(TIMER0_OVF_vect);

/* The interrupt vectors of the boot section, or those of the application;
   IVSEL must follow IVCE within four cycles. */
static void UseVectorsOf(uint8_t section)
{
    GICR = _BV(IVCE);
    GICR = section;
}

void LineOpen(void)
{
    UseVectorsOf(_BV(IVSEL));
    UBRRH = UBRRH_VALUE;
    UBRRL = UBRRL_VALUE;
    UCSRA = UCSRA_SETTING;
    UCSRC = _BV(URSEL) | _BV(UCSZ1) | _BV(UCSZ0); /* 8 data bits, no parity, 1 stop bit */
    UCSRB = _BV(RXEN) | _BV(TXEN);
    TCCR1B = _BV(CS12) | _BV(CS10); /* F_CPU / 1024 */
    TCCR0 = _BV(CS01) | _BV(CS00);  /* F_CPU / 64 */
    TIMSK = _BV(TOIE0);
    set_sleep_mode(SLEEP_MODE_IDLE);
    sei();
}

void LineClose(void)
{
    while (s_sent && !(UCSRA & _BV(TXC))) {}
    cli();
    UCSRB = 0;
    UCSRA = _BV(TXC);
    TIMSK = 0;
    TCCR0 = 0;
    TCCR1B = 0;
    TCNT1 = 0;
    TIFR = _BV(TOV0) | _BV(TOV1);
    UseVectorsOf(0);
}

/* A byte that missed its stop bit (a framing error: the host's line at
   another rate, or a change of its settings while the byte crossed) is
   read and dropped, so that it cannot complete a frame: a garbled end frame
   of 67 zero bytes would have a valid CRC and write page 0. FE belongs to
   the byte in UDR, so UCSRA is read first. */
bool LineReceive(uint8_t* byte)
{
    const uint8_t status = UCSRA;
    if (!(status & _BV(RXC)))
        return false;
    *byte = UDR;
    return !(status & _BV(FE));
}

void LineSend(const char* text, uint8_t count)
{
    while (count--) {
        const uint8_t byte = pgm_read_byte(text++);
        while (!(UCSRA & _BV(UDRE))) {}
        UCSRA = UCSRA_SETTING | _BV(TXC); /* so that LineClose waits for the last byte */
        UDR = byte;
        s_sent = true;
    }
}

uint16_t LineNow(void)
{
    return TCNT1;
}

/* Interrupts stay off from the test to the sleep instruction, which the
   sei before it lets run first: a byte that arrives in between wakes the
   sleep at once instead of waiting for the next tick. */
void LineSleep(void)
{
    cli();
    if (!(UCSRA & _BV(RXC))) {
        UCSRB |= _BV(RXCIE);
        sleep_enable();
        sei();
        sleep_cpu();
        sleep_disable();
    }
    sei();
}
