/* The TORVI's boot loader: it lives in the boot section, where the reset
   vector points (fuse BOOTRST), answers the flasher's connect request,
   writes the pages the flasher sends into the application area, and starts
   the application after the end frame.

   After a reset it waits START_WINDOW for a connect request; without one
   it starts the application, if there is one. Once it has answered, it
   stays until the end frame: the application may be half written. */
#include <avr/pgmspace.h>
#include <stdbool.h>
#include <stdint.h>
#include <util/crc16.h>

#include "Line.h"
#include "Link.h"
#include "PageWrite.h"
#include "Unit.h"

/* Start the flasher, then reset or power the device: the flasher asks
   every 100 ms. */
#define START_WINDOW TICKS(2000)

/* What the boot loader sends: its answer and the three page replies. */
static const char TEXTS[] PROGMEM = CONNECT_ANSWER REPLY_ACCEPTED REPLY_BAD_CHECK REPLY_REFUSED;
#define ANSWER_TEXT (TEXTS)
#define ACCEPTED_TEXT (TEXTS + CONNECT_ANSWER_SIZE)
#define BAD_CHECK_TEXT (ACCEPTED_TEXT + REPLY_SIZE)
#define REFUSED_TEXT (BAD_CHECK_TEXT + REPLY_SIZE)

typedef void (*Entry)(void);

/* With UART, clocks and interrupts as a reset leaves them, if the
   application area holds one. One copy for both callers: the boot loader
   must fit its section. */
static void __attribute__((noinline)) StartApplication(void)
{
    if (!ApplicationPresent())
        return;
    LineClose();
    const Entry application = (Entry)0;
    application();
}

static void Reply(const char* reply)
{
    LineSend(reply, REPLY_SIZE);
}

static bool FrameIsEnd(const uint8_t* frame)
{
    for (uint8_t i = 0; i < FRAME_SIZE; ++i) {
        if (frame[i] != END_FRAME_FILL)
            return false;
    }
    return true;
}

/* A page that holds nothing: all zeros, as the host sends what its file
   leaves out, or all erased flash. */
static bool PageBlank(const uint8_t* data)
{
    uint8_t any = 0, all = ERASED;
    for (uint8_t i = 0; i < PAGE_SIZE; ++i) {
        any |= data[i];
        all &= data[i];
    }
    return any == 0 || all == ERASED;
}

/* CRC-16/ARC, avr-libc's _crc16_update (the reflected polynomial 0xA001)
   from the initial value 0. Run on over the CRC itself, low byte first,
   it ends in 0 for a frame whose CRC is right. */
static bool FrameCrcValid(const uint8_t* frame)
{
    uint16_t crc = 0;
    for (uint8_t i = 0; i < FRAME_SIZE; ++i)
        crc = _crc16_update(crc, frame[i]);
    return crc == 0;
}

/* The end frame starts the application, unless there is none to start.
   A page beyond the application area (the boot section's, which SPM may
   not write) is taken without a write when it holds nothing: the host
   always sends the page after its last, and for a firmware that fills the
   application area that page is the boot section's first. */
static void OnFrame(const uint8_t* frame)
{
    const uint8_t page = frame[0];
    const uint8_t* data = frame + 1;
    if (FrameIsEnd(frame)) {
        StartApplication();
        UnitListen();
    } else if (!FrameCrcValid(frame)) {
        Reply(BAD_CHECK_TEXT);
    } else if (page >= APPLICATION_PAGES ? PageBlank(data) : PageWrite(page, data)) {
        Reply(ACCEPTED_TEXT);
    } else {
        Reply(REFUSED_TEXT);
    }
}

static void OnUnit(enum UnitKind kind)
{
    if (kind == UNIT_CONNECT) {
        LineSend(ANSWER_TEXT, CONNECT_ANSWER_SIZE);
        UnitAnswered();
    } else if (kind == UNIT_FRAME) {
        OnFrame(UnitFrame());
    } else if (kind == UNIT_CUT_SHORT) {
        Reply(BAD_CHECK_TEXT);
    }
}

int main(void)
{
    LineOpen();
    UnitListen();
    const uint16_t started = LineNow();
    uint16_t latestByte = started;
    bool answered = false;
    for (;;) {
        uint8_t byte;
        while (LineReceive(&byte)) {
            latestByte = LineNow();
            OnUnit(UnitTake(byte));
        }
        const uint16_t now = LineNow();
        OnUnit(UnitQuiet(now - latestByte));
        answered = answered || !UnitListening();
        if (!answered && now - started >= START_WINDOW)
            StartApplication();
        LineSleep();
    }
}
